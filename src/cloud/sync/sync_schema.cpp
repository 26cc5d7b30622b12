// The cloud's bookkeeping: what was exchanged with the cloud, conflicts,
// download marks and the retry queues. Step numbers are the one sequence of
// all features (see core/migrations.h): never renumber a released step.
#include "cloud/sync/sync_schema.h"

#include "core/migrations.h"
#include "cloud/sync/record_kind.h"

#include <string>
#include <utility>

namespace zorvik::cloud {
namespace {

// One row per document of a collection. The composite key is the table itself (WITHOUT ROWID), so
// a walk through one collection in doc_id order needs no separate index or sort. A NULL
// update_time with a fingerprint other than '-' is a state the partial index below picks out; '-'
// marks a tombstone.
void create_sync_state(db::Connection& c)
{
    c.exec("CREATE TABLE IF NOT EXISTS sync_state (collection TEXT NOT NULL, doc_id TEXT NOT NULL, "
           "fingerprint TEXT NOT NULL, synced_at TEXT, stamp INTEGER NOT NULL DEFAULT 0, "
           "base TEXT, update_time TEXT, ut_key TEXT, "
           "PRIMARY KEY (collection, doc_id)) WITHOUT ROWID");
    // CREATE TABLE IF NOT EXISTS leaves an older table as it stands, so its later columns are
    // added here. This must precede the index, whose condition names update_time. SQLite accepts a
    // NOT NULL column on existing rows only with a non-null default, hence the 0.
    c.add_column_if_missing("sync_state", "stamp", "INTEGER NOT NULL DEFAULT 0");
    c.add_column_if_missing("sync_state", "base", "TEXT");
    c.add_column_if_missing("sync_state", "update_time", "TEXT");
    c.add_column_if_missing("sync_state", "ut_key", "TEXT");
    // The states that need a pass, found without reading every record (the
    // tombstones of deleted records only grow).
    c.exec("CREATE INDEX IF NOT EXISTS sync_state_pending ON sync_state (collection, doc_id) "
           "WHERE (update_time IS NULL AND fingerprint <> '-') OR fingerprint = 'x'");
}

// Nothing is unique but the id, so a field that conflicts twice leaves two rows. Both values may
// be NULL, as a side can lack the field.
void create_conflicts(db::Connection& c)
{
    c.exec("CREATE TABLE IF NOT EXISTS sync_conflicts (id INTEGER PRIMARY KEY, collection TEXT NOT NULL, "
           "doc_id TEXT NOT NULL, field TEXT NOT NULL, kept TEXT, lost TEXT, noted_at TEXT)");
}

void create_download_marks(db::Connection& c)
{
    c.exec("CREATE TABLE IF NOT EXISTS sync_downloads (collection TEXT PRIMARY KEY, began TEXT NOT NULL, "
           "full_began TEXT NOT NULL DEFAULT '')");
    // Rows already present read '' here, not NULL.
    c.add_column_if_missing("sync_downloads", "service_began", "TEXT NOT NULL DEFAULT ''");
    c.add_column_if_missing("sync_downloads", "blind_seen", "TEXT NOT NULL DEFAULT ''");
}

// The UNIQUE column allows one queue row per record, so its attempts add up in one place.
void create_retry_queues(db::Connection& c)
{
    for (auto [table, id_column] :
         {std::pair{"pending_entry_sync", "entry_id"}, std::pair{"pending_pattern_sync", "pattern_id"},
          std::pair{"pending_pattern_delete", "pattern_id"}})
        c.exec(std::string("CREATE TABLE IF NOT EXISTS ") + table + " (id INTEGER PRIMARY KEY AUTOINCREMENT, " +
               id_column + " INTEGER UNIQUE, attempts INTEGER DEFAULT 0, last_attempt TEXT, created_at TEXT)");
    // Keyed by a text name, so it does not fit the loop's INTEGER column.
    c.exec("CREATE TABLE IF NOT EXISTS pending_department_delete (id INTEGER PRIMARY KEY "
           "AUTOINCREMENT, dept_name TEXT UNIQUE, attempts INTEGER DEFAULT 0, last_attempt TEXT, "
           "created_at TEXT)");
}

// Unlike the retry queues, username is not UNIQUE: several operations for one user can wait, and
// the growing id keeps their order.
void create_pending_user_ops(db::Connection& c)
{
    c.exec("CREATE TABLE IF NOT EXISTS pending_user_ops ("
           "id INTEGER PRIMARY KEY AUTOINCREMENT, username TEXT, op TEXT, "
           "payload TEXT, created_at TEXT)");
    c.add_column_if_missing("pending_user_ops", "payload", "TEXT DEFAULT ''");
}

} // namespace

// Each step can run on a database that already has its tables, since it creates or adds only what
// is absent.
void register_schema_steps()
{
    register_kind_marks();
    migrations::register_steps({
        {19, "sync_state", create_sync_state},
        {20, "sync_conflicts", create_conflicts},
        {21, "sync_downloads", create_download_marks},
        {22, "retry queues of batches, patterns and departments", create_retry_queues},
        {23, "pending_user_ops", create_pending_user_ops},
    });
}

} // namespace zorvik::cloud
