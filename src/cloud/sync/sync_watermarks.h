#pragma once
// When each collection was last downloaded (sync_downloads), so that a later
// download asks only for the documents written since.
//
// `last_synced` is the writing workstation's local time, so a download asks
// for documents written since its predecessor began less kClockMargin
// (clocks of different workstations, a daylight-saving change). A full
// listing still runs now and then (kFullListingEvery), in the background:
// it finds what the query cannot (documents without `last_synced`, a
// workstation whose clock is behind by more than the margin, documents the
// cloud lost) and re-checks every document against the bookkeeping.
#include "core/db.h"

#include <chrono>
#include <optional>
#include <string>

namespace zorvik::cloud {

inline constexpr std::chrono::hours kClockMargin{3};
// Documents this program writes carry the service's time of the write
// (`server_time`); a download asks for those written since the service's
// time when its predecessor began, less this margin: a write stamped at its
// request may commit a little after a query that began later.
inline constexpr std::chrono::minutes kServiceMargin{5};
inline constexpr std::chrono::hours kFullListingEvery{24 * 7};
// While a writer without the service's time (the older program) is seen
// changing documents, the full listing comes this often: only it finds
// what such a writer changed under a clock that is far off.
inline constexpr std::chrono::hours kFullListingBesideBlindWriters{1};

struct DownloadMarks {
    std::string began;              // local ISO time the last complete download began
    std::string full_began;         // the same for the last complete full listing
    std::string service_began = {}; // the service's time (UTC, RFC 3339) the last complete download began
    std::string blind_seen = {};    // local ISO time a writer without the service's time was last seen
};

// How long deletion records are kept (the setting), by the service's clock.
std::chrono::hours deletion_records_kept();
// The service's time `t` (RFC 3339) less `by`, normalised; "" when t cannot be read.
std::string service_time_less(const std::string& t, std::chrono::hours by);
// Deletion records are pruned once older than the bound, so a workstation
// whose last complete download began before the latest prune's cutoff may
// have missed some. The service's time before which records may be gone
// unseen ("" when every record since the last download is still there):
// `service_now` less the bound here, or the cutoff another workstation
// published when it pruned (`published`, its bound may be shorter),
// against the marks' service time less kServiceMargin.
std::string unseen_deletions_before(const std::optional<DownloadMarks>& marks, const std::string& service_now,
                                    const std::string& published);
// Whether a record last exchanged at `update_time` may have been deleted
// elsewhere with its deletion record since pruned: exchanged before the
// cutoff (one exchanged after it was in the cloud then, and a deletion since
// has a record that is still kept).
bool deletion_may_be_pruned(const std::string& unseen_before, const std::string& update_time);

std::optional<DownloadMarks> download_marks(db::Connection& c, const std::string& collection);
// A complete download of `collection` that began at `began` (a full listing when `full`).
void record_download(db::Connection& c, const std::string& collection, const std::string& began, bool full,
                     const std::string& service_began = {});
// A document of `collection` was changed by a writer without the service's time.
void note_blind_writer(db::Connection& c, const std::string& collection, const std::string& now_iso);

// The lower bound of `server_time` a download asks for (RFC 3339, UTC);
// nullopt when no service time was recorded yet.
std::optional<std::string> service_changes_since(const std::optional<DownloadMarks>& marks);

// The lower bound of `last_synced` a download beginning now asks for; nullopt
// when only a full listing will do (never downloaded, or this clock is now
// behind the time the last download began: it jumped back).
std::optional<std::string> changes_since(const std::optional<DownloadMarks>& marks, const std::string& now_iso);
// A full listing is due: one was done before and is older than kFullListingEvery
// (or this clock went back behind it).
bool full_listing_due(const std::optional<DownloadMarks>& marks, const std::string& now_iso);

} // namespace zorvik::cloud
