/*
 * Reads the batch list, its status counters, the current-action line and the three task bars from
 * the entries table, then keeps them current as single rows change. update_dashboard() does the
 * full read: whole rows packed into EntryRows, or just the ids, with an EntryPageSource that
 * fetches rows later by id range under the same conditions. In the ids mode it also fills a
 * DashboardTally, whose follow() rereads named rows and moves the figures by the difference. WHERE
 * text and parameters belong together, because the text refers to values by number; further
 * conditions may only append to the end of the vector.
 */
#include "core/batches/dashboard.h"

#include "core/console.h"
#include "core/users/session.h"

#include <sqlite3.h>

#include <cstring>
#include <set>

namespace zorvik {

// --- EntryRows ---

namespace {

// Must agree byte for byte with put_varint(), since append() reserves exactly the sum of these
// sizes. Seven bits fit in a byte: 127 takes one, 128 and 300 take two.
size_t varint_size(size_t n)
{
    size_t s = 1;
    while (n >= 0x80) {
        n >>= 7;
        ++s;
    }
    return s;
}

// Writes the low seven bits first and sets the high bit on each byte that has a successor: 300
// becomes 0xAC 0x02. Returns the position after the number, where the text goes.
char* put_varint(char* p, size_t n)
{
    while (n >= 0x80) {
        *p++ = static_cast<char>((n & 0x7F) | 0x80);
        n >>= 7;
    }
    *p++ = static_cast<char>(n);
    return p;
}

// Reads back what put_varint() wrote and returns the first byte of the text behind it. There is no
// end check, so p must stand on the start of a stored length.
const char* get_varint(const char* p, size_t& n)
{
    n = 0;
    int shift = 0;
    for (;;) {
        const auto b = static_cast<unsigned char>(*p++);
        // Widened to size_t before the shift, so the higher groups of a long length are not
        // shifted within an int.
        n |= static_cast<size_t>(b & 0x7F) << shift;
        if (!(b & 0x80))
            return p;
        shift += 7;
    }
}

} // namespace

// Hands out n bytes in one piece, so a row never spans two blocks. When the current block has too
// little left, its tail stays unused and a new one begins; a row larger than kBlockSize gets a
// block of its own size. Growing m_blocks moves just the owning pointers, not the bytes, so the
// addresses in m_starts stay valid.
char* EntryRows::reserve(size_t n)
{
    if (m_blocks.empty() || m_used + n > m_block_sizes.back()) {
        const size_t size = n > kBlockSize ? n : kBlockSize;
        m_blocks.push_back(std::make_unique<char[]>(size));
        m_block_sizes.push_back(size);
        m_used = 0;
    }
    char* p = m_blocks.back().get() + m_used;
    m_used += n;
    return p;
}

// Stores a row as length, text, length, text and so on, in column order. The total is summed first
// because the row needs one contiguous reservation. The bytes are copied, so the caller's views
// need to live no longer than this call.
void EntryRows::append(int64_t id, const std::array<std::string_view, ENTRY_COLUMNS>& values)
{
    size_t need = 0;
    for (const auto& v : values)
        need += varint_size(v.size()) + v.size();
    char* p = reserve(need);
    m_starts.push_back(p);
    m_ids.push_back(id);
    for (const auto& v : values) {
        p = put_varint(p, v.size());
        // An empty view may carry a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!v.empty())
            std::memcpy(p, v.data(), v.size());
        p += v.size();
        m_text_bytes += v.size();
    }
}

// Walks the row from its start, skipping the texts before the wanted column, so later columns cost
// more. The column must lie in 0..ENTRY_COLUMNS-1, as the loop has no other end, and the row must
// exist. The view points into the block and dies with clear() or the object.
std::string_view EntryRows::value(size_t row, int column) const
{
    const char* p = m_starts[row];
    size_t len = 0;
    for (int k = 0;; ++k) {
        p = get_varint(p, len);
        if (k == column)
            return {p, len};
        p += len;
    }
}

void EntryRows::clear()
{
    m_blocks.clear();
    m_block_sizes.clear();
    m_used = 0;
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<const char*>().swap(m_starts);
    std::vector<int64_t>().swap(m_ids);
    m_text_bytes = 0;
}

// Counts what is allocated, not what is filled: vector capacities and whole blocks, including
// their unused tails.
size_t EntryRows::memory_bytes() const
{
    size_t n = m_starts.capacity() * sizeof(const char*) + m_ids.capacity() * sizeof(int64_t) +
               m_blocks.capacity() * sizeof(m_blocks[0]) + m_block_sizes.capacity() * sizeof(size_t);
    for (size_t s : m_block_sizes)
        n += s;
    return n;
}

// --- Filters ---

DashboardFilters search_filters(const std::string& article, const std::string& card, const std::string& print_choice,
                                const std::string& date_start, const std::string& date_end)
{
    DashboardFilters f;
    f.article = article;
    f.card = card;
    // "All" leaves print_opt empty, which build_list_query() takes as no condition.
    if (print_choice != "All")
        f.print_opt = print_choice;
    f.date_start = date_start;
    f.date_end = date_end;
    return f;
}

// Counts characters, not bytes: UTF-8 continuation bytes (10xxxxxx) are skipped, so a two-byte "é"
// counts once. A text of exactly kMaxSearchChars still passes.
bool search_text_too_long(const DashboardFilters& filters)
{
    auto chars = [](const std::string& t) {
        int64_t n = 0;
        for (unsigned char ch : t)
            n += (ch & 0xC0) != 0x80;
        return n;
    };
    return chars(filters.article) > kMaxSearchChars || chars(filters.card) > kMaxSearchChars;
}

DashboardFilters department_filter(const std::string& department)
{
    DashboardFilters f;
    f.department = department;
    return f;
}

namespace {
// "SELECT id, ref, ... FROM entries", from the one column table.
const std::string& list_select()
{
    // Built once, on first use. Result column i is entry i of ENTRY_COLUMN_TABLE, which lets the
    // readers copy columns into EntryRows by index.
    static const std::string select = [] {
        std::string text;
        for (const auto& col : ENTRY_COLUMN_TABLE)
            text += (text.empty() ? "SELECT " : ", ") + std::string(col.field);
        return text + " FROM entries";
    }();
    return select;
}
} // namespace

// Typed text enters only as bound parameters, never as SQL. The conditions are joined by AND, so a
// department filter narrows a restricted user's own department and cannot replace it: own "A" with
// filter "B" finds nothing.
ListQuery build_list_query(bool all_departments, const std::optional<std::string>& department,
                           const DashboardFilters& filters)
{
    ListQuery q;
    std::string where;
    auto cond = [&](const std::string& c) { where += where.empty() ? " WHERE " + c : " AND " + c; };
    // Adds the value and returns its number, so text and vector stay in step. An article and a
    // start date give " WHERE article LIKE ?1 AND date >= ?2".
    auto param = [&](db::Value v) {
        q.params.push_back(std::move(v));
        return "?" + std::to_string(q.params.size());
    };
    // LIKE keeps its wildcards: "%" and "_" typed in the field act as such.
    if (!filters.article.empty())
        cond("article LIKE " + param("%" + filters.article + "%"));
    if (!filters.card.empty())
        cond("card LIKE " + param("%" + filters.card + "%"));
    if (!filters.print_opt.empty())
        cond("print_opt = " + param(filters.print_opt));
    if (!filters.date_start.empty())
        cond("date >= " + param(filters.date_start));
    if (!filters.date_end.empty()) {
        // The end day counts whole: a stored date with a time of day on that
        // day starts with the typed text and is kept.
        const std::string p = param(filters.date_end);
        // One parameter, used three times. With the end "2024-03-05", a stored "2024-03-05 14:30"
        // sorts after it and fails the first test, but its first ten characters are equal and keep
        // it.
        cond("(date <= " + p + " OR substr(date, 1, length(" + p + ")) = " + p + ")");
    }
    if (!filters.department.empty() && filters.department != "All")
        cond("department = " + param(filters.department));
    // Without a known department the condition is the constant 0, which matches no row. Leaving it
    // out would show every department's batches.
    if (!all_departments) {
        if (department && !department->empty())
            cond("department = " + param(*department));
        else
            cond("0");
    }
    q.where = where;
    q.sql = list_select() + where + " ORDER BY id";
    return q;
}

// --- Refresh ---

namespace {

// Owns one prepared statement and gives column text as views, so that long lists reach EntryRows
// without a string per value. The connection must outlive it, and a view from text() holds only
// until the next step() or the end of the statement.
class RawStatement {
public:
    RawStatement(sqlite3* db, const std::string& sql, const std::vector<db::Value>& params) : m_db(db)
    {
        if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &m_stmt, nullptr) != SQLITE_OK)
            fail();
        for (size_t i = 0; i < params.size(); ++i) {
            // SQLite counts parameters from 1, which matches the numbers build_list_query()
            // writes. Text is bound as transient, meaning SQLite takes its own copy, so the vector
            // may be a temporary.
            const int idx = static_cast<int>(i + 1);
            const auto& raw = params[i].raw();
            int rc = SQLITE_OK;
            if (auto whole = std::get_if<int64_t>(&raw))
                rc = sqlite3_bind_int64(m_stmt, idx, *whole);
            else if (auto real = std::get_if<double>(&raw))
                rc = sqlite3_bind_double(m_stmt, idx, *real);
            else if (auto text = std::get_if<std::string>(&raw))
                rc = sqlite3_bind_text(m_stmt, idx, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
            else
                rc = sqlite3_bind_null(m_stmt, idx);
            if (rc != SQLITE_OK)
                fail();
        }
    }
    ~RawStatement() { sqlite3_finalize(m_stmt); }
    RawStatement(const RawStatement&) = delete;
    RawStatement& operator=(const RawStatement&) = delete;

    // False means the result was read to its end; every other outcome than a row throws, so a
    // caller's loop cannot mistake a broken read for a short list.
    bool step()
    {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            fail();
        return false;
    }
    std::string_view text(int i) const
    {
        // The text must be asked for before the byte count, because the first call may convert the
        // value and the count then refers to the converted form. NULL comes out as an empty view,
        // the same as an empty text.
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, i));
        if (!p)
            return {};
        return {p, static_cast<size_t>(sqlite3_column_bytes(m_stmt, i))};
    }
    int64_t integer(int i) const { return sqlite3_column_int64(m_stmt, i); }

private:
    // The low byte is SQLite's primary result code: an extended 2067 becomes 19, a constraint
    // failure.
    [[noreturn]] void fail() { throw db::DbError(sqlite3_errmsg(m_db), sqlite3_errcode(m_db) & 0xff); }
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

int64_t count_where(sqlite3* db, const std::string& where, const std::vector<db::Value>& params)
{
    RawStatement st(db, "SELECT COUNT(*) FROM entries" + where, params);
    return st.step() ? st.integer(0) : 0;
}


} // namespace

// Returns exactly n rows in the order of ids, so row i always belongs to ids[i]; the ids must
// ascend. One range query is merged against them: for ids 3, 5, 9 and found rows 3, 7, 9, row 7 is
// skipped and 5 becomes a blank row holding just its id. That happens to batches deleted or no
// longer matching since the ids were read.
EntryRows EntryPageSource::read(const int64_t* ids, size_t n) const
{
    EntryRows out;
    if (n == 0)
        return out;
    std::vector<db::Value> params = m_params;
    // The range bounds go behind the list's own parameters, so the numbers already written in
    // m_where keep their meaning.
    params.emplace_back(ids[0]);
    const std::string lo = "?" + std::to_string(params.size());
    params.emplace_back(ids[n - 1]);
    const std::string hi = "?" + std::to_string(params.size());
    const std::string range = "id BETWEEN " + lo + " AND " + hi;
    const std::string sql =
        list_select() + (m_where.empty() ? " WHERE " + range : m_where + " AND " + range) + " ORDER BY id";
    std::array<std::string_view, ENTRY_COLUMNS> vals;
    auto append_blank = [&](int64_t id) {
        const std::string text = std::to_string(id);
        // Drops the views left from the previous row, which may no longer be valid after the
        // statement has stepped.
        vals.fill({});
        vals[0] = text;
        out.append(id, vals);
    };
    size_t next = 0;
    try {
        db::Connection c = db::Connection::open();
        RawStatement st(c.handle(), sql, params);
        while (next < n && st.step()) {
            const int64_t id = st.integer(0);
            while (next < n && ids[next] < id)
                append_blank(ids[next++]);
            if (next < n && ids[next] == id) {
                for (int i = 0; i < ENTRY_COLUMNS; ++i)
                    vals[i] = st.text(i);
                out.append(id, vals);
                ++next;
            }
        }
    } catch (const db::DbError& e) {
        console_line(std::string("[Dashboard] Reading list rows failed: ") + e.what());
    }
    // Fills up the ids behind the last row found, and all remaining ones after a failed read, so
    // the promised row count holds either way.
    while (next < n)
        append_blank(ids[next++]);
    return out;
}

namespace {

// A bar reads head, number of rows, tail, then one piece per row. Two paused batches give "Machine
// PAUSED (2):" followed by their two pieces.
struct BarLook {
    const char* status;
    const char* head;
    const char* tail;
};
// The position in this table is also the index into the bars, the tally's pieces and the moved
// flags.
constexpr BarLook kBars[] = {
    {"Pending", "\xE2\x9A\xA0\xEF\xB8\x8F ", " Pending task(s)"},
    {"In Progress", "\xF0\x9F\x9F\xA2 ", " In Progress task(s)"},
    {"Paused", "\xF0\x9F\x9F\xA1 Machine PAUSED (", "):"},
};

// Shared by the full read and DashboardTally::apply(), which compares the stored piece with a
// fresh one; a different wording in one place would make every row look changed.
std::string bar_piece(std::string_view article, std::string_view card)
{
    std::string piece = " | Article:";
    piece += article;
    piece += ", Card:";
    piece += card;
    return piece;
}

// The user's department, read afresh: nullopt when it cannot be read (the
// list then shows no rows and the counters count department '').
std::optional<std::string> own_department(db::Connection& c, const std::string& username)
{
    try {
        return c.scalar("SELECT department FROM users WHERE username = ?1", {username}).text();
    } catch (const db::DbError&) {
        return std::nullopt;
    }
}

} // namespace

// A database error ends the refresh and is reported in d.error, while the parts read before it
// stay filled in. The tally is handed over last, so a failed refresh returns none.
DashboardData update_dashboard(const std::string& username, const std::string& role, const DashboardFilters& filters,
                               ListFetch fetch)
{
    DashboardData d;
    const bool all = is_all_department_role(role);
    try {
        db::Connection c = db::Connection::open();
        sqlite3* h = c.handle();

        std::optional<std::string> own_dept;
        if (!all)
            own_dept = own_department(c, username);
        // Kept by the window's list (ListFetch::Ids), which follows changed rows.
        std::shared_ptr<DashboardTally> tally;
        if (fetch == ListFetch::Ids)
            tally = std::make_shared<DashboardTally>(username, all, own_dept.value_or(""));

        // List. Without filters the list's scope is the counters' scope, so
        // one pass over the ids also counts the statuses.
        std::optional<std::array<int64_t, 6>> scanned_counts;
        {
            const ListQuery q = build_list_query(all, own_dept, filters);
            if (fetch == ListFetch::Whole) {
                RawStatement st(h, q.sql, q.params);
                std::array<std::string_view, ENTRY_COLUMNS> vals;
                while (st.step()) {
                    for (int i = 0; i < ENTRY_COLUMNS; ++i)
                        vals[i] = st.text(i);
                    d.rows.append(st.integer(0), vals);
                }
            } else {
                // The list pass can count for the tally only if both cover the same rows. A user
                // without a department is an exception even with no filters: the list is empty,
                // but the counters cover department ''.
                const bool count_too = filters.empty() && (all || (own_dept && !own_dept->empty()));
                RawStatement st(h, "SELECT id, status FROM entries" + q.where + " ORDER BY id", q.params);
                while (st.step()) {
                    // Rows arrive in ascending id, which add_scope_row() needs for the tally's
                    // binary search.
                    d.ids.push_back(st.integer(0));
                    if (count_too)
                        tally->add_scope_row(d.ids.back(), st.text(1));
                }
                if (!count_too) {
                    // The counters' scope differs from the list's: a pass of its own.
                    RawStatement scope(h,
                                       all ? std::string("SELECT id, status FROM entries ORDER BY id")
                                           : std::string("SELECT id, status FROM entries WHERE department = ?1 "
                                                         "ORDER BY id"),
                                       all ? std::vector<db::Value>{} : std::vector<db::Value>{own_dept.value_or("")});
                    while (scope.step())
                        tally->add_scope_row(scope.integer(0), scope.text(1));
                }
                scanned_counts = tally->counts();
                d.pages = std::make_shared<EntryPageSource>(q.where, q.params);
            }
        }

        // Scope of the counters and bars.
        std::string scope_and;
        std::vector<db::Value> scope_params;
        if (!all) {
            // The department is ?2 because ?1 is the status in each query that takes this text;
            // the parameters below are put together in the same order.
            scope_and = " AND department = ?2";
            scope_params.push_back(own_dept.value_or(""));
        }

        if (scanned_counts) {
            d.counts = scanned_counts;
            d.total = tally->total();
        } else {
            std::array<int64_t, 6> counts{};
            for (size_t i = 0; i < STATUSES.size(); ++i) {
                std::vector<db::Value> p{STATUSES[i]};
                p.insert(p.end(), scope_params.begin(), scope_params.end());
                counts[i] = count_where(h, " WHERE status = ?1" + scope_and, p);
            }
            d.counts = counts;
            // Counted separately rather than summed, since rows with a status outside STATUSES
            // belong to the total but to no counter.
            d.total = all ? count_where(h, "", {}) : count_where(h, " WHERE department = ?1", {own_dept.value_or("")});
        }

        {
            // Not limited to the department scope or the filters: the user's highest batch id
            // counts wherever it lies.
            RawStatement st(h,
                            "SELECT id, status, date FROM entries WHERE user = ?1 "
                            "ORDER BY id DESC LIMIT 1",
                            {username});
            if (st.step()) {
                d.current_action = std::string(st.text(1)) + " @ " + std::string(st.text(2));
                // Without a row the tally receives no action id, and the first batch of this user
                // that apply() meets takes the line.
                if (tally)
                    tally->set_action(st.integer(0), *d.current_action);
            } else {
                d.current_action = "Idle";
            }
        }

        std::array<std::string, 3> bars;
        for (size_t b = 0; b < 3; ++b) {
            std::vector<db::Value> p{kBars[b].status};
            p.insert(p.end(), scope_params.begin(), scope_params.end());
            RawStatement st(h, "SELECT id, article, card FROM entries WHERE status = ?1" + scope_and + " ORDER BY id",
                            p);
            std::string pieces;
            int64_t n = 0;
            while (st.step()) {
                ++n;
                std::string piece = bar_piece(st.text(1), st.text(2));
                pieces += piece;
                if (tally)
                    tally->add_bar_piece(b, st.integer(0), std::move(piece));
            }
            if (n > 0)
                bars[b] = kBars[b].head + std::to_string(n) + kBars[b].tail + pieces;
        }
        d.bars = std::move(bars);
        d.tally = std::move(tally);
    } catch (const db::DbError& e) {
        d.error = e.what();
        console_line(std::string("[Dashboard] Refresh failed: ") + e.what());
    }
    return d;
}

// Reads the ids and their page source without counters, bars or tally. Unlike update_dashboard(),
// it drops a partly read list on an error, so the caller gets the whole list or none.
DashboardData read_list_ids(const std::string& username, const std::string& role, const DashboardFilters& filters)
{
    DashboardData d;
    const bool all = is_all_department_role(role);
    try {
        db::Connection c = db::Connection::open();
        std::optional<std::string> own_dept;
        if (!all)
            own_dept = own_department(c, username);
        const ListQuery q = build_list_query(all, own_dept, filters);
        RawStatement st(c.handle(), "SELECT id FROM entries" + q.where + " ORDER BY id", q.params);
        while (st.step())
            d.ids.push_back(st.integer(0));
        d.pages = std::make_shared<EntryPageSource>(q.where, q.params);
    } catch (const db::DbError& e) {
        d.error = e.what();
        d.ids.clear();
        d.pages.reset();
        console_line(std::string("[Dashboard] Refresh failed: ") + e.what());
    }
    return d;
}

// --- Following changed rows ---

DashboardTally::DashboardTally(std::string username, bool all_departments, std::string scope_department)
    : m_username(std::move(username)), m_all(all_departments), m_scope_dept(std::move(scope_department))
{}

// Returns the index into STATUSES, or STATUSES.size() for an unknown status. Callers compare with
// that size before touching m_counts.
uint8_t DashboardTally::status_code(std::string_view status)
{
    for (size_t i = 0; i < STATUSES.size(); ++i)
        if (status == STATUSES[i])
            return static_cast<uint8_t>(i);
    return static_cast<uint8_t>(STATUSES.size());
}

// Call in ascending id order, once per id: m_ids and m_status are parallel, and apply() searches
// m_ids by bisection. A row with an unknown status is kept here but raises no counter.
void DashboardTally::add_scope_row(int64_t id, std::string_view status)
{
    const uint8_t code = status_code(status);
    m_ids.push_back(id);
    m_status.push_back(code);
    if (code < STATUSES.size())
        ++m_counts[code];
}

void DashboardTally::add_bar_piece(size_t bar, int64_t id, std::string piece)
{
    m_bar_pieces[bar][id] = std::move(piece);
}

void DashboardTally::set_action(int64_t id, std::string text)
{
    m_action_id = id;
    m_action = std::move(text);
}

std::array<std::string, 3> DashboardTally::bars() const
{
    std::array<std::string, 3> out;
    for (size_t b = 0; b < 3; ++b) {
        const auto& pieces = m_bar_pieces[b];
        if (pieces.empty())
            continue;
        size_t length = 64;
        for (const auto& [id, piece] : pieces)
            length += piece.size();
        std::string& text = out[b];
        text.reserve(length);
        text = kBars[b].head + std::to_string(pieces.size()) + kBars[b].tail;
        for (const auto& [id, piece] : pieces)
            text += piece;
    }
    return out;
}

// Reading resets the flags, so changes from several follow() calls add up until someone takes
// them.
DashboardTally::Moved DashboardTally::take_moved()
{
    Moved m = m_moved;
    m_moved = {};
    return m;
}

// Brings the tally from a row's former state to its present one; an empty row means the batch is
// gone. For counters and bars, leaving the scope is the same as being deleted. A batch going from
// Pending to Paused loses its piece in bar 0 and gains one in bar 2. Applying the same state twice
// changes nothing the second time.
void DashboardTally::apply(int64_t id, const std::optional<ListedRow>& row)
{
    const bool in_scope = row && row->in_scope;
    // The 0 for a row out of scope is a filler; the branches below test in_scope before they use
    // the code.
    const uint8_t code = in_scope ? status_code(row->values[kColStatus]) : 0;

    // Counters and total.
    auto at = std::lower_bound(m_ids.begin(), m_ids.end(), id);
    const bool was = at != m_ids.end() && *at == id;
    // Taken before any insert or erase, which would invalidate the iterator, and used to change
    // m_status at the same place as m_ids.
    const auto pos = static_cast<size_t>(at - m_ids.begin());
    if (was) {
        const uint8_t old = m_status[pos];
        if (!in_scope || old != code) {
            if (old < STATUSES.size())
                --m_counts[old];
            m_moved.counters = true;
            if (in_scope) {
                m_status[pos] = code;
                if (code < STATUSES.size())
                    ++m_counts[code];
            } else {
                m_ids.erase(at);
                m_status.erase(m_status.begin() + static_cast<std::ptrdiff_t>(pos));
            }
        }
    } else if (in_scope) {
        // Inserting at the lower bound keeps the ids sorted without a new sort.
        m_ids.insert(at, id);
        m_status.insert(m_status.begin() + static_cast<std::ptrdiff_t>(pos), code);
        if (code < STATUSES.size())
            ++m_counts[code];
        m_moved.counters = true;
    }

    // Bars.
    for (size_t b = 0; b < 3; ++b) {
        auto& pieces = m_bar_pieces[b];
        const bool belongs = in_scope && row->values[kColStatus] == kBars[b].status;
        auto it = pieces.find(id);
        if (!belongs) {
            if (it != pieces.end()) {
                pieces.erase(it);
                m_moved.bars[b] = true;
            }
            continue;
        }
        // Built even if the batch was in this bar before, as an edited article or card changes the
        // text without changing the status.
        std::string piece = bar_piece(row->values[kColArticle], row->values[kColCard]);
        if (it == pieces.end()) {
            pieces.emplace(id, std::move(piece));
            m_moved.bars[b] = true;
        } else if (it->second != piece) {
            it->second = std::move(piece);
            m_moved.bars[b] = true;
        }
    }

    // The action line: the newest batch this user last created or changed.
    if (row && row->values[kColUser] == m_username) {
        // With batch 40 on the line, a change to 38 is ignored, one to 40 refreshes the text, and
        // 41 takes the line over. Scope plays no part, as in the full read.
        if (!m_action_id || id >= *m_action_id) {
            std::string text = row->values[kColStatus] + " @ " + row->values[kColDate];
            if (m_action_id != id || text != m_action) {
                m_action_id = id;
                m_action = std::move(text);
                m_moved.action = true;
            }
        }
    } else if (m_action_id == id) {
        // The batch on the line was deleted or now names another user. Its predecessor is not held
        // in the tally, so only a query can find it.
        m_action_lost = true; // read again once every batch of this change is applied
        m_moved.action = true;
    }
}

// Uses the same query and wording as update_dashboard(), so the line reads the same whichever way
// it was obtained.
void DashboardTally::reread_action(db::Connection& c)
{
    RawStatement st(c.handle(), "SELECT id, status, date FROM entries WHERE user = ?1 ORDER BY id DESC LIMIT 1",
                    {m_username});
    if (st.step()) {
        m_action_id = st.integer(0);
        m_action = std::string(st.text(1)) + " @ " + std::string(st.text(2));
    } else {
        m_action_id.reset();
        m_action = "Idle";
    }
}

// Rereads the given batches, applies them to the tally and returns them in the order of ids. Each
// row is fetched by id alone, with the list's and the counters' conditions as two flag columns, so
// a batch that has left the list is still told apart from a deleted one. Database errors pass to
// the caller.
std::vector<FollowedRow> DashboardTally::follow(const EntryPageSource& list, const std::vector<int64_t>& ids)
{
    std::vector<FollowedRow> out;
    if (ids.empty())
        return out;
    std::vector<db::Value> params = list.params();
    const std::string& where = list.where();
    // " WHERE a AND b" -> "a AND b"
    const std::string list_cond = where.empty() ? std::string("1") : where.substr(std::strlen(" WHERE "));
    std::string scope_cond = "1";
    if (!m_all) {
        params.emplace_back(m_scope_dept);
        scope_cond = "department = ?" + std::to_string(params.size());
    }
    // Reserves the last parameter for the id, which the loop replaces for each batch. For a
    // restricted user with an article filter the numbers are: article ?1, list department ?2,
    // counter department ?3, id ?4.
    params.emplace_back(int64_t{0});
    const size_t id_param = params.size();
    std::string sql;
    for (const auto& col : ENTRY_COLUMN_TABLE)
        sql += (sql.empty() ? "SELECT " : ", ") + std::string(col.field);
    // CASE turns a condition that comes out as NULL, such as a comparison with a missing date,
    // into 0, just as WHERE would reject the row.
    sql += ", CASE WHEN " + list_cond + " THEN 1 ELSE 0 END, CASE WHEN " + scope_cond +
           " THEN 1 ELSE 0 END FROM entries WHERE id = ?" + std::to_string(id_param);

    db::Connection c = db::Connection::open();
    out.reserve(ids.size());
    for (int64_t id : ids) {
        params[id_param - 1] = db::Value(static_cast<long long>(id));
        RawStatement st(c.handle(), sql, params);
        FollowedRow f;
        f.id = id;
        // No row found leaves f.row empty, which apply() treats as a deletion.
        if (st.step()) {
            ListedRow r;
            r.id = id;
            for (int i = 0; i < ENTRY_COLUMNS; ++i)
                r.values[static_cast<size_t>(i)] = std::string(st.text(i));
            // The two flags stand directly behind the ENTRY_COLUMNS list columns, in the order the
            // SQL text adds them.
            r.in_list = st.integer(ENTRY_COLUMNS) != 0;
            r.in_scope = st.integer(ENTRY_COLUMNS + 1) != 0;
            f.row = std::move(r);
        }
        out.push_back(std::move(f));
    }
    // Every row read before anything moves: a failed read leaves the tally as it was.
    for (const FollowedRow& f : out)
        apply(f.id, f.row);
    if (m_action_lost) {
        m_action_lost = false;
        reread_action(c);
    }
    return out;
}

} // namespace zorvik
