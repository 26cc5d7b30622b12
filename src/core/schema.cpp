#include "core/schema.h"

#include "core/users/auth.h"
#include "core/change_marks.h"
#include "core/console.h"
#include "core/batches/dashboard.h"
#include "core/settings.h"
#include "core/users/users.h"

#include <QCryptographicHash>
#include <QByteArray>

namespace zorvik {

std::string hash_password(const std::string& password)
{
    const QByteArray digest = QCryptographicHash::hash(
        QByteArray(password.data(), static_cast<qsizetype>(password.size())),
        QCryptographicHash::Sha256);
    return digest.toHex().toStdString();
}

namespace {

void guarded_add(db::Connection& c, const char* table, const char* column, const char* decl)
{
    try {
        c.add_column_if_missing(table, column, decl);
    } catch (const db::DbError&) {
        // Each step stands alone: a failed addition leaves the others to run.
    }
}

constexpr const char* kCreateEntries = R"(CREATE TABLE IF NOT EXISTS entries (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    article TEXT, card TEXT, color TEXT, size TEXT, qty INTEGER,
    component TEXT, print_opt TEXT, date TEXT,
    status TEXT DEFAULT 'New'))";

constexpr const char* kCreateUsers = R"(CREATE TABLE IF NOT EXISTS users (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    username TEXT UNIQUE,
    password TEXT,
    role TEXT,
    fullname TEXT DEFAULT '',
    mobile TEXT DEFAULT '',
    email TEXT DEFAULT '',
    department TEXT DEFAULT ''))";

constexpr const char* kCreateShortage = R"(CREATE TABLE IF NOT EXISTS shortage (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    article TEXT, card TEXT, component TEXT, size TEXT, qty INTEGER,
    notes TEXT, date_added TEXT, resolved_date TEXT,
    status TEXT DEFAULT 'Active',
    color TEXT DEFAULT '',
    ref TEXT DEFAULT ''))";

// The triggers are a cost saving for the upload pass, which installs them
// itself (or reads every row) when they are missing: never a reason to fail.
void guarded_marks(db::Connection& c, const char* table)
{
    try {
        ensure_change_marks(c, table);
    } catch (const db::DbError&) {
    }
}

} // namespace

InitDbResult init_db()
{
    InitDbResult r;
    try {
        db::Connection c = db::Connection::open();
        // Tables
        c.exec(kCreateEntries);
        c.exec(kCreateUsers);
        c.exec(kCreateShortage);
        // Columns later versions added: entries
        guarded_add(c, "entries", "department", "TEXT DEFAULT ''");
        guarded_add(c, "entries", "ref", "TEXT");
        guarded_add(c, "entries", "ref_locked", "INTEGER DEFAULT 0");
        guarded_add(c, "entries", "user", "TEXT");
        // shortage
        guarded_add(c, "shortage", "color", "TEXT DEFAULT ''");
        guarded_add(c, "shortage", "ref", "TEXT DEFAULT ''");
        guarded_add(c, "shortage", "resolved_date", "TEXT DEFAULT ''");
        guarded_add(c, "shortage", "department", "TEXT DEFAULT ''");
        // users
        guarded_add(c, "users", "department", "TEXT DEFAULT ''");
        guarded_add(c, "users", "email", "TEXT DEFAULT ''");
        // Nothing pending: schema statements take effect at once.
        c.commit();
        // Change marks on every mirrored table (an older database: every row once).
        for (const char* t : {"entries", "shortage", "users", "departments", "patterns", "transfer_log"})
            guarded_marks(c, t);
        // The first super-admin, from the settings
        if (c.scalar("SELECT 1 FROM users WHERE role = 'super_admin' LIMIT 1").is_null()) {
            const Settings s = settings();
            // The login trims what is typed; the seeded hash must be of the same text.
            const std::string password = trim(s.super_admin_password);
            if (s.super_admin_username.empty() || password.empty()) {
                r.needs_first_admin = true;
            } else {
                db::Value holder = c.scalar("SELECT role FROM users WHERE username = ?1",
                                            {s.super_admin_username});
                if (!c.scalar("SELECT 1 FROM users WHERE username = ?1",
                              {s.super_admin_username})
                         .is_null()) {
                    // The name belongs to another account: leave it untouched and
                    // let the first start ask for an administrator instead.
                    r.needs_first_admin = true;
                    r.seed_conflict_role = holder.text();
                    console_line("[Startup] The configured super-admin user name \"" +
                                 s.super_admin_username + "\" belongs to an account with role \"" +
                                 holder.text() + "\"; no super-admin account was seeded.");
                } else {
                    c.run("INSERT INTO users (username, password, role, fullname, mobile, "
                          "department) VALUES (?1, ?2, 'super_admin', 'Super Admin', '', '')",
                          {s.super_admin_username, hash_password(password)});
                    r.seeded = true;
                }
            }
        }
        // The list's indexes, here once rather than in a refresh on the GUI thread.
        ensure_dashboard_indexes(c);
        // A file that is already complete needs no write above, so a read-only
        // file or folder would only show at the first save: write once now
        // (the header, rolled back) so that start-up reports it.
        {
            const int64_t version = c.scalar("PRAGMA user_version").to_int(0);
            db::Transaction t(c, true);
            c.exec("PRAGMA user_version = " + std::to_string(version));
        }
        r.ok = true;
    } catch (const db::DbError& e) {
        r.ok = false;
        r.error = e.what();
    }
    return r;
}

std::string create_first_super_admin(const std::string& username, const std::string& password)
{
    // The same names the user window refuses: one with a control character
    // could never be typed at the login.
    if (std::string problem = user_name_problem(username); !problem.empty())
        return problem;
    try {
        db::Connection c = db::Connection::open();
        if (!c.scalar("SELECT 1 FROM users WHERE username = ?1", {username}).is_null())
            return "The user name \"" + username + "\" is already taken.";
        c.run("INSERT INTO users (username, password, role, fullname, mobile, department) "
              "VALUES (?1, ?2, 'super_admin', 'Super Admin', '', '')",
              {username, hash_password(password)});
        return {};
    } catch (const db::DbError& e) {
        return e.what();
    }
}

void ensure_prevent_ref_update_trigger(db::Connection& c)
{
    try {
        if (c.scalar("SELECT 1 FROM sqlite_master WHERE type='trigger' AND "
                     "name='prevent_ref_update'")
                .is_null()) {
            // Fails while patterns does not exist; the next call tries again.
            c.exec(R"(CREATE TRIGGER prevent_ref_update BEFORE UPDATE ON patterns
                FOR EACH ROW WHEN OLD.ref IS NOT NULL AND NEW.ref IS NOT NULL AND OLD.ref <> NEW.ref
                BEGIN SELECT RAISE(ABORT, 'REF_IMMUTABLE'); END)");
        }
    } catch (const db::DbError&) {
    }
}

void ensure_user_columns(db::Connection& c)
{
    guarded_add(c, "users", "suspended", "INTEGER DEFAULT 0");
    guarded_add(c, "users", "leave_start", "TEXT DEFAULT ''");
    guarded_add(c, "users", "leave_end", "TEXT DEFAULT ''");
    guarded_add(c, "users", "can_access_patterns", "INTEGER DEFAULT 0");
    ensure_prevent_ref_update_trigger(c);
}

void ensure_user_columns()
{
    try {
        db::Connection c = db::Connection::open();
        ensure_user_columns(c);
    } catch (const db::DbError&) {
    }
}

void ensure_entries_schema()
{
    db::Connection c = db::Connection::open();
    c.add_column_if_missing("entries", "status", "TEXT DEFAULT 'New'");
    c.add_column_if_missing("entries", "user", "TEXT");
    c.add_column_if_missing("entries", "ref", "TEXT");
    c.add_column_if_missing("entries", "ref_locked", "INTEGER DEFAULT 0");
}

void ensure_transfer_log_table(db::Connection& c)
{
    c.exec("CREATE TABLE IF NOT EXISTS transfer_log (id INTEGER PRIMARY KEY AUTOINCREMENT, "
           "origin_id INTEGER, new_id INTEGER, from_dept TEXT, to_dept TEXT, ref TEXT, "
           "transfer_type TEXT, created_by TEXT, created_at TEXT)");
    c.add_column_if_missing("transfer_log", "ref", "TEXT DEFAULT ''");
    // The timeline looks rows up by batch and the log window sorts by time.
    c.exec("CREATE INDEX IF NOT EXISTS idx_transfer_log_origin ON transfer_log(origin_id)");
    c.exec("CREATE INDEX IF NOT EXISTS idx_transfer_log_new ON transfer_log(new_id)");
    c.exec("CREATE INDEX IF NOT EXISTS idx_transfer_log_created ON transfer_log(created_at)");
    guarded_marks(c, "transfer_log");
}

void ensure_patterns_table(db::Connection& c)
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
    // A database where no user was ever added or edited would otherwise have
    // patterns whose references could still be changed.
    ensure_prevent_ref_update_trigger(c);
    guarded_marks(c, "patterns");
}

void ensure_patterns_table()
{
    db::Connection c = db::Connection::open();
    ensure_patterns_table(c);
}

void ensure_shortage_table(db::Connection& c)
{
    c.exec(kCreateShortage);
    guarded_add(c, "shortage", "resolved_date", "TEXT");
    guarded_add(c, "shortage", "ref", "TEXT");
    // The creation statement predates these two; init_db adds them, and an
    // insert naming them must not fail on a table this guard just made.
    guarded_add(c, "shortage", "color", "TEXT DEFAULT ''");
    guarded_add(c, "shortage", "department", "TEXT DEFAULT ''");
    guarded_marks(c, "shortage");
}

void ensure_departments_table(db::Connection& c)
{
    c.exec("CREATE TABLE IF NOT EXISTS departments (name TEXT PRIMARY KEY)");
    guarded_marks(c, "departments");
}

void ensure_completed_at_column(db::Connection& c)
{
    c.add_column_if_missing("entries", "completed_at", "TEXT DEFAULT ''");
}

void ensure_machine_pause_details_table(db::Connection& c)
{
    // Local only (no cloud collection), so the database may number its rows.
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

} // namespace zorvik
