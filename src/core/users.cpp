/*
 * Keeps user accounts in the local database, moves them between users and archived_users, and
 * passes committed changes on to the cloud mirror. A change writes locally first, returns early
 * when no row matched or the database failed, and only then starts the upload, which names the
 * user instead of carrying the row. Suspension, leave and edit changes add a second mirror call
 * with the status fields read back by read_status. Operations open their own connection, so the
 * database and the mirror are what they share. Database errors are turned into return values here
 * instead of reaching the caller as DbError.
 */
#include "core/users.h"

#include "core/async_sync.h"
#include "core/auth.h"
#include "core/console.h"
#include "core/db.h"
#include "core/document_names.h"
#include "core/mirror.h"
#include "core/record_ids.h"
#include "core/schema.h"
#include "core/text.h"

namespace zorvik {

namespace {

// The primary key on username allows one archive row per name, so archiving a second account under
// an archived name fails. An existing table is left as it is, whatever columns it has.
void ensure_archived_users_table(db::Connection& c)
{
    c.exec("CREATE TABLE IF NOT EXISTS archived_users (id INTEGER, username TEXT PRIMARY KEY, "
           "password TEXT, role TEXT, fullname TEXT, mobile TEXT, department TEXT, "
           "deleted_at TEXT)");
}

// Suspension as stored: null is 0; a text that is not a number counts as set
// when non-empty, the way the login gate reads it.
int64_t suspended_flag(const db::Value& v)
{
    if (v.is_null())
        return 0;
    // A whole number is passed through unchanged, so 2 stays 2 and callers must test against 0,
    // not against 1. NULL gives 0, while the text "yes" falls through to the last line and gives
    // 1.
    if (auto whole = v.int_if_whole())
        return *whole;
    if (v.is_real())
        return 1;
    return v.text().empty() ? 0 : 1;
}

// Hands over the collection and the name only, so call it after the commit that the cloud is meant
// to see.
void upload_user_in_background(const std::string& username)
{
    mirror()->changed(Collection::Users, username);
}

// Sends the status fields by value. Callers that do not mean to touch pattern access pass
// kPatternAccessNotSent as the last argument.
void status_merge_in_background(const std::string& username, int suspended,
                                const std::string& leave_start, const std::string& leave_end,
                                int can_access_patterns)
{
    mirror()->user_status(username, suspended, leave_start, leave_end, can_access_patterns);
}

// Status fields as stored, for the cloud merge that follows a local change
// (which leaves pattern access alone).
struct StoredStatus {
    int suspended = 0;
    std::string leave_start, leave_end;
};

// Expects the status columns to exist, so callers run ensure_user_columns first. An unknown name
// gives the defaults: not suspended and no leave dates.
StoredStatus read_status(db::Connection& c, const std::string& username)
{
    StoredStatus s;
    auto rows = c.query("SELECT suspended, leave_start, leave_end FROM users WHERE username = ?1",
                        {username});
    if (!rows.empty()) {
        s.suspended = static_cast<int>(suspended_flag(rows[0][0]));
        s.leave_start = rows[0][1].text();
        s.leave_end = rows[0][2].text();
    }
    return s;
}

// Shared body of suspend_user and unsuspend_user. Returns false for an unknown name as well as for
// a database error, and in both cases the mirror is not called.
bool set_suspended(const std::string& username, int value)
{
    // Declared outside the try block because the mirror calls below need it after the connection
    // has gone out of scope.
    StoredStatus s;
    try {
        db::Connection c = db::Connection::open();
        ensure_user_columns(c);
        if (c.run("UPDATE users SET suspended = ?1 WHERE username = ?2", {value, username}) == 0)
            return false; // no such user: nothing to tell the cloud
        // Read on the same connection after the update, so the merge sends the leave dates that
        // are stored now and does not blank them in the cloud.
        s = read_status(c, username);
    } catch (const db::DbError&) {
        return false;
    }
    upload_user_in_background(username);
    status_merge_in_background(username, value, s.leave_start, s.leave_end, kPatternAccessNotSent);
    return true;
}

} // namespace

// Tries the full column list first and repeats the query with the five base columns if that fails.
// Users from the short query are reported as not suspended and without leave. If both fail the
// list is empty, so a caller cannot tell a failure from an empty table.
std::vector<UserListRow> get_all_users()
{
    std::vector<UserListRow> out;
    try {
        db::Connection c = db::Connection::open();
        try {
            auto rows = c.query("SELECT username, role, fullname, mobile, department, suspended, "
                                "leave_start, leave_end FROM users");
            for (const auto& r : rows)
                out.push_back({r[0].text(), r[1].text(), r[2].text(), r[3].text(), r[4].text(),
                               suspended_flag(r[5]), r[6].text(), r[7].text()});
            return out;
        } catch (const db::DbError&) {
            // An older table without the status columns.
        }
        // Drops rows collected before the first attempt failed; otherwise the second query would
        // list those users twice.
        out.clear();
        auto rows = c.query("SELECT username, role, fullname, mobile, department FROM users");
        for (const auto& r : rows)
            out.push_back({r[0].text(), r[1].text(), r[2].text(), r[3].text(), r[4].text(), 0, "", ""});
    } catch (const db::DbError&) {
        out.clear();
    }
    return out;
}

// Uses the same two-step read as get_all_users, for one name. nullopt means either no such user or
// a failed database read.
std::optional<UserRecord> get_user_info(const std::string& username)
{
    try {
        db::Connection c = db::Connection::open();
        try {
            auto rows = c.query("SELECT username, role, fullname, mobile, email, department, "
                                "suspended, leave_start, leave_end, can_access_patterns "
                                "FROM users WHERE username = ?1",
                                {username});
            // An empty result is final and does not lead to the shorter query, which is there for
            // a failed read only.
            if (rows.empty())
                return std::nullopt;
            const auto& r = rows[0];
            return UserRecord{r[0].text(), r[1].text(), r[2].text(), r[3].text(), r[4].text(),
                              r[5].text(), suspended_flag(r[6]), r[7].text(), r[8].text(),
                              r[9].to_int(0)};
        } catch (const db::DbError&) {
            // Late columns missing: the five base columns still identify the user.
        }
        auto rows = c.query(
            "SELECT username, role, fullname, mobile, department FROM users WHERE username = ?1",
            {username});
        if (rows.empty())
            return std::nullopt;
        const auto& r = rows[0];
        // The fields follow the order of UserRecord, so the blank e-mail has to sit between mobile
        // and department. Suspension, leave and pattern access get neutral values here.
        return UserRecord{r[0].text(), r[1].text(), r[2].text(), r[3].text(), "", r[4].text(),
                          0, "", "", 0};
    } catch (const db::DbError&) {
        return std::nullopt;
    }
}

// A database error also gives false, so this is a hint for the caller and not a reservation of the
// name. add_user_checked looks in both tables again before it inserts.
bool username_taken(const std::string& username)
{
    try {
        db::Connection c = db::Connection::open();
        if (!c.scalar("SELECT 1 FROM users WHERE username = ?1", {username}).is_null())
            return true;
        return c.has_table("archived_users") &&
               !c.scalar("SELECT 1 FROM archived_users WHERE username = ?1", {username}).is_null();
    } catch (const db::DbError&) {
        return false;
    }
}

// The checks run in a fixed order and the first hit decides the outcome: unusable name, name in
// users, name in archived_users, empty password. A taken name with a blank password therefore
// gives NameExists, not EmptyPassword.
AddUserOutcome add_user_checked(const std::string& username, const std::string& password,
                                const std::string& role, const std::string& fullname,
                                const std::string& mobile, const std::string& department,
                                const std::string& email, int can_access_patterns)
{
    // The login trims what is typed; storing the same text keeps the two in step.
    const std::string stored_password = trim(password);
    if (!user_name_problem(username).empty())
        return AddUserOutcome::NameUnusable;
    try {
        db::Connection c = db::Connection::open();
        ensure_user_columns(c);
        try {
            c.add_column_if_missing("users", "email", "TEXT DEFAULT ''");
        } catch (const db::DbError&) {
        }
        if (!c.scalar("SELECT 1 FROM users WHERE username = ?1", {username}).is_null())
            return AddUserOutcome::NameExists;
        // has_table comes first because archived_users is created only when it is needed. Querying
        // a missing table would raise an error and turn a valid new account into Failed.
        if (c.has_table("archived_users") &&
            !c.scalar("SELECT 1 FROM archived_users WHERE username = ?1", {username}).is_null())
            return AddUserOutcome::NameArchived;
        if (stored_password.empty())
            return AddUserOutcome::EmptyPassword;
        try {
            // The id is allocated inside the transaction that inserts the row, so both steps
            // belong to one commit.
            db::Transaction tx(c);
            const int64_t id = allocate_record_id(c, "users");
            // A new account starts unsuspended and with blank leave dates. The password goes in as
            // the hash of the trimmed text, the same form that set_user_password writes.
            c.run("INSERT INTO users (id, username, password, role, fullname, mobile, email, "
                  "department, suspended, leave_start, leave_end, can_access_patterns) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0, '', '', ?9)",
                  {id, username, hash_password(stored_password), role, fullname, mobile, email,
                   department, can_access_patterns});
            tx.commit();
        } catch (const db::DbError& e) {
            // Another workstation's download may have brought the name in meanwhile.
            if (!c.scalar("SELECT 1 FROM users WHERE username = ?1", {username}).is_null())
                return AddUserOutcome::NameExists;
            // An error that is not a name clash goes on to the outer handler, which reports it as
            // Failed.
            throw;
        }
    } catch (const db::DbError&) {
        return AddUserOutcome::Failed;
    }

    // Reached only after the commit. What follows concerns the cloud and no longer changes the
    // outcome, so Added is returned even when no Firebase login is requested.
    upload_user_in_background(username);
    if (!email.empty()) {
        // Firebase refuses passwords under six characters. The length is that of the trimmed text,
        // so "abc123" passes while " abc12 " counts as five and is skipped.
        if (utf8_length(stored_password) >= 6) {
            mirror()->create_auth_user(email, stored_password, username, fullname);
        } else {
            console_line("[Auth] Skipping Firebase auth create for " + email +
                         ": password too short");
        }
    }
    return AddUserOutcome::Added;
}

bool add_user(const std::string& username, const std::string& password, const std::string& role,
              const std::string& fullname, const std::string& mobile,
              const std::string& department, const std::string& email, int can_access_patterns)
{
    return add_user_checked(username, password, role, fullname, mobile, department, email,
                            can_access_patterns) == AddUserOutcome::Added;
}

// Every enumerator has its own case and there is no default, which lets a compiler warn when a new
// outcome is not handled. Failed leaves the switch and gets the general text at the end.
std::string add_user_refusal_message(AddUserOutcome outcome, const std::string& username)
{
    switch (outcome) {
    case AddUserOutcome::Added:
        return {};
    case AddUserOutcome::NameExists:
        return "User exists";
    case AddUserOutcome::NameArchived:
        return "The user name " + username +
               " belongs to an archived user. Restore that user or choose another name.";
    case AddUserOutcome::EmptyPassword:
        return "The password cannot be empty.";
    case AddUserOutcome::NameUnusable:
        return user_name_problem(username);
    case AddUserOutcome::Failed:
        break;
    }
    return "The user could not be saved.";
}

// Moves the row to archived_users in one transaction and marks the user deleted in the cloud only
// if that commit succeeded. An unknown name, a super_admin or a database error ends the call
// without telling the mirror.
void remove_user(const std::string& username)
{
    bool archived = false;
    try {
        db::Connection c = db::Connection::open();
        ensure_archived_users_table(c);
        // The test for a NULL role is needed because in SQL NULL <> 'super_admin' is not true, so
        // accounts without a role could otherwise never be archived.
        auto rows = c.query("SELECT id, username, password, role, fullname, mobile, department "
                            "FROM users WHERE username = ?1 AND "
                            "(role IS NULL OR role <> 'super_admin')",
                            {username});
        if (!rows.empty()) {
            const auto& r = rows[0];
            db::Transaction tx(c);
            // A failed archive insert (e.g. a stale archive record of the same
            // name) keeps the account: deleting it would lose the user entirely.
            c.run("INSERT INTO archived_users (id, username, password, role, fullname, mobile, "
                  "department, deleted_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                  {r[0], r[1], r[2], r[3], r[4], r[5], r[6], now_iso()});
            c.run("DELETE FROM users WHERE username = ?1", {username});
            tx.commit();
            // Set after the commit, so an exception at any earlier step leaves it false and the
            // cloud mark is skipped.
            archived = true;
        }
    } catch (const db::DbError&) {
        archived = false;
    }
    if (!archived)
        return;

    // The first mark is tried directly and its answer is checked. A refusal and an exception are
    // treated alike: both lead to the second mirror call below.
    bool ok = false;
    try {
        ok = mirror()->mark_user_deleted_now(username);
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok)
        mirror()->mark_user_deleted(username);
}

// Returns the first problem found, with blanks at the ends tested before the document rules. "
// anna" is refused because trimming gives "anna", which differs; a blank inside the name, as in
// "anna b", passes this first test.
std::string user_name_problem(const std::string& username)
{
    if (trim(username) != username)
        return "The user name \"" + username +
               "\" begins or ends with a blank; the login could never match it.";
    if (!is_writable_document_id(username))
        return "The user name \"" + username +
               "\" cannot be used: it must not be \".\" or \"..\", contain \"/\", begin and "
               "end with \"__\" or be longer than 1500 bytes.";
    return {};
}

// Trims before both the emptiness test and the hash, so a password of blanks only is refused
// before the database is opened.
UserChange set_user_password(const std::string& username, const std::string& password)
{
    const std::string stored = trim(password);
    if (stored.empty())
        return {false, add_user_refusal_message(AddUserOutcome::EmptyPassword, username)};
    try {
        db::Connection c = db::Connection::open();
        // SQLite counts matched rows even if the new value equals the old one, so 0 means the name
        // does not exist, not that the password was the same.
        if (c.run("UPDATE users SET password = ?1 WHERE username = ?2",
                  {hash_password(stored), username}) == 0)
            return {false, "no user named " + username};
    } catch (const db::DbError& e) {
        return {false, e.what()};
    }
    upload_user_in_background(username);
    return {true, {}};
}

// Writes all six edited columns at once, so the caller must fill every field of UserEdit; one left
// blank overwrites the stored value. Leave dates and e-mail are not touched.
UserChange update_user(const std::string& username, const UserEdit& edit)
{
    // Reduces any non-zero value to 1. The same two numbers go into the row and into the cloud
    // merge, which keeps them equal.
    const int suspended = edit.suspended ? 1 : 0;
    const int access = edit.can_access_patterns ? 1 : 0;
    StoredStatus s;
    try {
        db::Connection c = db::Connection::open();
        ensure_user_columns(c);
        try {
            // Without it get_user_info falls back to a read without the status.
            c.add_column_if_missing("users", "email", "TEXT DEFAULT ''");
        } catch (const db::DbError&) {
        }
        if (c.run("UPDATE users SET fullname = ?1, mobile = ?2, department = ?3, role = ?4, "
                  "suspended = ?5, can_access_patterns = ?6 WHERE username = ?7",
                  {trim(edit.fullname), trim(edit.mobile), trim(edit.department), edit.role,
                   suspended, access, username}) == 0)
            return {false, "no user named " + username};
        s = read_status(c, username);
    } catch (const db::DbError& e) {
        return {false, e.what()};
    }
    upload_user_in_background(username);
    // Unlike a plain suspension or leave change, this merge sends pattern access too, because the
    // edit has just set it.
    status_merge_in_background(username, suspended, s.leave_start, s.leave_end, access);
    return {true, {}};
}

// Covers active and archived accounts alike. A name found in neither table is still a success, and
// the cloud delete is sent all the same.
UserChange delete_user_permanently(const std::string& username)
{
    try {
        db::Connection c = db::Connection::open();
        db::Transaction tx(c);
        try {
            c.run("DELETE FROM users WHERE username = ?1", {username});
        } catch (const db::DbError&) {
        }
        try {
            if (c.has_table("archived_users"))
                c.run("DELETE FROM archived_users WHERE username = ?1", {username});
        } catch (const db::DbError&) {
        }
        tx.commit();
    } catch (const db::DbError& e) {
        return {false, e.what()};
    }
    // Runs after the local commit, so a cloud failure does not bring the row back or change the
    // result. It only leads to the second delete request below.
    bool ok = false;
    try {
        ok = mirror()->delete_user_now(username);
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok)
        mirror()->deleted(Collection::Users, username);
    return {true, {}};
}

bool suspend_user(const std::string& username) { return set_suspended(username, 1); }
bool unsuspend_user(const std::string& username) { return set_suspended(username, 0); }

// Stores both dates as given, without checking them. current_user_active parses them later and
// ignores a period if either date is blank or unreadable.
bool set_user_leave(const std::string& username, const std::string& start, const std::string& end)
{
    StoredStatus s;
    try {
        db::Connection c = db::Connection::open();
        ensure_user_columns(c);
        if (c.run("UPDATE users SET leave_start = ?1, leave_end = ?2 WHERE username = ?3",
                  {start, end, username}) == 0)
            return false;
        s = read_status(c, username);
    } catch (const db::DbError&) {
        return false;
    }
    upload_user_in_background(username);
    // Sends the new dates together with the suspension just read from the row, so setting leave
    // does not alter the suspended state in the cloud.
    status_merge_in_background(username, s.suspended, start, end, kPatternAccessNotSent);
    return true;
}

// Suspension is tested first and decides alone; the leave dates matter only for an account that is
// not suspended.
bool current_user_active(const std::string& username)
{
    try {
        db::Connection c = db::Connection::open();
        auto rows = c.query(
            "SELECT suspended, leave_start, leave_end FROM users WHERE username = ?1", {username});
        if (rows.empty())
            return true;
        const auto& r = rows[0];
        if (suspended_flag(r[0]) != 0)
            return false;
        const std::string ls = r[1].text(), le = r[2].text();
        if (!ls.empty() && !le.empty()) {
            auto start = parse_date(ls);
            auto end = parse_date(le);
            const Date t = today();
            // Both ends belong to the leave. With 2024-03-01 to 2024-03-05 the user is inactive on
            // the 1st and on the 5th, and active again on the 6th.
            if (start && end && *start <= t && t <= *end)
                return false;
        }
        return true;
    } catch (...) {
        // A database problem never blocks work.
        return true;
    }
}

std::vector<ArchivedUser> get_archived_users()
{
    std::vector<ArchivedUser> out;
    try {
        db::Connection c = db::Connection::open();
        // Creates the table when needed, so a database in which nobody was archived yet gives an
        // empty list without an error.
        ensure_archived_users_table(c);
        auto rows = c.query("SELECT username, role, fullname, mobile, department, deleted_at "
                            "FROM archived_users ORDER BY deleted_at DESC");
        for (const auto& r : rows)
            out.push_back({r[0].text(), r[1].text(), r[2].text(), r[3].text(), r[4].text(),
                           r[5].text()});
    } catch (const db::DbError&) {
        out.clear();
    }
    return out;
}

// Reverses remove_user: copies the row back, deletes the archive row and uploads the user. The
// seven archived columns return with their old id and password hash, and the remaining columns
// take the table's defaults.
bool restore_user(const std::string& username)
{
    try {
        db::Connection c = db::Connection::open();
        if (!c.has_table("archived_users"))
            return false;
        auto rows = c.query("SELECT id, username, password, role, fullname, mobile, department "
                            "FROM archived_users WHERE username = ?1",
                            {username});
        if (rows.empty())
            return false;
        const auto& r = rows[0];
        db::Transaction tx(c);
        // Comes before the delete, so when users refuses the row the exception skips the delete
        // and the commit, and the archive row stays.
        c.run("INSERT INTO users (id, username, password, role, fullname, mobile, department) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
              {r[0], r[1], r[2], r[3], r[4], r[5], r[6]});
        c.run("DELETE FROM archived_users WHERE username = ?1", {username});
        tx.commit();
    } catch (const db::DbError&) {
        return false;
    }
    upload_user_in_background(username);
    return true;
}

// Takes the user name from a list line. "anna b (admin)" gives "anna b", cut at the first " (";
// without a bracket only the first word counts, so "  anna b" gives "anna".
std::string _parse_listbox_username(const std::string& text)
{
    if (text.empty())
        return {};
    const auto paren = text.find(" (");
    if (paren != std::string::npos)
        return text.substr(0, paren);
    const char* ws = " \t\r\n\f\v";
    const auto b = text.find_first_not_of(ws);
    // Text made of blanks only has no first word and is returned unchanged.
    if (b == std::string::npos)
        return text;
    const auto e = text.find_first_of(ws, b);
    return text.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

std::string _ddmmyyyy_to_iso(const std::string& text)
{
    auto d = parse_ddmmyyyy(text);
    return d ? format_date(*d) : std::string();
}

// Clears suspended for accounts whose leave is over and leaves the leave dates in place. Because a
// cleared account is skipped next time, running the pass again on the same day changes nothing
// more.
std::vector<std::string> end_of_leave_pass(const Date& today_date)
{
    std::vector<std::string> changed;
    try {
        db::Connection c = db::Connection::open();
        auto rows = c.query("SELECT username, suspended, leave_end FROM users "
                            "WHERE leave_end IS NOT NULL AND leave_end <> ''");
        db::Transaction tx(c);
        for (const auto& r : rows) {
            auto end = parse_date(r[2].text());
            // The comparison is strict because the last day still belongs to the leave: an end of
            // 2024-03-05 is skipped on the 5th and handled on the 6th. Unreadable dates and
            // accounts not suspended are passed over.
            if (!end || !(*end < today_date) || suspended_flag(r[1]) == 0)
                continue;
            c.run("UPDATE users SET suspended = 0 WHERE username = ?1", {r[0]});
            changed.push_back(r[0].text());
        }
        if (!changed.empty())
            tx.commit();
    } catch (const db::DbError&) {
        // Older tables without the leave columns, or a locked file: nothing changes.
        return {};
    }
    // Uploads wait until all updates are committed; an error above returns an empty list before
    // any upload starts.
    for (const auto& name : changed)
        upload_user_in_background(name);
    return changed;
}

} // namespace zorvik
