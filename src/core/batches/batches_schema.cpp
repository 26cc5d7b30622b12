// The batch list's tables. Step numbers are the one sequence of all
// features (see core/migrations.h): never renumber a released step.
#include "core/migrations.h"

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
        {28, "index of completions by day", add_completion_index},
        {29, "index of statuses and completions by department", add_department_status_index},
    };
}

} // namespace zorvik::migrations
