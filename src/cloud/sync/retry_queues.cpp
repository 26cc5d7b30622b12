// Retry queues: batch uploads, pattern uploads and pattern deletions that
// failed wait in the local database until a pass of the auto-sync thread
// gets them through. A row leaves its queue only when its action succeeds.
#include "core/console.h"
#include "core/datetime.h"
#include "core/db.h"
#include "cloud/firebase_config.h"
#include "cloud/rest/client.h"
#include "cloud/sync/sync.h"
#include "cloud/sync/sync_local.h"

#include <exception>

namespace zorvik::cloud {
namespace {

// Table and column names are joined into the SQL text, because SQLite binds values but not names.
// They must stay constants from this code and never come from data.
struct Queue {
    const char* table;
    const char* id_column;
    const char* enqueue_error; // "[Firebase] Error enqueuing pending entry sync for "
};

const Queue kEntrySync{"pending_entry_sync", "entry_id", "[Firebase] Error enqueuing pending entry sync for "};
const Queue kPatternSync{"pending_pattern_sync", "pattern_id", "[Firebase] Error enqueuing pending pattern sync for "};
const Queue kPatternDelete{"pending_pattern_delete", "pattern_id",
                           "[Firebase] Error enqueuing pending pattern delete for "};

bool enqueue(const Queue& q, int64_t record_id)
{
    // The optional lets the connection open inside its own try, so that a failure there is
    // reported, and still be there for the insert below.
    std::optional<db::Connection> c;
    try {
        c.emplace(db::Connection::open());
    } catch (const std::exception& e) {
        console_line(q.enqueue_error + std::to_string(record_id) + ": " + e.what());
        return false;
    }
    try {
        // The unique record id keeps one row per record, with its first time
        // and the attempts so far, however often and from however many threads
        // it is queued.
        c->run(std::string("INSERT OR IGNORE INTO ") + q.table + " (" + q.id_column +
                   ", attempts, last_attempt, created_at) VALUES (?1, 0, '', ?2)",
               {db::Value(static_cast<long long>(record_id)), now_iso()});
    } catch (const std::exception&) {
    }
    return true;
}

// Tries to bring the connection up once when it is not ready. Readiness is asked again afterwards,
// since init_firebase can return without having achieved it; an exception counts as not ready.
bool cloud_ready_for_pass()
{
    if (is_firebase_ready())
        return true;
    try {
        init_firebase();
    } catch (...) {
        return false;
    }
    return is_firebase_ready();
}

// The queue treats failed and raised alike: the row stays and counts one more attempt. They differ
// in that raised may also print the exception's text.
enum class Outcome { done, failed, raised };

// One pass over a queue: takes up to max_batch rows, lowest id first, runs `action` on each record
// id and returns how many rows left the queue. With 25 rows waiting and a batch of 20, the last 5
// wait for a later pass. Exceptions derived from std::exception end here with a console line and
// 0.
template <class Action>
int process(const Queue& q, const char* pass_name, const char* raise_tag, int max_batch, Action action)
{
    try {
        if (!cloud_ready_for_pass())
            return 0;
        // SQLite reads a negative LIMIT as no limit, so -1 would otherwise take the whole queue.
        if (max_batch <= 0)
            return 0;
        db::Connection c = db::Connection::open();
        const db::Rows rows =
            c.query(std::string("SELECT id, ") + q.id_column + ", attempts FROM " + q.table + " ORDER BY id LIMIT ?1",
                    {max_batch});
        int success = 0;
        for (const auto& row : rows) {
            const int64_t rid = row[0].to_int();
            const int64_t record_id = row[1].to_int();
            Outcome o;
            std::string raised;
            // Caught for each row, so one record that throws does not keep the rest of the batch
            // from its turn.
            try {
                o = action(record_id) ? Outcome::done : Outcome::failed;
            } catch (const std::exception& e) {
                o = Outcome::raised;
                raised = e.what();
            } catch (...) {
                o = Outcome::raised;
                raised = "unknown error";
            }
            // A null raise_tag keeps the pass silent about single rows; the attempt is still
            // counted.
            if (o == Outcome::raised && raise_tag)
                console_line(std::string("[Firebase] Error processing ") + raise_tag + " id " + std::to_string(rid) +
                             ": " + raised);
            // If the delete fails after a successful action, the row stays, is not counted in
            // `success`, and the action runs again on a later pass. Actions must therefore bear
            // being repeated for the same record.
            try {
                if (o == Outcome::done) {
                    c.run(std::string("DELETE FROM ") + q.table + " WHERE id = ?1", {rid});
                    ++success;
                } else {
                    // In SQL null + 1 is null, so COALESCE is what lets a null counter start at 1.
                    c.run(std::string("UPDATE ") + q.table +
                              " SET attempts = COALESCE(attempts, 0) + 1, last_attempt = ?1 WHERE id = ?2",
                          {now_iso(), rid});
                }
            } catch (const std::exception&) {
            }
        }
        if (success > 0)
            console_line("[Firebase] Processed " + std::to_string(success) + " " + q.table + " items");
        return success;
    } catch (const std::exception& e) {
        console_line(std::string("[Firebase] Error in ") + pass_name + ": " + e.what());
        return 0;
    }
}

// Without a client it returns false, which keeps the row queued. The error text of a failed
// deletion is dropped here, as process needs just the yes or no.
bool remove_pattern_document(int64_t pattern_id)
{
    std::shared_ptr<FirestoreClient> client = db_client();
    if (!client)
        return false;
    return static_cast<bool>(delete_with_record(*client, PATTERNS_COLLECTION, std::to_string(pattern_id)));
}

} // namespace

bool enqueue_pending_entry_sync(int64_t entry_id) { return enqueue(kEntrySync, entry_id); }
bool enqueue_pending_pattern_sync(int64_t pattern_id) { return enqueue(kPatternSync, pattern_id); }
bool enqueue_pending_pattern_delete(int64_t pattern_id) { return enqueue(kPatternDelete, pattern_id); }

// Tries the upload at once and queues the entry when it returns false or throws. True means the
// upload itself went through; a queued entry still gives false.
bool sync_entry_with_enqueue(int64_t entry_id)
{
    try {
        // The id must be passed on: without an argument this call uploads every row.
        const bool ok = sync_entries_to_firestore(entry_id);
        if (!ok)
            enqueue_pending_entry_sync(entry_id);
        return ok;
    } catch (const std::exception& e) {
        console_line("[Firebase] Error in sync_entry_with_enqueue for " + std::to_string(entry_id) + ": " + e.what());
    } catch (...) {
        console_line("[Firebase] Error in sync_entry_with_enqueue for " + std::to_string(entry_id) + ": unknown error");
    }
    // Reached after an exception only. If the enqueue inside the try was what threw, this is a
    // second attempt, and INSERT OR IGNORE keeps a repeat from adding a row.
    enqueue_pending_entry_sync(entry_id);
    return false;
}

// Follows the same path as sync_entry_with_enqueue, with the pattern queue.
bool sync_pattern_with_enqueue(int64_t pattern_id)
{
    try {
        const bool ok = sync_patterns_to_firestore(pattern_id);
        if (!ok)
            enqueue_pending_pattern_sync(pattern_id);
        return ok;
    } catch (const std::exception& e) {
        console_line("[Firebase] Error in sync_pattern_with_enqueue for " + std::to_string(pattern_id) + ": " +
                     e.what());
    } catch (...) {
        console_line("[Firebase] Error in sync_pattern_with_enqueue for " + std::to_string(pattern_id) +
                     ": unknown error");
    }
    enqueue_pending_pattern_sync(pattern_id);
    return false;
}

bool delete_pattern_from_firestore(int64_t pattern_id)
{
    // Does not try to connect here; the queue's pass does that through cloud_ready_for_pass.
    if (!is_firebase_ready()) {
        enqueue_pending_pattern_delete(pattern_id);
        return false;
    }
    // The shared pointer keeps the client alive during the request. A null one becomes a failed
    // Status, so both cases share the path that logs and queues.
    std::shared_ptr<FirestoreClient> client = db_client();
    const std::string doc_id = std::to_string(pattern_id);
    Status s =
        client ? delete_with_record(*client, PATTERNS_COLLECTION, doc_id) : Status::failure("no Firestore client");
    if (!s) {
        console_line("[Firebase] Error deleting pattern " + doc_id + ": " + s.error);
        enqueue_pending_pattern_delete(pattern_id);
        return false;
    }
    console_line("[Firebase] Deleted pattern " + doc_id + " from Firestore");
    return true;
}

int process_pending_entry_sync_once(int max_batch)
{
    // Calls the plain upload, not sync_entry_with_enqueue: the row is already queued, and process
    // counts the attempt.
    return process(kEntrySync, "process_pending_entry_sync_once", "pending_entry_sync", max_batch,
                   [](int64_t id) { return sync_entries_to_firestore(id); });
}

int process_pending_pattern_sync_once(int max_batch)
{
    return process(kPatternSync, "process_pending_pattern_sync_once", "pending_pattern_sync", max_batch,
                   [](int64_t id) { return sync_patterns_to_firestore(id); });
}

int process_pending_pattern_delete_once(int max_batch)
{
    // The null tag turns off the console line for a deletion that throws.
    return process(kPatternDelete, "process_pending_pattern_delete_once", nullptr, max_batch, remove_pattern_document);
}

} // namespace zorvik::cloud
