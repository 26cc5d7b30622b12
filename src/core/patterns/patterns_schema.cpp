// Patterns. Step numbers are the one sequence of all features (see
// core/migrations.h).
#include "core/migrations.h"

namespace zorvik::migrations {
namespace {

// A new file gets the whole table from the CREATE; a file that already has a patterns table skips
// it and gains the four later columns one by one. Both end with the same columns.
void create_patterns(db::Connection& c)
{
    c.exec(R"(CREATE TABLE IF NOT EXISTS patterns (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        ref TEXT UNIQUE,
        mould TEXT, article TEXT, size TEXT, name TEXT, note TEXT, status TEXT,
        department TEXT DEFAULT '',
        created_by TEXT, created_at TEXT, date TEXT,
        delivered_by TEXT DEFAULT '',
        delivered_at TEXT DEFAULT '',
        locked INTEGER DEFAULT 0))");
    c.add_column_if_missing("patterns", "delivered_by", "TEXT DEFAULT ''");
    c.add_column_if_missing("patterns", "department", "TEXT DEFAULT ''");
    c.add_column_if_missing("patterns", "delivered_at", "TEXT DEFAULT ''");
    c.add_column_if_missing("patterns", "locked", "INTEGER DEFAULT 0");
}

// A given reference never changes; clearing it stays possible.
void add_ref_trigger(db::Connection& c)
{
    // NULL to 'A1' and 'A1' to NULL pass, 'A1' to 'A2' aborts. An empty text is not NULL, so 'A1'
    // to '' aborts as well.
    c.exec(R"(CREATE TRIGGER IF NOT EXISTS prevent_ref_update BEFORE UPDATE ON patterns
        FOR EACH ROW WHEN OLD.ref IS NOT NULL AND NEW.ref IS NOT NULL AND OLD.ref <> NEW.ref
        BEGIN SELECT RAISE(ABORT, 'REF_IMMUTABLE'); END)");
}

} // namespace

Steps patterns_schema_steps()
{
    // The trigger needs an existing table, so its step follows the table's.
    return {
        {8, "patterns with delivered_by, department, delivered_at, locked", create_patterns},
        {9, "prevent_ref_update trigger on patterns", add_ref_trigger},
    };
}

} // namespace zorvik::migrations
