#pragma once
// The main window's refresh without widgets: the batch list of the user's
// scope, the status counters, the current-action line and the texts of the
// three notification bars; the search and department filters; the list of
// departments.
#include "core/batches/entries.h"
#include "core/batches/entry_columns.h"
#include "core/db.h"
#include "core/users/departments.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvik {

// Rows of the batch list, kept compact: each row is one run of
// length-prefixed texts inside large shared blocks, so a list of a few hundred
// thousand batches costs little more than its text. A null reads as "".
class EntryRows {
public:
    EntryRows() = default;
    EntryRows(EntryRows&&) noexcept = default;
    EntryRows& operator=(EntryRows&&) noexcept = default;
    EntryRows(const EntryRows&) = delete;
    EntryRows& operator=(const EntryRows&) = delete;

    size_t size() const { return m_ids.size(); }
    bool empty() const { return m_ids.empty(); }
    int64_t id(size_t row) const { return m_ids[row]; }
    std::string_view value(size_t row, int column) const;
    void append(int64_t id, const std::array<std::string_view, ENTRY_COLUMNS>& values);
    void clear();
    // Bytes held (blocks and index), for measurements.
    size_t memory_bytes() const;
    // Sum of the values' lengths.
    size_t text_bytes() const { return m_text_bytes; }

private:
    static constexpr size_t kBlockSize = 256 * 1024;
    char* reserve(size_t n);

    std::vector<std::unique_ptr<char[]>> m_blocks;
    std::vector<size_t> m_block_sizes;
    size_t m_used = 0;                 // bytes used in the last block
    std::vector<const char*> m_starts; // start of each row's run
    std::vector<int64_t> m_ids;
    size_t m_text_bytes = 0;
};

// Filter keys article, card, print_opt, date_start, date_end, department; an
// empty value counts as absent, department "All" as no filter.
struct DashboardFilters {
    std::string article, card, print_opt, date_start, date_end, department;
    bool empty() const
    {
        return article.empty() && card.empty() && print_opt.empty() && date_start.empty() && date_end.empty() &&
               department.empty();
    }
};

// search_entries: the five search fields as typed; Print "All" sets no filter.
DashboardFilters search_filters(const std::string& article, const std::string& card, const std::string& print_choice,
                                const std::string& date_start, const std::string& date_end);
// on_dept_change: only the department.
// Longest Article or Card search text, in characters. Far longer text makes
// SQLite refuse the LIKE pattern ("too complex"); no stored field is longer.
inline constexpr int kMaxSearchChars = 1000;
// True when the Article or the Card search text is longer than that.
bool search_text_too_long(const DashboardFilters& filters);

DashboardFilters department_filter(const std::string& department);

// Reads the rows of a listed id range when the list shows them. Holds the
// list's own conditions, so a page holds exactly the rows the list counted
// (a row deleted since shows only its id; one added since is left out).
class EntryPageSource {
public:
    EntryPageSource(std::string where, std::vector<db::Value> params)
        : m_where(std::move(where)), m_params(std::move(params))
    {}
    // The rows of `ids` (sorted ascending, as listed), in that order.
    EntryRows read(const int64_t* ids, size_t n) const;
    // The list's conditions, " WHERE ..." or "", and their parameters.
    const std::string& where() const { return m_where; }
    const std::vector<db::Value>& params() const { return m_params; }

private:
    std::string m_where; // " WHERE ..." or ""
    std::vector<db::Value> m_params;
};

enum class ListFetch {
    Whole, // every row's texts now (exports, tests of the whole list)
    Ids,   // ids now, texts page by page when shown (the window's list)
};

class DashboardTally;

struct DashboardData {
    EntryRows rows;                               // ListFetch::Whole
    std::vector<int64_t> ids;                     // ListFetch::Ids, in list order
    std::shared_ptr<const EntryPageSource> pages; // ListFetch::Ids
    // Filled in order; a failing step leaves itself and every later one unset.
    std::optional<std::array<int64_t, STATUSES.size()>> counts; // per STATUSES
    std::optional<int64_t> total;
    std::optional<std::string> current_action; // "Idle" or "{status} @ {date}"
    // Texts of the red, green and yellow bars; "" keeps the bar hidden.
    std::optional<std::array<std::string, 3>> bars;
    std::string error; // first failure, "" when none
    // ListFetch::Ids: the counters, action line and bars as state that
    // follows changed rows (null when a step failed).
    std::shared_ptr<DashboardTally> tally;
};

// Builds the refresh for `username` with `role`. The user's department is
// read afresh each time.
DashboardData update_dashboard(const std::string& username, const std::string& role,
                               const DashboardFilters& filters = {}, ListFetch fetch = ListFetch::Whole);

// The list alone for `filters` (ids and their page source), as the refresh
// reads it; the counters are left to the tally the window keeps.
DashboardData read_list_ids(const std::string& username, const std::string& role, const DashboardFilters& filters);

// One batch read again by id: its texts as the list shows them, and whether
// it meets the list's conditions and the counters' scope.
struct ListedRow {
    int64_t id = 0;
    std::array<std::string, ENTRY_COLUMNS> values;
    bool in_list = false;
    bool in_scope = false;
};

// A batch named by a change: its stored state now, nullopt when it is gone.
struct FollowedRow {
    int64_t id = 0;
    std::optional<ListedRow> row;
};

// The counters, the current-action line and the bars of one user's scope,
// kept as state so that a changed batch moves them without counting the
// whole scope again: the status of every batch of the scope, the bars'
// pieces by id, the id of the action line's batch.
class DashboardTally {
public:
    DashboardTally(std::string username, bool all_departments, std::string scope_department);

    const std::array<int64_t, STATUSES.size()>& counts() const { return m_counts; }
    int64_t total() const { return static_cast<int64_t>(m_ids.size()); }
    const std::string& current_action() const { return m_action; }
    // Texts of the red, green and yellow bars; "" for a bar with no batch.
    std::array<std::string, 3> bars() const;
    const std::string& username() const { return m_username; }
    bool all_departments() const { return m_all; }
    // The counters' department for a one-department role ('' for none).
    const std::string& scope_department() const { return m_scope_dept; }

    // Reads the batches `ids` again on one connection, against `list`'s
    // conditions and this scope, and moves the counters, action line and
    // bars by what changed. Throws db::DbError (nothing is moved then).
    std::vector<FollowedRow> follow(const EntryPageSource& list, const std::vector<int64_t>& ids);

    // What follow() changed since the last call of this.
    struct Moved {
        bool counters = false;
        bool action = false;
        std::array<bool, 3> bars{};
        bool any() const { return counters || action || bars[0] || bars[1] || bars[2]; }
    };
    Moved take_moved();

    // Building (the refresh): batches of the scope in ascending id order.
    void add_scope_row(int64_t id, std::string_view status);
    void add_bar_piece(size_t bar, int64_t id, std::string piece);
    void set_action(int64_t id, std::string text);

private:
    static uint8_t status_code(std::string_view status);
    void apply(int64_t id, const std::optional<ListedRow>& row);
    void reread_action(db::Connection& c);

    std::string m_username;
    bool m_all = false;
    std::string m_scope_dept;
    std::vector<int64_t> m_ids;    // the scope, ascending
    std::vector<uint8_t> m_status; // index in STATUSES, STATUSES.size() for any other
    std::array<int64_t, STATUSES.size()> m_counts{};
    std::array<std::map<int64_t, std::string>, 3> m_bar_pieces; // " | Article:{a}, Card:{c}" by id
    std::optional<int64_t> m_action_id;
    std::string m_action = "Idle";
    bool m_action_lost = false; // the action's batch left this user
    Moved m_moved;
};

// The SQL the refresh runs, for benchmarks: the list statement with its
// parameters for the given scope and filters.
struct ListQuery {
    std::string sql;
    std::vector<db::Value> params;
    std::string where; // the conditions alone, " WHERE ..." or ""
};
ListQuery build_list_query(bool all_departments, const std::optional<std::string>& department,
                           const DashboardFilters& filters);

} // namespace zorvik
