// Shortage store operations: references, the completed pairs, adding,
// resolving, editing, deleting, the visible list with its search and order.
#include "core/console.h"
#include "core/record_ids.h"
#include "core/shortages/shortages.h"
#include "support/shortage_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace zorvik;

namespace {

// Adds nothing of its own; it gives the tests below their suite name, while the helpers come from
// ShortageEnv.
class Shortages : public test::ShortageEnv {};

// A complete entry with no administrator's department chosen, so the department of the stored row
// follows from the account that adds it.
NewShortage sample()
{
    NewShortage s;
    s.article = "ART7";
    s.card = "C9";
    s.component = "Upper";
    s.size = "41";
    s.qty = 12;
    s.notes = "urgent";
    s.color = "#ff0000";
    return s;
}

} // namespace

// --- References -------------------------------------------------------------

TEST_F(Shortages, ReferenceSkipsTakenNumbersAndCoversTheWholeRange)
{
    // Occupies both ends of the range, so the draws below show that the smallest and the largest
    // number can be drawn and are turned down when taken.
    ShortageSpec s;
    s.ref = "LARKO-1000";
    add_shortage(s);
    s.ref = "LARKO-9999";
    add_shortage(s);

    // The script replaces the random draws and returns a counter of them. 1000 and 9999 are taken,
    // so the third draw, 4321, is the first one free.
    auto drawn = script_shortage_refs({1000, 9999, 4321});
    EXPECT_EQ(generate_shortage_ref(), "LARKO-4321");
    EXPECT_EQ(*drawn, 3);

    script_shortage_refs({9999, 1000, 1001});
    EXPECT_EQ(generate_shortage_ref(), "LARKO-1001");
}

TEST_F(Shortages, AllHundredDrawsTakenGivesNoReferenceAndTheShortageIsStoredWithout)
{
    ShortageSpec s;
    s.ref = "LARKO-5000";
    add_shortage(s);
    // A script of one number keeps giving that number. Each draw hits the taken 5000, and the
    // generator gives up after 100 of them instead of looping on.
    auto drawn = script_shortage_refs({5000});
    EXPECT_EQ(generate_shortage_ref(), std::nullopt);
    EXPECT_EQ(*drawn, 100);

    login("ann", "operator", "Cutting");
    *drawn = 0;
    const auto out = add_shortage_entry(store, sample(), session_user, session_role);
    ASSERT_EQ(out.kind, AddShortageOutcome::Kind::Added);
    // The add makes its own hundred draws, counted from the reset above, and then goes on without
    // a reference.
    EXPECT_EQ(*drawn, 100);
    EXPECT_EQ(out.ref, "");
    // The outcome reports an empty text, but the column holds NULL. Code that reads the row must
    // expect that.
    EXPECT_TRUE(shortage(out.id)["ref"].is_null());
}

// Uses the built-in random source. Among 9000 possible numbers, 200 plain uniform draws would
// contain a repeat in about nine runs out of ten, so a generator that did not check for taken
// numbers would very likely be caught.
TEST_F(Shortages, DefaultReferencesAreFourDigitsAndUnique)
{
    login("ann", "operator");
    std::set<std::string> refs;
    for (int i = 0; i < 200; ++i) {
        const auto out = add_shortage_entry(store, sample(), session_user, session_role);
        ASSERT_EQ(out.kind, AddShortageOutcome::Kind::Added);
        // Six characters of prefix and four digits. Asserted, because the substr and stoi calls
        // below depend on it.
        ASSERT_EQ(out.ref.size(), 10u);
        EXPECT_EQ(out.ref.substr(0, 6), "LARKO-");
        const int n = std::stoi(out.ref.substr(6));
        EXPECT_GE(n, 1000);
        EXPECT_LE(n, 9999);
        EXPECT_TRUE(refs.insert(out.ref).second) << out.ref;
    }
}

// --- Completed pairs ----------------------------------------------------------

TEST_F(Shortages, CompletedPairsAreDistinctOrderedAndFollowTheDepartmentRule)
{
    // Writes a batch straight into entries. A missing card is stored as NULL, which is different
    // from an empty card text.
    auto batch = [&](const std::string& article, std::optional<std::string> card, const std::string& status,
                     const std::string& dept) {
        auto c = conn();
        c.run("INSERT INTO entries (article, card, status, department) VALUES (?, ?, ?, ?)",
              {article, card, status, dept});
    };
    batch("B2", "K1", "Completed", "Cutting");
    batch("A1", "K2", "Completed", "Stitching");
    batch("A1", "K1", "Completed", "Cutting");
    batch("A1", "K1", "Completed", "Cutting");         // the same pair again
    batch("A1", std::nullopt, "Completed", "Cutting"); // no card: not a pair
    batch("C3", "K1", "In Progress", "Cutting");
    add_account("cut", "operator", "Cutting");
    add_account("nodept", "operator", "");
    add_account("viewer_all", "super_viewer", "Cutting");
    add_account("boss", "admin", "Cutting");
    add_account("inch", "incharge", "Stitching");

    // Sorted by article and then by card, although B2 was inserted first. The repeated A1/K1
    // appears once.
    const std::vector<ArticleCard> all{{"A1", "K1"}, {"A1", "K2"}, {"B2", "K1"}};
    EXPECT_EQ(get_completed_article_cards("boss", "admin"), all);
    EXPECT_EQ(get_completed_article_cards("viewer_all", "super_viewer"), all);
    // The account is stored as admin but asked for as super_admin: the role passed in decides, not
    // the one in the table.
    EXPECT_EQ(get_completed_article_cards("boss", "super_admin"), all);
    // An operator without a department, or without an account, sees the pairs of all departments.
    // The shortage list treats such users differently and shows them just the rows that have no
    // department.
    EXPECT_EQ(get_completed_article_cards("nodept", "operator"), all);
    EXPECT_EQ(get_completed_article_cards("ghost", "operator"), all);
    EXPECT_EQ(get_completed_article_cards("cut", "operator"), (std::vector<ArticleCard>{{"A1", "K1"}, {"B2", "K1"}}));
    EXPECT_EQ(get_completed_article_cards("inch", "incharge"), (std::vector<ArticleCard>{{"A1", "K2"}}));

    login("cut", "operator");
    EXPECT_EQ(get_completed_article_cards(session_user, session_role).size(), 2u);
}

TEST_F(Shortages, CompletedArticlesNarrowByTheTypedStartAndCardsFollowTheArticle)
{
    auto batch = [&](const std::string& article, std::optional<std::string> card, const std::string& status,
                     const std::string& dept) {
        conn().run("INSERT INTO entries (article, card, status, department) VALUES (?, ?, ?, ?)",
                   {article, card, status, dept});
    };
    batch("ART-20", "K1", "Completed", "Cutting");
    batch("ART-20", "K1", "Completed", "Stitching"); // the same pair again
    batch("art-21", "K3", "Completed", "Cutting");
    batch("ART-20", "K2", "Completed", "Stitching");
    batch("ART-30", "K9", "In Progress", "Cutting"); // not completed: no article, no card
    batch("ART-20", "K8", "Pending", "Cutting");
    batch("ART@1", "K4", "Completed", "Cutting");
    batch("ARTZ", "K5", "Completed", "Cutting");
    batch("ART[", "K6", "Completed", "Cutting");
    batch("BOX-1", std::nullopt, "Completed", "Cutting"); // no card: not a pair
    batch("Öko", "K7", "Completed", "Cutting");
    add_account("cut", "operator", "Cutting");
    add_account("stitch", "incharge", "Stitching");
    add_account("nodept", "operator", "");

    // The scope holds the outcome of the role and department lookup, so the article and card
    // queries that follow can share it.
    const CompletedPairScope all = completed_pair_scope("boss", "admin");
    // The order ignores case by comparing as lower case. That puts "ART[" before "ARTZ", since "["
    // (0x5B) lies below "z" (0x7A), although it lies above the capital "Z" (0x5A). The prefix
    // match folds Latin letters in the same way.
    const struct {
        const char* prefix;
        std::vector<std::string> articles;
    } cases[] = {
        {"", {"ART-20", "art-21", "ART@1", "ART[", "ARTZ", "Öko"}},
        {"art-2", {"ART-20", "art-21"}}, // Latin letters in either case
        {"ART-2", {"ART-20", "art-21"}},
        {"ART-20", {"ART-20"}},
        {"ART-3", {}},       // only in progress
        {"art@", {"ART@1"}}, // the bound after "@" is no letter
        {"artz", {"ARTZ"}},
        {"BOX", {}},
        {"Ö", {"Öko"}},
        {"x", {}},
    };
    for (const auto& k : cases)
        EXPECT_EQ(completed_articles(all, k.prefix, 50), k.articles) << k.prefix;
    // The limit cuts the ordered list, so the first two articles remain and not two arbitrary
    // ones.
    EXPECT_EQ(completed_articles(all, "", 2), (std::vector<std::string>{"ART-20", "art-21"}));

    EXPECT_EQ(completed_cards(all, "ART-20"), (std::vector<std::string>{"K1", "K2"}));
    EXPECT_EQ(completed_cards(all, "art-20"), std::vector<std::string>{}); // a choice names the article exactly
    EXPECT_EQ(completed_cards(all, "ART-30"), std::vector<std::string>{});
    EXPECT_EQ(completed_cards(all, "BOX-1"), std::vector<std::string>{});

    // The department rule of the pairs: an account's own department, or all.
    const CompletedPairScope cut = completed_pair_scope("cut", "operator");
    // A department in the scope restricts the queries; an empty optional means all departments.
    EXPECT_EQ(cut.department, std::optional<std::string>("Cutting"));
    EXPECT_EQ(completed_articles(cut, "art-2", 50), (std::vector<std::string>{"ART-20", "art-21"}));
    EXPECT_EQ(completed_cards(cut, "ART-20"), std::vector<std::string>{"K1"});
    const CompletedPairScope stitch = completed_pair_scope("stitch", "incharge");
    EXPECT_EQ(completed_articles(stitch, "", 50), std::vector<std::string>{"ART-20"});
    // K1 was completed in both departments, so Stitching has it as well as Cutting.
    EXPECT_EQ(completed_cards(stitch, "ART-20"), (std::vector<std::string>{"K1", "K2"}));
    EXPECT_EQ(completed_cards(stitch, "art-21"), std::vector<std::string>{});
    // The last two pairs use an account that does have a department. The roles super_viewer and
    // super_admin lift the restriction all the same.
    for (const auto& [user, role] : std::vector<std::pair<std::string, std::string>>{
             {"nodept", "operator"}, {"ghost", "operator"}, {"cut", "super_viewer"}, {"cut", "super_admin"}})
        EXPECT_EQ(completed_pair_scope(user, role).department, std::nullopt) << user << " " << role;

    // The same set as the pairs read whole.
    std::vector<std::string> whole;
    // The pairs arrive ordered by article, so comparing with the last one collected is enough to
    // drop repeats.
    for (const auto& p : get_completed_article_cards("cut", "operator"))
        if (whole.empty() || whole.back() != p.article)
            whole.push_back(p.article);
    std::vector<std::string> narrowed = completed_articles(cut, "", 50);
    // Both lists are sorted the same way before the comparison, so it checks which articles are
    // there and not the order in which each function returns them.
    std::sort(whole.begin(), whole.end());
    std::sort(narrowed.begin(), narrowed.end());
    EXPECT_EQ(narrowed, whole);
}

TEST_F(Shortages, CompletedArticlesAndCardsAreReadThroughIndexesWithoutASort)
{
    // The plans of the statements the add window runs, on a database prepared
    // by the migrations: an index search each, no scan of the table and no
    // temporary b-tree, so that opening the window does not grow with it.
    auto plan_of = [&](const std::string& sql, std::vector<db::Value> params) {
        std::string plan;
        // The fourth column of EXPLAIN QUERY PLAN holds the readable description of a step.
        // Joining all steps lets one text search cover the whole plan.
        for (const auto& r : conn().query("EXPLAIN QUERY PLAN " + sql, params))
            plan += r[3].text() + "; ";
        return plan;
    };
    std::vector<std::pair<std::string, std::string>> plans;
    // Four forms of the article statement: with and without an upper bound for the typed start,
    // and for one department or all.
    for (const bool bounded : {false, true})
        for (const bool one : {false, true}) {
            // The values have to follow the order of the placeholders: start, upper bound,
            // department, limit.
            std::vector<db::Value> params{"art"};
            // "aru" is "art" with its last letter moved up by one, so the range from "art" up to
            // "aru" holds the articles that start with "art".
            if (bounded)
                params.emplace_back("aru");
            if (one)
                params.emplace_back("Cutting");
            params.emplace_back(200);
            const std::string sql = completed_articles_sql(bounded, one);
            plans.emplace_back(sql, plan_of(sql, params));
        }
    for (const bool one : {false, true}) {
        const std::string sql = completed_cards_sql(one);
        plans.emplace_back(
            sql, plan_of(sql, one ? std::vector<db::Value>{"ART1", "Cutting"} : std::vector<db::Value>{"ART1"}));
    }
    for (const auto& [sql, plan] : plans) {
        // SQLite words a plan answered from the index alone as "USING COVERING INDEX", which this
        // search does not match. Widening an index or narrowing the selected columns can therefore
        // fail this check without any loss of speed.
        EXPECT_NE(plan.find("USING INDEX"), std::string::npos) << sql << "\n" << plan;
        EXPECT_EQ(plan.find("SCAN entries"), std::string::npos) << sql << "\n" << plan;
        EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << sql << "\n" << plan;
    }
}

// --- Adding -------------------------------------------------------------------

TEST_F(Shortages, AddStoresTheRowWithTwelveHourDateReferenceAndNewIdThenUploads)
{
    auto seen = recording();
    // 14:05:09 is stored as 02:05:09 PM. Shortages keep a twelve-hour text, unlike the ISO form
    // used for the creation time of patterns.
    set_now(2025, 3, 7, 14, 5, 9);
    login("ann", "operator", "Cutting");
    script_shortage_refs({4711});
    const auto out = add_shortage_entry(store, sample(), session_user, session_role);
    ASSERT_EQ(out.kind, AddShortageOutcome::Kind::Added);
    EXPECT_EQ(out.ref, "LARKO-4711");

    auto row = shortage(out.id);
    EXPECT_EQ(row["article"].text(), "ART7");
    EXPECT_EQ(row["card"].text(), "C9");
    EXPECT_EQ(row["component"].text(), "Upper");
    EXPECT_EQ(row["size"].text(), "41");
    // Compared as a number and not as text, so the quantity must have been stored as an integer.
    EXPECT_EQ(row["qty"], db::Value(12));
    EXPECT_EQ(row["notes"].text(), "urgent");
    EXPECT_EQ(row["date_added"].text(), "2025-03-07 02:05:09 PM");
    EXPECT_EQ(row["status"].text(), "Active");
    EXPECT_EQ(row["color"].text(), "#ff0000");
    EXPECT_EQ(row["ref"].text(), "LARKO-4711");
    EXPECT_EQ(row["department"].text(), "Cutting");

    auto c = conn();
    // New ids carry the part that belongs to this workstation, and the same part must be current
    // when the database is asked directly.
    EXPECT_EQ(id_part_of(out.id), current_id_part(c));
    EXPECT_EQ(seen->keys("changed", Collection::Shortage), std::vector<std::string>{std::to_string(out.id)});
}

TEST_F(Shortages, DepartmentOfANewShortageByRoleAndChoice)
{
    // For the two administrator roles a chosen department wins if it is not empty; in all other
    // cases the account's own department is stored. An operator in Cutting who sends Stitching
    // still gets Cutting.
    struct Case {
        const char* role;
        const char* own;
        std::optional<std::string> choice;
        const char* stored;
    } cases[] = {
        {"admin", "Cutting", std::string("Stitching"), "Stitching"},
        {"super_admin", "Cutting", std::string("Stitching"), "Stitching"},
        {"admin", "Cutting", std::string(""), "Cutting"}, // empty menu: own department
        {"admin", "Cutting", std::nullopt, "Cutting"},
        {"super_admin", "", std::string(""), ""},
        {"operator", "Cutting", std::string("Stitching"), "Cutting"}, // only administrators choose
        {"super_viewer", "Lasting", std::nullopt, "Lasting"},
        {"operator", "", std::nullopt, ""},
    };
    int n = 0;
    for (const auto& k : cases) {
        // A new account for each case keeps the department of an earlier one from being found
        // again.
        const std::string name = "u" + std::to_string(n++);
        SCOPED_TRACE(name + " " + k.role);
        login(name, k.role, k.own);
        NewShortage s = sample();
        s.admin_department = k.choice;
        const auto out = add_shortage_entry(store, s, session_user, session_role);
        ASSERT_EQ(out.kind, AddShortageOutcome::Kind::Added);
        EXPECT_EQ(shortage(out.id)["department"].text(), k.stored);
    }
    // An account that no longer exists stores no department.
    session_user = "ghost";
    session_role = "operator";
    const auto out = add_shortage_entry(store, sample(), session_user, session_role);
    ASSERT_EQ(out.kind, AddShortageOutcome::Kind::Added);
    EXPECT_EQ(shortage(out.id)["department"].text(), "");
}

TEST_F(Shortages, SuspendedOrOnLeaveUserStoresNothing)
{
    auto seen = recording();
    // Leave is judged against this fixed day. The first leave begins on 7 March itself, so the
    // first day already counts as absence.
    set_now(2025, 3, 7);
    login("sus", "admin", "Cutting");
    // The suspended account is an admin, which shows that the role does not get around the check.
    suspend_account("sus");
    EXPECT_EQ(add_shortage_entry(store, sample(), session_user, session_role).kind, AddShortageOutcome::Kind::Inactive);
    login("away", "operator", "Cutting");
    set_leave("away", "2025-03-07", "2025-03-09");
    EXPECT_EQ(add_shortage_entry(store, sample(), session_user, session_role).kind, AddShortageOutcome::Kind::Inactive);
    EXPECT_EQ(shortage_count(), 0);
    EXPECT_TRUE(seen->calls().empty());

    // The leave now ends on 6 March, the day before the fixed date, so the same user can add
    // again.
    set_leave("away", "2025-03-01", "2025-03-06"); // leave is over
    EXPECT_EQ(add_shortage_entry(store, sample(), session_user, session_role).kind, AddShortageOutcome::Kind::Added);
}

TEST_F(Shortages, FailedInsertLeavesNothingHalfWrittenAndTellsTheCloudNothing)
{
    auto seen = recording();
    login("ann", "operator");
    int64_t block = 0, next = 0;
    {
        auto c = conn();
        block = current_id_part(c);
        // Uses up one id to learn where the numbering stands. The add that follows must get the
        // one after it.
        next = allocate_record_id(c, "shortage");
    }
    // Installs a trigger that makes inserts fail, so the add gets as far as taking an id before it
    // breaks.
    break_shortage("INSERT");
    ConsoleCapture console;
    const auto out = add_shortage_entry(store, sample(), session_user, session_role);
    EXPECT_EQ(out.kind, AddShortageOutcome::Kind::Failed);
    EXPECT_NE(out.error.find("disk I/O error"), std::string::npos) << out.error;
    // The console line and the outcome carry the same reason, so what the user is told can be
    // matched with the log.
    EXPECT_TRUE(console.contains("[Shortage] Add DB error: " + out.error));
    EXPECT_EQ(shortage_count(), 0);
    EXPECT_TRUE(seen->calls().empty());

    // The id taken inside the failed transaction was given back.
    conn().exec("DROP TRIGGER break_INSERT");
    // Ids step by 1000 for each millisecond and the clock stands still. The failed add had taken
    // next + 1000; had it kept that id, this one would get next + 2000.
    const auto again = add_shortage_entry(store, sample(), session_user, session_role);
    ASSERT_EQ(again.kind, AddShortageOutcome::Kind::Added);
    EXPECT_EQ(again.id, next + 1000); // the next millisecond of the fixed clock, not the one after
    EXPECT_EQ(id_part_of(again.id), block);
}

TEST_F(Shortages, OlderTableWithoutLateColumnsGetsThemAtTheNextStart)
{
    auto c = conn();
    c.exec("DROP TABLE shortage");
    // The table as it was before ref, resolved_date, color and department were added, with one row
    // that must stay visible.
    c.exec("CREATE TABLE shortage (id INTEGER PRIMARY KEY AUTOINCREMENT, article TEXT, card TEXT, "
           "component TEXT, size TEXT, qty INTEGER, notes TEXT, date_added TEXT, status TEXT DEFAULT 'Active')");
    c.run("INSERT INTO shortage (article, date_added) VALUES ('OLD', '2024-01-01 09:00:00 AM')");
    test::migrate_older_file();
    // Drawing a reference looks for taken numbers in the ref column, so this works once the
    // migration has added it.
    EXPECT_EQ(generate_shortage_ref()->substr(0, 6), "LARKO-");
    EXPECT_TRUE(c.has_column("shortage", "ref"));

    login("boss", "admin");
    // The old row has none of the late values, and the list must read it without an error.
    const auto list = get_shortage_entries("boss", "admin");
    ASSERT_TRUE(list.ok) << list.error;
    ASSERT_EQ(list.rows.size(), 1u);
    EXPECT_EQ(list.rows.field(0, ShortageRows::Article), "OLD");
    EXPECT_EQ(add_shortage_entry(store, sample(), session_user, session_role).kind, AddShortageOutcome::Kind::Added);
    for (const char* col : {"resolved_date", "color", "department"})
        EXPECT_TRUE(c.has_column("shortage", col)) << col;
}

// --- Resolving, editing, deleting ---------------------------------------------------

TEST_F(Shortages, ResolvingTwiceKeepsResolvedAndMovesTheDate)
{
    auto seen = recording();
    const int64_t id = add_shortage({});
    set_now(2025, 3, 8, 9, 30, 0);
    EXPECT_EQ(close_shortage_entry(store, id).kind, ShortageChange::Kind::Done);
    EXPECT_EQ(shortage(id)["status"].text(), "Resolved");
    EXPECT_EQ(shortage(id)["resolved_date"].text(), "2025-03-08 09:30:00 AM");
    set_now(2025, 3, 9, 16, 45, 1);
    // Resolving a resolved shortage is not refused. It counts as done, stamps the new time and is
    // uploaded again, which is why the id is expected twice below.
    EXPECT_EQ(close_shortage_entry(store, id).kind, ShortageChange::Kind::Done);
    EXPECT_EQ(shortage(id)["status"].text(), "Resolved");
    EXPECT_EQ(shortage(id)["resolved_date"].text(), "2025-03-09 04:45:01 PM");
    EXPECT_EQ(seen->keys("changed", Collection::Shortage),
              (std::vector<std::string>{std::to_string(id), std::to_string(id)}));

    seen->clear();
    // All three operations report an unknown id as Missing, which is separate from Failed, and
    // send nothing to the cloud.
    EXPECT_EQ(close_shortage_entry(store, id + 100).kind, ShortageChange::Kind::Missing);
    EXPECT_EQ(delete_shortage_entry(store, id + 100).kind, ShortageChange::Kind::Missing);
    EXPECT_EQ(update_shortage_entry(store, id + 100, {}).kind, ShortageChange::Kind::Missing);
    EXPECT_TRUE(seen->calls().empty());
}

TEST_F(Shortages, EditWritesTheSevenFieldsAndDepartmentOnly)
{
    auto seen = recording();
    ShortageSpec s;
    s.color = "Blue";
    s.ref = "LARKO-1234";
    s.department = "Cutting";
    const int64_t id = add_shortage(s);
    // In order: article, card, component, size, quantity, notes, status and department. The values
    // are stored as given, so the single blank in component stays and a quantity of 0 is accepted.
    ShortageEdit e{"ART9", "", " ", "44", 0, "n2", "Resolved", "Stitching"};
    EXPECT_EQ(update_shortage_entry(store, id, e).kind, ShortageChange::Kind::Done);
    auto row = shortage(id);
    EXPECT_EQ(row["article"].text(), "ART9");
    EXPECT_EQ(row["card"].text(), "");
    EXPECT_EQ(row["component"].text(), " ");
    EXPECT_EQ(row["qty"], db::Value(0));
    EXPECT_EQ(row["notes"].text(), "n2");
    EXPECT_EQ(row["status"].text(), "Resolved");
    EXPECT_EQ(row["department"].text(), "Stitching");
    EXPECT_EQ(row["color"].text(), "Blue");
    EXPECT_EQ(row["ref"].text(), "LARKO-1234");
    EXPECT_EQ(row["date_added"].text(), "2025-03-07 02:05:09 PM");
    EXPECT_TRUE(row["resolved_date"].text().empty()); // typing "Resolved" does not resolve
    EXPECT_EQ(read_shortage_department(id), "Stitching");
    // No row gives an empty optional, which keeps a missing shortage apart from one without a
    // department.
    EXPECT_EQ(read_shortage_department(id + 1), std::nullopt);
    EXPECT_EQ(seen->keys("changed", Collection::Shortage), std::vector<std::string>{std::to_string(id)});
    // Every department's document, asked for as such rather than by an empty name.
    EXPECT_EQ(seen->count("all_departments_changed"), 1u);
    EXPECT_TRUE(seen->keys("changed", Collection::Departments).empty());
}

TEST_F(Shortages, DeleteRemovesTheRowThenTellsTheCloud)
{
    auto seen = recording();
    // The second row proves that the delete reaches just the id it was given.
    const int64_t keep = add_shortage({});
    const int64_t gone = add_shortage({});
    EXPECT_EQ(delete_shortage_entry(store, gone).kind, ShortageChange::Kind::Done);
    EXPECT_EQ(shortage_count(), 1);
    EXPECT_EQ(shortage(keep)["id"], db::Value(keep));
    EXPECT_EQ(seen->keys("deleted", Collection::Shortage), std::vector<std::string>{std::to_string(gone)});
}

TEST_F(Shortages, FailedResolveEditOrDeleteChangesNothingAndReportsTheReason)
{
    auto seen = recording();
    const int64_t id = add_shortage({});
    // The whole row is kept for comparison, so a partial write to any column would be noticed.
    const auto before = shortage(id);
    break_shortage("UPDATE");
    break_shortage("DELETE");
    ConsoleCapture console;
    // The three calls run from left to right while the list is built, before the loop body starts.
    // The triggers must therefore be in place by now, and none of the calls may depend on the
    // checks inside the loop.
    for (const auto& out :
         {close_shortage_entry(store, id), update_shortage_entry(store, id, {"X", "", "", "", 1, "", "", ""}),
          delete_shortage_entry(store, id)}) {
        EXPECT_EQ(out.kind, ShortageChange::Kind::Failed);
        EXPECT_NE(out.error.find("disk I/O error"), std::string::npos) << out.error;
    }
    EXPECT_EQ(shortage(id), before);
    EXPECT_TRUE(seen->calls().empty());
    // One line for each failed operation: a reason must be reported, and not twice.
    EXPECT_EQ(console.lines().size(), 3u);
}

// --- The list -----------------------------------------------------------------

TEST_F(Shortages, VisibilityByRoleAndDepartment)
{
    ShortageSpec s;
    s.department = "Cutting";
    const int64_t cut = add_shortage(s);
    s.department = "Stitching";
    const int64_t sti = add_shortage(s);
    s.department = "";
    const int64_t none = add_shortage(s);
    // NULL and empty text are both tried, as a row without a department can hold either. The list
    // treats them alike.
    s.department = std::nullopt;
    const int64_t null_dept = add_shortage(s);
    add_account("boss", "admin", "Cutting");
    add_account("cut", "operator", "Cutting");
    add_account("nodept", "designer", "");
    add_account("inch", "incharge", "Stitching");
    add_account("sv", "super_viewer", "Cutting");

    // These checks are about which rows are visible, so the order is taken out of the comparison.
    // The order has a test of its own below.
    auto sorted = [](std::vector<int64_t> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    const std::vector<int64_t> all = sorted({cut, sti, none, null_dept});
    EXPECT_EQ(sorted(ids(get_shortage_entries("boss", "admin"))), all);
    EXPECT_EQ(sorted(ids(get_shortage_entries("boss", "super_admin"))), all);
    EXPECT_EQ(sorted(ids(get_shortage_entries("sv", "super_viewer"))), all);
    EXPECT_EQ(ids(get_shortage_entries("cut", "operator")), std::vector<int64_t>{cut});
    // incharge sees every department's batches, but only their own shortages.
    EXPECT_EQ(ids(get_shortage_entries("inch", "incharge")), std::vector<int64_t>{sti});
    // A user without a department sees the shortages without one, and an unknown user is treated
    // the same. The pattern dashboard shows such a user nothing.
    EXPECT_EQ(sorted(ids(get_shortage_entries("nodept", "designer"))), sorted({none, null_dept}));
    EXPECT_EQ(sorted(ids(get_shortage_entries("ghost", "operator"))), sorted({none, null_dept}));

    login("cut", "operator");
    EXPECT_EQ(ids(get_shortage_entries(session_user, session_role)), std::vector<int64_t>{cut});
}

TEST_F(Shortages, SearchMatchesRefArticleOrCardWithWildcardsAndNoCase)
{
    // One spec is reused, so a field that is not set again carries over: the second row still has
    // card K1 from the first.
    ShortageSpec s;
    s.ref = "LARKO-1234";
    s.article = "A1";
    s.card = "K1";
    const int64_t by_ref = add_shortage(s);
    s.ref = "LARKO-2100";
    s.article = "LARKO-19";
    const int64_t by_article = add_shortage(s);
    s.article = "A2";
    s.ref = "LARKO-3333";
    s.card = "xlarko-1y";
    const int64_t by_card = add_shortage(s);
    s.card = "K2";
    // This row has no reference at all. The search must still find it by its article, although its
    // ref column is NULL.
    s.ref = std::nullopt;
    s.article = "O'Brien";
    const int64_t quote = add_shortage(s);
    s.article = "A3";
    s.ref = "LARKO-9100";
    const int64_t other = add_shortage(s);

    // Ids grow in the order of insertion, so the sorted result can be compared with lists written
    // in that order.
    auto found = [&](const std::string& t) {
        auto v = ids(get_shortage_entries("boss", "admin", t));
        std::sort(v.begin(), v.end());
        return v;
    };
    // One hit for each searched field: a reference, an article and a card. The card has the text
    // in the middle, so a match may begin anywhere.
    EXPECT_EQ(found("LARKO-1"), (std::vector<int64_t>{by_ref, by_article, by_card}));
    EXPECT_EQ(found("larko-1"), (std::vector<int64_t>{by_ref, by_article, by_card}));
    // In LARKO-2100 and LARKO-9100 the "_" stands for the 2 and the 9. LARKO-1234 fails, because a
    // 2 follows the one free character and not a 1.
    EXPECT_EQ(found("LARKO-_1"), (std::vector<int64_t>{by_article, other})); // "_" is any one character
    EXPECT_EQ(found("2%00"), (std::vector<int64_t>{by_article}));            // "%" is any run
    // The apostrophe must reach the query as plain data and not end the text it is compared with.
    EXPECT_EQ(found("O'Brien"), (std::vector<int64_t>{quote}));
    EXPECT_EQ(found(""), (std::vector<int64_t>{by_ref, by_article, by_card, quote, other}));
    EXPECT_TRUE(found("nothing").empty());
}

TEST_F(Shortages, NewestFirstByTheTwelveHourDateAndTime)
{
    // Inserted in an order that neither id nor text order would put right.
    const char* dates[] = {
        "2025-03-07 11:40:00 AM",
        "2025-03-07 01:15:00 PM",
        "2025-03-07 12:05:00 AM",
        "2025-03-07 12:30:00 PM",
        "2025-03-06 11:59:59 PM",
        "2024-12-31 09:00:00 PM",
        "2025-03-07 13:20:00",   // the 24-hour form reads too
        "2025-03-07T08:00:00.5", // and the ISO form
        "",                      // unreadable: last
        "yesterday",
        "2025-03-07 13:15:00 PM", // no such 12-hour time
        "2025-02-30 10:00:00 AM", // no such day
        "2025-3-7 10:00:00 AM",   // short month and day read as the date reader reads them
        "2025-03-07",             // a bare date is midnight
    };
    std::vector<int64_t> id;
    for (const char* d : dates) {
        ShortageSpec s;
        s.date_added = std::string(d);
        id.push_back(add_shortage(s));
    }
    // A date of NULL is a further unreadable case beside the empty text, and this row has the
    // highest id.
    ShortageSpec null_date;
    null_date.date_added = std::nullopt;
    const int64_t id_null = add_shortage(null_date);

    const auto list = get_shortage_entries("boss", "admin");
    ASSERT_TRUE(list.ok);
    // Readable dates come first, latest on top: 13:20, 01:15 PM, 12:30 PM, 11:40 AM and so on.
    // 12:05 AM means five past midnight and so still precedes the bare date at 00:00. The five
    // unreadable ones follow with the highest id first, beginning with the NULL date.
    const std::vector<int64_t> expected{id[6], id[1], id[3],   id[0],  id[12], id[7], id[2], id[13],
                                        id[4], id[5], id_null, id[11], id[10], id[9], id[8]};
    EXPECT_EQ(ids(list), expected);
}

TEST_F(Shortages, WholeNumbers)
{
    // Blanks around the number, leading zeros and a single sign are accepted. Anything else
    // besides digits gives no value, so "12pcs" does not become 12. The last case is one above the
    // largest 64-bit number and also gives no value, where clamping or wrapping round would store
    // a wrong quantity.
    const struct {
        const char* text;
        std::optional<int64_t> value;
    } cases[] = {
        {"12", 12},
        {" 12 ", 12},
        {"\t7\n", 7},
        {"+5", 5},
        {"-3", -3},
        {"0", 0},
        {"007", 7},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"1.5", std::nullopt},
        {"1 2", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"12pcs", std::nullopt},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
    };
    for (const auto& k : cases)
        EXPECT_EQ(parse_whole_number(k.text), k.value) << "'" << k.text << "'";
}
