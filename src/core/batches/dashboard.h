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

private:
    std::string m_where; // " WHERE ..." or ""
    std::vector<db::Value> m_params;
};

enum class ListFetch {
    Whole, // every row's texts now (exports, tests of the whole list)
    Ids,   // ids now, texts page by page when shown (the window's list)
};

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
};

// Builds the refresh for `username` with `role`. The user's department is
// read afresh each time.
DashboardData update_dashboard(const std::string& username, const std::string& role,
                               const DashboardFilters& filters = {}, ListFetch fetch = ListFetch::Whole);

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
