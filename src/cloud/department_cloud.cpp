/*
 * Removes a department's cloud document and keeps a local table of the removals that failed, to be
 * tried again later. Both the direct call and the batch pass go through attempt_removal, which
 * turns exceptions into a failed outcome, so they differ only in bookkeeping: the direct call adds
 * or drops a row by name, the pass deletes or updates rows by id. Each local step opens its own
 * short-lived connection, except the pending check, which uses the caller's.
 */
#include "cloud/department_cloud.h"

#include "core/console.h"
#include "core/datetime.h"
#include "core/document_names.h"
#include "cloud/firebase_config.h"
#include "cloud/rest/client.h"
#include "cloud/sync/sync_state.h"

#include <exception>
#include <optional>

namespace zorvik::cloud {
namespace {

constexpr const char* kQueue = "pending_department_delete";

void enqueue(const std::string& name)
{
    try {
        db::Connection c = db::Connection::open();
        c.run("INSERT OR IGNORE INTO pending_department_delete (dept_name, attempts, last_attempt, "
              "created_at) VALUES (?1, 0, '', ?2)",
              {name, now_iso()});
    } catch (const std::exception& e) {
        console_line("[Firebase] Error enqueuing pending department delete for " + name + ": " + e.what());
    }
}

void dequeue(const std::string& name)
{
    // A row that could not be removed here is simply met again by the next batch pass.
    try {
        db::Connection c = db::Connection::open();
        c.run("DELETE FROM pending_department_delete WHERE dept_name = ?1", {name});
    } catch (const std::exception&) {
    }
}

// A name in use again (re-added, or renamed back) keeps its document.
bool exists_locally(const std::string& name)
{
    try {
        db::Connection c = db::Connection::open();
        return !c.scalar("SELECT 1 FROM departments WHERE name = ?1", {name}).is_null();
    } catch (const std::exception&) {
        return false;
    }
}

enum class Outcome { Done, Failed };

Outcome remove_document(const std::string& name, std::string& error)
{
    // Done also covers names that need no request. A queued name that was added again therefore
    // leaves the queue with its document untouched.
    if (!is_writable_document_id(name) || exists_locally(name))
        return Outcome::Done;
    std::shared_ptr<FirestoreClient> client = db_client();
    if (!is_firebase_ready() || !client) {
        error = "Firestore not ready";
        return Outcome::Failed;
    }
    Status s = client->remove(DEPARTMENTS_COLLECTION, name);
    if (!s) {
        error = s.error;
        return Outcome::Failed;
    }
    forget_uploaded(DEPARTMENTS_COLLECTION, {name});
    console_line("[Firebase] Deleted department " + name + " from Firestore");
    return Outcome::Done;
}

// A removal that threw failed with the exception's text.
Outcome attempt_removal(const std::string& name, std::string& error)
{
    try {
        return remove_document(name, error);
    } catch (const std::exception& e) {
        error = e.what();
        return Outcome::Failed;
    }
}

} // namespace

bool delete_department_in_firestore(const std::string& name)
{
    std::string error;
    const Outcome o = attempt_removal(name, error);
    if (o == Outcome::Done) {
        dequeue(name);
        return true;
    }
    console_line("[Firebase] Error deleting department " + name + ": " + error);
    enqueue(name);
    return false;
}

int process_pending_department_delete_once(int max_batch)
{
    // SQLite reads a negative LIMIT as no limit at all, so such a value must not reach the query.
    if (max_batch <= 0)
        return 0;
    try {
        if (!is_firebase_ready()) {
            try {
                init_firebase();
            } catch (...) {
            }
            if (!is_firebase_ready())
                return 0;
        }
        db::Rows rows;
        {
            // The scope closes this connection before the network requests start; the rows are
            // already copied out.
            db::Connection c = db::Connection::open();
            rows = c.query("SELECT id, dept_name FROM pending_department_delete ORDER BY id LIMIT ?1", {max_batch});
        }
        int done = 0;
        for (const auto& r : rows) {
            const std::string name = r[1].text();
            std::string error;
            const Outcome o = attempt_removal(name, error);
            // A failed write affects this row's bookkeeping alone: it is not counted, and the loop
            // continues with the next name.
            try {
                db::Connection c = db::Connection::open();
                if (o == Outcome::Done) {
                    c.run("DELETE FROM pending_department_delete WHERE id = ?1", {r[0]});
                    // Counts every settled row, including those that needed no request. Of three
                    // rows, one deleted, one in use again and one failed, the result is 2 and the
                    // third stays queued.
                    ++done;
                } else {
                    // A NULL count is taken as 0, so the first recorded failure makes it 1.
                    // Nothing here drops a row for having too many attempts.
                    c.run("UPDATE pending_department_delete SET attempts = COALESCE(attempts, 0) + 1, "
                          "last_attempt = ?1 WHERE id = ?2",
                          {now_iso(), r[0]});
                }
            } catch (const std::exception&) {
            }
        }
        if (done > 0)
            console_line("[Firebase] Processed " + std::to_string(done) + " " + kQueue + " items");
        return done;
    } catch (const std::exception& e) {
        console_line(std::string("[Firebase] Error in process_pending_department_delete_once: ") + e.what());
        return 0;
    }
}

bool department_delete_pending(db::Connection& c, const std::string& name)
{
    return !c.scalar("SELECT 1 FROM pending_department_delete WHERE dept_name = ?1", {name}).is_null();
}

} // namespace zorvik::cloud
