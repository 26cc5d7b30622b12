#pragma once
// Download and merge of entries, shortage, users and departments (sync_download.cpp).

#include "core/clock.h"
#include "cloud/rest/values.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace zorvik {
class ChangeFeed;
}

namespace zorvik::cloud {

// When the auto-sync pass asks by the writers' clocks. Those queries find
// what writers without the service's time wrote (the older program, a
// restored backup); this program's own writes are found by the service's
// time. They go out every pass while such a write came within the last
// day, and otherwise every few minutes: their margin of hours covers the
// passes between, so a write is seen later, never missed. Owned by the
// auto-sync loop, read and written on its thread only.
struct WritersClockQueries {
    static constexpr std::chrono::minutes every{5};
    static constexpr std::chrono::hours after_unstamped{24};
    TimePoint last_sent{};      // the clock seam's time; epoch: never
    TimePoint unstamped_seen{}; // a document without the service's time last came
    bool due(TimePoint now) const;
};

// How a download of every collection runs.
struct DownloadPass {
    // The rows it merges are published here after their commit (remote changes).
    ChangeFeed* changes = nullptr;
    // The auto-sync pass: a collection that brought nothing prints nothing.
    bool quiet = false;
    // Null: the queries by the writers' clocks go out (start-up, reconnection).
    WritersClockQueries* clock_queries = nullptr;
};

int download_entries_from_firestore();
int download_shortage_from_firestore();
int download_users_from_firestore();
// `listed`: the collection as the pass read it ahead; read here when absent.
int download_departments_from_firestore(const DownloadPass& pass = {},
                                        std::optional<Result<std::vector<Document>>> listed = std::nullopt);
// Every downloaded collection; their requests go out at once, the merges
// follow one collection after another on the calling thread.
bool download_all_from_firestore(const DownloadPass& pass = {});
// Whether this thread's last download_all_from_firestore read every collection.
bool last_download_was_complete();
// Documents read so far by the download_all_from_firestore running now (or the last one).
std::size_t documents_downloaded_so_far();

// Batches and shortages are downloaded by their changes; a full listing of
// them is due now and then (sync_watermarks.h).
bool full_reconciliation_due();
// Lists every batch and shortage document and merges it, as a first download
// does; `go_on` is asked between pages (false stops, incomplete). True when complete.
bool reconcile_with_firestore(const std::function<bool()>& go_on = {});

} // namespace zorvik::cloud
