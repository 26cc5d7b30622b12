#pragma once
// What this workstation last exchanged with the cloud, per document: the
// fingerprint of the content last uploaded or downloaded (sync_state). A row
// whose content matches it is in step with the cloud; a row that differs
// has changed here since; a fingerprint without a local row is a deletion
// made here that the cloud has not seen yet.
//
// Kept in a table of its own so that the mirrored tables keep exactly their
// columns.
#include "core/db.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zorvik::cloud {

void ensure_sync_state_table(db::Connection& c);

struct SyncRecord {
    std::string fingerprint;
    // Increases with every record written, across collections: tells a
    // download which records were written after it began to read the cloud.
    int64_t stamp = 0;
};

// doc_id -> record for one collection.
std::unordered_map<std::string, SyncRecord> load_sync_state(db::Connection& c,
                                                            const std::string& collection);
// Highest stamp so far (0 when none), read on a connection of its own.
int64_t latest_sync_stamp();
std::optional<std::string> sync_state_of(db::Connection& c, const std::string& collection,
                                         const std::string& doc_id);
void record_sync_state(db::Connection& c, const std::string& collection,
                       const std::string& doc_id, const std::string& fingerprint);
// The same as record_sync_state with one statement prepared for many records.
class SyncStateWriter {
public:
    explicit SyncStateWriter(db::Connection& c);
    void record(const std::string& collection, const std::string& doc_id, const std::string& fingerprint);

private:
    db::Statement m_st;
    std::string m_at;
};

void forget_sync_state(db::Connection& c, const std::string& collection, const std::string& doc_id);

// After cloud calls: records / forgets on a connection of their own, in one
// transaction. Bookkeeping that cannot be written only costs a repeated
// upload later, so failures are swallowed; false tells the caller.
bool record_uploaded(const std::string& collection,
                     const std::vector<std::pair<std::string, std::string>>& doc_fingerprints);
bool forget_uploaded(const std::string& collection, const std::vector<std::string>& doc_ids);

} // namespace zorvik::cloud
