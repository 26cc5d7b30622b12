// Shortages. Step numbers are the one sequence of all features (see
// core/migrations.h).
#include "core/migrations.h"

namespace zorvik::migrations {
namespace {

void create_shortage(db::Connection& c)
{
    c.exec(R"(CREATE TABLE IF NOT EXISTS shortage (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        article TEXT, card TEXT, component TEXT, size TEXT, qty INTEGER,
        notes TEXT, date_added TEXT, resolved_date TEXT,
        status TEXT DEFAULT 'Active',
        color TEXT DEFAULT '',
        ref TEXT DEFAULT ''))");
    c.add_column_if_missing("shortage", "color", "TEXT DEFAULT ''");
    c.add_column_if_missing("shortage", "ref", "TEXT DEFAULT ''");
    c.add_column_if_missing("shortage", "resolved_date", "TEXT DEFAULT ''");
    c.add_column_if_missing("shortage", "department", "TEXT DEFAULT ''");
}

// The list's department filter.
void add_department_index(db::Connection& c)
{
    c.exec("CREATE INDEX IF NOT EXISTS idx_shortage_department ON shortage(department)");
}

// The add window's menus: the completed batches' articles in the order
// they are offered, all departments and one, with their cards.
void add_completed_article_indexes(db::Connection& c)
{
    c.exec("CREATE INDEX IF NOT EXISTS idx_entries_completed_article ON entries (article COLLATE NOCASE, article, "
           "card) WHERE status = 'Completed'");
    c.exec("CREATE INDEX IF NOT EXISTS idx_entries_completed_article_department ON entries (department, article "
           "COLLATE NOCASE, article, card) WHERE status = 'Completed'");
}

} // namespace

Steps shortages_schema_steps()
{
    return {
        {3, "shortage with color, ref, resolved_date, department", create_shortage},
        {16, "shortage department index", add_department_index},
        {24, "completed batches' article indexes", add_completed_article_indexes},
    };
}

} // namespace zorvik::migrations
