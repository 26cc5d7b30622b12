/*
 * Reads and writes the `shortage` table and looks up completed article/card pairs in `entries`.
 * The public database operations here open their own connection and turn a db::DbError into a
 * failed outcome or an empty result instead of passing it on. Adding, resolving, editing and
 * deleting follow one order: the local write first, then the notice to store.records(), sent only
 * when a row was stored, changed or removed. The shortage list is filtered in SQL but sorted here,
 * since its dates are texts in several forms. Drawing a reference uses the one piece of shared
 * state, a random source behind a mutex.
 */
#include "core/shortages/shortages.h"

#include "core/cloud_port.h"
#include "core/console.h"
#include "core/datetime.h"
#include "core/db.h"
#include "core/record_ids.h"
#include "core/schema.h"
#include "core/store.h"
#include "core/users/users.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <mutex>
#include <random>

namespace zorvik {
namespace {

// Guards g_random_source and the static engine in random_index. It is held while an installed
// source runs, so a source must not itself call set_shortage_ref_random_source or draw a
// reference.
std::mutex g_random_mutex;
RandomIndex g_random_source;

// `bound` must be above zero: it is a divisor on one path, and on the other `bound - 1` would wrap
// around.
std::size_t random_index(std::size_t bound)
{
    std::lock_guard lock(g_random_mutex);
    // The remainder keeps an installed source that answers too large an index inside the range.
    if (g_random_source)
        return g_random_source(bound) % bound;
    // Nothing about a shortage reference is secret.
    static std::mt19937_64 engine{std::random_device{}()};
    // Both ends of this distribution are included, hence `bound - 1`.
    std::uniform_int_distribution<std::size_t> dist(0, bound - 1);
    return dist(engine);
}

std::string draw_shortage_ref()
{
    // Both limits count, so the span is 9999 - 1000 + 1 = 9000: index 0 gives LARKO-1000 and index
    // 8999 gives LARKO-9999.
    const auto span = static_cast<std::size_t>(SHORTAGE_REF_MAX - SHORTAGE_REF_MIN + 1);
    return SHORTAGE_REF_PREFIX + std::to_string(SHORTAGE_REF_MIN + static_cast<int>(random_index(span)));
}

// A free reference on the caller's connection (inside its write transaction
// when the reference is to be written, so no other writer takes it meanwhile).
std::optional<std::string> free_shortage_ref(db::Connection& c)
{
    auto taken = c.prepare("SELECT 1 FROM shortage WHERE ref = ?1 LIMIT 1");
    // Draws are independent and may repeat, so giving up does not prove that the range is full.
    // With 8910 of the 9000 references taken, 100 draws all miss in about 37 of 100 cases (0.99 to
    // the power 100).
    for (int i = 0; i < SHORTAGE_REF_DRAWS; ++i) {
        const std::string candidate = draw_shortage_ref();
        taken.bind(1, candidate);
        const bool used = taken.step();
        // SQLite accepts no new binding on a statement that has been stepped and not reset, so
        // this comes before the next round's bind.
        taken.reset();
        if (!used)
            return candidate;
    }
    return std::nullopt;
}

// A database error reads as '' here and writes no console line, so callers cannot tell it from an
// account without a department.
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

// Writes the parts side by side as decimal digits, so that comparing two keys compares the times:
// 2024-03-05 14:07:09 becomes 20240305140709. The parts after the year must stay below 100. `y` is
// 64 bits wide because the result needs 14 digits.
int64_t pack(int64_t y, int mo, int d, int h, int mi, int sec)
{
    return ((((y * 100 + mo) * 100 + d) * 100 + h) * 100 + mi) * 100 + sec;
}

// Answers -1 when a character is not a digit, which no real value can be as signs are refused. The
// caller must have checked that p + n lies within the text.
int digits_at(std::string_view s, size_t p, size_t n)
{
    int v = 0;
    for (size_t i = p; i < p + n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

// Newest first: one key per row, read once, then a sort by the keys. The
// stored 12-hour form is read here without a copy; every other text goes
// through parse_datetime, which is what "readable" means. An unreadable
// date gets the lowest key and so comes last.
int64_t date_key(std::string_view d)
{
    // The length is tested first, which makes the fixed positions below valid. A text of this form
    // is "2024-03-05 02:07:09 PM", 22 characters.
    if (d.size() == 22 && d[4] == '-' && d[7] == '-' && d[10] == ' ' && d[13] == ':' && d[16] == ':' && d[19] == ' ' &&
        (d[20] == 'A' || d[20] == 'P') && d[21] == 'M') {
        const int y = digits_at(d, 0, 4), mo = digits_at(d, 5, 2), day = digits_at(d, 8, 2);
        const int h = digits_at(d, 11, 2), mi = digits_at(d, 14, 2), sec = digits_at(d, 17, 2);
        // A -1 from digits_at fails these tests too. A text that fails is not yet unreadable: it
        // falls through to parse_datetime.
        if (y >= 0 && mo >= 0 && day >= 0 && h >= 1 && h <= 12 && mi >= 0 && mi <= 59 && sec >= 0 && sec <= 61 &&
            is_valid_date(y, mo, day)) {
            // 12 AM is hour 0 and 12 PM stays 12; other PM hours gain 12, so 02 PM becomes 14.
            const int h24 = d[20] == 'A' ? (h == 12 ? 0 : h) : (h == 12 ? 12 : h + 12);
            return pack(y, mo, day, h24, mi, sec);
        }
    }
    const std::optional<LocalDateTime> t = parse_datetime(std::string(d));
    if (!t)
        return -1;
    return pack(t->year, t->month, t->day, t->hour, t->minute, t->second);
}

// Sorts small keys rather than the rows, so each date is parsed once and not at every comparison.
void sort_newest_first(ShortageRows& rows)
{
    struct Key {
        int64_t when, id;
        uint32_t index;
    };
    std::vector<Key> keys;
    keys.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        keys.push_back({date_key(rows.field(i, ShortageRows::DateAdded)), rows.id(i), static_cast<uint32_t>(i)});
    // Equal times go to the higher id, which also orders the unreadable dates, as they share the
    // key -1. Rows with ids 4, 9, 7, where the second date is unreadable and the other two are
    // equal, give the order 2, 0, 1.
    std::sort(keys.begin(), keys.end(),
              [](const Key& a, const Key& b) { return a.when != b.when ? a.when > b.when : a.id > b.id; });
    std::vector<uint32_t> order;
    order.reserve(keys.size());
    for (const Key& k : keys)
        order.push_back(k.index);
    rows.reorder(order);
}

std::string trimmed(const std::string& s)
{
    const auto* ws = " \t\r\n\f\v";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string::npos)
        return {};
    // A character that is not blank exists at this point, so find_last_not_of cannot fail. For "
    // -3 " b is 1 and the last position 2, giving length 2.
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

} // namespace

// Stores offsets instead of views, since m_text may move as it grows; for the same reason `fields`
// must not point into m_text. The texts "AB" and "7" give ends 2 and 3, so the second field is the
// one byte from 2 to 3. An empty text repeats the end before it.
void ShortageRows::append(int64_t id, const std::array<std::string_view, FieldCount>& fields)
{
    Row r;
    r.id = id;
    r.begin = m_text.size();
    uint32_t at = 0;
    for (size_t f = 0; f < fields.size(); ++f) {
        m_text.append(fields[f]);
        at += static_cast<uint32_t>(fields[f].size());
        r.end[f] = at;
    }
    m_rows.push_back(r);
}

// Only the Row records change places. Each keeps its `begin`, so the texts in m_text are neither
// moved nor copied.
void ShortageRows::reorder(const std::vector<uint32_t>& order)
{
    std::vector<Row> sorted;
    sorted.reserve(order.size());
    for (uint32_t i : order)
        sorted.push_back(m_rows[i]);
    m_rows = std::move(sorted);
}

// clear() on its own keeps the capacity; shrink_to_fit asks for the memory of a long list to be
// given back.
void ShortageRows::clear()
{
    m_text.clear();
    m_text.shrink_to_fit();
    m_rows.clear();
    m_rows.shrink_to_fit();
}

// The comparison is exact, so an unknown, empty or differently capitalised role gets the narrower,
// department-bound view.
bool sees_all_shortages(const std::string& role)
{
    return role == "admin" || role == "super_admin" || role == "super_viewer";
}

bool is_shortage_admin(const std::string& role) { return role == "admin" || role == "super_admin"; }

// Takes the same lock as a draw, so a source is not replaced while it is being called.
void set_shortage_ref_random_source(RandomIndex source)
{
    std::lock_guard lock(g_random_mutex);
    g_random_source = std::move(source);
}

// Nothing is reserved: another writer may take the reference after this returns.
// add_shortage_entry therefore draws its own inside its transaction.
std::optional<std::string> generate_shortage_ref()
{
    try {
        db::Connection c = db::Connection::open();
        return free_shortage_ref(c);
    } catch (const db::DbError& e) {
        report("Reference", e);
        return std::nullopt;
    }
}

std::vector<ArticleCard> get_completed_article_cards(const std::string& username, const std::string& role)
{
    std::vector<ArticleCard> out;
    try {
        db::Connection c = db::Connection::open();
        std::string sql = "SELECT DISTINCT article, card FROM entries WHERE status = 'Completed' "
                          "AND article IS NOT NULL AND card IS NOT NULL";
        std::vector<db::Value> params;
        // An account without a department gets no filter here and sees the pairs of every
        // department. The shortage list treats such an account differently.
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
        // Drops the rows read before the error, so the caller never gets a partial list.
        out.clear();
    }
    return out;
}

// Applies the rule of get_completed_article_cards and keeps the answer, so completed_articles and
// completed_cards need no user lookup of their own.
CompletedPairScope completed_pair_scope(const std::string& username, const std::string& role)
{
    CompletedPairScope scope;
    if (sees_all_shortages(role))
        return scope;
    try {
        db::Connection c = db::Connection::open();
        const std::string dept = account_department(c, username);
        if (!dept.empty())
            scope.department = dept;
    } catch (const db::DbError& e) {
        report("Completed pairs", e);
    }
    return scope;
}

namespace {

// NOCASE folds the Latin letters only, as here.
std::string fold_latin(std::string s)
{
    // The bytes of multi-byte UTF-8 characters lie outside A to Z, so other scripts pass through
    // unchanged and the length stays the same.
    for (char& ch : s)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    return s;
}

// The least text above every text that starts with `folded` in NOCASE order;
// empty when there is none. UTF-8 has no 0xFF byte, so the last byte can grow.
std::string past_prefix(std::string folded)
{
    if (folded.empty())
        return {};
    char& last = folded.back();
    // "ab" becomes "ac" and "az" becomes "a{". Only '@' grows into a capital, 'A', which NOCASE
    // would read as 'a'; the bound would then also let in texts with '[' or '_' at that place.
    last = static_cast<char>(static_cast<unsigned char>(last) + 1);
    // NOCASE reads an upper-case letter as its lower-case one; the bound
    // meant here is the next byte that is not a letter of that kind.
    if (last >= 'A' && last <= 'Z')
        last = '[';
    return folded;
}

// INDEXED BY makes SQLite reject the statement when the index does not exist or cannot serve the
// query. These names and the conditions of the two statements below must therefore change together
// with the schema.
const char* completed_index(bool one_department)
{
    return one_department ? "idx_entries_completed_article_department" : "idx_entries_completed_article";
}

// `folded` must already be in lower case; only `text` is folded here.
bool starts_with_folded(const std::string& text, const std::string& folded)
{
    return text.size() >= folded.size() && fold_latin(text.substr(0, folded.size())) == folded;
}

} // namespace

std::string completed_articles_sql(bool bounded, bool one_department)
{
    // The order of the completed batches' article index: no sort, no look at
    // a batch that is not listed. Named, since a planner without statistics
    // would take the status index and sort every completed batch.
    std::string sql = std::string("SELECT article FROM entries INDEXED BY ") + completed_index(one_department) +
                      " WHERE status = 'Completed' AND card IS NOT NULL AND article IS NOT NULL AND article COLLATE "
                      "NOCASE >= ?1";
    // Counts the placeholders: with both options the bound is ?2, the department ?3 and the limit
    // ?4; with neither, the limit is ?2.
    int n = 1;
    if (bounded)
        sql += " AND article COLLATE NOCASE < ?" + std::to_string(++n);
    if (one_department)
        sql += " AND department = ?" + std::to_string(++n);
    // Grouping by both forms keeps "AB1" and "ab1" as two articles that stand next to each other.
    return sql + " GROUP BY article COLLATE NOCASE, article ORDER BY article COLLATE NOCASE, article LIMIT ?" +
           std::to_string(++n);
}

// ?1 is bound once and tested twice: under NOCASE "AB1" equals "ab1", and the plain comparison
// then tells them apart.
std::string completed_cards_sql(bool one_department)
{
    // The same index, read for one article only (both of its article columns).
    return std::string("SELECT DISTINCT card FROM entries INDEXED BY ") + completed_index(one_department) +
           " WHERE status = 'Completed' AND article COLLATE NOCASE = ?1 AND article = ?1 AND card IS NOT NULL" +
           (one_department ? " AND department = ?2" : "") + " ORDER BY card";
}

std::vector<std::string> completed_articles(const CompletedPairScope& scope, const std::string& prefix, int limit)
{
    std::vector<std::string> out;
    try {
        db::Connection c = db::Connection::open();
        // The prefix "Ab" gives the range from "ab" up to but without "ac". An empty prefix gives
        // no upper bound, and every text lies at or above ''.
        const std::string low = fold_latin(prefix), high = past_prefix(low);
        // The values go in the order in which completed_articles_sql numbers its placeholders:
        // start, upper bound, department, limit. The tests used here and those passed to it must
        // agree, or values land in the wrong place.
        std::vector<db::Value> params{low};
        if (!high.empty())
            params.emplace_back(high);
        if (scope.department)
            params.emplace_back(*scope.department);
        params.emplace_back(limit);
        auto st = c.prepare(completed_articles_sql(!high.empty(), scope.department.has_value()));
        st.bind_all(params);
        while (st.step()) {
            std::string a = st.text(0);
            // A row dropped here has already counted towards the statement's LIMIT, so the result
            // can hold fewer than `limit` articles.
            if (starts_with_folded(a, low))
                out.push_back(std::move(a));
        }
    } catch (const db::DbError& e) {
        report("Completed pairs", e);
        out.clear();
    }
    return out;
}

std::vector<std::string> completed_cards(const CompletedPairScope& scope, const std::string& article)
{
    std::vector<std::string> out;
    try {
        db::Connection c = db::Connection::open();
        std::vector<db::Value> params{article};
        if (scope.department)
            params.emplace_back(*scope.department);
        for (const auto& r : c.query(completed_cards_sql(scope.department.has_value()), params))
            out.push_back(r[0].text());
    } catch (const db::DbError& e) {
        report("Completed pairs", e);
        out.clear();
    }
    return out;
}

ShortageList get_shortage_entries(const std::string& username, const std::string& role, const std::string& search)
{
    ShortageList out;
    try {
        db::Connection c = db::Connection::open();
        // After the id, the columns must stand in the order of ShortageRows::Field, because the
        // loop below copies column f + 1 into field f: DateAdded is field 6 and column 7.
        std::string sql = "SELECT id, article, card, component, size, qty, notes, date_added, status, "
                          "color, ref, department FROM shortage";
        std::vector<db::Value> params;
        std::string where;
        if (!sees_all_shortages(role)) {
            // An account without a department sees only the shortages that have none, whereas the
            // completed pairs are then left unfiltered.
            const std::string dept = account_department(c, username);
            if (dept.empty()) {
                where = "(department IS NULL OR department = '')";
            } else {
                where = "department = ?";
                params.emplace_back(dept);
            }
        }
        if (!search.empty()) {
            if (!where.empty())
                where += " AND ";
            where += "(ref LIKE ? OR article LIKE ? OR card LIKE ?)";
            const std::string pattern = "%" + search + "%";
            // Plain "?" marks are filled from left to right, so the three patterns must follow the
            // department.
            params.insert(params.end(), {pattern, pattern, pattern});
        }
        if (!where.empty())
            sql += " WHERE " + where;
        db::Statement st = c.prepare(sql);
        st.bind_all(params);
        std::array<std::string_view, ShortageRows::FieldCount> fields;
        while (st.step()) {
            // These views point into the statement's current row, which SQLite keeps only until
            // the next step; append copies the texts before that.
            for (int f = 0; f < ShortageRows::FieldCount; ++f)
                fields[static_cast<size_t>(f)] = st.text_view(f + 1);
            out.rows.append(st.integer(0), fields);
        }
        // ORDER BY on the stored text would go wrong: "01:00:00 PM" sorts before "11:00:00 AM".
        sort_newest_first(out.rows);
    } catch (const db::DbError& e) {
        report("List", e);
        // Lets the caller tell a failed read from a list that is truly empty.
        out.ok = false;
        out.error = e.what();
        out.rows.clear();
    }
    return out;
}

AddShortageOutcome add_shortage_entry(const Store& store, const NewShortage& s, const std::string& username,
                                      const std::string& role)
{
    AddShortageOutcome out;
    if (!current_user_active(username)) {
        out.kind = AddShortageOutcome::Kind::Inactive;
        return out;
    }
    try {
        db::Connection c = db::Connection::open();
        // The reference test, the id and the insert share one write
        // transaction: all of it is stored or nothing.
        db::Transaction t(c, true);
        // When all draws were taken the shortage is still added, only without a reference.
        const std::optional<std::string> ref = free_shortage_ref(c);
        std::string department;
        // An empty menu value counts as no choice, and the shortage then takes the department of
        // the user who adds it.
        if (is_shortage_admin(role) && s.admin_department && !s.admin_department->empty())
            department = *s.admin_department;
        else
            department = account_department(c, username);
        const int64_t id = allocate_record_id(c, "shortage");
        c.run("INSERT INTO shortage (id, article, card, component, size, qty, notes, date_added, status, "
              "color, ref, department) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
              {id, s.article, s.card, s.component, s.size, s.qty, s.notes, now_datetime12(), SHORTAGE_ACTIVE, s.color,
               ref, department});
        t.commit();
        // Filled in only after the commit, so a failure at an earlier step leaves id 0 and an
        // empty ref.
        out.kind = AddShortageOutcome::Kind::Added;
        out.id = id;
        out.ref = ref.value_or("");
    } catch (const db::DbError& e) {
        report("Add", e);
        out.kind = AddShortageOutcome::Kind::Failed;
        out.error = e.what();
        return out;
    }
    // Stands after the try block, so it runs only once the row is committed and a failed add
    // announces nothing.
    store.records()->changed(Collection::Shortage, out.id);
    return out;
}

ShortageChange close_shortage_entry(const Store& store, int64_t id)
{
    ShortageChange out;
    try {
        db::Connection c = db::Connection::open();
        // SQLite counts the rows matched, even when their values stay the same, so resolving a
        // shortage twice is Done both times. A count of 0 means that no row has this id.
        const int n = c.run("UPDATE shortage SET status = ?1, resolved_date = ?2 WHERE id = ?3",
                            {SHORTAGE_RESOLVED, now_datetime12(), id});
        out.kind = n > 0 ? ShortageChange::Kind::Done : ShortageChange::Kind::Missing;
    } catch (const db::DbError& e) {
        report("Resolve", e);
        // `kind` keeps its initial value, Failed.
        out.error = e.what();
        return out;
    }
    if (out.kind == ShortageChange::Kind::Done)
        store.records()->changed(Collection::Shortage, id);
    return out;
}

ShortageChange update_shortage_entry(const Store& store, int64_t id, const ShortageEdit& e)
{
    ShortageChange out;
    try {
        db::Connection c = db::Connection::open();
        // All eight columns are overwritten, so the caller must fill in the unchanged ones too; a
        // field left empty blanks its column. Setting the status to "Resolved" here does not stamp
        // resolved_date as close_shortage_entry does.
        const int n = c.run("UPDATE shortage SET article = ?1, card = ?2, component = ?3, size = ?4, "
                            "qty = ?5, notes = ?6, status = ?7, department = ?8 WHERE id = ?9",
                            {e.article, e.card, e.component, e.size, e.qty, e.notes, e.status, e.department, id});
        out.kind = n > 0 ? ShortageChange::Kind::Done : ShortageChange::Kind::Missing;
    } catch (const db::DbError& err) {
        report("Edit", err);
        out.error = err.what();
        return out;
    }
    if (out.kind == ShortageChange::Kind::Done) {
        store.records()->changed(Collection::Shortage, id);
        // Every department name, as the edit may have named a new one.
        store.records()->all_departments_changed();
    }
    return out;
}

ShortageChange delete_shortage_entry(const Store& store, int64_t id)
{
    ShortageChange out;
    try {
        db::Connection c = db::Connection::open();
        const int n = c.run("DELETE FROM shortage WHERE id = ?1", {id});
        out.kind = n > 0 ? ShortageChange::Kind::Done : ShortageChange::Kind::Missing;
    } catch (const db::DbError& e) {
        report("Delete", e);
        out.error = e.what();
        return out;
    }
    // Deleting the same id again finds no row, answers Missing and sends no second notice.
    if (out.kind == ShortageChange::Kind::Done)
        store.records()->deleted(Collection::Shortage, id);
    return out;
}

std::optional<std::string> read_shortage_department(int64_t id)
{
    try {
        db::Connection c = db::Connection::open();
        auto rows = c.query("SELECT department FROM shortage WHERE id = ?1", {id});
        if (rows.empty())
            return std::nullopt;
        return rows[0][0].text();
    } catch (const db::DbError&) {
        // A failed read looks the same as a missing shortage and writes no console line.
        return std::nullopt;
    }
}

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
    // A sign with nothing after it is no number.
    if (start == t.size())
        return std::nullopt;
    for (std::size_t i = start; i < t.size(); ++i)
        if (t[i] < '0' || t[i] > '9')
            return std::nullopt;
    // The magnitude may reach 2^63 for a negative number only.
    const uint64_t limit = negative ? uint64_t{1} << 63 : static_cast<uint64_t>(INT64_MAX);
    uint64_t mag = 0;
    for (std::size_t i = start; i < t.size(); ++i) {
        const auto digit = static_cast<uint64_t>(t[i] - '0');
        // Tests before multiplying, so `mag` cannot overflow. With mag 922337203685477580 and the
        // positive limit 9223372036854775807, a digit 7 passes, as (limit - 7) / 10 equals mag,
        // while 8 gives one less and is refused. A negative number may still end in 8.
        if (mag > (limit - digit) / 10)
            return std::nullopt;
        mag = mag * 10 + digit;
    }
    if (!negative)
        return static_cast<int64_t>(mag);
    // 2^63 does not fit in int64_t as a positive value, so it cannot be converted and negated; it
    // is answered directly.
    return mag == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(mag);
}

} // namespace zorvik
