// Manual machine pause and run: the menus' queries, the department rule and
// the two saves, without widgets.
#include "core/cloud_port.h"
#include "core/console.h"
#include "core/machine/machine.h"
#include "core/record_ids.h"
#include "support/batch_fixture.h"
#include "support/recording_mirror.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

using namespace zorvik;
using Kind = MachineOutcome::Kind;

namespace {

// Each test stores batches, runs a menu query or a save with a user and role, then reads the rows
// back. The recording mirror shows which changes were passed on for upload.
class MachineTest : public test::BatchEnv {
protected:
    void SetUp() override
    {
        BatchEnv::SetUp();
        // The clock is pinned, so every save stamps the batch with "2024-03-04 02:05:09 PM":
        // stored times use the 12-hour form.
        set_now(2024, 3, 4, 14, 5, 9);
    }
    // Despite the name, the status is free: tests also add paused, completed and cancelled batches
    // with it. Colour, size and quantity come from the fixture as Red, 42 and 10, which later
    // checks rely on.
    int64_t open_batch(const std::string& article, const std::string& card, const std::string& status,
                       const std::string& dept = "")
    {
        BatchSpec s;
        s.article = article;
        s.card = card;
        s.status = status;
        s.department = dept;
        return add_batch(s);
    }
    // Leaves size, box, component and pieces empty, so a save with this input records no pause
    // details unless the test fills them in.
    static MachineStopInput stop(const std::string& article, const std::string& card = "")
    {
        MachineStopInput in;
        in.article = article;
        in.card = card;
        return in;
    }
    static MachineRunInput run(const std::string& article, const std::string& card = "", const std::string& notes = "")
    {
        return {article, card, notes};
    }
};

// Gives the expected list its type, and its parentheses keep the commas of the list from splitting
// the arguments of the EXPECT_EQ macro.
std::vector<ArticleCard> P(std::initializer_list<ArticleCard> l) { return l; }

} // namespace

TEST_F(MachineTest, QueriesTakeTheirStatusesAndSkipNullPairs)
{
    open_batch("A1", "C1", "New");
    open_batch("A2", "C2", "In Progress");
    open_batch("A3", "C3", "Pending");
    open_batch("A1", "C1", "Pending"); // same pair: listed once
    open_batch("A4", "C4", "Completed");
    open_batch("A5", "C5", "Cancelled");
    open_batch("A6", "C6", "Paused");
    // open_batch takes strings, which cannot be null, so these rows are inserted directly. A null
    // on either side of the pair must keep it out of the menus, and the paused row checks that for
    // the second menu.
    conn().run("INSERT INTO entries (article, card, status) VALUES ('A7', NULL, 'New'), (NULL, 'C8', 'New'), "
               "('A9', NULL, 'Paused')");
    login("boss", "admin");

    auto open = get_pending_progress_new_article_cards(session_user, session_role);
    std::sort(open.begin(), open.end()); // the order is the database's
    EXPECT_EQ(open, P({{"A1", "C1"}, {"A2", "C2"}, {"A3", "C3"}}));
    // No sorting is needed with a single pair; the next test fixes the order of this menu.
    EXPECT_EQ(get_stopped_article_cards(session_user, session_role), P({{"A6", "C6"}}));
}

TEST_F(MachineTest, StoppedPairsGroupedNewestFirst)
{
    open_batch("A1", "C1", "Paused");      // 1
    open_batch("A2", "C2", "Paused");      // 2
    open_batch("A1", "C1", "Paused");      // 3: A1/C1 is now the newest pair
    open_batch("A1", "C9", "Paused");      // 4
    open_batch("A2", "C2", "In Progress"); // 5: not paused, does not count
    login("boss", "super_admin");
    // A pair ranks by its newest paused batch: A1/C9 by 4, A1/C1 by 3 and A2/C2 by 2. If batch 5
    // counted, A2/C2 would come first.
    EXPECT_EQ(get_stopped_article_cards(session_user, session_role), P({{"A1", "C9"}, {"A1", "C1"}, {"A2", "C2"}}));
}

TEST_F(MachineTest, DepartmentRuleForMenusByRole)
{
    open_batch("CUT", "1", "New", "Cutting");
    open_batch("STI", "2", "New", "Stitching");
    open_batch("NONE", "3", "New", "");
    open_batch("PCUT", "4", "Paused", "Cutting");
    open_batch("PSTI", "5", "Paused", "Stitching");
    // The open articles are listed by name because the test sorts them. The stopped ones are in
    // the order of the menu, newest first, so PSTI stands before PCUT.
    struct Case {
        const char* role;
        const char* dept;
        std::vector<std::string> open, stopped; // articles
    } cases[] = {
        {"admin", "Cutting", {"CUT", "NONE", "STI"}, {"PSTI", "PCUT"}},
        {"super_admin", "Stitching", {"CUT", "NONE", "STI"}, {"PSTI", "PCUT"}},
        {"super_viewer", "Stitching", {"CUT", "NONE", "STI"}, {"PSTI", "PCUT"}},
        {"operator", "Cutting", {"CUT"}, {"PCUT"}},
        {"incharge", "Stitching", {"STI"}, {"PSTI"}}, // not an all-department role here
        {"viewer", "Cutting", {"CUT"}, {"PCUT"}},
        {"operator", "", {"CUT", "NONE", "STI"}, {"PSTI", "PCUT"}}, // no department: all
    };
    int n = 0;
    for (const auto& k : cases) {
        // The department is looked up from the account, so every case needs an account of its own.
        const std::string name = "u" + std::to_string(n++);
        SCOPED_TRACE(std::string(k.role) + " in '" + k.dept + "'");
        add_account(name, k.role, k.dept);
        std::vector<std::string> open, stopped;
        for (const auto& [a, c] : get_pending_progress_new_article_cards(name, k.role))
            open.push_back(a);
        std::sort(open.begin(), open.end());
        for (const auto& [a, c] : get_stopped_article_cards(name, k.role))
            stopped.push_back(a);
        EXPECT_EQ(open, k.open);
        EXPECT_EQ(stopped, k.stopped);
        // An empty limit means every department. It arises in two ways: from an all-department
        // role, whatever its account says, and from an account without a department.
        EXPECT_EQ(machine_department_limit(name, k.role), machine_all_departments_role(k.role) ? "" : k.dept);
    }
}

TEST_F(MachineTest, PauseTakesTheNewestMatchingBatchOnly)
{
    auto seen = recording();
    const int64_t older = open_batch("A", "C", "New");
    const int64_t other_card = open_batch("A", "D", "Pending");
    const int64_t newer = open_batch("A", "C", "In Progress");
    const int64_t completed = open_batch("A", "C", "Completed"); // highest id but not open
    login("boss", "admin");

    // Both older and newer are open batches of A/C, and the higher id wins. The completed batch
    // has a higher id still, but its status rules it out.
    auto out = save_manual_stop(store, stop("A", "C"), "boss", "admin");
    ASSERT_EQ(out.kind, Kind::Updated);
    EXPECT_EQ(out.id, newer);
    EXPECT_EQ(text_of(newer, "status"), "Paused");
    EXPECT_EQ(text_of(newer, "date"), "2024-03-04 02:05:09 PM");
    EXPECT_EQ(text_of(newer, "user"), "boss");
    // Untouched: the other fields of the paused batch and every other batch.
    EXPECT_EQ(text_of(newer, "color"), "Red");
    EXPECT_EQ(text_of(newer, "qty"), "10");
    EXPECT_EQ(text_of(older, "status"), "New");
    EXPECT_EQ(text_of(other_card, "status"), "Pending");
    EXPECT_EQ(text_of(completed, "status"), "Completed");
    // One save passes on one key, that of the batch it changed.
    EXPECT_EQ(seen->keys("changed", Collection::Entries), std::vector<std::string>{std::to_string(newer)});

    // Without a card, any card of the article counts: the newest open one is A/D.
    out = save_manual_stop(store, stop("A"), "boss", "admin");
    // The first save took newer out of the open batches. Of the two left, other_card has a higher
    // id than older.
    ASSERT_EQ(out.kind, Kind::Updated);
    EXPECT_EQ(out.id, other_card);
}

TEST_F(MachineTest, PauseStaysInsideTheUsersDepartment)
{
    const int64_t cutting = open_batch("A", "C", "New", "Cutting");
    const int64_t stitching = open_batch("A", "C", "New", "Stitching"); // newer, other department
    add_account("op", "operator", "Cutting");

    // The newest match belongs to Stitching, so the operator's save must pass over it and take the
    // older batch of Cutting.
    auto out = save_manual_stop(store, stop("A", "C"), "op", "operator");
    ASSERT_EQ(out.kind, Kind::Updated);
    EXPECT_EQ(out.id, cutting);
    EXPECT_EQ(text_of(stitching, "status"), "New");

    // A super_viewer saves and sees all departments.
    add_account("sv", "super_viewer", "Cutting");
    // The batch of Cutting is paused by now. The one still open lies outside the account's
    // department, and the role lets the save reach it.
    out = save_manual_stop(store, stop("A", "C"), "sv", "super_viewer");
    ASSERT_EQ(out.kind, Kind::Updated);
    EXPECT_EQ(out.id, stitching);
}

TEST_F(MachineTest, PauseWithoutOpenBatchRecordsANewPausedBatch)
{
    auto seen = recording();
    open_batch("A", "C", "Paused"); // not open
    open_batch("B", "C", "New");    // other article
    add_account("op", "operator", "Cutting");
    const int64_t before = entry_count();

    MachineStopInput in = stop("A", "C");
    auto out = save_manual_stop(store, in, "op", "operator");
    // Neither existing batch qualifies: one has the right pair but is already paused, the other is
    // open but of another article. The save then adds a row instead of failing.
    ASSERT_EQ(out.kind, Kind::Added);
    EXPECT_EQ(entry_count(), before + 1);
    EXPECT_GE(out.id, kFirstBlockId) << "ids come from the workstation's block";
    auto e = entry(out.id);
    EXPECT_EQ(e["status"].text(), "Paused");
    EXPECT_EQ(e["article"].text(), "A");
    EXPECT_EQ(e["card"].text(), "C");
    EXPECT_EQ(e["date"].text(), "2024-03-04 02:05:09 PM");
    EXPECT_EQ(e["user"].text(), "op");
    // A batch recorded by a pause leaves these columns null, whereas one recorded by a run gets
    // empty text and a zero quantity.
    for (const char* col : {"color", "size", "qty", "component"})
        EXPECT_TRUE(e[col].is_null()) << col;
    EXPECT_EQ(e["department"].text(), ""); // the column default, whatever the user's department
    EXPECT_TRUE(e["ref"].is_null() || e["ref"].text().empty());
    EXPECT_EQ(seen->keys("changed", Collection::Entries), std::vector<std::string>{std::to_string(out.id)});

    // No card chosen: the new batch has an empty card.
    out = save_manual_stop(store, stop("Z"), "op", "operator");
    ASSERT_EQ(out.kind, Kind::Added);
    EXPECT_EQ(text_of(out.id, "card"), "");
    // Empty text and null differ here: the menus skip pairs with a null, so a null card would hide
    // this batch from the list of stopped ones.
    EXPECT_FALSE(entry(out.id)["card"].is_null());
}

TEST_F(MachineTest, PauseKeepsTheFieldsNoBatchColumnHolds)
{
    const int64_t id = open_batch("A", "C", "New");
    login("boss", "admin");
    MachineStopInput in = stop("A", "C");
    in.size = "42";
    in.box_name = "Box 7";
    in.component_name = "Sole";
    in.pieces = "120";
    auto out = save_manual_stop(store, in, "boss", "admin");
    ASSERT_EQ(out.kind, Kind::Updated);
    EXPECT_EQ(text_of(id, "size"), "42"); // the batch itself is only paused
    // What was typed goes to a table of its own, tied to the batch by entry_id and stamped with
    // the same time and user as the pause.
    auto rows = conn().query("SELECT entry_id, recorded_at, user, size, box_name, component_name, pieces "
                             "FROM machine_pause_details");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].to_int(), id);
    EXPECT_EQ(rows[0][1].text(), "2024-03-04 02:05:09 PM");
    EXPECT_EQ(rows[0][2].text(), "boss");
    EXPECT_EQ(rows[0][3].text(), "42");
    EXPECT_EQ(rows[0][4].text(), "Box 7");
    EXPECT_EQ(rows[0][5].text(), "Sole");
    EXPECT_EQ(rows[0][6].text(), "120");

    // Nothing typed: nothing recorded.
    open_batch("A", "C", "New");
    // A second open batch is needed because the first is paused now. Its input has the four detail
    // fields empty, so the count of detail rows must stay at one.
    ASSERT_EQ(save_manual_stop(store, stop("A", "C"), "boss", "admin").kind, Kind::Updated);
    EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM machine_pause_details").to_int(), 1);
}

TEST_F(MachineTest, RunResumesTheNewestPausedBatchAndNotesGoToColor)
{
    auto seen = recording();
    const int64_t older = open_batch("A", "C", "Paused");
    const int64_t newer = open_batch("A", "C", "Paused");
    open_batch("A", "C", "New");
    login("boss", "admin");

    // The New batch has the highest id, but a run looks for paused ones, so newer is resumed.
    auto out = save_manual_run(store, run("A", "C"), "boss", "admin");
    ASSERT_EQ(out.kind, Kind::Updated);
    EXPECT_EQ(out.id, newer);
    EXPECT_EQ(text_of(newer, "status"), "In Progress");
    EXPECT_EQ(text_of(newer, "color"), "Red"); // empty notes leave it
    EXPECT_EQ(text_of(newer, "date"), "2024-03-04 02:05:09 PM");
    EXPECT_EQ(text_of(newer, "user"), "boss");
    EXPECT_EQ(text_of(older, "status"), "Paused");

    // newer is in progress after the first run, which leaves older as the match. The notes replace
    // its colour with the spaces at both ends removed.
    out = save_manual_run(store, run("A", "C", "  Box 12 "), "boss", "admin");
    ASSERT_EQ(out.kind, Kind::Updated);
    EXPECT_EQ(out.id, older);
    EXPECT_EQ(text_of(older, "color"), "Box 12");
    EXPECT_EQ(text_of(older, "size"), "42");

    // Whitespace only counts as empty.
    const int64_t third = open_batch("A", "C", "Paused");
    // Notes of spaces become empty after trimming, and empty notes must not wipe the stored
    // colour.
    ASSERT_EQ(save_manual_run(store, run("A", "C", "   "), "boss", "admin").kind, Kind::Updated);
    EXPECT_EQ(text_of(third, "color"), "Red");
    // Keys come in the order of the saves, one for each, and the New batch is not among them.
    EXPECT_EQ(seen->keys("changed", Collection::Entries),
              (std::vector<std::string>{std::to_string(newer), std::to_string(older), std::to_string(third)}));
}

TEST_F(MachineTest, RunWithoutPausedBatchRecordsANewBatchInProgress)
{
    open_batch("A", "C", "New"); // open, not paused
    add_account("op", "operator", "Cutting");
    // An open batch of the same pair does not stop a run from adding a row: only a paused one can
    // be resumed.
    auto out = save_manual_run(store, run("A", "C", "Box 3"), "op", "operator");
    ASSERT_EQ(out.kind, Kind::Added);
    auto e = entry(out.id);
    EXPECT_EQ(e["status"].text(), "In Progress");
    EXPECT_EQ(e["color"].text(), "Box 3");
    EXPECT_EQ(e["size"].text(), "");
    // The text is empty rather than null, which the comparison above does not settle by itself.
    EXPECT_FALSE(e["size"].is_null());
    EXPECT_EQ(e["component"].text(), "");
    // The fallback of -1 keeps an unusable value from passing as zero, and the next check makes
    // sure that zero is stored as an integer.
    EXPECT_EQ(e["qty"].to_int(-1), 0);
    EXPECT_TRUE(e["qty"].is_int());
    // The new batch does not take over the operator's department, Cutting, just as with a pause.
    EXPECT_EQ(e["department"].text(), "");
    EXPECT_EQ(e["date"].text(), "2024-03-04 02:05:09 PM");

    out = save_manual_run(store, run("B"), "op", "operator");
    ASSERT_EQ(out.kind, Kind::Added);
    EXPECT_EQ(text_of(out.id, "color"), "");
    EXPECT_EQ(text_of(out.id, "card"), "");
}

// The checks run in a fixed order: a view-only role, then an inactive account, then a missing
// article. Each user breaks one rule or several, and the first broken rule decides the answer.
TEST_F(MachineTest, RefusalsInOrderWriteNothing)
{
    auto seen = recording();
    add_account("v", "viewer", "Cutting");
    add_account("susp", "operator");
    suspend_account("susp");
    add_account("leave", "operator");
    // The pinned day, 4 March, lies inside this leave, so the account counts as inactive.
    set_leave("leave", "2024-03-01", "2024-03-10");
    add_account("ok", "operator");
    add_account("sv", "super_viewer");
    suspend_account("v"); // the viewer refusal comes first
    // One open and one paused batch of A/C give both saves something to change, so a refusal that
    // came too late would show in the counts below.
    open_batch("A", "C", "New");
    open_batch("A", "C", "Paused");

    struct Case {
        const char* user;
        const char* role;
        const char* article;
        Kind expected;
    } cases[] = {
        {"v", "viewer", "", Kind::ViewOnly},         {"v", "viewer", "A", Kind::ViewOnly},
        {"susp", "operator", "", Kind::Inactive},    {"leave", "operator", "A", Kind::Inactive},
        {"ok", "operator", "", Kind::NoArticle},     {"ok", "operator", "   ", Kind::NoArticle},
        {"sv", "super_viewer", "", Kind::NoArticle},
    };
    const int64_t before = entry_count();
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.user) + " '" + k.article + "'");
        // Pause and run must refuse alike, so every case goes through both.
        EXPECT_EQ(save_manual_stop(store, stop(k.article, "C"), k.user, k.role).kind, k.expected);
        EXPECT_EQ(save_manual_run(store, run(k.article, "C", "x"), k.user, k.role).kind, k.expected);
    }
    EXPECT_EQ(entry_count(), before);
    EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM entries WHERE status = 'New'").to_int(), 1);
    EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM entries WHERE status = 'Paused'").to_int(), 1);
    // A refused save must not start an upload either.
    EXPECT_TRUE(seen->calls().empty());

    // The same user on the day after the leave may save.
    set_now(2024, 3, 11, 8, 0, 0);
    // The open batch is still there to be paused, since every earlier attempt was refused. The
    // leave runs to 10 March, and on the 11th the account is active again by itself.
    EXPECT_EQ(save_manual_stop(store, stop("A", "C"), "leave", "operator").kind, Kind::Updated);
}

namespace {

// Stands in for an upload that fails at once: reporting a changed record throws, while the other
// calls do nothing.
class ThrowingMirror final : public RecordPort {
public:
    void changed(Collection, const RecordKey&) override { throw std::runtime_error("no thread left"); }
    void deleted(Collection, const RecordKey&) override {}
    void user_status(const std::string&, int, const std::string&, const std::string&, int) override {}
    void all_departments_changed() override {}
    void force_full_upload() override {}
};

} // namespace

TEST_F(MachineTest, UploadThatCannotStartLeavesTheLocalChange)
{
    // Replaces just the records port; the save reaches it through store.
    store.ports.records = std::make_shared<ThrowingMirror>();
    const int64_t id = open_batch("A", "C", "New");
    login("boss", "admin");
    auto out = save_manual_stop(store, stop("A", "C"), "boss", "admin");
    // Put back before the checks, so the throwing port serves this one save and nothing after it.
    store.ports = {mirror, mirror, nullptr};
    EXPECT_EQ(out.kind, Kind::Updated);
    // A failed upload is reported beside the outcome, not in place of it: the kind stays Updated,
    // and the exception's text arrives in sync_error. The paused status read below shows that the
    // local change was not rolled back.
    EXPECT_TRUE(out.sync_failed);
    EXPECT_EQ(out.sync_error, "no thread left");
    EXPECT_EQ(text_of(id, "status"), "Paused");
}

TEST_F(MachineTest, DatabaseFailureCommitsNothingAndSaysWhy)
{
    open_batch("A", "C", "New");
    login("boss", "admin");
    // A table of that name that is not a table: every write fails.
    conn().exec("ALTER TABLE entries RENAME TO entries_old; CREATE VIEW entries AS SELECT * FROM entries_old");
    // Must exist before the save, because it collects what the save prints.
    ConsoleCapture console;
    auto out = save_manual_stop(store, stop("A", "C"), "boss", "admin");
    EXPECT_EQ(out.kind, Kind::Failed);
    EXPECT_FALSE(out.error.empty());
    EXPECT_EQ(out.id, 0);
    EXPECT_TRUE(console.contains("[MachineStop] DB error: " + out.error));
    // Read from the renamed table, where the row itself lives: the batch is as it was.
    EXPECT_EQ(conn().scalar("SELECT status FROM entries_old").text(), "New");

    // There is no paused batch of Z, so this save tries to insert where the one above tried to
    // update; both ways must end in Failed and print the reason.
    out = save_manual_run(store, run("Z", "C"), "boss", "admin");
    EXPECT_EQ(out.kind, Kind::Failed);
    EXPECT_TRUE(console.contains("[MachineRun] DB error: " + out.error));
}
