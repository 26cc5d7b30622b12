/*
 * Runs SQL on a SQLite file and turns its failures into DbError. A Connection opens the file and
 * hands out Statements, or runs whole texts through exec; both pass each prepared statement
 * through guard_write, which stops writes once damage has been reported. Errors found on the way
 * go through the DbError constructor, which notes them in the thread's ErrorWatch chain and
 * reports damage codes, so a later write meets the guard. Transaction and MarksOff are scopes over
 * a Connection: a MarksOff needs an open transaction and has to end before commit.
 */
#include "core/db.h"

#include "core/db_health.h"
#include "core/paths.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>

namespace zorvik::db {

namespace {
[[noreturn]] void fail(sqlite3* db, int rc, const std::string& context)
{
    // The message belongs to the connection and the next call on it may replace it, so it is read
    // before anything else. With no connection, the generic text for the code is used.
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (!context.empty())
        msg = context + ": " + msg;
    // The low byte is the primary result code: an extended code such as 266 (10 + 256) becomes 10,
    // which is what busy() and is_damage_code compare against.
    throw DbError(msg, rc & 0xff);
}

// Innermost watch of this thread; the watches form a linked list through m_outer.
thread_local ErrorWatch* t_watches = nullptr;
thread_local int t_lock_wait_ms = kBusyTimeoutMs;

// "CREATE ... IF NOT EXISTS": on a damaged file such a statement is left out
// rather than refused. Where the object exists it would change nothing, and
// readers that make sure of their table first can go on reading.
bool creates_only_if_missing(const char* sql)
{
    std::string head;
    // Only the first 200 characters are upper-cased and searched, so "create table if not exists
    // t" matches while "CREATE TABLE t" does not. A null text leaves head empty and answers false.
    for (const char* p = sql; p && *p && head.size() < 200; ++p)
        head += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    size_t b = head.find_first_not_of(" \t\r\n");
    return b != std::string::npos && head.compare(b, 6, "CREATE") == 0 &&
           head.find("IF NOT EXISTS") != std::string::npos;
}

enum class Guard { Run, Skip };

// Once the file is known to be damaged nothing more is written into it.
Guard guard_write(sqlite3_stmt* st)
{
    // SQLite counts a plain BEGIN as read-only but BEGIN IMMEDIATE as a write, so on a damaged
    // file begin() still works for readers while begin_immediate() is refused.
    if (!database_damaged() || sqlite3_stmt_readonly(st))
        return Guard::Run;
    if (creates_only_if_missing(sqlite3_sql(st)))
        return Guard::Skip;
    // SQLITE_READONLY is not a damage code, so this refusal is noted by the watches without being
    // reported as damage again.
    throw DbError(kDamagedRefusal, SQLITE_READONLY);
}

struct Finalize {
    void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};

// Accepts blanks or tabs around the number and a leading plus, which from_chars would not take: "
// +42 " gives 42. "12.0", "4x", blank text and numbers beyond 64 bits give nullopt.
std::optional<int64_t> parse_whole(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
        --e;
    if (b == e)
        return std::nullopt;
    const char* first = s.data() + b;
    if (*first == '+')
        ++first;
    int64_t v = 0;
    auto [ptr, ec] = std::from_chars(first, s.data() + e, v);
    if (ec != std::errc() || ptr != s.data() + e)
        return std::nullopt;
    return v;
}
} // namespace

DbError::DbError(const std::string& what, int result_code) : std::runtime_error(what), code(result_code)
{
    // Every watch alive on the thread is told, from the innermost outwards, so an outer scope also
    // sees errors raised and caught inside an inner one.
    for (ErrorWatch* w = t_watches; w; w = w->m_outer) {
        ++w->m_count;
        w->m_last = result_code;
    }
    if (is_damage_code(result_code))
        report_damage(what);
}

bool DbError::busy() const { return code == SQLITE_BUSY || code == SQLITE_LOCKED; }

ErrorWatch::ErrorWatch() : m_outer(t_watches) { t_watches = this; }

// Restores the watch that was current at construction, so watches must end in the reverse order of
// their creation, as local variables do.
ErrorWatch::~ErrorWatch() { t_watches = m_outer; }

bool ErrorWatch::last_was_busy() const { return m_last == SQLITE_BUSY || m_last == SQLITE_LOCKED; }

void set_lock_wait_for_this_thread(std::chrono::milliseconds wait)
{
    // Negative waits become 0, which makes SQLite report a held lock at once instead of retrying.
    t_lock_wait_ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, wait.count()));
}

std::chrono::milliseconds lock_wait_for_this_thread() { return std::chrono::milliseconds(t_lock_wait_ms); }

std::string Value::text(const std::string& if_null) const
{
    if (is_null())
        return if_null;
    if (auto p = std::get_if<int64_t>(&m_v))
        return std::to_string(*p);
    if (auto p = std::get_if<double>(&m_v)) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.15g", *p);
        std::string s = buf;
        // "%.15g" drops the point from an integral real, so 3.0 prints as "3" and becomes "3.0"
        // here. A point, an exponent, or the n of "inf" and "nan" leaves the text as it is.
        if (s.find_first_of(".eEn") == std::string::npos)
            s += ".0";
        return s;
    }
    return std::get<std::string>(m_v);
}

std::optional<int64_t> Value::int_if_whole() const
{
    if (auto p = std::get_if<int64_t>(&m_v))
        return *p;
    if (auto p = std::get_if<double>(&m_v)) {
        // The bound lies just under 2^63 (about 9.223e18), so the cast cannot overflow. 3.0 gives
        // 3; 3.5, infinity and NaN give nullopt.
        if (std::isfinite(*p) && std::floor(*p) == *p && std::fabs(*p) < 9.2e18)
            return static_cast<int64_t>(*p);
        return std::nullopt;
    }
    if (auto p = std::get_if<std::string>(&m_v))
        return parse_whole(*p);
    return std::nullopt;
}

int64_t Value::to_int(int64_t fallback) const { return int_if_whole().value_or(fallback); }

// --- Statement ---

Statement::Statement(sqlite3* db, const std::string& sql) : m_db(db)
{
    int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &m_stmt, nullptr);
    if (rc != SQLITE_OK)
        fail(db, rc, "prepare");
    if (!m_stmt)
        return; // nothing but blanks or a comment
    // guard_write may throw, and the destructor does not run for an object whose constructor
    // throws, so the statement is finalized here by hand.
    try {
        m_skip = guard_write(m_stmt) == Guard::Skip;
    } catch (...) {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        throw;
    }
}

Statement::~Statement()
{
    if (m_stmt)
        sqlite3_finalize(m_stmt);
}

// The source gives up its handle, so that only one of the two destructors finalizes the statement.
Statement::Statement(Statement&& o) noexcept : m_db(o.m_db), m_stmt(o.m_stmt), m_skip(o.m_skip) { o.m_stmt = nullptr; }

Statement& Statement::bind(int index, const Value& v)
{
    int rc = SQLITE_OK;
    const auto& raw = v.raw();
    if (std::holds_alternative<std::monostate>(raw))
        rc = sqlite3_bind_null(m_stmt, index);
    else if (auto whole = std::get_if<int64_t>(&raw))
        rc = sqlite3_bind_int64(m_stmt, index, *whole);
    else if (auto real = std::get_if<double>(&raw))
        rc = sqlite3_bind_double(m_stmt, index, *real);
    else {
        const auto& s = std::get<std::string>(raw);
        // SQLITE_TRANSIENT makes SQLite copy the text at once, so the Value may be gone before
        // step() runs. The length is passed, so the text need not end at a zero byte.
        rc = sqlite3_bind_text(m_stmt, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK)
        fail(m_db, rc, "bind");
    return *this;
}

Statement& Statement::bind_all(const std::vector<Value>& params)
{
    for (size_t i = 0; i < params.size(); ++i)
        bind(static_cast<int>(i + 1), params[i]);
    return *this;
}

bool Statement::step()
{
    // A skipped or empty statement behaves like one that yields no rows, so callers need no
    // special case for it.
    if (m_skip || !m_stmt)
        return false;
    int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    fail(m_db, rc, "");
}

void Statement::reset()
{
    // The result of sqlite3_reset only repeats an error that step() has already thrown. SQLite
    // keeps bindings across a reset, so they are cleared: a parameter not bound again reads as
    // null rather than as its last value.
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

int Statement::column_count() const { return sqlite3_column_count(m_stmt); }

std::string Statement::column_name(int i) const
{
    const char* n = sqlite3_column_name(m_stmt, i);
    return n ? n : "";
}

Value Statement::column(int i) const
{
    switch (sqlite3_column_type(m_stmt, i)) {
    case SQLITE_INTEGER:
        return Value(static_cast<long long>(sqlite3_column_int64(m_stmt, i)));
    case SQLITE_FLOAT:
        return Value(sqlite3_column_double(m_stmt, i));
    case SQLITE_NULL:
        return Value();
    default: {
        // The text is fetched before its length because the fetch may convert the value, and the
        // length must be that of the converted form. Blobs also come this way and become text.
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, i));
        const int n = sqlite3_column_bytes(m_stmt, i);
        return Value(std::string(p ? p : "", static_cast<size_t>(n)));
    }
    }
}

std::string Statement::text(int i, const std::string& if_null) const
{
    // The type is asked first, since it is no longer dependable once sqlite3_column_text has
    // converted the value.
    if (sqlite3_column_type(m_stmt, i) == SQLITE_NULL)
        return if_null;
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, i));
    const int n = sqlite3_column_bytes(m_stmt, i);
    return std::string(p ? p : "", static_cast<size_t>(n));
}

std::string_view Statement::text_view(int i) const
{
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, i));
    if (!p)
        return {};
    return std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(m_stmt, i)));
}

int64_t Statement::integer(int i, int64_t fallback) const { return column(i).to_int(fallback); }

bool Statement::is_null(int i) const { return sqlite3_column_type(m_stmt, i) == SQLITE_NULL; }

// --- Row ---

const Value& Row::get(const std::string& name) const
{
    // Static because a reference to it is returned and has to outlive the call. A row without
    // linked names gets it too; if two columns share a name, the first one wins.
    static const Value null_value;
    if (names)
        for (size_t i = 0; i < names->size() && i < values.size(); ++i)
            if ((*names)[i] == name)
                return values[i];
    return null_value;
}

bool Row::has(const std::string& name) const
{
    if (names)
        for (const auto& n : *names)
            if (n == name)
                return true;
    return false;
}

// --- Connection ---

// The MarksOff scopes open on a connection, and whether a gate row may be
// left in its transaction.
// left in its transaction. Its two statements are prepared once: a
// download turns marks off around each row it stores.
struct Connection::MarksGate {
    int depth = 0;
    bool row_pending = false;
    sqlite3_stmt* off = nullptr;
    sqlite3_stmt* on = nullptr;
    ~MarksGate()
    {
        sqlite3_finalize(off);
        sqlite3_finalize(on);
    }
    // SQLITE_DONE when it ran.
    static int step(sqlite3* db, sqlite3_stmt*& st, const char* sql)
    {
        // Prepared on first use and kept in the caller's pointer for later calls. A failed prepare
        // returns SQLITE_ERROR, which callers treat like any result other than SQLITE_DONE.
        if (!st && sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK)
            return SQLITE_ERROR;
        const int rc = sqlite3_step(st);
        // Reset at once, so that the kept statement does not stay active on the connection between
        // uses.
        sqlite3_reset(st);
        return rc;
    }
};

Connection::Connection(const std::filesystem::path& path)
{
#ifdef _WIN32
    // SQLite expects file names in UTF-8, while path.string() on Windows would use the system's
    // code page.
    const std::string p =
        path.u8string().empty() ? std::string() : reinterpret_cast<const char*>(path.u8string().c_str());
#else
    const std::string p = path.string();
#endif
    int rc =
        sqlite3_open_v2(p.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still returns a handle, which holds the message and must be
        // closed; the message is therefore copied first.
        std::string msg = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
        if (m_db)
            sqlite3_close(m_db);
        m_db = nullptr;
        throw DbError("cannot open " + p + ": " + msg, rc & 0xff);
    }
    sqlite3_busy_timeout(m_db, t_lock_wait_ms);
    sqlite3_extended_result_codes(m_db, 0);
    // Not deterministic: a trigger asks it again at every row.
    auto* gate = new MarksGate;
    rc = sqlite3_create_function_v2(
        m_db, kMarksOnFunction, 0, SQLITE_UTF8 | SQLITE_INNOCUOUS, gate,
        [](sqlite3_context* ctx, int, sqlite3_value**) {
            // Answers 1 while no MarksOff is open on this connection and 0 inside one.
            sqlite3_result_int(ctx, static_cast<MarksGate*>(sqlite3_user_data(ctx))->depth == 0 ? 1 : 0);
        },
        nullptr, nullptr, [](void* state) { delete static_cast<MarksGate*>(state); });
    // When registration fails SQLite itself calls the destructor given above, so the gate is
    // already freed and must not be deleted here.
    if (rc != SQLITE_OK) {
        const std::string msg = sqlite3_errmsg(m_db);
        sqlite3_close(m_db);
        m_db = nullptr;
        throw DbError("cannot open " + p + ": " + msg, rc & 0xff);
    }
    m_gate = gate;
}

Connection Connection::open() { return Connection(db_name()); }

Connection::~Connection()
{
    if (m_db) {
        // Its statements first: the gate itself goes with the connection.
        if (m_gate) {
            // sqlite3_close_v2 keeps a connection alive while it has unfinalized statements, and
            // the gate is freed only with the connection. Left open, these two would keep both
            // from ever being released.
            sqlite3_finalize(m_gate->off);
            sqlite3_finalize(m_gate->on);
            m_gate->off = m_gate->on = nullptr;
        }
        // Closing without commit discards uncommitted changes, as SQLite does.
        sqlite3_close_v2(m_db);
    }
}

// Transaction and MarksOff hold a reference to the Connection object, not to its handle, so it
// must not be moved while one of them is alive.
Connection::Connection(Connection&& o) noexcept : m_db(o.m_db), m_gate(o.m_gate)
{
    o.m_db = nullptr;
    o.m_gate = nullptr;
}

MarksOff::MarksOff(Connection& c) : m_c(c)
{
    if (!m_c.m_gate)
        throw DbError("the database is not open", 1);
    // Outside a transaction the INSERT below would commit by itself, and other connections would
    // see the gate row.
    if (!m_c.in_transaction())
        throw DbError("change marks can be turned off only inside a transaction", 1);
    // Only the outermost scope writes the row. With two nested scopes depth goes 0, 1, 2, 1, 0:
    // the row is inserted at the first step and deleted at the last.
    if (m_c.m_gate->depth == 0) {
        // Set before the insert, so that commit() clears the table even if the insert's outcome is
        // in doubt. A failure throws before depth is raised, which leaves the count balanced.
        m_c.m_gate->row_pending = true;
        if (Connection::MarksGate::step(m_c.m_db, m_c.m_gate->off, "INSERT INTO sync_marks_off (id) VALUES (1)") !=
            SQLITE_DONE)
            throw DbError(std::string("cannot turn change marks off: ") + sqlite3_errmsg(m_c.m_db), 1);
    }
    ++m_c.m_gate->depth;
}

MarksOff::~MarksOff()
{
    // A destructor must not throw, so a failed delete is only remembered in row_pending for
    // commit() to deal with.
    if (--m_c.m_gate->depth > 0)
        return;
    // Gone with the transaction when it was rolled back; commit() tries again.
    m_c.m_gate->row_pending =
        Connection::MarksGate::step(m_c.m_db, m_c.m_gate->on, "DELETE FROM sync_marks_off") != SQLITE_DONE;
}

void Connection::exec(const std::string& sql)
{
    // Statement by statement, so that every one passes the damaged-file guard.
    const char* rest = sql.c_str();
    // SQLite compiles one statement per call and sets next to the text after it. If a later
    // statement fails, the earlier ones stay done unless the caller opened a transaction.
    while (rest && *rest) {
        sqlite3_stmt* raw = nullptr;
        const char* next = nullptr;
        const int rc = sqlite3_prepare_v2(m_db, rest, -1, &raw, &next);
        if (rc != SQLITE_OK)
            fail(m_db, rc, "");
        rest = next;
        // Blanks or a comment compile to no statement; rest has already moved past them.
        if (!raw)
            continue;
        std::unique_ptr<sqlite3_stmt, Finalize> st(raw);
        if (guard_write(raw) == Guard::Skip)
            continue;
        int step_rc = SQLITE_ROW;
        // Result rows are discarded, but the statement must be stepped to its end to finish its
        // work.
        while ((step_rc = sqlite3_step(raw)) == SQLITE_ROW) {
        }
        if (step_rc != SQLITE_DONE)
            fail(m_db, step_rc, "");
    }
}

int Connection::run(const std::string& sql, const std::vector<Value>& params)
{
    Statement st(m_db, sql);
    st.bind_all(params);
    while (st.step()) {
    }
    // SQLite leaves rows changed by triggers out of this count.
    return sqlite3_changes(m_db);
}

Rows Connection::query(const std::string& sql, const std::vector<Value>& params)
{
    Statement st(m_db, sql);
    st.bind_all(params);
    Rows out;
    const int n = st.column_count();
    // Names are taken before the first step, so an empty result still carries its column names.
    for (int i = 0; i < n; ++i)
        out.names.push_back(st.column_name(i));
    while (st.step()) {
        Row r;
        r.values.reserve(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            r.values.push_back(st.column(i));
        out.rows.push_back(std::move(r));
    }
    // Linked once all rows are stored; Rows links them again if the result is moved on return.
    for (auto& r : out.rows)
        r.names = &out.names;
    return out;
}

Value Connection::scalar(const std::string& sql, const std::vector<Value>& params)
{
    Statement st(m_db, sql);
    st.bind_all(params);
    // A null in the first column and a result without rows look the same to the caller.
    if (st.step())
        return st.column(0);
    return Value();
}

Statement Connection::prepare(const std::string& sql) { return Statement(m_db, sql); }

int64_t Connection::last_insert_id() const { return sqlite3_last_insert_rowid(m_db); }
int Connection::changes() const { return sqlite3_changes(m_db); }

std::vector<std::string> Connection::columns(const std::string& table)
{
    // table_info cannot take a bound parameter as its argument; the function
    // form can.
    std::vector<std::string> cols;
    Statement st(m_db, "SELECT name FROM pragma_table_info(?1)");
    st.bind(1, table);
    while (st.step())
        cols.push_back(st.text(0));
    return cols;
}

bool Connection::has_column(const std::string& table, const std::string& column)
{
    for (const auto& c : columns(table))
        if (c == column)
            return true;
    return false;
}

bool Connection::has_table(const std::string& table)
{
    // The query selects the constant 1, so a null result can only mean that no row matched. Views
    // are not counted.
    return !scalar("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1", {table}).is_null();
}

bool Connection::add_column_if_missing(const std::string& table, const std::string& column, const std::string& decl)
{
    if (has_column(table, column))
        return false;
    // Identifiers cannot be bound as parameters, so the statement is joined as text: "notes",
    // "tag" and "TEXT DEFAULT ''" give ALTER TABLE "notes" ADD COLUMN "tag" TEXT DEFAULT ''.
    exec("ALTER TABLE \"" + table + "\" ADD COLUMN \"" + column + "\" " + decl);
    return true;
}

void Connection::begin() { exec("BEGIN"); }
namespace {
std::atomic<int> g_writers_waiting{0};
} // namespace

int writers_waiting() { return g_writers_waiting.load(); }

void Connection::begin_immediate()
{
    // Counts this thread for as long as BEGIN IMMEDIATE waits; the destructor lowers the count
    // even when the wait ends in a DbError.
    struct Waiting {
        Waiting() { ++g_writers_waiting; }
        ~Waiting() { --g_writers_waiting; }
    } waiting;
    exec("BEGIN IMMEDIATE");
}
void Connection::commit()
{
    if (!in_transaction())
        return;
    // A gate row committed would leave every later write of every
    // connection unmarked: never uploaded.
    if (m_gate && m_gate->depth > 0)
        throw DbError("a transaction cannot be committed while change marks are off", 1);
    // If this delete fails, exec throws before COMMIT, so the gate row is not committed and the
    // flag stays set.
    if (m_gate && m_gate->row_pending) {
        exec("DELETE FROM sync_marks_off");
        m_gate->row_pending = false;
    }
    exec("COMMIT");
}
void Connection::rollback() noexcept
{
    // Calls SQLite directly and ignores the result, because exec() can throw and this runs from
    // ~Transaction.
    if (m_db && in_transaction())
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}
// SQLite switches autocommit off at BEGIN and on again when the transaction ends, including when
// it rolls back by itself after some errors.
bool Connection::in_transaction() const { return m_db && sqlite3_get_autocommit(m_db) == 0; }

Transaction::Transaction(Connection& c, bool immediate) : m_c(c)
{
    if (immediate)
        c.begin_immediate();
    else
        c.begin();
}

Transaction::~Transaction()
{
    if (!m_done)
        m_c.rollback();
}

void Transaction::commit()
{
    // m_done is set only after the commit succeeds; if it throws, for example on a lock, the
    // destructor still rolls back.
    m_c.commit();
    m_done = true;
}

} // namespace zorvik::db
