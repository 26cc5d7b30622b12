// Machine stops and runs. Step numbers are the one sequence of all features
// (see core/migrations.h).
#include "core/migrations.h"

namespace zorvik::migrations {
namespace {

// What the machine pause window's Size, Box Name, Component Name and Pieces
// fields held at a pause (none of them is a batch field). Local only (no
// cloud collection), so the database may number its rows.
void create_pause_details(db::Connection& c)
{
    c.exec(R"(CREATE TABLE IF NOT EXISTS machine_pause_details (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        entry_id INTEGER,
        recorded_at TEXT,
        user TEXT,
        size TEXT DEFAULT '',
        box_name TEXT DEFAULT '',
        component_name TEXT DEFAULT '',
        pieces TEXT DEFAULT ''))");
}

} // namespace

Steps machine_schema_steps()
{
    return {
        {13, "machine_pause_details", create_pause_details},
    };
}

} // namespace zorvik::migrations
