/*
 * Checks what a dashboard refresh reads from the entries table and how role, department and
 * filters shape it. The tests insert users and batches, call update_dashboard with a name and
 * role, and compare the rows, counters and bar texts it returns. Expected lists fix the order too,
 * because the articles helper keeps the row order. Others look at indexes, at locking and at the
 * mode that fetches ids first and texts by page.
 */
#include "core/batches/dashboard.h"
#include "core/schema.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

using namespace zorvik;

namespace {

class DashboardTest : public test::TestEnv {
protected:
    // Tests fill this by position, so the field order matters. An unset ref is stored as NULL,
    // while an empty department stays an empty text.
    struct Batch {
        std::string article, card, status, department, date = "2024-03-01", user = "";
        db::Value ref = nullptr;
    };
    // An empty user becomes NULL in the table. The id is left to SQLite and returned for tests
    // that need it.
    int64_t add(const Batch& b)
    {
        auto c = conn();
        c.run("INSERT INTO entries (article, card, color, size, qty, component, print_opt, date, "
              "status, department, ref, user) VALUES (?1, ?2, 'Red', '42', 10, 'Sole', 'Yes', ?3, "
              "?4, ?5, ?6, ?7)",
              {b.article, b.card, b.date, b.status, b.department, b.ref,
               b.user.empty() ? db::Value() : db::Value(b.user)});
        return c.last_insert_id();
    }
    void user(const std::string& name, const std::string& role, const std::string& dept)
    {
        conn().run("INSERT INTO users (username, password, role, department) VALUES (?1, 'x', ?2, ?3)",
                   {name, role, dept});
    }
    static std::vector<std::string> articles(const DashboardData& d)
    {
        std::vector<std::string> out;
        for (size_t i = 0; i < d.rows.size(); ++i)
            out.emplace_back(d.rows.value(i, 2));
        return out;
    }
    // Returns -1 for a status outside STATUSES, which no real count can equal. It reads through
    // counts, so call it only after a refresh that succeeded.
    static int64_t count_of(const DashboardData& d, const std::string& status)
    {
        for (size_t i = 0; i < STATUSES.size(); ++i)
            if (status == STATUSES[i])
                return (*d.counts)[i];
        return -1;
    }
};

} // namespace

TEST_F(DashboardTest, ScopeAndCountersFollowRoleAndDepartment)
{
    user("cut_op", "operator", "Cutting");
    user("no_dept", "operator", "");
    user("boss", "admin", "");
    add({"C1", "1", "New", "Cutting"});
    add({"C2", "2", "Pending", "Cutting"});
    add({"S1", "3", "Pending", "Stitching"});
    // N1 and N2 have an empty department. They are the two batches counted below for the user
    // without a department and for the account that does not exist.
    add({"N1", "4", "Paused", ""});
    add({"N2", "5", "New", ""});

    // Operator of Cutting: only Cutting, counted alone.
    auto d = update_dashboard("cut_op", "operator");
    EXPECT_EQ(articles(d), (std::vector<std::string>{"C1", "C2"}));
    EXPECT_EQ(count_of(d, "New"), 1);
    EXPECT_EQ(count_of(d, "Pending"), 1);
    EXPECT_EQ(*d.total, 2);
    EXPECT_EQ((*d.bars)[0], "\u26a0\ufe0f 1 Pending task(s) | Article:C2, Card:2");
    EXPECT_EQ((*d.bars)[2], "");

    // No department: no rows, but the counters and bars cover department ''.
    d = update_dashboard("no_dept", "operator");
    EXPECT_TRUE(d.rows.empty());
    EXPECT_EQ(*d.total, 2);
    EXPECT_EQ(count_of(d, "Paused"), 1);
    EXPECT_EQ(count_of(d, "New"), 1);
    EXPECT_EQ((*d.bars)[2], "\U0001F7E1 Machine PAUSED (1): | Article:N1, Card:4");

    // Admin: everything; the department filter narrows the list only.
    d = update_dashboard("boss", "admin", department_filter("Cutting"));
    EXPECT_EQ(articles(d), (std::vector<std::string>{"C1", "C2"}));
    // The list shows two batches, but the total stays at all five and Pending counts both C2 and
    // S1.
    EXPECT_EQ(*d.total, 5);
    EXPECT_EQ(count_of(d, "Pending"), 2);
    d = update_dashboard("boss", "admin", department_filter("All"));
    EXPECT_EQ(d.rows.size(), 5u);

    // A role text that matches no known role sees its own department only.
    user("odd", "Chief Person", "Stitching");
    d = update_dashboard("odd", "Chief Person");
    EXPECT_EQ(articles(d), (std::vector<std::string>{"S1"}));
    // An account that does not exist: no rows, counters of department ''.
    d = update_dashboard("ghost", "operator");
    EXPECT_TRUE(d.rows.empty());
    EXPECT_EQ(*d.total, 2);
}

TEST_F(DashboardTest, BarTextsListBatchesInIdOrder)
{
    user("boss", "super_admin", "");
    add({"A1", "C1", "Pending", "X"});
    // Inserted between the pending batches to show that each bar picks out its own status: A1, A2
    // and A3 still follow one another in the first bar.
    add({"B1", "D1", "In Progress", "X"});
    add({"A2", "C2", "Pending", "Y"});
    add({"A3", "C3", "Pending", ""});
    auto d = update_dashboard("boss", "super_admin");
    ASSERT_TRUE(d.bars);
    EXPECT_EQ((*d.bars)[0],
              "⚠️ 3 Pending task(s) | Article:A1, Card:C1 | Article:A2, Card:C2 | Article:A3, Card:C3");
    EXPECT_EQ((*d.bars)[1], "🟢 1 In Progress task(s) | Article:B1, Card:D1");
    EXPECT_EQ((*d.bars)[2], ""); // no paused batch: the yellow bar stays hidden
}

TEST_F(DashboardTest, ArticleFilterUsesLikeWithUserWildcards)
{
    user("boss", "admin", "");
    for (const char* a : {"AB12", "xabx", "a_b", "AXB", "50%", "O'Neil"})
        add({a, "c", "New", ""});
    auto find = [&](const std::string& typed) {
        return articles(update_dashboard("boss", "admin", search_filters(typed, "", "All", "", "")));
    };
    using V = std::vector<std::string>;
    // SQLite's LIKE ignores case for ASCII letters and the typed text may stand anywhere, so "ab"
    // finds AB12 and xabx. In a_b and AXB another character separates the letters.
    EXPECT_EQ(find("ab"), (V{"AB12", "xabx"}));
    EXPECT_EQ(find("a_b"), (V{"a_b", "AXB"})); // "_" matches any one character
    EXPECT_EQ(find("%").size(), 6u);           // "%" matches everything
    // The typed "%" is a wildcard here too, so this asks for a 0 anywhere, and only 50% has one.
    EXPECT_EQ(find("0%"), (V{"50%"}));
    EXPECT_EQ(find("'"), (V{"O'Neil"})); // a quote is only text
    EXPECT_EQ(find("zz"), V{});
}

TEST_F(DashboardTest, PrintAndDateFilters)
{
    user("boss", "admin", "");
    add({"D0", "c", "New", "", "2024-03-04"});
    add({"D1", "c", "New", "", "2024-03-05"});
    add({"D2", "c", "New", "", "2024-03-05 14:00:00"});
    add({"D3", "c", "New", "", "2024-03-05 02:00:00 PM"});
    add({"D4", "c", "New", "", "2024-03-06"});
    using V = std::vector<std::string>;
    auto run = [&](const DashboardFilters& f) { return articles(update_dashboard("boss", "admin", f)); };
    // Dates compare as text, and a longer text sorts after its own prefix. "2024-03-05 14:00:00"
    // therefore passes a start of "2024-03-05", but a plain "not after" test against that same day
    // as the end would drop D2 and D3.
    EXPECT_EQ(run(search_filters("", "", "All", "2024-03-05", "")), (V{"D1", "D2", "D3", "D4"}));
    // The end day counts whole, whatever time of day is stored.
    EXPECT_EQ(run(search_filters("", "", "All", "", "2024-03-05")), (V{"D0", "D1", "D2", "D3"}));
    EXPECT_EQ(run(search_filters("", "", "All", "2024-03-05", "2024-03-05")), (V{"D1", "D2", "D3"}));

    // The add helper stores 'Yes' for each batch, so one row is changed to give the filter
    // something to find.
    conn().run("UPDATE entries SET print_opt = 'No' WHERE article = 'D4'");
    EXPECT_EQ(run(search_filters("", "", "No", "", "")), (V{"D4"}));
    // "All" turns into an empty print filter, so a search form left untouched counts as no filter
    // at all.
    EXPECT_EQ(search_filters("", "", "All", "", "").print_opt, "");
    EXPECT_TRUE(search_filters("", "", "All", "", "").empty());
}

TEST_F(DashboardTest, RowsCarryTwelveValuesNullsAsEmptyAndCurrentAction)
{
    user("op", "operator", "Cutting");
    EXPECT_EQ(*update_dashboard("op", "operator").current_action, "Idle");
    add({"A1", "C1", "New", "Cutting", "2024-03-01", "op", "LARKO-ABC123"});
    add({"A2", "C2", "Pending", "Cutting", "2024-03-02 10:00:00", "op"});
    // Later than A2 but recorded by someone else, so the current action of op stays with A2:
    // "Pending @ 2024-03-02 10:00:00".
    add({"A3", "C3", "Completed", "Cutting", "2024-03-03", "someone"});
    conn().exec("INSERT INTO entries (department) VALUES ('Cutting')");
    auto d = update_dashboard("op", "operator");
    ASSERT_EQ(d.rows.size(), 4u);
    EXPECT_EQ(d.rows.value(0, 1), "LARKO-ABC123");
    EXPECT_EQ(d.rows.value(1, 1), ""); // no reference: empty cell
    EXPECT_EQ(d.rows.value(0, 6), "10");
    EXPECT_EQ(d.rows.value(0, 11), "op");
    EXPECT_EQ(std::to_string(d.rows.id(2)), std::string(d.rows.value(2, 0)));
    // Starts at 1 because column 0 holds the id. The row was inserted with a department alone, yet
    // the other cells are empty apart from status, so department is not among the twelve columns.
    for (int col = 1; col < ENTRY_COLUMNS; ++col)
        EXPECT_EQ(d.rows.value(3, col), col == 10 ? "New" : "") << col; // status takes its default
    EXPECT_EQ(*d.current_action, "Pending @ 2024-03-02 10:00:00");
}

TEST_F(DashboardTest, DepartmentsFromUsersAndTableSortedAndTolerant)
{
    user("u1", "operator", "Stitching");
    user("u2", "operator", "");
    user("u3", "operator", "Cutting");
    user("u4", "operator", "Cutting");
    EXPECT_EQ(get_departments(), (std::vector<std::string>{"Cutting", "Stitching"}));
    auto c = conn();
    c.exec("INSERT INTO departments VALUES ('Packing'), ('cutting'), (''), ('Stitching')");
    // Stitching stands in both sources and appears once, and the empty name is dropped. Case is
    // kept apart: "cutting" is its own department and sorts last, since capitals come before small
    // letters.
    EXPECT_EQ(get_departments(), (std::vector<std::string>{"Cutting", "Packing", "Stitching", "cutting"}));
}

TEST_F(DashboardTest, FailedQueryReportsInsteadOfThrowing)
{
    user("boss", "admin", "");
    conn().exec("DROP TABLE entries");
    DashboardData d;
    EXPECT_NO_THROW(d = update_dashboard("boss", "admin"));
    EXPECT_FALSE(d.error.empty());
    EXPECT_TRUE(d.rows.empty());
    // Counts and bars stay unset instead of zero, so a failed refresh cannot be mistaken for an
    // empty table.
    EXPECT_FALSE(d.counts);
    EXPECT_FALSE(d.bars);
}

// The indexes come from the migrations; a refresh only reads, so another writer's
// open transaction never holds it up.
TEST_F(DashboardTest, RefreshNeverCreatesIndexesAndReadsBesideAWriter)
{
    user("op", "operator", "Cutting");
    add({"A1", "C1", "New", "Cutting"});
    auto c = conn();
    for (const char* idx : {"idx_entries_status_department", "idx_entries_department", "idx_entries_user"})
        c.exec(std::string("DROP INDEX ") + idx);
    auto writer = conn();
    // Takes the write lock at once and holds it through the refresh. Creating an index would need
    // that same lock, so a refresh that tried it could not finish cleanly here.
    writer.begin_immediate();
    writer.run("UPDATE entries SET card = 'C2'");
    const DashboardData d = update_dashboard("op", "operator");
    EXPECT_TRUE(d.error.empty()) << d.error;
    EXPECT_EQ(articles(d), std::vector<std::string>{"A1"});
    writer.rollback();
    EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name IN "
                       "('idx_entries_status_department', 'idx_entries_department', 'idx_entries_user')")
                  .to_int(),
              0);
    // A file whose indexes were never made (the older program) gets them at the next start.
    c.exec("PRAGMA user_version = 0");
    // Version 0 makes init_db run its migrations again, this time on a file whose tables already
    // hold data, and the dropped indexes must come back.
    ASSERT_TRUE(init_db().ok);
    EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name IN "
                       "('idx_entries_status_department', 'idx_entries_department', 'idx_entries_user')")
                  .to_int(),
              3);
}

TEST_F(DashboardTest, IndexesServeTheScopedQueries)
{
    user("op", "operator", "Cutting");
    add({"A1", "C1", "New", "Cutting"});
    update_dashboard("op", "operator");
    auto c = conn();
    EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name IN "
                       "('idx_entries_status_department', 'idx_entries_department', 'idx_entries_user')")
                  .to_int(),
              3);
    auto plan = [&](const std::string& sql, const std::vector<db::Value>& p) {
        std::string out;
        for (const auto& r : c.query("EXPLAIN QUERY PLAN " + sql, p))
            out += r.get("detail").text() + "\n";
        return out;
    };
    const ListQuery q = build_list_query(false, std::string("Cutting"), {});
    const std::string list_plan = plan(q.sql, q.params);
    EXPECT_NE(list_plan.find("idx_entries_department"), std::string::npos) << list_plan;
    // SQLite names a temporary B-tree in its plan when it has to sort separately. Its absence
    // means the department index already delivers the rows in list order, so a changed ORDER BY or
    // index can break this.
    EXPECT_EQ(list_plan.find("TEMP B-TREE"), std::string::npos) << list_plan;
    const std::string count_plan =
        plan("SELECT COUNT(*) FROM entries WHERE status = ?1 AND department = ?2", {"New", "Cutting"});
    EXPECT_NE(count_plan.find("idx_entries_status_department"), std::string::npos) << count_plan;
}

TEST(EntryRowsStore, KeepsLongAndEmptyValues)
{
    EntryRows rows;
    const std::string big(300000, 'x'); // longer than one storage block
    std::array<std::string_view, ENTRY_COLUMNS> v{};
    // A default string_view has a null data pointer; assigning "" gives each cell an empty text
    // with a valid pointer.
    for (int i = 0; i < ENTRY_COLUMNS; ++i)
        v[i] = "";
    v[2] = big;
    v[11] = "last";
    rows.append(1, v);
    v[2] = "short";
    rows.append(2, v);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows.value(0, 2), big);
    EXPECT_EQ(rows.value(0, 11), "last");
    EXPECT_EQ(rows.value(1, 2), "short");
    EXPECT_EQ(rows.value(1, 3), "");
    EXPECT_EQ(rows.id(1), 2);
    // The sum is 300000 for big, 4 for "last", 5 for "short" and 4 for "last" again, because v[11]
    // is still set in the second append: 300013.
    EXPECT_EQ(rows.text_bytes(), big.size() + 4 + 5 + 4);
    rows.clear();
    EXPECT_TRUE(rows.empty());
}

// The window's list reads ids first and texts a page at a time: every scope and
// filter must give the same rows, order, counters and bars as the whole list.
TEST_F(DashboardTest, IdsWithPagesGiveTheSameListAsTheWholeRead)
{
    user("cut_op", "operator", "Cutting");
    user("no_dept", "operator", "");
    user("boss", "admin", "");
    const char* statuses[] = {"New", "In Progress", "Completed", "Pending", "Paused", "Cancelled", "Odd"};
    const char* depts[] = {"Cutting", "Stitching", ""};
    // The different moduli mix articles, statuses, departments, dates and users. Each department
    // gets 100 of the 300 rows, so even a list for one department needs more than one page.
    for (int i = 0; i < 300; ++i)
        add({"A" + std::to_string(i % 17), std::to_string(i), statuses[i % 7], depts[i % 3],
             "2024-03-0" + std::to_string(1 + i % 5), i % 4 ? "cut_op" : "boss"});

    struct Case {
        const char* user;
        const char* role;
        DashboardFilters filters;
    };
    const std::vector<Case> cases = {
        {"boss", "admin", {}},
        {"cut_op", "operator", {}},
        {"no_dept", "operator", {}},
        {"ghost", "operator", {}},
        {"boss", "admin", department_filter("Stitching")},
        {"boss", "admin", search_filters("A1", "", "All", "2024-03-02", "2024-03-04")},
        {"cut_op", "operator", search_filters("", "9", "Yes", "", "")},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.user) + " " + k.role);
        const DashboardData whole = update_dashboard(k.user, k.role, k.filters);
        const DashboardData lazy = update_dashboard(k.user, k.role, k.filters, ListFetch::Ids);
        ASSERT_EQ(lazy.ids.size(), whole.rows.size());
        ASSERT_TRUE(lazy.pages);
        EntryRows read;
        // The last page is usually short: 300 ids give four pages of 64 and one of 44. Users
        // without rows skip the loop, yet pages must still be set for them.
        for (size_t first = 0; first < lazy.ids.size(); first += 64) {
            const size_t n = std::min<size_t>(64, lazy.ids.size() - first);
            EntryRows page = lazy.pages->read(lazy.ids.data() + first, n);
            ASSERT_EQ(page.size(), n);
            for (size_t i = 0; i < n; ++i) {
                // These views point into page, which is gone after this round, while read is
                // compared after the loop. The append must therefore take its own copy of the
                // text.
                std::array<std::string_view, ENTRY_COLUMNS> v;
                for (int c = 0; c < ENTRY_COLUMNS; ++c)
                    v[c] = page.value(i, c);
                read.append(page.id(i), v);
            }
        }
        for (size_t i = 0; i < whole.rows.size(); ++i)
            for (int c = 0; c < ENTRY_COLUMNS; ++c)
                ASSERT_EQ(read.value(i, c), whole.rows.value(i, c)) << "row " << i << " column " << c;
        EXPECT_EQ(lazy.counts, whole.counts);
        EXPECT_EQ(lazy.total, whole.total);
        EXPECT_EQ(lazy.bars, whole.bars);
        EXPECT_EQ(lazy.current_action, whole.current_action);
    }
}

TEST_F(DashboardTest, PagesReadAfterChangesKeepTheListedRowsOnly)
{
    user("boss", "admin", "");
    const int64_t a = add({"A", "1", "New", "X"});
    const int64_t b = add({"B", "2", "New", "X"});
    const int64_t c = add({"C", "3", "New", "X"});
    const DashboardData d = update_dashboard("boss", "admin", {}, ListFetch::Ids);
    ASSERT_EQ(d.ids, (std::vector<int64_t>{a, b, c}));
    // Deleted since: the row keeps its place with its id alone. Added since: not listed.
    conn().run("DELETE FROM entries WHERE id = ?1", {b});
    add({"D", "4", "New", "X"});
    conn().run("UPDATE entries SET article = 'C2' WHERE id = ?1", {c});
    // The ids are those of the earlier refresh, but the texts are read now. So there is one row
    // for each id asked for, in the same order: b has lost its texts, c shows its new article and
    // D is absent.
    EntryRows page = d.pages->read(d.ids.data(), d.ids.size());
    ASSERT_EQ(page.size(), 3u);
    EXPECT_EQ(page.value(0, 2), "A");
    EXPECT_EQ(page.value(1, 0), std::to_string(b));
    EXPECT_EQ(page.value(1, 2), "");
    EXPECT_EQ(page.value(2, 2), "C2");
}
