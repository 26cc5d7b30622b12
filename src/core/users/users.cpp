/*
 * Keeps user accounts in the local users and archived_users tables and passes committed changes on
 * through the store's ports. A change opens its own connection, writes and commits, and only then
 * announces itself and starts the cloud work, so a failed write returns before the cloud hears of
 * it. Changes that could put a super_admin account out of action are first tried on an in-memory
 * copy of those accounts, inside the same transaction as the write. The lookups turn database
 * errors into an empty or permissive answer, which callers cannot tell from a genuine one.
 */
#include "core/users/users.h"

#include "core/cloud_port.h"
#include "core/console.h"
#include "core/db.h"
#include "core/document_names.h"
#include "core/record_ids.h"
#include "core/schema.h"
#include "core/store.h"
#include "core/text.h"
#include "core/users/auth.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <limits>

namespace zorvik {

namespace {

UserChange change_done() { return {true, {}, UserChange::Kind::Done}; }
UserChange change_failed(std::string why) { return {false, std::move(why), UserChange::Kind::Failed}; }

// Suspension as stored: null is 0; a text that is not a number counts as set
// when non-empty, the way the login gate reads it.
int64_t suspended_flag(const db::Value& v)
{
    if (v.is_null())
        return 0;
    if (auto whole = v.int_if_whole())
        return *whole;
    // Reached only by a real that int_if_whole gave no integer for; it counts as set whatever its
    // value.
    if (v.is_real())
        return 1;
    return v.text().empty() ? 0 : 1;
}

// Only the collection and the name are passed on, not the row, so call this after the commit that
// stored the change.
void upload_user_in_background(const Store& store, const std::string& username)
{
    store.publish({Collection::Users, username});
    store.records()->changed(Collection::Users, username);
}

// Unlike the upload above, this hands over the values themselves. A caller that did not touch
// pattern access passes kPatternAccessNotSent for it.
void status_merge_in_background(const Store& store, const std::string& username, int suspended,
                                const std::string& leave_start, const std::string& leave_end, int can_access_patterns)
{
    store.records()->user_status(username, suspended, leave_start, leave_end, can_access_patterns);
}

// Status fields as stored, for the cloud merge that follows a local change
// (which leaves pattern access alone).
struct StoredStatus {
    int suspended = 0;
    std::string leave_start, leave_end;
};

// Callers run this after their UPDATE matched a row and before the commit, on the same connection,
// so it sees the new values together with the untouched ones. For an unknown name it would return
// the defaults, 0 and empty dates.
StoredStatus read_status(db::Connection& c, const std::string& username)
{
    StoredStatus s;
    auto rows = c.query("SELECT suspended, leave_start, leave_end FROM users WHERE username = ?1", {username});
    if (!rows.empty()) {
        s.suspended = static_cast<int>(suspended_flag(rows[0][0]));
        s.leave_start = rows[0][1].text();
        s.leave_end = rows[0][2].text();
    }
    return s;
}

// --- Keeping an active super_admin account ---

constexpr int64_t kForever = std::numeric_limits<int64_t>::max();

// Counts days from 1970-01-01, which is 0, so 1970-01-02 gives 1. As plain integers, leave periods
// can be intersected with max and min and compared with kForever.
int64_t day_number(const Date& d)
{
    using namespace std::chrono;
    const year_month_day ymd{year(d.year), month(static_cast<unsigned>(d.month)), day(static_cast<unsigned>(d.day))};
    return sys_days(ymd).time_since_epoch().count();
}

// Inverse of day_number for a real day. kForever must not be passed, as it is no calendar day;
// days_phrase tests for it first.
std::string day_text(int64_t n)
{
    using namespace std::chrono;
    const year_month_day ymd{sys_days(days(n))};
    return format_ddmmyyyy(
        {static_cast<int>(ymd.year()), static_cast<int>(unsigned(ymd.month())), static_cast<int>(unsigned(ymd.day()))});
}

struct DayRange {
    int64_t first = 0, last = 0; // both included; last may be kForever
};

// A leave period as the login reads it: both dates "YYYY-MM-DD", the start
// on or before the end; anything else never keeps the user away.
std::optional<DayRange> leave_range(const std::string& start, const std::string& end)
{
    const auto s = parse_date(start), e = parse_date(end);
    // A one-day leave, with start equal to end, is kept; only an end before the start is dropped
    // along with unreadable dates.
    if (!s || !e || *e < *s)
        return std::nullopt;
    return DayRange{day_number(*s), day_number(*e)};
}

// A snapshot of what decides whether an account is active. Planned changes are tried on copies of
// it, so it holds no link to the database row. An empty leave means that no leave keeps the user
// away.
struct SuperAdminAccount {
    std::string username;
    bool archived = false; // its name is in archived_users too
    bool suspended = false;
    std::optional<DayRange> leave;
};

// Every users row whose role is super_admin, as stored now (downloaded rows
// included, with whatever late columns the table has).
std::vector<SuperAdminAccount> read_super_admins(db::Connection& c)
{
    const auto cols = c.columns("users");
    // A column the table lacks is selected as the literal NULL, so the statement still runs and
    // the result positions stay fixed. suspended_flag then reads a missing suspended column as 0.
    auto col = [&cols](const char* name) {
        return std::find(cols.begin(), cols.end(), name) != cols.end() ? std::string(name) : std::string("NULL");
    };
    // Both tables have a username column, so the outer one is qualified; a bare name would bind to
    // archived_users and compare the column with itself.
    const std::string archived = "EXISTS (SELECT 1 FROM archived_users a WHERE a.username = users.username)";
    auto rows = c.query("SELECT username, " + col("suspended") + ", " + col("leave_start") + ", " + col("leave_end") +
                        ", " + archived + " FROM users WHERE role = 'super_admin'");
    std::vector<SuperAdminAccount> out;
    // The values follow the field order of SuperAdminAccount, not the SELECT: the archived flag is
    // the last column, r[4], but the second field.
    for (const auto& r : rows)
        out.push_back(
            {r[0].text(), r[4].to_int(0) != 0, suspended_flag(r[1]) != 0, leave_range(r[2].text(), r[3].text())});
    return out;
}

// The days from `today` on on which none of the accounts is active. Each
// account is away on one range of days (its leave) or on all of them, so
// the days they are all away form one range, or none.
std::optional<DayRange> days_without_active(const std::vector<SuperAdminAccount>& admins, int64_t today_n)
{
    // Starts with every day from today on and is cut down by each leave. With today as day 100 and
    // leaves 90-110 and 105-120, it goes from 100-kForever to 100-110 and then to 105-110. With no
    // accounts at all it stays 100-kForever.
    DayRange gap{today_n, kForever};
    for (const auto& a : admins) {
        // Such an account is away on all days, so it cannot shorten the gap.
        if (a.archived || a.suspended)
            continue;
        // One account that is neither archived, suspended nor on leave covers every day, so no gap
        // can remain.
        if (!a.leave)
            return std::nullopt;
        gap.first = std::max(gap.first, a.leave->first);
        gap.last = std::min(gap.last, a.leave->last);
        // An empty intersection means that on each day somebody is active. This also handles a
        // leave already over: with today 100 and a leave ending on day 95, first is 100 and last
        // is 95.
        if (gap.first > gap.last)
            return std::nullopt;
    }
    return gap;
}

// Completes the refusal sentence, hence the leading blank. A gap that starts today and never ends
// needs no dates and gives an empty text. The order of the tests keeps kForever away from
// day_text.
std::string days_phrase(const DayRange& gap, int64_t today_n)
{
    if (gap.first == today_n && gap.last == kForever)
        return {};
    if (gap.first == today_n)
        return " from today to " + day_text(gap.last);
    if (gap.last == kForever)
        return " from " + day_text(gap.first) + " on";
    return " from " + day_text(gap.first) + " to " + day_text(gap.last);
}

using AccountChange = std::function<void(std::vector<SuperAdminAccount>&)>;

// The refusal text when applying `change` to the super_admin accounts would
// add a day without an active one, or take an account away while none is
// active today; "" when it may go ahead (also when `username` is no
// super_admin account). Run inside the write transaction, so that what it
// reads is what the change meets.
std::string super_admin_cover_problem(db::Connection& c, const std::string& username, const std::string& refused_change,
                                      const AccountChange& change)
{
    // Both snapshots come from this single read, so they differ only by what the change does.
    const auto before = read_super_admins(c);
    auto named = [&username](const SuperAdminAccount& a) { return a.username == username; };
    // Callers need not check the role themselves: for an ordinary or unknown user the change is
    // let through here, before it is tried out.
    if (std::none_of(before.begin(), before.end(), named))
        return {};
    auto after = before;
    change(after);
    // Tells the two sorts of change apart: a suspension or a leave keeps the account in the list,
    // while a demotion or a deletion drops it and falls under the stricter rule below.
    const bool kept = std::any_of(after.begin(), after.end(), named);
    const int64_t today_n = day_number(today());
    const auto gap_before = days_without_active(before, today_n);
    const auto gap_after = days_without_active(after, today_n);
    if (!gap_after)
        return {};
    // Each gap is one unbroken range, so comparing the ends is enough to see whether the new one
    // lies within the old. A gap of 100-110 that stays 100-110 adds nothing; one that grows to
    // 100-120 adds days 111 to 120.
    const bool no_new_day = gap_before && gap_before->first <= gap_after->first && gap_after->last <= gap_before->last;
    // An account that stays may change as long as no uncovered day is added. One that is dropped
    // must also not go while the gap includes today: with today 100, a gap of 105-110 before and
    // after lets it go, a gap of 100-110 does not.
    if (no_new_day && (kept || gap_after->first != today_n))
        return {};
    return refused_change + ": no other super admin account would be active" + days_phrase(*gap_after, today_n) +
           ". Make another account super admin first.";
}

// The separate kind lets a caller tell this refusal from a database failure or an unknown user.
UserChange refused_for_cover(std::string why) { return {false, std::move(why), UserChange::Kind::NoActiveSuperAdmin}; }

void drop_account(std::vector<SuperAdminAccount>& admins, const std::string& username)
{
    std::erase_if(admins, [&username](const SuperAdminAccount& a) { return a.username == username; });
}

// Shared by suspending (1) and lifting a suspension (0). The check, the update and the read-back
// share one transaction; the cloud calls follow only after its commit.
UserChange set_suspended(const Store& store, const std::string& username, int value)
{
    StoredStatus s;
    try {
        db::Connection c = db::Connection::open();
        db::Transaction tx(c, true);
        // Only suspending is checked, since lifting a suspension can only add active days.
        if (value != 0) {
            const std::string problem =
                super_admin_cover_problem(c, username, "User " + username + " cannot be suspended",
                                          [&username](std::vector<SuperAdminAccount>& admins) {
                                              for (auto& a : admins)
                                                  if (a.username == username)
                                                      a.suspended = true;
                                          });
            if (!problem.empty())
                return refused_for_cover(problem);
        }
        if (c.run("UPDATE users SET suspended = ?1 WHERE username = ?2", {value, username}) == 0)
            return change_failed("no user named " + username); // nothing to tell the cloud
        // The status merge sends the leave dates along with the flag, so the stored ones are
        // fetched here and passed on unchanged.
        s = read_status(c, username);
        tx.commit();
    } catch (const db::DbError& e) {
        return change_failed(e.what());
    }
    upload_user_in_background(store, username);
    status_merge_in_background(store, username, value, s.leave_start, s.leave_end, kPatternAccessNotSent);
    return change_done();
}

} // namespace

std::vector<UserListRow> get_all_users()
{
    std::vector<UserListRow> out;
    try {
        db::Connection c = db::Connection::open();
        // The inner try covers only the full query. Its failure falls through to the shorter one
        // on the same connection, while a failure to open goes straight to the outer handler.
        try {
            auto rows = c.query("SELECT username, role, fullname, mobile, department, suspended, "
                                "leave_start, leave_end FROM users");
            for (const auto& r : rows)
                out.push_back({r[0].text(), r[1].text(), r[2].text(), r[3].text(), r[4].text(), suspended_flag(r[5]),
                               r[6].text(), r[7].text()});
            return out;
        } catch (const db::DbError&) {
            // An older table without the status columns.
        }
        // Drops rows the first attempt may have added before it failed; otherwise they would
        // appear twice.
        out.clear();
        auto rows = c.query("SELECT username, role, fullname, mobile, department FROM users");
        for (const auto& r : rows)
            out.push_back({r[0].text(), r[1].text(), r[2].text(), r[3].text(), r[4].text(), 0, "", ""});
    } catch (const db::DbError&) {
        // A partial list is never returned: a failure of the second query gives an empty one.
        out.clear();
    }
    return out;
}

// An unknown name and a database error both give nullopt.
std::optional<UserRecord> get_user_info(const std::string& username)
{
    try {
        db::Connection c = db::Connection::open();
        // A users download adds suspended and the leave dates but not
        // can_access_patterns: each late column is read when it exists, so a
        // missing one never hides the others.
        const auto cols = c.columns("users");
        auto has = [&cols](const char* name) { return std::find(cols.begin(), cols.end(), name) != cols.end(); };
        std::string sql = "SELECT username, role, fullname, mobile, department";
        const char* late[] = {"email", "suspended", "leave_start", "leave_end", "can_access_patterns"};
        // NULL stands in for a missing column so that each late field keeps its index: email is
        // r[5] and can_access_patterns r[9], whichever columns exist.
        for (const char* name : late)
            sql += has(name) ? std::string(", \"") + name + "\"" : std::string(", NULL");
        sql += " FROM users WHERE username = ?1";
        auto rows = c.query(sql, {username});
        if (rows.empty())
            return std::nullopt;
        // UserRecord has email before department while the query selects them the other way round,
        // so r[5] comes before r[4] below.
        const auto& r = rows[0];
        return UserRecord{r[0].text(), r[1].text(),          r[2].text(), r[3].text(), r[5].text(),
                          r[4].text(), suspended_flag(r[6]), r[7].text(), r[8].text(), r[9].to_int(0)};
    } catch (const db::DbError&) {
        return std::nullopt;
    }
}

// A database error also answers false, so a false result is no guarantee that the name is free;
// add_user_checked does its own lookups before it inserts.
bool username_taken(const std::string& username)
{
    try {
        db::Connection c = db::Connection::open();
        // A matching row yields 1, so a scalar that is not null means the name was found.
        if (!c.scalar("SELECT 1 FROM users WHERE username = ?1", {username}).is_null())
            return true;
        return !c.scalar("SELECT 1 FROM archived_users WHERE username = ?1", {username}).is_null();
    } catch (const db::DbError&) {
        return false;
    }
}

AddUserOutcome add_user_checked(const Store& store, const std::string& username, const std::string& password,
                                const std::string& role, const std::string& fullname, const std::string& mobile,
                                const std::string& department, const std::string& email, int can_access_patterns)
{
    // The login trims what is typed; storing the same text keeps the two in step.
    const std::string stored_password = trim(password);
    // Tested before the database is opened. The later refusals also have an order: a name already
    // in users is reported as NameExists even when the password is empty too.
    if (!user_name_problem(username).empty())
        return AddUserOutcome::NameUnusable;
    try {
        db::Connection c = db::Connection::open();
        if (!c.scalar("SELECT 1 FROM users WHERE username = ?1", {username}).is_null())
            return AddUserOutcome::NameExists;
        if (!c.scalar("SELECT 1 FROM archived_users WHERE username = ?1", {username}).is_null())
            return AddUserOutcome::NameArchived;
        if (stored_password.empty())
            return AddUserOutcome::EmptyPassword;
        // This inner try exists to give a failed insert a better explanation while the connection
        // is still open.
        try {
            db::Transaction tx(c);
            // The id is allocated in the same transaction as the insert that uses it, so both
            // belong to one commit.
            const int64_t id = allocate_record_id(c, "users");
            c.run("INSERT INTO users (id, username, password, role, fullname, mobile, email, "
                  "department, suspended, leave_start, leave_end, can_access_patterns) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0, '', '', ?9)",
                  {id, username, hash_password(stored_password), role, fullname, mobile, email, department,
                   can_access_patterns});
            tx.commit();
        } catch (const db::DbError& e) {
            // Another workstation's download may have brought the name in meanwhile.
            if (!c.scalar("SELECT 1 FROM users WHERE username = ?1", {username}).is_null())
                return AddUserOutcome::NameExists;
            // The name is still not in users, so the cause is something else; the outer handler
            // turns it into Failed.
            throw;
        }
    } catch (const db::DbError&) {
        return AddUserOutcome::Failed;
    }

    upload_user_in_background(store, username);
    if (!email.empty()) {
        // Firebase does not accept passwords under six characters. A shorter one only skips the
        // cloud login account; the local user is already committed and stays added.
        if (utf8_length(stored_password) >= 6) {
            store.accounts()->create_account(email, stored_password, username, fullname);
        } else {
            console_line("[Auth] Skipping Firebase auth create for " + email + ": password too short");
        }
    }
    return AddUserOutcome::Added;
}

bool add_user(const Store& store, const std::string& username, const std::string& password, const std::string& role,
              const std::string& fullname, const std::string& mobile, const std::string& department,
              const std::string& email, int can_access_patterns)
{
    return add_user_checked(store, username, password, role, fullname, mobile, department, email,
                            can_access_patterns) == AddUserOutcome::Added;
}

// The texts are shared: set_user_password borrows the one for EmptyPassword. For NameUnusable the
// reason is worked out again from the name, so pass the same name that was refused.
std::string add_user_refusal_message(AddUserOutcome outcome, const std::string& username)
{
    switch (outcome) {
    case AddUserOutcome::Added:
        return {};
    case AddUserOutcome::NameExists:
        return "User exists";
    case AddUserOutcome::NameArchived:
        return "The user name " + username + " belongs to an archived user. Restore that user or choose another name.";
    case AddUserOutcome::EmptyPassword:
        return "The password cannot be empty.";
    case AddUserOutcome::NameUnusable:
        return user_name_problem(username);
    case AddUserOutcome::Failed:
        // Failed leaves the switch for the general text at the end. Without a default label,
        // compilers can warn when a new outcome is not handled here.
        break;
    }
    return "The user could not be saved.";
}

// Moves the row from users to archived_users, then marks the cloud account as deleted. An unknown
// name, a super_admin account or a database error ends it before anything is published.
void remove_user(const Store& store, const std::string& username)
{
    bool archived = false;
    try {
        db::Connection c = db::Connection::open();
        // The role is tested for NULL separately because in SQL NULL <> 'super_admin' is not true,
        // and a row without a role would otherwise not be found.
        auto rows = c.query("SELECT id, username, password, role, fullname, mobile, department "
                            "FROM users WHERE username = ?1 AND "
                            "(role IS NULL OR role <> 'super_admin')",
                            {username});
        if (!rows.empty()) {
            const auto& r = rows[0];
            // Insert and delete share one transaction, so the account is never committed to both
            // tables or to neither.
            db::Transaction tx(c);
            // A failed archive insert (e.g. a stale archive record of the same
            // name) keeps the account: deleting it would lose the user entirely.
            c.run("INSERT INTO archived_users (id, username, password, role, fullname, mobile, "
                  "department, deleted_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                  {r[0], r[1], r[2], r[3], r[4], r[5], r[6], now_iso()});
            c.run("DELETE FROM users WHERE username = ?1", {username});
            tx.commit();
            // Set only after the commit, because everything below relies on the row really having
            // moved.
            archived = true;
        }
    } catch (const db::DbError&) {
        archived = false;
    }
    if (!archived)
        return;
    store.publish({Collection::Users, username, RecordChange::Kind::Deleted});

    bool ok = false;
    // The local move is final by now. An exception here counts as a failed mark and must not reach
    // the caller; the mark is then handed to mark_deleted instead.
    try {
        ok = store.accounts()->mark_deleted_now(username);
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok)
        store.accounts()->mark_deleted(username);
}

namespace {

// Control characters (C0, DEL, C1), the line and paragraph separators and
// the bidirectional controls: none can be typed into the login's field, and
// each breaks a list line, hides itself or turns the text around it.
bool is_control_character(char32_t ch)
{
    // An ordinary space (0x20) passes here; blanks at the ends of a name are found by the trim
    // comparison in user_name_problem.
    return ch < 0x20 || (ch >= 0x7F && ch <= 0x9F) || ch == 0x061C || ch == 0x200E || ch == 0x200F || ch == 0x2028 ||
           ch == 0x2029 || (ch >= 0x202A && ch <= 0x202E) || (ch >= 0x2066 && ch <= 0x2069);
}

// The length is the number of bytes used up. It is at least 1, even for malformed input, so a loop
// that adds it always moves forward.
struct CodePoint {
    char32_t value = 0;
    std::size_t length = 1;
};

// One UTF-8 sequence at `i`; a byte that starts no valid sequence stands for
// itself (as U+FFFD), so a malformed text still gets a readable answer.
CodePoint decode_at(const std::string& s, std::size_t i)
{
    // Plain char may be signed; without the cast a byte such as 0xC3 could be negative and pass
    // the test for ASCII below.
    const auto byte = [&s](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    int more = 0;
    char32_t v = 0;
    if (b0 < 0x80)
        return {b0, 1};
    // The high bits of the first byte say how many bytes follow, and its low bits begin the value.
    // For C3 A9 one byte follows: v starts as 3, and (3 << 6) | 0x29 gives 0xE9.
    if ((b0 & 0xE0) == 0xC0) {
        more = 1;
        v = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        more = 2;
        v = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        more = 3;
        v = b0 & 0x07;
    } else {
        return {0xFFFD, 1};
    }
    // The last byte needed is at i + more. A three-byte lead at index 4 of a five-byte text would
    // need index 6, so it is answered as malformed without reading past the end.
    if (i + more >= s.size())
        return {0xFFFD, 1};
    for (int k = 1; k <= more; ++k) {
        const unsigned char b = byte(i + k);
        // Only the lead byte is used up when a following byte does not fit, so that byte is looked
        // at again by itself. In C3 0A the line feed is therefore still found.
        if ((b & 0xC0) != 0x80)
            return {0xFFFD, 1};
        v = (v << 6) | (b & 0x3F);
    }
    return {v, static_cast<std::size_t>(more) + 1};
}

std::string code_point_name(char32_t ch)
{
    // Room for "U+", up to eight hexadecimal digits and the terminator, 11 characters in all.
    // Short values are padded to four digits: a tab becomes U+0009.
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(ch));
    return buf;
}

} // namespace

std::string user_name_problem(const std::string& username)
{
    // The name is shown with its control characters written out: printed
    // as they are they would break or turn the message itself.
    std::string shown, first;
    // Walks the name by code points rather than bytes, so that multi-byte characters are judged
    // whole. For a name of "a", tab and "b", shown becomes "a<U+0009>b" and first becomes
    // "U+0009".
    for (std::size_t i = 0; i < username.size();) {
        const CodePoint cp = decode_at(username, i);
        if (is_control_character(cp.value)) {
            if (first.empty())
                first = code_point_name(cp.value);
            shown += "<" + code_point_name(cp.value) + ">";
        } else {
            // Copies the original bytes, not the decoded value, so malformed bytes are shown
            // unchanged.
            shown.append(username, i, cp.length);
        }
        i += cp.length;
    }
    // Comes before the other tests because their messages print the name as it is, which only
    // works once control characters are ruled out.
    if (!first.empty())
        return "The user name \"" + shown + "\" contains the control character " + first +
               "; it could not be typed at the login or shown as written.";
    if (trim(username) != username)
        return "The user name \"" + username + "\" begins or ends with a blank; the login could never match it.";
    if (!is_writable_document_id(username))
        return "The user name \"" + username +
               "\" cannot be used: it must not be \".\" or \"..\", contain \"/\", begin and "
               "end with \"__\" or be longer than 1500 bytes.";
    return {};
}

UserChange set_user_password(const Store& store, const std::string& username, const std::string& password)
{
    const std::string stored = trim(password);
    if (stored.empty())
        return change_failed(add_user_refusal_message(AddUserOutcome::EmptyPassword, username));
    try {
        db::Connection c = db::Connection::open();
        // A single statement, so there is no explicit transaction. It needs no super_admin check
        // either, as a password plays no part in whether an account counts as active.
        if (c.run("UPDATE users SET password = ?1 WHERE username = ?2", {hash_password(stored), username}) == 0)
            return change_failed("no user named " + username);
    } catch (const db::DbError& e) {
        return change_failed(e.what());
    }
    upload_user_in_background(store, username);
    return change_done();
}

UserChange update_user(const Store& store, const std::string& username, const UserEdit& edit)
{
    // Any nonzero value is stored as 1, and the same normalised values go to the cloud merge.
    const int suspended = edit.suspended ? 1 : 0;
    const int access = edit.can_access_patterns ? 1 : 0;
    StoredStatus s;
    try {
        db::Connection c = db::Connection::open();
        db::Transaction tx(c, true);
        // Also true for a user who never was super_admin; that does no harm, since
        // super_admin_cover_problem lets names outside the super_admin accounts through.
        const bool demoted = edit.role != "super_admin";
        const std::string problem =
            super_admin_cover_problem(c, username,
                                      demoted ? "The role of user " + username + " cannot be changed"
                                              : "User " + username + " cannot be suspended",
                                      [&](std::vector<SuperAdminAccount>& admins) {
                                          // Once the role is gone the account no longer counts,
                                          // suspended or not, so the new suspension value need not
                                          // be tried.
                                          if (demoted) {
                                              drop_account(admins, username);
                                              return;
                                          }
                                          // The role stays, so the edit can only switch the
                                          // suspension on or off. Writing the flag both ways
                                          // matters: an edit that lifts a suspension must be seen
                                          // as adding cover.
                                          for (auto& a : admins)
                                              if (a.username == username)
                                                  a.suspended = suspended != 0;
                                      });
        if (!problem.empty())
            return refused_for_cover(problem);
        if (c.run("UPDATE users SET fullname = ?1, mobile = ?2, department = ?3, role = ?4, "
                  "suspended = ?5, can_access_patterns = ?6 WHERE username = ?7",
                  {trim(edit.fullname), trim(edit.mobile), trim(edit.department), edit.role, suspended, access,
                   username}) == 0)
            return change_failed("no user named " + username);
        // The edit does not touch the leave dates, but the merge sends them, so they are read back
        // as stored.
        s = read_status(c, username);
        tx.commit();
    } catch (const db::DbError& e) {
        return change_failed(e.what());
    }
    upload_user_in_background(store, username);
    // Pattern access is sent here because this edit sets it; the suspension and leave changes
    // leave it out.
    status_merge_in_background(store, username, suspended, s.leave_start, s.leave_end, access);
    return change_done();
}

// Row counts are not checked, so a name found in neither table still reaches the cloud delete and
// ends as Done.
UserChange delete_user_permanently(const Store& store, const std::string& username)
{
    try {
        db::Connection c = db::Connection::open();
        db::Transaction tx(c, true);
        // The account is dropped from the trial list, so the stricter rule applies: it must not go
        // while no super_admin account would be active today.
        const std::string problem = super_admin_cover_problem(
            c, username, "User " + username + " cannot be deleted",
            [&username](std::vector<SuperAdminAccount>& admins) { drop_account(admins, username); });
        if (!problem.empty())
            return refused_for_cover(problem);
        try {
            c.run("DELETE FROM users WHERE username = ?1", {username});
        } catch (const db::DbError&) {
        }
        try {
            c.run("DELETE FROM archived_users WHERE username = ?1", {username});
        } catch (const db::DbError&) {
        }
        tx.commit();
    } catch (const db::DbError& e) {
        return change_failed(e.what());
    }
    store.publish({Collection::Users, username, RecordChange::Kind::Deleted});
    // The local deletion is committed, so a cloud failure does not change the result. An exception
    // counts as a failed attempt, and the deletion is then handed to the record port.
    bool ok = false;
    try {
        ok = store.accounts()->delete_now(username);
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok)
        store.records()->deleted(Collection::Users, username);
    return change_done();
}

UserChange suspend_user_checked(const Store& store, const std::string& username)
{
    return set_suspended(store, username, 1);
}
bool suspend_user(const Store& store, const std::string& username) { return set_suspended(store, username, 1).ok; }
bool unsuspend_user(const Store& store, const std::string& username) { return set_suspended(store, username, 0).ok; }

UserChange set_user_leave_checked(const Store& store, const std::string& username, const std::string& start,
                                  const std::string& end)
{
    StoredStatus s;
    try {
        db::Connection c = db::Connection::open();
        db::Transaction tx(c, true);
        const std::string problem = super_admin_cover_problem(c, username, "Leave cannot be set for " + username,
                                                              [&](std::vector<SuperAdminAccount>& admins) {
                                                                  // The trial uses leave_range, so empty or unreadable
                                                                  // dates count as no leave; clearing a leave can only
                                                                  // add cover.
                                                                  for (auto& a : admins)
                                                                      if (a.username == username)
                                                                          a.leave = leave_range(start, end);
                                                              });
        if (!problem.empty())
            return refused_for_cover(problem);
        // The dates are stored exactly as given and must already be "YYYY-MM-DD", the form
        // typed_date_to_iso returns; other text would be stored but never keep the user away.
        if (c.run("UPDATE users SET leave_start = ?1, leave_end = ?2 WHERE username = ?3", {start, end, username}) == 0)
            return change_failed("no user named " + username);
        s = read_status(c, username);
        tx.commit();
    } catch (const db::DbError& e) {
        return change_failed(e.what());
    }
    upload_user_in_background(store, username);
    // The suspension comes from the read-back because the merge carries it too; a fixed 0 here
    // would report a suspended user as not suspended.
    status_merge_in_background(store, username, s.suspended, start, end, kPatternAccessNotSent);
    return change_done();
}

bool set_user_leave(const Store& store, const std::string& username, const std::string& start, const std::string& end)
{
    return set_user_leave_checked(store, username, start, end).ok;
}

UserChange set_user_leave_with_upload(const Store& store, const std::string& username, const std::string& start,
                                      const std::string& end)
{
    UserChange r = set_user_leave_checked(store, username, start, end);
    if (r.ok)
        upload_user_in_background(store, username);
    return r;
}

// An exception from the port passes through to the caller, and the console line is then not
// printed.
void force_sync_now(const Store& store)
{
    store.records()->force_full_upload();
    console_line("[ForceSync] Full upload of every collection started");
}

bool current_user_active(const std::string& username)
{
    try {
        db::Connection c = db::Connection::open();
        auto rows = c.query("SELECT suspended, leave_start, leave_end FROM users WHERE username = ?1", {username});
        if (rows.empty())
            return true;
        const auto& r = rows[0];
        if (suspended_flag(r[0]) != 0)
            return false;
        const std::string ls = r[1].text(), le = r[2].text();
        // Both dates are needed; one alone never keeps the user away.
        if (!ls.empty() && !le.empty()) {
            auto start = parse_date(ls);
            auto end = parse_date(le);
            const Date t = today();
            // Both ends are included: a leave from the 10th to the 12th blocks on the 12th and no
            // longer on the 13th. A period with its end before its start matches no day, which
            // agrees with leave_range.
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
        auto rows = c.query("SELECT username, role, fullname, mobile, department, deleted_at "
                            "FROM archived_users ORDER BY deleted_at DESC");
        for (const auto& r : rows)
            out.push_back({r[0].text(), r[1].text(), r[2].text(), r[3].text(), r[4].text(), r[5].text()});
    } catch (const db::DbError&) {
        // As in get_all_users, a failure gives an empty list rather than part of one.
        out.clear();
    }
    return out;
}

// Reverses the move made by remove_user. The old id and password hash come back with the row, so
// the former password still fits. False covers both a name not in the archive and a database
// error.
bool restore_user(const Store& store, const std::string& username)
{
    try {
        db::Connection c = db::Connection::open();
        auto rows = c.query("SELECT id, username, password, role, fullname, mobile, department "
                            "FROM archived_users WHERE username = ?1",
                            {username});
        if (rows.empty())
            return false;
        const auto& r = rows[0];
        db::Transaction tx(c);
        // The suspension and leave columns are not named, so they take whatever defaults the table
        // has. If the insert throws, the archive row is not deleted.
        c.run("INSERT INTO users (id, username, password, role, fullname, mobile, department) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
              {r[0], r[1], r[2], r[3], r[4], r[5], r[6]});
        c.run("DELETE FROM archived_users WHERE username = ?1", {username});
        tx.commit();
    } catch (const db::DbError&) {
        return false;
    }
    upload_user_in_background(store, username);
    return true;
}

std::string typed_date_to_iso(const std::string& text)
{
    // For example, "2/3/2025" becomes "2025-03-02", the day being read first.
    auto d = parse_ddmmyyyy(text);
    return d ? format_date(*d) : std::string();
}

std::vector<std::string> end_of_leave_pass(const Store& store, const Date& today_date)
{
    std::vector<std::string> changed;
    try {
        db::Connection c = db::Connection::open();
        auto rows = c.query("SELECT username, suspended, leave_end FROM users "
                            "WHERE leave_end IS NOT NULL AND leave_end <> ''");
        // All accounts of one pass share a single transaction, so an error part way leaves none of
        // them changed.
        db::Transaction tx(c);
        for (const auto& r : rows) {
            auto end = parse_date(r[2].text());
            // The last day still belongs to the leave: one ending on the 9th is picked up from the
            // 10th on. Accounts that are not suspended are skipped; since leave_end stays in the
            // row, they would otherwise be written and uploaded again on each pass.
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
    // Uploads wait until the commit has succeeded; an error before it returns an empty list and
    // uploads nothing.
    for (const auto& name : changed)
        upload_user_in_background(store, name);
    return changed;
}

} // namespace zorvik
