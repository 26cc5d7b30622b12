/*
 * Stores and lists shortage entries in the local database and tells the mirror what changed. The
 * operations open their own connection, catch database errors and turn them into a result that
 * reports the failure or is simply empty. Those that change an entry call the mirror only after
 * the write has succeeded, so a failed or unmatched change is never passed on. Lists depend on the
 * role: some roles see all departments, for the others the account's department is looked up to
 * narrow the list. References are drawn at random and tested against the table, while ids come
 * from the record id scheme.
 */
#include "core/shortages.h"

#include "core/console.h"
#include "core/datetime.h"
#include "core/db.h"
#include "core/mirror.h"
#include "core/record_ids.h"
#include "core/schema.h"
#include "core/session.h"
#include "core/users.h"

#include <charconv>
#include <mutex>
#include <random>

namespace zorvik {
namespace {

std::mutex g_random_mutex;
RandomIndex g_random_source;

// bound must be above 0: it is a divisor, and bound - 1 would wrap. A replaced source may return
// any number, as the remainder brings it into range: 7 with bound 5 becomes 2.
std::size_t random_index(std::size_t bound)
{
    std::lock_guard lock(g_random_mutex);
    if (g_random_source)
        return g_random_source(bound) % bound;
    // Nothing about a shortage reference is secret.
    static std::mt19937_64 engine{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> dist(0, bound - 1);
    return dist(engine);
}

std::string draw_shortage_ref()
{
    const auto span = static_cast<std::size_t>(SHORTAGE_REF_MAX - SHORTAGE_REF_MIN + 1);
    return SHORTAGE_REF_PREFIX + std::to_string(SHORTAGE_REF_MIN + static_cast<int>(random_index(span)));
}

// A free reference on the caller's connection (inside its write transaction
// when the reference is to be written, so no other writer takes it meanwhile).
std::optional<std::string> free_shortage_ref(db::Connection& c)
{
    auto taken = c.prepare("SELECT 1 FROM shortage WHERE ref = ?1 LIMIT 1");
    for (int i = 0; i < SHORTAGE_REF_DRAWS; ++i) {
        const std::string candidate = draw_shortage_ref();
        taken.bind(1, candidate);
        const bool used = taken.step();
        // SQLite refuses a new binding on a statement that was stepped and not reset, so this
        // comes before the next draw.
        taken.reset();
        if (!used)
            return candidate;
    }
    return std::nullopt;
}

// A database error reads as an empty department, so callers cannot tell the two apart.
std::string account_department(db::Connection& c, const std::string& username)
{
    try {
        return c.scalar("SELECT department FROM users WHERE username = ?1", {username}).text();
    } catch (const db::DbError&) {
        return {};
    }
}

void report(const std::string& what, const std::exception& e)
{
    console_line("[Shortage] " + what + " DB error: " + e.what());
}

// The date and time date_added records, as "YYYY-MM-DD HH:MM:SS" that sorts
// as text; NULL when it is not the stored 12-hour form, nor the 24-hour or
// ISO form. One expression for the ORDER BY and the indexes, so that SQLite
// computes it once per row when it writes the row and the list reads the
// rows in index order without sorting.
constexpr const char* kDateKey =
    "(CASE"
    " WHEN date_added GLOB '[0-9][0-9][0-9][0-9]-[01][0-9]-[0-3][0-9] [01][0-9]:[0-5][0-9]:[0-5][0-9] [AP]M'"
    " AND substr(date_added, 6, 2) BETWEEN '01' AND '12' AND substr(date_added, 9, 2) BETWEEN '01' AND '31'"
    " AND substr(date_added, 12, 2) BETWEEN '01' AND '12'"
    " THEN substr(date_added, 1, 11) || (CASE"
    " WHEN substr(date_added, 21, 1) = 'P' AND substr(date_added, 12, 2) <> '12'"
    " THEN CAST(CAST(substr(date_added, 12, 2) AS INTEGER) + 12 AS TEXT)"
    " WHEN substr(date_added, 21, 1) = 'A' AND substr(date_added, 12, 2) = '12' THEN '00'"
    " ELSE substr(date_added, 12, 2) END) || substr(date_added, 14, 6)"
    " WHEN (date_added GLOB '[0-9][0-9][0-9][0-9]-[01][0-9]-[0-3][0-9][ T][0-2][0-9]:[0-5][0-9]:[0-5][0-9]'"
    " OR date_added GLOB '[0-9][0-9][0-9][0-9]-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-5][0-9].[0-9]*')"
    " AND substr(date_added, 6, 2) BETWEEN '01' AND '12' AND substr(date_added, 9, 2) BETWEEN '01' AND '31'"
    " AND substr(date_added, 12, 2) <= '23'"
    " THEN substr(date_added, 1, 10) || ' ' || substr(date_added, 12, 8)"
    " END)";

// NULL and '' count as one department. The filter in the list uses the same text as the index,
// which SQLite needs to match an index on an expression.
constexpr const char* kDepartmentKey = "COALESCE(department, '')";

// The first index serves the list over all departments, the second one department in date order.
// IF NOT EXISTS goes by name alone: after a change to kDateKey or kDepartmentKey an existing file
// would keep the old index, and the list would have to be sorted again, unless the index gets a
// new name.
void ensure_shortage_indexes(db::Connection& c)
{
    c.exec(std::string("CREATE INDEX IF NOT EXISTS idx_shortage_date_order ON shortage(") + kDateKey + ")");
    c.exec(std::string("CREATE INDEX IF NOT EXISTS idx_shortage_department_date ON shortage(") +
           kDepartmentKey + ", " + kDateKey + ")");
}

std::string trimmed(const std::string& s)
{
    const auto* ws = " \t\r\n\f\v";
    const auto b = s.find_first_not_of(ws);
    // For blank text find_last_not_of would find nothing either, and substr would throw with a
    // start of npos.
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

} // namespace

bool sees_all_shortages(const std::string& role)
{
    return role == "admin" || role == "super_admin" || role == "super_viewer";
}

// Narrower than sees_all_shortages: a super_viewer reads every department but may not choose one
// for a new entry.
bool is_shortage_admin(const std::string& role) { return role == "admin" || role == "super_admin"; }

void set_shortage_ref_random_source(RandomIndex source)
{
    std::lock_guard lock(g_random_mutex);
    g_random_source = std::move(source);
}

// The reference is free only at the time of the call and is not reserved, as no row is written.
// add_shortage_entry draws its own inside its transaction.
std::optional<std::string> generate_shortage_ref()
{
    try {
        db::Connection c = db::Connection::open();
        try {
            c.add_column_if_missing("shortage", "ref", "TEXT");
        } catch (const db::DbError&) {
        }
        return free_shortage_ref(c);
    } catch (const db::DbError& e) {
        report("Reference", e);
        return std::nullopt;
    }
}

// Pairs come from entries that are completed and have both values, each pair once. After a
// database error the list is empty, the same as when there are none; only the console tells the
// difference.
std::vector<ArticleCard> get_completed_article_cards(const std::string& username, const std::string& role)
{
    std::vector<ArticleCard> out;
    try {
        db::Connection c = db::Connection::open();
        std::string sql = "SELECT DISTINCT article, card FROM entries WHERE status = 'Completed' "
                          "AND article IS NOT NULL AND card IS NOT NULL";
        std::vector<db::Value> params;
        if (!sees_all_shortages(role)) {
            const std::string dept = account_department(c, username);
            if (!dept.empty()) {
                sql += " AND department = ?1";
                params.emplace_back(dept);
            }
        }
        sql += " ORDER BY article, card";
        for (const auto& r : c.query(sql, params))
            out.push_back({r[0].text(), r[1].text()});
    } catch (const db::DbError& e) {
        report("Completed pairs", e);
        out.clear();
    }
    return out;
}

std::vector<ArticleCard> get_completed_article_cards()
{
    return get_completed_article_cards(current_user(), current_role());
}

ShortageList get_shortage_entries(const std::string& username, const std::string& role,
                                  const std::string& search)
{
    ShortageList out;
    try {
        db::Connection c = db::Connection::open();
        ensure_shortage_table(c);
        ensure_shortage_indexes(c);
        std::string sql = "SELECT id, article, card, component, size, qty, notes, date_added, status, "
                          "color, ref, department FROM shortage";
        std::vector<db::Value> params;
        std::string where;
        if (!sees_all_shortages(role)) {
            where = std::string(kDepartmentKey) + " = ?";
            // The placeholders have no numbers, so values bind in the order they appear: the
            // department first, then the search pattern three times. An account with an empty
            // department gets the entries whose department is empty or NULL.
            params.emplace_back(account_department(c, username));
        }
        if (!search.empty()) {
            if (!where.empty())
                where += " AND ";
            where += "(ref LIKE ? OR article LIKE ? OR card LIKE ?)";
            // % and _ typed in the search keep their LIKE meaning: 1_3 also finds 123.
            const std::string pattern = "%" + search + "%";
            params.insert(params.end(), {pattern, pattern, pattern});
        }
        if (!where.empty())
            sql += " WHERE " + where;
        // '2024-03-05 02:15:00 PM' becomes '2024-03-05 14:15:00', and 12:05:00 AM becomes
        // 00:05:00, so text order is time order. Dates in no known form give NULL, which SQLite
        // puts last in descending order. The id settles ties.
        sql += std::string(" ORDER BY ") + kDateKey + " DESC, id DESC";
        db::Statement st = c.prepare(sql);
        st.bind_all(params);
        while (st.step()) {
            ShortageRow r;
            r.id = st.integer(0);
            r.article = st.text(1);
            r.card = st.text(2);
            r.component = st.text(3);
            r.size = st.text(4);
            r.qty = st.text(5);
            r.notes = st.text(6);
            r.date_added = st.text(7);
            r.status = st.text(8);
            r.color = st.text(9);
            r.ref = st.text(10);
            r.department = st.text(11);
            out.rows.push_back(std::move(r));
        }
    } catch (const db::DbError& e) {
        report("List", e);
        out.ok = false;
        out.error = e.what();
        out.rows.clear();
    }
    return out;
}

ShortageList get_shortage_entries(const std::string& search)
{
    return get_shortage_entries(current_user(), current_role(), search);
}

AddShortageOutcome add_shortage_entry(const NewShortage& s)
{
    AddShortageOutcome out;
    const std::string username = current_user();
    if (!current_user_active(username)) {
        out.kind = AddShortageOutcome::Kind::Inactive;
        return out;
    }
    try {
        db::Connection c = db::Connection::open();
        ensure_shortage_table(c);
        // The reference test, the id and the insert share one write
        // transaction: all of it is stored or nothing.
        db::Transaction t(c, true);
        // Running out of draws does not stop the entry: it is added all the same, and out.ref is
        // empty.
        const std::optional<std::string> ref = free_shortage_ref(c);
        std::string department;
        // admin_department counts only for the two admin roles and is ignored for others; an empty
        // one falls back to the account's department.
        if (is_shortage_admin(current_role()) && s.admin_department && !s.admin_department->empty())
            department = *s.admin_department;
        else
            department = account_department(c, username);
        // Drawn inside the transaction, so a failed insert also takes back the step of the id
        // clock.
        const int64_t id = allocate_record_id(c, "shortage");
        c.run("INSERT INTO shortage (id, article, card, component, size, qty, notes, date_added, status, "
              "color, ref, department) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
              {id, s.article, s.card, s.component, s.size, s.qty, s.notes, now_datetime12(),
               SHORTAGE_ACTIVE, s.color, ref, department});
        t.commit();
        out.kind = AddShortageOutcome::Kind::Added;
        out.id = id;
        out.ref = ref.value_or("");
    } catch (const db::DbError& e) {
        report("Add", e);
        out.kind = AddShortageOutcome::Kind::Failed;
        out.error = e.what();
        return out;
    }
    mirror()->changed(Collection::Shortage, out.id);
    return out;
}

ShortageChange close_shortage_entry(int64_t id)
{
    ShortageChange out;
    try {
        db::Connection c = db::Connection::open();
        ensure_shortage_table(c);
        // The status is not tested: closing an entry twice is Done both times, and the second call
        // writes a new resolved_date.
        const int n = c.run("UPDATE shortage SET status = ?1, resolved_date = ?2 WHERE id = ?3",
                            {SHORTAGE_RESOLVED, now_datetime12(), id});
        out.kind = n > 0 ? ShortageChange::Kind::Done : ShortageChange::Kind::Missing;
    } catch (const db::DbError& e) {
        report("Resolve", e);
        out.error = e.what();
        return out;
    }
    if (out.kind == ShortageChange::Kind::Done)
        mirror()->changed(Collection::Shortage, id);
    return out;
}

// All eight columns are overwritten, so the caller has to fill the whole ShortageEdit, unchanged
// values too. The color, ref, date_added and resolved_date stay as they are.
ShortageChange update_shortage_entry(int64_t id, const ShortageEdit& e)
{
    ShortageChange out;
    try {
        db::Connection c = db::Connection::open();
        ensure_shortage_table(c);
        const int n = c.run("UPDATE shortage SET article = ?1, card = ?2, component = ?3, size = ?4, "
                            "qty = ?5, notes = ?6, status = ?7, department = ?8 WHERE id = ?9",
                            {e.article, e.card, e.component, e.size, e.qty, e.notes, e.status,
                             e.department, id});
        out.kind = n > 0 ? ShortageChange::Kind::Done : ShortageChange::Kind::Missing;
    } catch (const db::DbError& err) {
        report("Edit", err);
        out.error = err.what();
        return out;
    }
    if (out.kind == ShortageChange::Kind::Done) {
        mirror()->changed(Collection::Shortage, id);
        // Every department name, as the edit may have named a new one.
        mirror()->changed(Collection::Departments, std::string());
    }
    return out;
}

ShortageChange delete_shortage_entry(int64_t id)
{
    ShortageChange out;
    try {
        db::Connection c = db::Connection::open();
        ensure_shortage_table(c);
        const int n = c.run("DELETE FROM shortage WHERE id = ?1", {id});
        out.kind = n > 0 ? ShortageChange::Kind::Done : ShortageChange::Kind::Missing;
    } catch (const db::DbError& e) {
        report("Delete", e);
        out.error = e.what();
        return out;
    }
    if (out.kind == ShortageChange::Kind::Done)
        mirror()->deleted(Collection::Shortage, id);
    return out;
}

// nullopt covers both a missing entry and a failed read; an empty department is a value of its
// own.
std::optional<std::string> read_shortage_department(int64_t id)
{
    try {
        db::Connection c = db::Connection::open();
        auto rows = c.query("SELECT department FROM shortage WHERE id = ?1", {id});
        if (rows.empty())
            return std::nullopt;
        return rows[0][0].text();
    } catch (const db::DbError&) {
        return std::nullopt;
    }
}

// Accepts surrounding white space and one sign: " -42 " gives -42. "4.5", "1 000" and a lone sign
// are refused.
std::optional<int64_t> parse_whole_number(const std::string& text)
{
    const std::string t = trimmed(text);
    if (t.empty())
        return std::nullopt;
    std::size_t start = 0;
    bool negative = false;
    if (t[0] == '+' || t[0] == '-') {
        negative = t[0] == '-';
        start = 1;
    }
    if (start == t.size())
        return std::nullopt;
    // Only digits may follow the sign. Without this test "+-5" would lose its plus and be read as
    // -5.
    for (std::size_t i = start; i < t.size(); ++i)
        if (t[i] < '0' || t[i] > '9')
            return std::nullopt;
    // Read with the sign so that the most negative value still fits.
    const std::string digits = (negative ? "-" : "") + t.substr(start);
    int64_t v = 0;
    // from_chars takes no plus sign, which is why digits leaves it out. 9223372036854775808 is one
    // too many and gives nullopt; -9223372036854775808 still fits.
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc() || p != digits.data() + digits.size())
        return std::nullopt;
    return v;
}

} // namespace zorvik
