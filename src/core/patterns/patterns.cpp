/*
 * Keeps the patterns table and turns its rows into what a dashboard shows and shares. Row reads go
 * through select_patterns or read_pattern, which share one column list and row_of. The writers
 * finish their database work first and then announce the change through store.publish and
 * store.records(), so a write that throws announces nothing. Exceptions from the database work end
 * as an empty result, false or an error text. The time helpers feed the date column and the share
 * text, while plain_host and share_percent_encode shape the two links. The changing state kept
 * between calls is the random source and its engine, behind g_random_mutex.
 */
#include "core/patterns/patterns.h"

#include "core/cloud_port.h"
#include "core/console.h"
#include "core/datetime.h"
#include "core/db.h"
#include "core/record_ids.h"
#include "core/schema.h"
#include "core/store.h"
#include "core/users/auth.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <limits>
#include <mutex>
#include <random>

namespace zorvik {
namespace {

// The order is a contract with row_of, which reads by position: a column added or moved here needs
// the same change there, or fields silently swap.
constexpr const char* kColumns =
    "id, ref, mould, article, size, name, note, status, department, created_by, created_at, date, "
    "delivered_by, delivered_at, locked";

std::mutex g_random_mutex;
PatternRandom g_random_source;

// Gives a number from 0 to bound - 1, so bound must be above zero. The lock is held while a custom
// source runs, so that source must not call set_pattern_ref_random_source, which takes the same
// mutex. The remainder brings a source's too large result back under bound. The default engine is
// static and relies on this lock too.
int64_t random_below(int64_t bound)
{
    std::lock_guard lock(g_random_mutex);
    if (g_random_source)
        return g_random_source(bound) % bound;
    static std::mt19937_64 engine{std::random_device{}()};
    return std::uniform_int_distribution<int64_t>(0, bound - 1)(engine);
}

// Expects a statement that selected exactly kColumns and whose last step() returned a row.
PatternRow row_of(const db::Statement& st)
{
    PatternRow p;
    p.id = st.integer(0);
    p.ref = st.text(1);
    p.mould = st.text(2);
    p.article = st.text(3);
    p.size = st.text(4);
    p.name = st.text(5);
    p.note = st.text(6);
    p.status = st.text(7);
    p.department = st.text(8);
    p.created_by = st.text(9);
    p.created_at = st.text(10);
    p.date = st.text(11);
    p.delivered_by = st.text(12);
    p.delivered_at = st.text(13);
    p.locked = st.integer(14);
    return p;
}

// get_patterns, optionally also limited to one department (in SQL, so that a
// department's list does not build every other department's rows first).
// Throws on database failure.
std::vector<PatternRow> select_patterns(const std::string& search, const std::string* department)
{
    db::Connection c = db::Connection::open();
    std::string sql = std::string("SELECT ") + kColumns + " FROM patterns";
    std::vector<std::string> where;
    if (!search.empty())
        where.push_back("(ref LIKE '%' || ?1 || '%' OR article LIKE '%' || ?1 || '%' OR name LIKE '%' || ?1 || '%')");
    // The numbered placeholders keep their meaning whichever conditions are present: ?1 is the
    // search text in all three LIKE tests, ?2 the department. The binds below repeat the same two
    // tests, because a value may only be bound to a parameter the statement has.
    if (department)
        where.push_back("department = ?2");
    // The first condition opens with WHERE and later ones join with AND, so no condition at all
    // leaves a plain select of the whole table.
    for (size_t i = 0; i < where.size(); ++i)
        sql += (i == 0 ? " WHERE " : " AND ") + where[i];
    sql += " ORDER BY id DESC";
    db::Statement st = c.prepare(sql);
    if (!search.empty())
        st.bind(1, search);
    if (department)
        st.bind(2, *department);
    std::vector<PatternRow> out;
    while (st.step())
        out.push_back(row_of(st));
    return out;
}

// The number after the last "-", as a whole number; nullopt for anything else.
std::optional<int64_t> ref_number(const std::string& ref)
{
    // Text without a dash is taken whole. "LARKO-0041" gives 41, "LARKO-12-7" gives 7, and
    // "LARKO-12a" gives nothing.
    const auto dash = ref.rfind('-');
    std::string tail = trim(dash == std::string::npos ? ref : ref.substr(dash + 1));
    // from_chars does not accept a leading plus, so one is removed here; a second one fails the
    // digit test.
    if (!tail.empty() && tail[0] == '+')
        tail.erase(0, 1);
    if (tail.empty() || !std::all_of(tail.begin(), tail.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
        return std::nullopt;
    int64_t v = 0;
    auto [p, ec] = std::from_chars(tail.data(), tail.data() + tail.size(), v);
    // Digits too many for int64_t are refused through ec. The largest value itself is refused as
    // well, because next_larko_ref adds one to the result and would overflow.
    if (ec != std::errc() || p != tail.data() + tail.size() || v == std::numeric_limits<int64_t>::max())
        return std::nullopt;
    return v;
}

// Four digits are a minimum, not a limit: 7 gives "LARKO-0007" and 12345 gives "LARKO-12345".
std::string larko_ref(int64_t number)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%04lld", PATTERN_REF_PREFIX, static_cast<long long>(number));
    return buf;
}

// Compares the references as numbers in C++ rather than with MAX(ref), because as text
// "LARKO-9999" sorts above "LARKO-10000". References without a usable number are passed over, and
// a table with none gives "LARKO-0001". The number is not reserved: the caller must hold the write
// lock from here to its insert if it has to stay unique.
std::string next_larko_ref(db::Connection& c)
{
    int64_t highest = 0;
    db::Statement st = c.prepare("SELECT ref FROM patterns WHERE ref LIKE 'LARKO-%'");
    while (st.step()) {
        const std::string ref = st.text(0);
        if (ref.empty())
            continue;
        if (auto n = ref_number(ref))
            highest = std::max(highest, *n);
    }
    return larko_ref(highest + 1);
}

std::string fallback_ref() { return larko_ref(random_below(10000)); }

// A database error gives an empty department instead of an exception, so add_pattern can still
// store the pattern when the lookup fails.
std::string department_of(db::Connection& c, const std::string& username)
{
    try {
        return c.scalar("SELECT department FROM users WHERE username = ?1", {username}).text();
    } catch (const db::DbError&) {
        return {};
    }
}

// Takes both the "Deliver" of the mark choices and the stored "Delivered", in any letter case, so
// either one leads to the locking branch of update_pattern_status.
bool is_delivery(const std::string& status)
{
    std::string lower = status;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return lower == "deliver" || lower == "delivered";
}

// --- Time texts ---------------------------------------------------------

bool digits(const std::string& s, size_t pos, size_t n, int& out)
{
    // The length test comes before any character is read, so the parsers may ask for a field past
    // the end of a short text and simply get false.
    if (pos + n > s.size())
        return false;
    out = 0;
    for (size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

// No lower bounds are tested for the clock fields, since digits() cannot produce a negative
// number. A leap second, 60, is refused.
bool valid_time(const LocalDateTime& t)
{
    return is_valid_date(t.year, t.month, t.day) && t.hour < 24 && t.minute < 60 && t.second < 60;
}

// YYYY-MM-DD, optionally followed by "T" or " " and HH:MM[:SS[.f{1,6}]].
std::optional<LocalDateTime> parse_iso(const std::string& s)
{
    LocalDateTime t;
    // The order of the tests matters: the size check stands before s[4] and s[7] are read, and
    // digits() guards its own range.
    if (!digits(s, 0, 4, t.year) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2, t.month) || s[7] != '-' ||
        !digits(s, 8, 2, t.day))
        return std::nullopt;
    size_t pos = 10;
    if (pos < s.size()) {
        if (s[pos] != 'T' && s[pos] != ' ')
            return std::nullopt;
        ++pos;
        // Once a separator is there, hours and minutes are required: "2024-05-01T14" is refused,
        // "2024-05-01T14:30" is accepted.
        if (!digits(s, pos, 2, t.hour) || pos + 2 >= s.size() || s[pos + 2] != ':' || !digits(s, pos + 3, 2, t.minute))
            return std::nullopt;
        pos += 5;
        if (pos < s.size()) {
            if (s[pos] != ':' || !digits(s, pos + 1, 2, t.second))
                return std::nullopt;
            pos += 3;
            if (pos < s.size()) {
                if (s[pos] != '.')
                    return std::nullopt;
                // The fraction must fill the rest of the text. It is checked but dropped, as the
                // output shows minutes only. A zone suffix such as "Z" or "+02:00" therefore makes
                // the whole text fail.
                const size_t n = s.size() - pos - 1;
                int frac = 0;
                if (n < 1 || n > 6 || !digits(s, pos + 1, n, frac))
                    return std::nullopt;
            }
        }
    }
    if (!valid_time(t))
        return std::nullopt;
    return t;
}

// "%Y-%m-%d %H:%M:%S" exactly.
std::optional<LocalDateTime> parse_24h(const std::string& s)
{
    // The fixed length makes the direct index reads here and below valid.
    if (s.size() != 19 || s[10] != ' ' || s[13] != ':' || s[16] != ':')
        return std::nullopt;
    LocalDateTime t;
    if (!digits(s, 0, 4, t.year) || s[4] != '-' || !digits(s, 5, 2, t.month) || s[7] != '-' ||
        !digits(s, 8, 2, t.day) || !digits(s, 11, 2, t.hour) || !digits(s, 14, 2, t.minute) ||
        !digits(s, 17, 2, t.second) || !valid_time(t))
        return std::nullopt;
    return t;
}

std::string format_12h_minutes(const LocalDateTime& t)
{
    // Hours 0 and 12 both show as 12, told apart by AM and PM: 00:07 becomes "12:07 AM", 12:07
    // becomes "12:07 PM" and 13:07 becomes "01:07 PM".
    const int h12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d %s", t.year, t.month, t.day, h12, t.minute,
                  t.hour < 12 ? "AM" : "PM");
    return buf;
}

// --- Links --------------------------------------------------------------

// A host name, IPv4 address or bracketed IPv6 address, with an optional port.
bool plain_host(const std::string& host)
{
    if (host.empty() || host.size() > 255)
        return false;
    std::string name = host;
    if (name.front() == '[') {
        const auto close = name.find(']');
        // A closing bracket at index 1 would mean "[]", an address with nothing in it.
        if (close == std::string::npos || close < 2)
            return false;
        const std::string inner = name.substr(1, close - 1);
        if (!std::all_of(inner.begin(), inner.end(),
                         [](unsigned char ch) { return std::isxdigit(ch) || ch == ':' || ch == '.'; }))
            return false;
        name = name.substr(close + 1);
        if (name.empty())
            return true;
        if (name[0] != ':')
            return false;
        name = "x" + name; // checked as a port below
    }
    const auto colon = name.find(':');
    if (colon != std::string::npos) {
        const std::string port = name.substr(colon + 1);
        // The digit and length tests come first so that std::stoi gets one to five digits and
        // cannot throw; "65535" passes and "65536" does not.
        if (port.empty() || port.size() > 5 ||
            !std::all_of(port.begin(), port.end(), [](unsigned char ch) { return std::isdigit(ch); }) ||
            std::stoi(port) > 65535)
            return false;
        name = name.substr(0, colon);
    }
    if (name.empty() || name.front() == '.' || name.front() == '-')
        return false;
    return std::all_of(name.begin(), name.end(),
                       [](unsigned char ch) { return std::isalnum(ch) || ch == '.' || ch == '-'; });
}

} // namespace

const std::vector<std::string>& pattern_statuses()
{
    static const std::vector<std::string> s{"Waiting",     "Design Ready", "Design Trace", "Pending",
                                            "In Progress", "Ready",        "Completed",    "Cancelled"};
    return s;
}

const std::vector<std::string>& pattern_mark_choices()
{
    static const std::vector<std::string> s{"Waiting",     "Design Ready", "Design Trace", "Pending",
                                            "In Progress", "Ready",        "Deliver",      "Cancelled"};
    return s;
}

// Takes effect from the next fallback reference; the lock keeps a swap from happening while
// random_below is calling the old source.
void set_pattern_ref_random_source(PatternRandom source)
{
    std::lock_guard lock(g_random_mutex);
    g_random_source = std::move(source);
}

// Only a look at the next number: nothing is reserved, so two calls with no insert between them
// give the same text. add_pattern draws its own number under its write lock and may end up with
// another one.
std::string generate_larko_ref()
{
    try {
        db::Connection c = db::Connection::open();
        return next_larko_ref(c);
    } catch (const std::exception&) {
        return fallback_ref();
    }
}

std::string get_user_department(const std::string& username)
{
    try {
        db::Connection c = db::Connection::open();
        return department_of(c, username);
    } catch (const std::exception&) {
        return {};
    }
}

PatternAdded add_pattern(const Store& store, const std::string& mould, const std::string& article,
                         const std::string& size, const std::string& name, const std::string& note,
                         const std::string& status, const std::string& created_by)
{
    PatternAdded out;
    try {
        db::Connection c = db::Connection::open();
        // Numbering and insert under one write lock: two windows adding at once
        // never draw the same number.
        db::Transaction t(c, true);
        std::string ref;
        try {
            ref = next_larko_ref(c);
        } catch (const db::DbError&) {
            // A failed numbering query does not stop the add; the pattern gets a random reference
            // from LARKO-0000 to LARKO-9999 instead.
            ref = fallback_ref();
        }
        const std::string created_at = now_iso();
        // A pattern added in a finished state gets its date at once; otherwise the date stays
        // empty until update_pattern_status writes it.
        const std::string date = (status == "Ready" || status == "Completed") ? now_datetime24() : "";
        const std::string department = department_of(c, created_by);
        // The id is drawn on the same connection, inside the open transaction, and is stored
        // explicitly instead of being left to SQLite.
        const int64_t id = allocate_record_id(c, "patterns");
        c.run("INSERT INTO patterns (id, ref, mould, article, size, name, note, status, department, "
              "created_by, created_at, date) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
              {id, ref, mould, article, size, name, note, status, department, created_by, created_at, date});
        t.commit();
        // Filled only after the commit, so a result with an id stands for a stored row.
        out.id = id;
        out.ref = ref;
    } catch (const std::exception& e) {
        console_line(std::string("[Patterns] add error: ") + e.what());
        return {};
    }
    // Told after the commit, when a listener that reads the table through its own connection can
    // find the new row.
    store.publish({Collection::Patterns, *out.id});
    store.records()->changed(Collection::Patterns, *out.id);
    return out;
}

std::vector<PatternRow> get_patterns(const std::string& search)
{
    try {
        return select_patterns(search, nullptr);
    } catch (const std::exception&) {
        return {};
    }
}

bool update_pattern_status(const Store& store, int64_t pattern_id, const std::string& new_status,
                           const std::string& user)
{
    try {
        db::Connection c = db::Connection::open();
        const std::string now = now_datetime24();
        // The lock test and the write share one write lock, so a delivery made
        // meanwhile in another window is always seen.
        db::Transaction t(c, true);
        bool locked = false;
        try {
            locked = c.scalar("SELECT locked FROM patterns WHERE id = ?1", {pattern_id}).to_int() == 1;
        } catch (const db::DbError&) {
        }
        // A delivered pattern is final for this function: every later status, even a second
        // delivery, is refused and leaves the row as it was.
        if (locked)
            return false;
        if (is_delivery(new_status)) {
            // A delivery must name who took the pattern; a blank or whitespace-only user is
            // refused before anything is written.
            if (trim(user).empty())
                return false;
            // Status, taker, time and lock change in one statement, so no reader sees a locked
            // pattern without its delivery time. The ?3 is used twice, which makes date and
            // delivered_at the same text. Whatever spelling came in, PATTERN_DELIVERED is what
            // gets stored.
            c.run("UPDATE patterns SET status = ?1, delivered_by = ?2, delivered_at = ?3, locked = 1, "
                  "date = ?3 WHERE id = ?4",
                  {PATTERN_DELIVERED, user, now, pattern_id});
        } else {
            c.run("UPDATE patterns SET status = ?1, date = ?2 WHERE id = ?3", {new_status, now, pattern_id});
        }
        t.commit();
    } catch (const std::exception& e) {
        console_line(std::string("[Patterns] update error: ") + e.what());
        return false;
    }
    store.publish({Collection::Patterns, pattern_id});
    store.records()->changed(Collection::Patterns, pattern_id);
    return true;
}

// A missing id deletes nothing, yet still returns true and is announced like a real deletion.
bool delete_pattern(const Store& store, int64_t pattern_id)
{
    try {
        db::Connection c = db::Connection::open();
        c.run("DELETE FROM patterns WHERE id = ?1", {pattern_id});
    } catch (const std::exception& e) {
        console_line(std::string("[Patterns] delete error: ") + e.what());
        return false;
    }
    store.publish({Collection::Patterns, pattern_id, RecordChange::Kind::Deleted});
    store.records()->changed(Collection::Patterns, pattern_id);
    store.records()->deleted(Collection::Patterns, pattern_id);
    return true;
}

std::optional<PatternRow> read_pattern(int64_t pattern_id)
{
    try {
        db::Connection c = db::Connection::open();
        db::Statement st = c.prepare(std::string("SELECT ") + kColumns + " FROM patterns WHERE id = ?1");
        st.bind(1, pattern_id);
        if (!st.step())
            return std::nullopt;
        return row_of(st);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string save_pattern_fields(const Store& store, int64_t pattern_id, const PatternFields& f)
{
    try {
        db::Connection c = db::Connection::open();
        // SQLite counts the rows an UPDATE matched, even if the values stay the same, so saving an
        // unchanged form is not mistaken for a missing pattern. Zero means that the id was not
        // found, for instance because another window deleted the row while the form was open.
        const int changed =
            c.run("UPDATE patterns SET mould = ?1, article = ?2, size = ?3, name = ?4, note = ?5, status = ?6 "
                  "WHERE id = ?7",
                  {trim(f.mould), trim(f.article), trim(f.size), trim(f.name), trim(f.note), f.status, pattern_id});
        if (changed == 0)
            return "the pattern no longer exists";
    } catch (const std::exception& e) {
        // The text goes back to the caller instead of to the console, as an empty return means
        // success here.
        return e.what();
    }
    store.publish({Collection::Patterns, pattern_id});
    store.records()->changed(Collection::Patterns, pattern_id);
    return {};
}

std::string pattern_time_text(const std::string& stored)
{
    if (auto t = parse_iso(stored))
        return format_12h_minutes(*t);
    // Second try for a time with something behind it: "2024-05-01 14:30:00+02:00" fails parse_iso,
    // but its first 19 characters give "2024-05-01 02:30 PM". The suffix is ignored, not
    // converted. With a "T" in the middle this fails as well, and the stored text is returned as
    // it is.
    if (stored.size() >= 19)
        if (auto t = parse_24h(stored.substr(0, 19)))
            return format_12h_minutes(*t);
    return stored;
}

// Goes by the delivery time, not by status or locked, so the display does not depend on how the
// status is spelled.
bool pattern_delivered(const PatternRow& p) { return !p.delivered_at.empty(); }

// A delivered pattern shows both times, as in "2024-05-01 09:00 AM -> 2024-05-03 02:30 PM". The
// date column is the last resort, for a row that has neither time.
std::string pattern_date_text(const PatternRow& p)
{
    const std::string created = pattern_time_text(p.created_at);
    if (pattern_delivered(p))
        return created + " -> " + pattern_time_text(p.delivered_at);
    if (!created.empty())
        return created;
    return p.date;
}

// The comparison is exact, letter case included; "Admin" counts as an ordinary user.
bool is_pattern_admin(const std::string& role) { return role == "admin" || role == "super_admin"; }

std::vector<PatternListRow> pattern_dashboard_rows(const std::string& username, const std::string& role,
                                                   const std::string& search)
{
    std::vector<PatternListRow> out;
    const bool admin = is_pattern_admin(role);
    const std::string department = admin ? std::string() : get_user_department(username);
    // Without this stop, a user with no department would be matched with the patterns whose
    // department is empty. A failed department lookup ends here too, with an empty list.
    if (!admin && department.empty())
        return out;
    std::vector<PatternRow> rows;
    try {
        // A null department means no restriction, so it must be passed for administrators only.
        rows = select_patterns(search, admin ? nullptr : &department);
    } catch (const std::exception&) {
        return out;
    }
    // Queue places count every waiting pattern of the table, whatever the
    // search or the department shown.
    std::vector<int64_t> waiting_ids;
    try {
        db::Connection c = db::Connection::open();
        // The ascending order is required by the binary search below.
        db::Statement st = c.prepare("SELECT id FROM patterns WHERE status = ?1 ORDER BY id");
        st.bind(1, PATTERN_WAITING);
        while (st.step())
            waiting_ids.push_back(st.integer(0));
    } catch (const std::exception&) {
        waiting_ids.clear();
    }
    out.reserve(rows.size());
    for (auto& p : rows) {
        PatternListRow lr;
        if (p.status == PATTERN_WAITING) {
            // Counts the waiting ids below this one. With waiting ids 3, 8 and 12, pattern 8 has
            // one before it and gets place "2", even if 3 belongs to a department this user does
            // not see.
            const auto before = std::lower_bound(waiting_ids.begin(), waiting_ids.end(), p.id) - waiting_ids.begin();
            lr.waiting = std::to_string(before + 1);
        }
        // Must come before the move on the next line, which empties the texts of p.
        lr.date_text = pattern_date_text(p);
        lr.pattern = std::move(p);
        out.push_back(std::move(lr));
    }
    return out;
}

// The lines are joined with plain newlines; the link builders encode them later as %0A. An empty
// department is shown as "N/A", and the delivery line appears only when there is a delivery time.
std::string pattern_share_text(const PatternRow& p)
{
    std::string created = pattern_time_text(p.created_at);
    if (created.empty())
        created = p.date;
    std::string s = "Pattern " + p.ref;
    s += "\nArticle: " + p.article;
    s += "\nSize: " + p.size;
    s += "\nName: " + p.name;
    s += "\nStatus: " + p.status;
    s += "\nDepartment: " + (p.department.empty() ? std::string("N/A") : p.department);
    s += "\nCreated: " + created;
    if (pattern_delivered(p))
        s += "\nDelivered: " + pattern_time_text(p.delivered_at) + " by " + p.delivered_by;
    return s;
}

std::string share_percent_encode(const std::string& text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Three characters per byte is the worst case, so the text never has to grow again.
    out.reserve(text.size() * 3);
    // The bytes are read as unsigned so that the shift below gives an index from 0 to 15 for bytes
    // of 0x80 and up too. A two-byte letter becomes two groups: "é" turns into %C3%A9.
    for (unsigned char ch : text) {
        // isalnum follows the C locale and may accept bytes above ASCII; the second test makes
        // sure those are encoded.
        if (std::isalnum(ch) && ch < 0x80)
            out += static_cast<char>(ch);
        else if (ch == '_' || ch == '.' || ch == '-' || ch == '~' || ch == '/')
            out += static_cast<char>(ch);
        else {
            out += '%';
            out += hex[ch >> 4];
            out += hex[ch & 0xF];
        }
    }
    return out;
}

std::optional<std::string> pattern_whatsapp_url(const std::string& share_text, const std::string& host)
{
    if (!plain_host(host))
        return std::nullopt;
    return "https://" + host + "/?text=" + share_percent_encode(share_text);
}

// The "&" and "=" in the shared text are encoded, so they cannot end the data value early or add a
// parameter; the size that follows stays a parameter of its own.
std::optional<std::string> pattern_qr_url(const std::string& share_text, const std::string& host)
{
    if (!plain_host(host))
        return std::nullopt;
    return "https://" + host + "/v1/create-qr-code/?data=" + share_percent_encode(share_text) + "&size=300x300";
}

} // namespace zorvik
