// The Production window's figures: which completions count on which day,
// whose batches are counted, the status mix, and what a failed read leaves.
#include "core/batches/production.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zorvik;

namespace {

// Passed in as today, so results do not depend on the day of the run. The 30 days then start at
// 2026-11-22, and a day's index is 29 less its distance from today: 2026-12-20 is 28.
constexpr Date kToday{2026, 12, 21};

class ProductionTest : public test::TestEnv {
protected:
    // Department and completion time are database values, so a test can store null as well as
    // empty text. The date column is the same for every row, so it cannot be what puts two batches
    // on different days.
    void add(const std::string& status, const db::Value& department, const db::Value& completed_at)
    {
        conn().run("INSERT INTO entries (article, card, status, department, date, completed_at) "
                   "VALUES ('A', 'C', ?1, ?2, '2026-12-01', ?3)",
                   {status, department, completed_at});
    }
    // production_figures is given a name and a role but no department; it has to find the
    // department in this row.
    void user(const std::string& name, const std::string& role, const std::string& dept)
    {
        conn().run("INSERT INTO users (username, password, role, department) VALUES (?1, 'x', ?2, ?3)",
                   {name, role, dept});
    }
    // Adds up the days of each department. The sums keep the order of f.departments, so they can
    // be compared with it position by position.
    static std::vector<int64_t> per_department(const ProductionFigures& f)
    {
        std::vector<int64_t> out;
        for (const auto& days : f.completed) {
            int64_t n = 0;
            for (int64_t v : days)
                n += v;
            out.push_back(n);
        }
        return out;
    }
    // departments and statuses run in parallel, so the index found in one is used in the other. An
    // unknown department fails the test and gives zeros, which lets the remaining checks run.
    static std::array<int64_t, STATUSES.size()> mix(const ProductionFigures& f, const std::string& dept)
    {
        for (size_t i = 0; i < f.departments.size(); ++i)
            if (f.departments[i] == dept)
                return f.statuses[i];
        ADD_FAILURE() << "no department " << dept;
        return {};
    }
};

TEST_F(ProductionTest, TheDaysAreTheLastThirtyEndingToday)
{
    struct Case {
        Date today;
        const char* first;
        const char* contains;
    };
    // Each window crosses a boundary: a month's end, a year's end and a leap day. From 2028-03-01,
    // one day back is 2028-02-29 and 29 days back is 2028-02-01.
    for (const Case& c : {Case{kToday, "2026-11-22", "2026-12-01"}, Case{{2027, 1, 5}, "2026-12-07", "2027-01-01"},
                          Case{{2028, 3, 1}, "2028-02-01", "2028-02-29"}}) {
        SCOPED_TRACE(c.first);
        const ProductionFigures f = production_figures("superadmin", "super_admin", c.today);
        ASSERT_EQ(f.days.size(), 30u);
        EXPECT_EQ(f.days.front(), c.first);
        EXPECT_EQ(f.days.back(), format_date(c.today));
        EXPECT_NE(std::find(f.days.begin(), f.days.end(), c.contains), f.days.end());
        // ISO dates sort as text in calendar order. Thirty rising dates whose first and last lie
        // 29 days apart leave room for neither a gap nor a repeat.
        for (size_t i = 1; i < f.days.size(); ++i)
            EXPECT_LT(f.days[i - 1], f.days[i]);
    }
}

// completed_at decides the day; the status decides whether it counts at all.
TEST_F(ProductionTest, ABatchCountsOnTheDayOfItsCompletionTime)
{
    struct Case {
        const char* name;
        const char* status;
        db::Value completed_at;
        int day; // index into the days, -1: counted on no day
    };
    // The window takes in midnight of its first day and ends before midnight of tomorrow. Index 8
    // is 2026-11-30, eight days after 2026-11-22.
    const std::vector<Case> cases = {
        {"today, with microseconds", "Completed", "2026-12-21T08:00:00.123456", 29},
        {"first day of the window at midnight", "Completed", "2026-11-22T00:00:00", 0},
        {"last moment before the window", "Completed", "2026-11-21T23:59:59.999999", -1},
        {"last moment of yesterday", "Completed", "2026-12-20T23:59:59.999999", 28},
        {"across the month's end", "Completed", "2026-11-30T12:00:00", 8},
        {"tomorrow (another workstation's clock ahead)", "Completed", "2026-12-22T00:00:00", -1},
        {"reopened since its completion", "Pending", "2026-12-20T10:00:00", -1},
        {"cancelled since its completion", "Cancelled", "2026-12-20T10:00:00", -1},
        {"completed without a completion time", "Completed", "", -1},
        {"completion time null", "Completed", nullptr, -1},
        {"not ISO text", "Completed", "21/12/2026", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one database; without this the batches of earlier cases would add to the
        // totals.
        conn().run("DELETE FROM entries");
        add(c.status, "Cutting", c.completed_at);
        const ProductionFigures f = production_figures("superadmin", "super_admin", kToday);
        ASSERT_TRUE(f.error.empty()) << f.error;
        EXPECT_EQ(f.completed_total(), c.day < 0 ? 0 : 1);
        // Must hold before completed[0] is read below, hence an assertion that ends the test.
        ASSERT_EQ(f.departments, std::vector<std::string>{"Cutting"}); // the status mix still has it
        // With a total of 1, finding the batch in this cell also shows that no other day counted
        // it.
        if (c.day >= 0) {
            EXPECT_EQ(f.completed[0][static_cast<size_t>(c.day)], 1);
        }
    }
}

// Every role and department case over one factory: Cutting, Stitching and
// batches without a department.
TEST_F(ProductionTest, TheScopeIsTheMainListsScope)
{
    // Within the window this makes three completions for Cutting, one for Stitching and one for no
    // department, the sums expected below. The batches in other statuses add to the status mix
    // alone.
    add("Completed", "Cutting", "2026-12-21T09:00:00");
    add("Completed", "Cutting", "2026-12-21T10:00:00");
    add("Completed", "Cutting", "2026-12-19T10:00:00");
    add("Pending", "Cutting", "");
    add("Completed", "Stitching", "2026-12-20T10:00:00");
    add("New", "Stitching", "");
    add("Completed", "", "2026-12-21T11:00:00");
    add("Paused", nullptr, ""); // a null department is one with none
    user("boss", "admin", "");
    user("chief", "incharge", "Cutting");
    user("cut_op", "operator", "Cutting");
    user("stitch_view", "viewer", "Stitching");
    user("last_op", "operator", "Lasting");
    user("no_dept", "operator", "");

    using Names = std::vector<std::string>;
    using Counts = std::vector<int64_t>;
    struct Case {
        const char* user;
        const char* role;
        bool all;
        bool no_department;
        Names departments;
        Counts completed; // per department, over the 30 days
    };
    // An incharge sees every department although the account names Cutting; operators and viewers
    // see their own. Batches without a department come first, under the empty name. Having no
    // department and having one without batches both give empty lists, and no_department tells
    // them apart.
    const std::vector<Case> cases = {
        {"boss", "admin", true, false, {"", "Cutting", "Stitching"}, {1, 3, 1}},
        {"chief", "incharge", true, false, {"", "Cutting", "Stitching"}, {1, 3, 1}},
        {"cut_op", "operator", false, false, {"Cutting"}, {3}},
        {"stitch_view", "viewer", false, false, {"Stitching"}, {1}},
        {"last_op", "operator", false, false, {}, {}}, // a department with no batch yet
        {"no_dept", "operator", false, true, {}, {}},  // sees nothing, as in the list
        {"ghost", "operator", false, true, {}, {}},    // no such account
        {"boss", "Admin", false, true, {}, {}},        // roles compare exactly
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " " + c.role);
        // The role that counts is the one passed here, not the one stored: boss is stored as
        // admin, yet passing "Admin" gives no right to all departments, and as the account has no
        // department nothing is shown.
        const ProductionFigures f = production_figures(c.user, c.role, kToday);
        EXPECT_TRUE(f.error.empty()) << f.error;
        EXPECT_EQ(f.all_departments, c.all);
        EXPECT_EQ(f.no_department, c.no_department);
        EXPECT_EQ(f.departments, c.departments);
        EXPECT_EQ(per_department(f), c.completed);
        EXPECT_EQ(f.statuses.size(), f.departments.size());
        // A department has a slot for all 30 days, including those without a completion, so an
        // index means the same day in every row.
        for (const auto& days : f.completed)
            EXPECT_EQ(days.size(), 30u);
    }

    // The days of one department, a day with none between two with some.
    const ProductionFigures f = production_figures("cut_op", "operator", kToday);
    // Cutting finished two batches on the 21st and one on the 19th. The 20th keeps its slot with a
    // zero instead of closing up.
    ASSERT_EQ(f.completed.size(), 1u);
    EXPECT_EQ(f.completed[0][29], 2); // today
    EXPECT_EQ(f.completed[0][28], 0); // yesterday: none
    EXPECT_EQ(f.completed[0][27], 1); // the day before
    EXPECT_EQ(f.department, "Cutting");
}

TEST_F(ProductionTest, TheStatusMixCountsEveryBatchOfTheSixStatuses)
{
    // Completion times are left empty here: the mix goes by status alone and must not need one.
    for (const char* s : {"New", "New", "In Progress", "Completed", "Pending", "Paused", "Paused", "Cancelled"})
        add(s, "Cutting", "");
    add("Active", "Cutting", "");                // no status of the list: not counted, as in the counters
    add("Completed", "", "2020-01-01T00:00:00"); // long ago: in the mix, on no day
    add("New", nullptr, "");
    user("boss", "super_admin", "");
    const ProductionFigures f = production_figures("boss", "super_admin", kToday);
    ASSERT_EQ(f.departments, (std::vector<std::string>{"", "Cutting"}));
    using Mix = std::array<int64_t, STATUSES.size()>; // New, In Progress, Completed, Pending, Paused, Cancelled
    // The eight batches added in the loop give 2+1+1+1+2+1; the one with status Active is missing
    // from the sum.
    EXPECT_EQ(mix(f, "Cutting"), (Mix{2, 1, 1, 1, 2, 1}));
    // The null department and the empty one are merged: the New batch comes from the first, the
    // Completed one from the second.
    EXPECT_EQ(mix(f, ""), (Mix{1, 0, 1, 0, 0, 0}));
    // Of the two Completed batches one has no completion time and the other dates from 2020, so
    // neither falls on a day.
    EXPECT_EQ(f.completed_total(), 0);
}

TEST_F(ProductionTest, AFailedReadSaysWhyAndShowsNoFigures)
{
    add("Completed", "Cutting", "2026-12-21T09:00:00");
    conn().exec("DROP TABLE entries");
    const ProductionFigures f = production_figures("superadmin", "super_admin", kToday);
    // The message must name the table that could not be read, so that the reason reaches the user.
    EXPECT_NE(f.error.find("entries"), std::string::npos) << f.error;
    EXPECT_TRUE(f.departments.empty());
    EXPECT_TRUE(f.completed.empty());
    EXPECT_TRUE(f.statuses.empty());
    // The days follow from today's date alone, so they are there even when the read fails.
    EXPECT_EQ(f.days.size(), 30u);
}

// Both counts are answered from an index alone: no batch row is read, and
// the status mix needs no sorting.
TEST_F(ProductionTest, BothCountsReadOnlyAnIndex)
{
    // Here an empty department asks for all departments, not for batches without one. The two
    // forms have different conditions and so need different indexes.
    for (const std::string dept : {"", "Cutting"}) {
        SCOPED_TRACE("department '" + dept + "'");
        // The upper bound is the day after today and is itself excluded. As text,
        // "2026-12-21T23:59:59" sorts below "2026-12-22", so the whole of today is inside.
        const ProductionQueries q = production_queries(dept, "2026-11-22", "2026-12-22");
        // EXPLAIN QUERY PLAN describes how SQLite would run the query without running it; the
        // fourth column holds the readable step.
        auto plan = [&](const std::string& sql, const std::vector<db::Value>& params) {
            std::string text;
            for (const db::Row& r : conn().query("EXPLAIN QUERY PLAN " + sql, params))
                text += r[3].text() + "\n";
            return text;
        };
        const std::string completed = plan(q.completed_sql, q.completed_params);
        // Equality on the leading columns lets the index seek straight to the range of
        // completed_at. COVERING means that every column needed is in the index itself.
        const char* by_day = dept.empty() ? "COVERING INDEX idx_entries_status_completed (status=? AND "
                                          : "COVERING INDEX idx_entries_department_status_completed (department=? "
                                            "AND status=? AND ";
        EXPECT_NE(completed.find(std::string(by_day) + "completed_at>? AND completed_at<?)"), std::string::npos)
            << completed;
        // Every department: a walk of either status index in group order;
        // one department: its range only.
        const std::string statuses = plan(q.statuses_sql, q.statuses_params);
        EXPECT_NE(statuses.find(dept.empty() ? "USING COVERING INDEX idx_entries_"
                                             : "SEARCH entries USING COVERING INDEX "
                                               "idx_entries_department_status_completed (department=?)"),
                  std::string::npos)
            << statuses;
        // SQLite reports a temporary B-tree when it has to sort rows for grouping; an index
        // already in group order avoids that.
        EXPECT_EQ(statuses.find("TEMP B-TREE"), std::string::npos) << statuses;
    }
}

TEST(ProductionDays, AddDaysCrossesMonthsYearsAndLeapDays)
{
    EXPECT_EQ(add_days({2026, 12, 31}, 1), (Date{2027, 1, 1}));
    // 2028 is a leap year and 2027 is not, so the same step back from 1 March lands on the 29th in
    // one and the 28th in the other.
    EXPECT_EQ(add_days({2028, 3, 1}, -1), (Date{2028, 2, 29}));
    EXPECT_EQ(add_days({2027, 3, 1}, -1), (Date{2027, 2, 28}));
    // The step from kToday to the first day of its 30-day window.
    EXPECT_EQ(add_days({2026, 12, 21}, -29), (Date{2026, 11, 22}));
    EXPECT_EQ(add_days({2026, 12, 21}, 0), (Date{2026, 12, 21}));
}

} // namespace
