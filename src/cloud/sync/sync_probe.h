#pragma once
// Notices that the cloud lost documents (the service restarted empty, a
// collection deleted by hand, a restore from an older backup) within one
// auto-sync pass. The uploads only send what changed here and the downloads
// only ask for what changed there, so neither would see it.
//
// Each pass reads one known document per mirrored collection, all in one
// request. A probe found costs nothing more. A missing one is either a
// deletion made by a person elsewhere (its deletion record says so; applied
// here) or a loss: a sample of further known documents tells one lost
// document from many, and only then is the collection listed. Every
// document found lost is marked missing in the bookkeeping, so the uploads
// of the same pass write it again, create-only.
#include <set>
#include <string>

namespace zorvik::cloud {

struct LostDocuments {
    // Collections with documents marked missing by this check.
    std::set<std::string> collections;
    bool in(const std::string& collection) const { return collections.count(collection) > 0; }
};

// Before the uploads of a pass. A request that fails changes nothing (one
// console line); nothing ever exchanged costs no request.
LostDocuments find_documents_lost_by_the_cloud();

} // namespace zorvik::cloud
