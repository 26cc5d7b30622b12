#pragma once
// What this workstation last exchanged with the cloud, per document
// (sync_state): the content the cloud held as last seen here (`base`, the
// common base of a three-way merge, with its fingerprint) and the cloud's
// update time of that version, the precondition of the next write.
//
//   - no record: never exchanged; the next write is create-only;
//   - record with an update time: the next write is "only if unchanged since";
//   - record without an update time: the document was not found in the cloud
//     (emptied, restored, deleted by hand); the next pass writes it again,
//     create-only, unless a deletion record says it was deleted;
//   - record without a local row: a deletion made here, not yet in the cloud;
//   - a tombstone (fingerprint kDeletedMark): the record was deleted (here or
//     elsewhere) and the deletion is in the cloud; a download whose stream
//     predates the deletion cannot bring the row back;
//   - kept here only (fingerprint after kUnsureMark): the document was gone
//     from the cloud when this workstation came back from longer away than
//     deletion records are kept, so nothing tells a deletion made elsewhere
//     from a loss; the row stays, and no upload writes it again on its own.
//
// Kept in a table of its own so that the mirrored tables keep exactly their
// columns.
#include "core/db.h"
#include "cloud/rest/values.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zorvik::cloud {

inline constexpr const char* kDeletedMark = "-";
// A deletion made here that the cloud has not seen yet (recorded at the
// deletion itself, so that no download brings the row back meanwhile).
inline constexpr const char* kDeletionPendingMark = "x";
// Fingerprints of a create sent without an answer start with this mark:
// the document found under that id later is this record only when it holds
// exactly what was sent.
inline constexpr char kAttemptMark = '?';
// Put before the fingerprint of a record kept here only (see above).
inline constexpr char kUnsureMark = '~';

struct SyncRecord {
    std::string fingerprint; // of `base`
    std::string base;        // encoded content (encode_content), may be empty for older records
    std::string update_time; // the cloud's, as answered; empty: not known in the cloud
    bool tombstone() const { return fingerprint == kDeletedMark; }
    bool deletion_pending() const { return fingerprint == kDeletionPendingMark; }
    bool attempt() const { return !fingerprint.empty() && fingerprint[0] == kAttemptMark; }
    bool unsure() const { return !fingerprint.empty() && fingerprint[0] == kUnsureMark; }
    // The fingerprint of the base, without the mark of a record kept here only.
    std::string base_fingerprint() const { return unsure() ? fingerprint.substr(1) : fingerprint; }
    // An attempt record keeps the fingerprints of every content sent.
    bool attempted(const std::string& content_fingerprint) const;
};

// doc_id -> record for one collection.
std::unordered_map<std::string, SyncRecord> load_sync_state(db::Connection& c, const std::string& collection);
std::optional<SyncRecord> sync_record_of(db::Connection& c, const std::string& collection, const std::string& doc_id);

// Records a version exchanged with the cloud. An older update time never
// replaces a newer one (two uploads of one document finishing out of order).
void record_sync_state(db::Connection& c, const std::string& collection, const std::string& doc_id,
                       const SyncRecord& rec);
// The same with statements prepared once, for many documents on one connection.
class SyncStateCache {
public:
    SyncStateCache(db::Connection& c, const std::string& collection);
    std::optional<SyncRecord> get(const std::string& doc_id);
    void put(const std::string& doc_id, const SyncRecord& rec);
    // The same for several documents in one statement, in order.
    void put_many(const std::vector<std::pair<std::string, SyncRecord>>& records);

private:
    db::Connection& m_c;
    std::string m_collection, m_at;
    db::Statement m_get, m_put;
    std::map<size_t, db::Statement> m_put_many; // by the number of documents
};

// The document is not in the cloud: keep the base, drop the update time.
void mark_missing_in_cloud(db::Connection& c, const std::string& collection, const std::string& doc_id);
// Gone from the cloud and perhaps deleted elsewhere (kUnsureMark): base and update time stay.
void mark_kept_here_only(db::Connection& c, const std::string& collection, const std::string& doc_id);
void forget_sync_state(db::Connection& c, const std::string& collection, const std::string& doc_id);
// The record is deleted and the cloud knows it: a tombstone stays, with the
// update time of the deletion record when known (a document written after it
// brought the record back).
void mark_deleted_in_sync_state(db::Connection& c, const std::string& collection, const std::string& doc_id,
                                const std::string& deletion_time = {});

// After cloud calls: records / forgets on a connection of their own, in one
// transaction. Bookkeeping that cannot be written only costs a repeated
// upload later, so failures are swallowed; false tells the caller.
// `marks`: change marks read with these rows, cleared in the same
// transaction (each only if still the one read).
bool record_uploaded(const std::string& collection, const std::vector<std::pair<std::string, SyncRecord>>& records,
                     const std::vector<std::pair<std::string, int64_t>>& marks = {});
bool forget_uploaded(const std::string& collection, const std::vector<std::string>& doc_ids);
bool mark_deleted_uploaded(const std::string& collection, const std::vector<std::string>& doc_ids,
                           const std::vector<std::string>& deletion_times = {});
// A deletion made here, on a connection of its own (kDeletionPendingMark).
bool mark_deletion_pending(const std::string& collection, const std::string& doc_id);
// Creates about to be sent, marked as attempts: the fingerprint of each
// content sent is remembered, the base stays the first content sent (the
// oldest version that may have landed: a merge on it keeps every later
// change here), unless a record of another kind exists.
bool record_create_attempts(const std::string& collection,
                            const std::vector<std::pair<std::string, SyncRecord>>& records);

// Orders the service's update times (RFC 3339 with 0 to 9 fraction digits).
std::string update_time_key(const std::string& update_time);

} // namespace zorvik::cloud
