// The counters, action line and bars kept from changed rows must read what
// a whole refresh reads, whatever the scope, after any sequence of changes.
#include "core/batches/dashboard.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <random>
#include <tuple>

using namespace zorvik;

namespace {

// Sets up three accounts whose views of the entries differ: an admin, an operator with a
// department and an operator without one. A test takes a tally for a viewer, changes rows behind
// its back, passes the changed ids to follow and compares the result with a dashboard read afresh.
class DashboardFollow : public test::TestEnv {
protected:
    void SetUp() override
    {
        TestEnv::SetUp();
        // update_dashboard gets only a name and a role, so the department that limits "cut" to
        // Cutting batches has to come from this stored account.
        auto c = conn();
        c.exec("INSERT INTO users (username, password, role, department) VALUES "
               "('boss', 'x', 'admin', ''), ('cut', 'x', 'operator', 'Cutting'), ('none', 'x', 'operator', '')");
    }
    struct Viewer {
        const char* username;
        const char* role;
    };
    // Every view a tally can stand for.
    static constexpr Viewer kViewers[] = {{"boss", "admin"}, {"cut", "operator"}, {"none", "operator"}};

    static void expect_same(const DashboardTally& kept, const DashboardData& fresh, const std::string& where)
    {
        // The fresh values are optional and are dereferenced below, so a missing one has to end
        // the comparison here. The assertion leaves only this helper, not the test that called it.
        ASSERT_TRUE(fresh.counts && fresh.total && fresh.current_action && fresh.bars) << where;
        for (size_t i = 0; i < STATUSES.size(); ++i)
            EXPECT_EQ(kept.counts()[i], (*fresh.counts)[i]) << where << " " << STATUSES[i];
        EXPECT_EQ(kept.total(), *fresh.total) << where;
        EXPECT_EQ(kept.current_action(), *fresh.current_action) << where;
        const auto bars = kept.bars();
        for (size_t b = 0; b < 3; ++b)
            EXPECT_EQ(bars[b], (*fresh.bars)[b]) << where << " bar " << b;
    }
};

TEST_F(DashboardFollow, KeptCountersActionAndBarsEqualAFreshCountAfterEveryChange)
{
    static const char* kStatuses[] = {"New", "In Progress", "Completed", "Pending", "Paused", "Cancelled", "Odd"};
    static const char* kDepts[] = {"Cutting", "Stitching", ""};
    static const char* kUsers[] = {"boss", "cut", "none", ""};
    // The fixed seed repeats the same changes on each run, so a step named in a failure can be
    // reached again. The picks stand in braced lists, which are evaluated left to right, so their
    // order is fixed too.
    std::mt19937 rng(11);
    // Taking the array by reference keeps its length for std::size: with seven statuses the index
    // runs from 0 to 6.
    auto pick = [&](auto& list) { return list[rng() % std::size(list)]; };
    std::vector<int64_t> ids;
    {
        auto c = conn();
        for (int i = 0; i < 60; ++i) {
            c.run("INSERT INTO entries (article, card, status, department, user, date) VALUES (?1, ?2, ?3, ?4, ?5, "
                  "'2024-03-01')",
                  {"A" + std::to_string(i), "C" + std::to_string(i), pick(kStatuses), pick(kDepts), pick(kUsers)});
            ids.push_back(c.last_insert_id());
        }
    }
    std::vector<std::shared_ptr<DashboardTally>> tallies;
    std::vector<std::shared_ptr<const EntryPageSource>> lists;
    for (const Viewer& v : kViewers) {
        // Each viewer's tally and list are taken once, before the changes, and kept for all 120
        // steps. An error made in one step is therefore carried into the next instead of being
        // wiped out by a new count.
        DashboardData d = update_dashboard(v.username, v.role, {}, ListFetch::Ids);
        ASSERT_TRUE(d.tally);
        tallies.push_back(d.tally);
        lists.push_back(d.pages);
    }

    for (int step = 0; step < 120; ++step) {
        std::vector<int64_t> changed;
        const int n = 1 + static_cast<int>(rng() % 3u);
        {
            auto c = conn();
            for (int k = 0; k < n; ++k) {
                const unsigned what = rng() % 6u;
                const int64_t id = ids[rng() % ids.size()];
                if (what == 0) {
                    // The id stays in the pool, so a later step can update or report a batch that
                    // is already gone.
                    c.run("DELETE FROM entries WHERE id = ?1", {id});
                } else if (what == 1) {
                    c.run("INSERT INTO entries (article, card, status, department, user, date) VALUES ('N', 'K', "
                          "?1, ?2, ?3, '2024-04-01')",
                          {pick(kStatuses), pick(kDepts), pick(kUsers)});
                    ids.push_back(c.last_insert_id());
                    changed.push_back(c.last_insert_id());
                    // The new row's own id is already recorded; going on to the end of the loop
                    // would also report the unrelated id drawn above.
                    continue;
                } else if (what == 2) {
                    c.run("UPDATE entries SET department = ?1 WHERE id = ?2", {pick(kDepts), id});
                } else if (what == 3) {
                    // The day runs from 10 to 29, so it has two digits and exists in May: step 25
                    // gives 2024-05-15.
                    c.run("UPDATE entries SET user = ?1, date = ?2 WHERE id = ?3",
                          {pick(kUsers), "2024-05-" + std::to_string(10 + step % 20), id});
                } else if (what == 4) {
                    c.run("UPDATE entries SET article = ?1 WHERE id = ?2", {"R" + std::to_string(step), id});
                } else {
                    c.run("UPDATE entries SET status = ?1 WHERE id = ?2", {pick(kStatuses), id});
                }
                changed.push_back(id);
            }
        }
        // A notice may name a batch twice or one nothing happened to.
        changed.push_back(ids[rng() % ids.size()]);
        for (size_t v = 0; v < tallies.size(); ++v) {
            // The ids are passed on after all writes of the step, so a row changed twice is seen
            // only in its final state.
            tallies[v]->follow(*lists[v], changed);
            const DashboardData fresh = update_dashboard(kViewers[v].username, kViewers[v].role);
            expect_same(*tallies[v], fresh, std::string("step ") + std::to_string(step) + " " + kViewers[v].username);
            // Stops at the first step that differs, since later steps would build on the same
            // wrong tally.
            if (HasFailure())
                return;
        }
    }
}

// A search keeps the tally; the rows read again say whether they meet the
// search, and the tally still counts the whole scope.
TEST_F(DashboardFollow, ReadRowsTellTheListsConditionsApartFromTheScope)
{
    auto c = conn();
    std::vector<int64_t> ids;
    // The first batch meets both search and scope, the second only the scope, and the third has a
    // matching article but belongs to another department.
    for (const auto& [article, status, dept] :
         {std::tuple{"AB1", "New", "Cutting"}, std::tuple{"zz", "Pending", "Cutting"},
          std::tuple{"AB2", "New", "Stitching"}}) {
        c.run("INSERT INTO entries (article, card, status, department, date) VALUES (?1, 'c', ?2, ?3, '2024-03-01')",
              {article, status, dept});
        ids.push_back(c.last_insert_id());
    }
    const int64_t missing = ids.back() + 1000;
    DashboardData whole = update_dashboard("cut", "operator", {}, ListFetch::Ids);
    ASSERT_TRUE(whole.tally);
    DashboardData searched = read_list_ids("cut", "operator", search_filters("ab", "", "All", "", ""));
    ASSERT_EQ(searched.ids.size(), 1u);
    // The tally comes from the unfiltered read and the list from the search, so each row is judged
    // against both. The answer has one element per id, in the order asked.
    const auto rows = whole.tally->follow(*searched.pages, {ids[0], ids[1], ids[2], missing});
    ASSERT_EQ(rows.size(), 4u);
    ASSERT_TRUE(rows[0].row && rows[1].row && rows[2].row);
    EXPECT_TRUE(rows[0].row->in_list && rows[0].row->in_scope);
    EXPECT_FALSE(rows[1].row->in_list);
    EXPECT_TRUE(rows[1].row->in_scope);
    EXPECT_FALSE(rows[2].row->in_list || rows[2].row->in_scope);
    EXPECT_FALSE(rows[3].row); // no such batch
    EXPECT_EQ(rows[0].row->values[kColArticle], "AB1");
    // AB1 and zz are both Cutting batches; counting by the search instead would give 1.
    EXPECT_EQ(whole.tally->total(), 2);
    EXPECT_FALSE(whole.tally->take_moved().any()); // nothing had changed
}

} // namespace
