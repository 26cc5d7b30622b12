#pragma once
// A small RAII wrapper over the SQLite C API.
//
// Every operation opens its own Connection to the database file, does its statements,
// commits and lets the Connection close; no connection outlives an operation
// or crosses threads. All SQL takes outside values through bound parameters.
// Errors are thrown as DbError; store operations catch them at their boundary
// and answer false / empty, as the rest of the program expects.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace zorvik::db {

struct DbError : std::runtime_error {
    // Notes itself in this thread's ErrorWatches; a code that means a damaged
    // file is reported to db_health.
    DbError(const std::string& what, int result_code);
    int code; // SQLite primary result code
    bool busy() const;
};

// The database errors raised on this thread while it lives, caught or not:
// a window asks it why the operation it called gave up. Watches nest.
class ErrorWatch {
public:
    ErrorWatch();
    ~ErrorWatch();
    ErrorWatch(const ErrorWatch&) = delete;
    ErrorWatch& operator=(const ErrorWatch&) = delete;

    bool any() const { return m_count > 0; }
    int last_code() const { return m_last; }
    // The last error was a lock held by another connection past the wait.
    bool last_was_busy() const;

private:
    friend struct DbError;
    ErrorWatch* m_outer = nullptr;
    int m_count = 0;
    int m_last = 0;
};

// One SQLite value: null, whole number, real or text.
class Value {
public:
    Value() = default;
    Value(std::nullptr_t) {}
    Value(int v) : m_v(static_cast<int64_t>(v)) {}
    Value(long v) : m_v(static_cast<int64_t>(v)) {}
    Value(long long v) : m_v(static_cast<int64_t>(v)) {}
    Value(bool v) : m_v(static_cast<int64_t>(v ? 1 : 0)) {}
    Value(double v) : m_v(v) {}
    Value(const char* v) : m_v(std::string(v)) {}
    Value(std::string v) : m_v(std::move(v)) {}
    Value(std::string_view v) : m_v(std::string(v)) {}
    template <class T>
    Value(const std::optional<T>& o)
    {
        if (o)
            *this = Value(*o);
    }

    bool is_null() const { return std::holds_alternative<std::monostate>(m_v); }
    bool is_int() const { return std::holds_alternative<int64_t>(m_v); }
    bool is_real() const { return std::holds_alternative<double>(m_v); }
    bool is_text() const { return std::holds_alternative<std::string>(m_v); }

    // Text as SQLite would render it; null becomes `if_null`.
    std::string text(const std::string& if_null = {}) const;
    // Whole number when the value is an integer, an integral real, or text that
    // reads completely as a whole number; otherwise `fallback`.
    int64_t to_int(int64_t fallback = 0) const;
    std::optional<int64_t> int_if_whole() const;

    const auto& raw() const { return m_v; }
    bool operator==(const Value&) const = default;

private:
    std::variant<std::monostate, int64_t, double, std::string> m_v;
};

class Statement {
public:
    Statement(sqlite3* db, const std::string& sql);
    ~Statement();
    Statement(Statement&& o) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;

    // 1-based positional parameters.
    Statement& bind(int index, const Value& v);
    Statement& bind_all(const std::vector<Value>& params);
    // Steps once; true while a row is available.
    bool step();
    void reset();

    int column_count() const;
    std::string column_name(int i) const;
    Value column(int i) const;
    std::string text(int i, const std::string& if_null = {}) const;
    // The column's text without a copy, valid until the next step or reset;
    // null reads as "". For readers of many rows.
    std::string_view text_view(int i) const;
    int64_t integer(int i, int64_t fallback = 0) const;
    bool is_null(int i) const;

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
    bool m_skip = false; // a creation "IF NOT EXISTS" left out on a damaged file
};

struct Row {
    std::vector<std::string> const* names = nullptr;
    std::vector<Value> values;
    const Value& operator[](size_t i) const { return values.at(i); }
    // Value of the named column; a null Value when the row has no such column.
    const Value& get(const std::string& name) const;
    bool has(const std::string& name) const;
};

struct Rows {
    std::vector<std::string> names;
    std::vector<Row> rows;

    Rows() = default;
    // Rows point at the names of the object that holds them, so every copy
    // and move points them again.
    Rows(Rows&& o) noexcept : names(std::move(o.names)), rows(std::move(o.rows)) { relink(); }
    Rows(const Rows& o) : names(o.names), rows(o.rows) { relink(); }
    Rows& operator=(Rows&& o) noexcept
    {
        names = std::move(o.names);
        rows = std::move(o.rows);
        relink();
        return *this;
    }
    Rows& operator=(const Rows& o)
    {
        if (this != &o) {
            names = o.names;
            rows = o.rows;
            relink();
        }
        return *this;
    }
    void relink()
    {
        for (auto& r : rows)
            r.names = &names;
    }

    size_t size() const { return rows.size(); }
    bool empty() const { return rows.empty(); }
    const Row& operator[](size_t i) const { return rows.at(i); }
    auto begin() const { return rows.begin(); }
    auto end() const { return rows.end(); }
};

class Connection {
public:
    // Opens (creating if needed) the file, with this thread's lock wait
    // (5 seconds, 250 ms on the GUI thread).
    explicit Connection(const std::filesystem::path& path);
    // Opens the database file.
    static Connection open();
    ~Connection();
    Connection(Connection&& o) noexcept;
    Connection& operator=(Connection&&) = delete;
    Connection(const Connection&) = delete;

    // Runs statements without parameters (schema statements, BEGIN/COMMIT).
    void exec(const std::string& sql);
    // Runs one statement with parameters; returns the number of changed rows.
    int run(const std::string& sql, const std::vector<Value>& params = {});
    Rows query(const std::string& sql, const std::vector<Value>& params = {});
    // First column of the first row, or a null Value.
    Value scalar(const std::string& sql, const std::vector<Value>& params = {});
    Statement prepare(const std::string& sql);

    int64_t last_insert_id() const;
    int changes() const;

    // Names of the table's columns in physical order; empty when absent.
    std::vector<std::string> columns(const std::string& table);
    bool has_column(const std::string& table, const std::string& column);
    bool has_table(const std::string& table);
    // Adds a column when missing: `decl` is the type and default, e.g. "TEXT DEFAULT ''".
    // Only trusted identifiers and declarations are passed here.
    bool add_column_if_missing(const std::string& table, const std::string& column, const std::string& decl);

    void begin(); // BEGIN (deferred)
    void begin_immediate();
    void commit();
    void rollback() noexcept;
    bool in_transaction() const;

    sqlite3* handle() const { return m_db; }

private:
    friend class MarksOff;
    struct MarksGate;
    sqlite3* m_db = nullptr;
    MarksGate* m_gate = nullptr; // owned by the connection's SQL function
};

// The change-mark triggers (core/change_marks.h) mark a row unless the
// table sync_marks_off holds one. A writer that stores rows exactly as the
// cloud holds them (the download) holds a MarksOff around those statements
// alone, inside its transaction: the row it writes there is never
// committed, and SQLite's single writer keeps it from every other
// connection, so a write anywhere else is marked meanwhile. The triggers
// need nothing of this program: the sqlite3 shell or the older program can
// write the file and their rows are marked. Connection::commit refuses
// while a MarksOff is alive.
// Triggers of a file not yet past the step that put that gate in place
// still ask the connection's SQL function kMarksOnFunction.
inline constexpr const char* kMarksOnFunction = "zorvik_marks_on";
class MarksOff {
public:
    // Throws DbError outside a transaction.
    explicit MarksOff(Connection& c);
    ~MarksOff();
    MarksOff(const MarksOff&) = delete;
    MarksOff& operator=(const MarksOff&) = delete;

private:
    Connection& m_c;
};

// Rolls back on scope exit unless committed.
class Transaction {
public:
    explicit Transaction(Connection& c, bool immediate = false);
    ~Transaction();
    void commit();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

private:
    Connection& m_c;
    bool m_done = false;
};

constexpr int kBusyTimeoutMs = 5000;
// The GUI thread's wait: a window never freezes on another program's lock,
// it says the database is busy instead.
constexpr int kGuiLockWaitMs = 250;

// The lock wait of connections opened on this thread from now on
// (kBusyTimeoutMs unless set).
void set_lock_wait_for_this_thread(std::chrono::milliseconds wait);
std::chrono::milliseconds lock_wait_for_this_thread();

// Connections of this process waiting right now to begin a write
// transaction. Background writers that work in chunks let them go first.
int writers_waiting();

} // namespace zorvik::db
