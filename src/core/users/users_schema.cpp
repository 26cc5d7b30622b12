// Users, departments and archived accounts. Step numbers are the one
// sequence of all features (see core/migrations.h).
#include "core/migrations.h"

namespace zorvik::migrations {
namespace {

// The IF NOT EXISTS clause leaves a users table that is already there untouched, so the CREATE
// alone shapes only a new database. AUTOINCREMENT keeps the id of a deleted user from being given
// out again.
void create_users(db::Connection& c)
{
    c.exec(R"(CREATE TABLE IF NOT EXISTS users (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        username TEXT UNIQUE,
        password TEXT,
        role TEXT,
        fullname TEXT DEFAULT '',
        mobile TEXT DEFAULT '',
        email TEXT DEFAULT '',
        department TEXT DEFAULT ''))");
    // Adds these two to a users table created earlier without them; on a table just created above
    // both already exist.
    c.add_column_if_missing("users", "department", "TEXT DEFAULT ''");
    c.add_column_if_missing("users", "email", "TEXT DEFAULT ''");
}

void add_account_state(db::Connection& c)
{
    c.add_column_if_missing("users", "suspended", "INTEGER DEFAULT 0");
    c.add_column_if_missing("users", "leave_start", "TEXT DEFAULT ''");
    c.add_column_if_missing("users", "leave_end", "TEXT DEFAULT ''");
    c.add_column_if_missing("users", "can_access_patterns", "INTEGER DEFAULT 0");
}

void create_departments(db::Connection& c) { c.exec("CREATE TABLE IF NOT EXISTS departments (name TEXT PRIMARY KEY)"); }

// With username as the key there is at most one archived row per name, and id is a plain number
// that may repeat.
void create_archived_users(db::Connection& c)
{
    c.exec("CREATE TABLE IF NOT EXISTS archived_users (id INTEGER, username TEXT PRIMARY KEY, "
           "password TEXT, role TEXT, fullname TEXT, mobile TEXT, department TEXT, "
           "deleted_at TEXT)");
}

} // namespace

Steps users_schema_steps()
{
    // Step 4 alters the table that step 2 creates, so it must keep the higher number.
    return {
        {2, "users with department, email", create_users},
        {4, "users.suspended, leave_start, leave_end, can_access_patterns", add_account_state},
        {6, "departments", create_departments},
        {7, "archived_users", create_archived_users},
    };
}

} // namespace zorvik::migrations
