// The mirror's local bookkeeping kept by the core: record ids and change
// marks. Step numbers are the one sequence of all features (see
// core/migrations.h).
#include "core/change_marks.h"
#include "core/migrations.h"

namespace zorvik::migrations {
namespace {

void create_record_ids(db::Connection& c)
{
    c.exec("CREATE TABLE IF NOT EXISTS record_id_clock ("
           "key INTEGER PRIMARY KEY CHECK (key = 1), part INTEGER NOT NULL, last_ms INTEGER NOT NULL)");
    c.exec("CREATE TABLE IF NOT EXISTS record_id_parts (part INTEGER PRIMARY KEY, chosen_at TEXT)");
    c.exec("CREATE TABLE IF NOT EXISTS record_id_blocks (block INTEGER PRIMARY KEY, chosen_at TEXT)");
}

// After every mirrored table exists: an older file has every row marked once.
void add_change_marks(db::Connection& c) { install_change_marks(c); }

// The triggers pass by what a connection's own download writes.
void gate_marks_by_connection(db::Connection& c) { gate_change_marks(c); }

} // namespace

Steps mirror_schema_steps()
{
    return {
        {17, "record_id_clock, record_id_parts, record_id_blocks", create_record_ids},
        {18, "sync_changes and the change-mark triggers of the mirrored tables", add_change_marks},
        {25, "change-mark triggers that a connection's own download writes pass by", gate_marks_by_connection},
        // Step 25 once gated them by an SQL function of this program alone,
        // which left any other SQLite program unable to write these tables.
        {30, "change-mark triggers gated by a table that any SQLite program reads", gate_marks_by_connection},
    };
}

} // namespace zorvik::migrations
