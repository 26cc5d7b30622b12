// The batch list's tables. Step numbers are the one sequence of all
// features (see core/migrations.h): never renumber a released step.
#include "core/migrations.h"

#include <cstdio>
#include <random>

namespace zorvik::migrations {
namespace {

void create_entries(db::Connection& c)
{
    c.exec(R"(CREATE TABLE IF NOT EXISTS entries (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        article TEXT, card TEXT, color TEXT, size TEXT, qty INTEGER,
        component TEXT, print_opt TEXT, date TEXT,
        status TEXT DEFAULT 'New'))");
    // Columns the older program added over the years, in the order it added them.
    c.add_column_if_missing("entries", "status", "TEXT DEFAULT 'New'");
    c.add_column_if_missing("entries", "department", "TEXT DEFAULT ''");
    c.add_column_if_missing("entries", "ref", "TEXT");
    c.add_column_if_missing("entries", "ref_locked", "INTEGER DEFAULT 0");
    c.add_column_if_missing("entries", "user", "TEXT");
}

void add_completed_at(db::Connection& c) { c.add_column_if_missing("entries", "completed_at", "TEXT DEFAULT ''"); }

// The main list's filters by status, department and user.
void add_list_indexes(db::Connection& c)
{
    c.exec("CREATE INDEX IF NOT EXISTS idx_entries_status_department ON entries (status, department)");
    c.exec("CREATE INDEX IF NOT EXISTS idx_entries_department ON entries (department)");
    c.exec("CREATE INDEX IF NOT EXISTS idx_entries_user ON entries (user)");
}

// The tracking window looks batches up by reference, by article and card,
// and by status and date.
void add_tracking_indexes(db::Connection& c)
{
    c.exec("CREATE INDEX IF NOT EXISTS idx_entries_ref ON entries(ref)");
    c.exec("CREATE INDEX IF NOT EXISTS idx_entries_article_card ON entries(article, card)");
    c.exec("CREATE INDEX IF NOT EXISTS idx_entries_status_date ON entries(status, date)");
}

// A batch's history: one row per event, keyed so one batch's events are
// read together; only the changed columns are kept, in a short form (see
// core/batches/entry_history.cpp), and the local time as the number
// YYYYMMDDhhmmss: at 2.5 million events every byte of a row counts. The outbox names the
// events recorded here that the cloud does not hold yet.
void create_entry_history(db::Connection& c)
{
    c.exec(R"(CREATE TABLE IF NOT EXISTS entry_history (
        entry_id INTEGER NOT NULL,
        seq INTEGER NOT NULL,
        workstation TEXT NOT NULL,
        kind TEXT NOT NULL,
        who TEXT NOT NULL DEFAULT '',
        at INTEGER NOT NULL,
        other INTEGER,
        changes TEXT,
        PRIMARY KEY (entry_id, seq, workstation)) WITHOUT ROWID)");
    c.exec(R"(CREATE TABLE IF NOT EXISTS entry_history_outbox (
        entry_id INTEGER NOT NULL,
        seq INTEGER NOT NULL,
        PRIMARY KEY (entry_id, seq)) WITHOUT ROWID)");
}

// The workstation id of this database, drawn once, and the sequence of the
// events recorded here. In the database, not the settings: the events are
// written in the store's transaction, which sees only the database.
void create_history_workstation(db::Connection& c)
{
    c.exec("CREATE TABLE IF NOT EXISTS history_workstation (id TEXT NOT NULL, next_seq INTEGER NOT NULL)");
    if (!c.scalar("SELECT 1 FROM history_workstation").is_null())
        return;
    std::random_device rd;
    char id[16];
    std::snprintf(id, sizeof id, "%08x", static_cast<unsigned>(rd()));
    c.run("INSERT INTO history_workstation (id, next_seq) VALUES (?1, 1)", {std::string(id)});
}

// The Production window's completions per day: a range on completed_at
// within "Completed", with the department in the index so that the counts
// never read a row.
void add_completion_index(db::Connection& c)
{
    c.exec("CREATE INDEX IF NOT EXISTS idx_entries_status_completed ON entries (status, completed_at, department)");
}

// The Production window's status mix per department, for one department or
// all, and one department's completions by day, counted from the index alone.
void add_department_status_index(db::Connection& c)
{
    c.exec("CREATE INDEX IF NOT EXISTS idx_entries_department_status_completed ON entries "
           "(department, status, completed_at)");
}

} // namespace

Steps batches_schema_steps()
{
    return {
        {1, "entries with department, ref, ref_locked, user", create_entries},
        {5, "entries.completed_at", add_completed_at},
        {14, "indexes of the main list", add_list_indexes},
        {15, "indexes of batch tracking", add_tracking_indexes},
        {26, "entry_history and its outbox", create_entry_history},
        {27, "history_workstation", create_history_workstation},
        {28, "index of completions by day", add_completion_index},
        {29, "index of statuses and completions by department", add_department_status_index},
    };
}

} // namespace zorvik::migrations
