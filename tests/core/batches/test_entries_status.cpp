// Status changes, the edit, permissions, the delete and the log lookup.
#include "core/batches/entries.h"
#include "core/console.h"
#include "core/users/users.h"
#include "support/batch_fixture.h"

#include <gtest/gtest.h>

using namespace zorvik;

namespace {

using Kind = StatusOutcome::Kind;

// Each test here starts from the same pinned instant, so expected times can be written as
// literals. The base fixture supplies the store, the connection and helpers such as add_batch and
// text_of; the tests act through the store functions, then read the row back to see what was
// really written.
class StatusTest : public test::BatchEnv {
protected:
    void SetUp() override
    {
        // This override replaces the base SetUp, which GoogleTest would otherwise run, so it has
        // to be called by hand. It goes first, so that the clock is pinned in an environment that
        // is already set up.
        BatchEnv::SetUp();
        // The last argument carries microseconds. They show up in completed_at
        // (2024-03-04T15:30:00.123456) but not in date (2024-03-04 15:30:00), so the tests can
        // tell the two formats apart.
        set_now(2024, 3, 4, 15, 30, 0, 123456);
    }
};

const std::vector<std::string> kAll = {"New", "In Progress", "Completed", "Pending", "Paused", "Cancelled"};

} // namespace

// --- the three transition tables ---

TEST_F(StatusTest, UpdateStatusTestsTheStoredStatus)
{
    // Rows: stored status. Columns: chosen status in display order.
    // C = changed, R = refused as completed, I = invalid transition.
    const std::map<std::string, std::string> table = {
        {"New", "CCCCCC"},     {"In Progress", "IICCIC"}, {"Completed", "RRRRRR"},
        {"Pending", "CCCCCC"}, {"Paused", "CCCCCC"},      {"Cancelled", "CCCCCC"},
    };
    for (const auto& [stored, row] : table) {
        for (size_t i = 0; i < kAll.size(); ++i) {
            const auto& chosen = kAll[i];
            SCOPED_TRACE(stored + " -> " + chosen);
            // A fresh batch for each of the 36 pairs keeps an earlier change from altering the
            // stored status that the next pair depends on.
            const int64_t id = add_batch(stored);
            // The list may show an older status; the stored one decides.
            const auto out = apply_status(store, id, chosen, "New", "u1");
            // For stored In Progress and chosen Pending, i is 3 and the row IICCIC gives C, so a
            // change is expected. The shown status passed above is New throughout; if it decided,
            // the Completed row could not come out as refused.
            const char want = row[i];
            const Kind expected = want == 'C'   ? Kind::Changed
                                  : want == 'R' ? Kind::CompletedRefused
                                                : Kind::InvalidTransition;
            EXPECT_EQ(out.kind, expected);
            auto e = entry(id);
            // A change rewrites status, user and date together. A refusal must leave all three at
            // the values add_batch stored, which is why the other branch compares with "someone"
            // and 2024-02-01.
            if (expected == Kind::Changed) {
                EXPECT_EQ(e["status"].text(), chosen);
                EXPECT_EQ(e["user"].text(), "u1");
                EXPECT_EQ(e["date"].text(), "2024-03-04 15:30:00");
            } else {
                EXPECT_EQ(e["status"].text(), stored);
                EXPECT_EQ(e["user"].text(), "someone");
                EXPECT_EQ(e["date"].text(), "2024-02-01");
            }
        }
    }
}

// The In Progress row is where this table differs from the one above: Mark Status refuses just the
// step back to New, while Update Status also refuses In Progress and Paused.
TEST_F(StatusTest, MarkStatusTestsTheStatusShownWhenTheDialogOpened)
{
    const std::map<std::string, std::string> table = {
        {"New", "CCCCCC"},     {"In Progress", "ICCCCC"}, {"Completed", "RRRRRR"},
        {"Pending", "CCCCCC"}, {"Paused", "CCCCCC"},      {"Cancelled", "CCCCCC"},
    };
    for (const auto& [shown, row] : table) {
        for (size_t i = 0; i < kAll.size(); ++i) {
            const auto& chosen = kAll[i];
            // The stored status is chosen to disagree with the shown one. With Pending shown and
            // New chosen, In Progress is stored, yet the change goes through, although the same
            // step is refused when In Progress is the status shown.
            SCOPED_TRACE(shown + " -> " + chosen);
            // Stored differs from shown: only the shown status counts here.
            const std::string stored = shown == "In Progress" ? "New" : "In Progress";
            const int64_t id = add_batch(stored);
            const auto out = set_status(store, id, chosen, shown, "u2");
            const char want = row[i];
            const Kind expected = want == 'C'   ? Kind::Changed
                                  : want == 'R' ? Kind::CompletedRefused
                                                : Kind::InvalidTransition;
            EXPECT_EQ(out.kind, expected);
            // On a refusal the row must still hold the stored status, not the shown one, since
            // nothing may be written.
            EXPECT_EQ(text_of(id, "status"), expected == Kind::Changed ? chosen : stored);
            EXPECT_EQ(text_of(id, "user"), expected == Kind::Changed ? "u2" : "someone");
        }
    }
}

// The edit takes the status as free text. Of the 48 pairs one is refused, and the comparison is
// exact: "new" in lower case is saved even over In Progress, and so is a text outside the list. A
// Completed batch may be edited to any of these values.
TEST_F(StatusTest, EditRefusesOnlyInProgressBackToNew)
{
    login("adm", "admin");
    const std::vector<std::string> typed = {"New",    "In Progress", "Completed", "Pending",
                                            "Paused", "Cancelled",   "new",       "Waiting for glue"};
    for (const auto& stored : kAll) {
        for (const auto& t : typed) {
            SCOPED_TRACE(stored + " -> " + t);
            const int64_t id = add_batch(stored);
            EntryFields f;
            // An empty qty is refused as BadQty, as the qty test at the end shows, so without this
            // line the pairs expected to save would fail for a reason that has nothing to do with
            // the status.
            f.qty = "10"; // as add_batch stores it
            f.article = "A";
            f.status = t;
            const auto out = update_db_entry(store, id, f, "adm", "admin");
            const bool refused = stored == "In Progress" && t == "New";
            EXPECT_EQ(out.kind, refused ? EditOutcome::Kind::InvalidTransition : EditOutcome::Kind::Updated);
            EXPECT_EQ(text_of(id, "status"), refused ? stored : t);
        }
    }
}

// --- completion through each path ---

TEST_F(StatusTest, UpdateStatusCompletionWritesTimeDateAndLockedReference)
{
    const int64_t id = add_batch("In Progress");
    // The scripted suffix makes the drawn reference predictable: Q1W2E3 becomes LARKO-Q1W2E3, both
    // in the outcome and in the row.
    script_refs({"Q1W2E3"});
    const auto out = apply_status(store, id, "Completed", "In Progress", "u1");
    ASSERT_EQ(out.kind, Kind::Changed);
    EXPECT_EQ(out.ref, "LARKO-Q1W2E3");
    auto e = entry(id);
    EXPECT_EQ(e["status"].text(), "Completed");
    // completed_at uses the ISO form with a T and microseconds, while date uses a space and whole
    // seconds. Code that reads or compares the two columns has to allow for that.
    EXPECT_EQ(e["completed_at"].text(), "2024-03-04T15:30:00.123456");
    EXPECT_EQ(e["date"].text(), "2024-03-04 15:30:00");
    EXPECT_EQ(e["ref"].text(), "LARKO-Q1W2E3");
    EXPECT_EQ(e["ref_locked"].to_int(), 1);
    EXPECT_EQ(e["user"].text(), "u1");
}

// Update Status fills completed_at only when it is empty, so a batch that was reopened and
// completed again keeps its first completion time. The date column moves to the present all the
// same, so the two can lie weeks apart.
TEST_F(StatusTest, UpdateStatusKeepsAnEarlierCompletionTime)
{
    BatchSpec s;
    s.status = "Pending"; // reopened by an edit
    s.completed_at = "2024-01-10T08:00:00";
    const int64_t id = add_batch(s);
    ASSERT_EQ(apply_status(store, id, "Completed", "Pending", "u1").kind, Kind::Changed);
    EXPECT_EQ(text_of(id, "completed_at"), "2024-01-10T08:00:00");
    EXPECT_EQ(text_of(id, "date"), "2024-03-04 15:30:00");
}

// Starts from the same row as the test above but goes through Mark Status, which overwrites the
// January time. The two paths differ here on purpose of the test, so sharing their completion code
// would break one of them.
TEST_F(StatusTest, MarkStatusCompletionAlwaysWritesANewCompletionTime)
{
    BatchSpec s;
    s.status = "Pending";
    s.completed_at = "2024-01-10T08:00:00";
    const int64_t id = add_batch(s);
    const auto out = set_status(store, id, "Completed", "Pending", "u2");
    ASSERT_EQ(out.kind, Kind::Changed);
    auto e = entry(id);
    EXPECT_EQ(e["completed_at"].text(), "2024-03-04T15:30:00.123456");
    EXPECT_EQ(e["date"].text(), "2024-03-04 15:30:00");
    // No suffix is scripted, so the value cannot be known beforehand. The test checks its form,
    // and then that the caller was told the same reference that was stored.
    EXPECT_TRUE(is_batch_ref(e["ref"].text()));
    EXPECT_EQ(e["ref"].text(), out.ref);
    EXPECT_EQ(e["ref_locked"].to_int(), 1);
}

TEST_F(StatusTest, NonCompletingChangeLeavesTheReferenceAlone)
{
    BatchSpec s;
    s.ref = "REF-9";
    const int64_t id = add_batch(s);
    // An empty ref in the outcome means that this call assigned none; it does not mean that the
    // batch has none, since REF-9 is still in the row. The second call passes Paused as shown, the
    // status the first one has just written.
    EXPECT_EQ(apply_status(store, id, "Paused", "New", "u1").ref, "");
    EXPECT_EQ(set_status(store, id, "Pending", "Paused", "u1").ref, "");
    EXPECT_EQ(text_of(id, "ref"), "REF-9");
}

// A completion by either status dialog replaces a reference that came with a transfer. The edit
// draws a new one only where the column is empty.
TEST_F(StatusTest, TransferReferenceIsReplacedByBothStatusDialogsButKeptByTheEdit)
{
    BatchSpec s;
    s.status = "Pending";
    s.ref = "REF-1";
    const int64_t by_update = add_batch(s);
    s.ref = "REF-2";
    const int64_t by_mark = add_batch(s);
    s.ref = "REF-3";
    const int64_t by_edit = add_batch(s);
    // An unset optional gives a row without a reference, the one case of the four in which the
    // edit has to draw one.
    s.ref = std::nullopt;
    const int64_t by_edit_no_ref = add_batch(s);

    apply_status(store, by_update, "Completed", "Pending", "u1");
    set_status(store, by_mark, "Completed", "Pending", "u1");
    EntryFields f;
    f.qty = "10"; // as add_batch stores it
    f.article = "A";
    // A text that is clearly no date, so that the later check can show the completion overwrote
    // it.
    f.date = "typed";
    f.status = "Completed";
    ASSERT_EQ(update_db_entry(store, by_edit, f, "u1", "admin").kind, EditOutcome::Kind::Updated);
    const auto no_ref = update_db_entry(store, by_edit_no_ref, f, "u1", "admin");

    EXPECT_TRUE(is_batch_ref(text_of(by_update, "ref")));
    EXPECT_TRUE(is_batch_ref(text_of(by_mark, "ref")));
    EXPECT_EQ(text_of(by_edit, "ref"), "REF-3");
    // A reference the edit merely kept is not marked as locked, unlike one assigned by a
    // completion, where ref_locked becomes 1.
    EXPECT_EQ(entry(by_edit)["ref_locked"].to_int(), 0);
    EXPECT_TRUE(is_batch_ref(text_of(by_edit_no_ref, "ref")));
    EXPECT_EQ(text_of(by_edit_no_ref, "ref"), no_ref.ref);
    // The completion replaces the typed date and stamps the time.
    EXPECT_EQ(text_of(by_edit, "date"), "2024-03-04 15:30:00");
    EXPECT_EQ(text_of(by_edit, "completed_at"), "2024-03-04T15:30:00.123456");
}

TEST_F(StatusTest, EditWritesEveryFieldAsTypedAndCanReopenACompletedBatch)
{
    BatchSpec s;
    s.status = "Completed";
    s.ref = "LARKO-ZZZZZZ";
    s.completed_at = "2024-01-01T00:00:00";
    s.department = "Cutting";
    const int64_t id = add_batch(s);

    // The values are given by position: article, card, color, size, qty, component, print_opt,
    // date, status, department. All are texts, so reordering the members of EntryFields would
    // still compile and fill the wrong ones.
    EntryFields f{"Art 2", "Card 2", "Blue", "40", " 84 ", "Heel", "Maybe", "next week", "Pending", "Sole"};
    ASSERT_EQ(update_db_entry(store, id, f, "editor", "super_admin").kind, EditOutcome::Kind::Updated);
    auto e = entry(id);
    EXPECT_EQ(e["article"].text(), "Art 2");
    EXPECT_EQ(e["card"].text(), "Card 2");
    EXPECT_EQ(e["color"].text(), "Blue");
    EXPECT_EQ(e["size"].text(), "40");
    // The typed " 84 " is stored as the integer 84, with the blanks gone, while the other fields
    // are stored as typed, "Maybe" and "next week" included.
    EXPECT_TRUE(e["qty"].is_int());
    EXPECT_EQ(e["qty"].to_int(), 84);
    EXPECT_EQ(e["component"].text(), "Heel");
    EXPECT_EQ(e["print_opt"].text(), "Maybe");
    EXPECT_EQ(e["date"].text(), "next week");
    EXPECT_EQ(e["status"].text(), "Pending");
    EXPECT_EQ(e["department"].text(), "Sole");
    EXPECT_EQ(e["user"].text(), "editor");
    // Reopening clears neither the reference nor the completion time. That leftover time is what
    // Update Status would keep at the next completion.
    EXPECT_EQ(e["ref"].text(), "LARKO-ZZZZZZ");
    EXPECT_EQ(e["completed_at"].text(), "2024-01-01T00:00:00");

    // Saved again as "Completed": a new completion time and date, same reference.
    f.status = "Completed";
    // The form still says "next week" for the date, yet the completion wins over it. The reference
    // survives because the row already has one.
    ASSERT_EQ(update_db_entry(store, id, f, "editor", "super_admin").kind, EditOutcome::Kind::Updated);
    e = entry(id);
    EXPECT_EQ(e["completed_at"].text(), "2024-03-04T15:30:00.123456");
    EXPECT_EQ(e["date"].text(), "2024-03-04 15:30:00");
    EXPECT_EQ(e["ref"].text(), "LARKO-ZZZZZZ");
}

TEST_F(StatusTest, AllDrawsTakenCompletesWithoutReference)
{
    BatchSpec taken;
    taken.ref = "LARKO-AAAAAA";
    add_batch(taken);
    const int64_t id = add_batch("Pending");
    // The scripted suffix builds LARKO-AAAAAA, which the first batch already holds, so this draw
    // cannot be used.
    script_refs({"AAAAAA"});
    const auto out = apply_status(store, id, "Completed", "Pending", "u1");
    EXPECT_EQ(out.kind, Kind::Changed);
    EXPECT_EQ(out.ref, "");
    EXPECT_EQ(text_of(id, "status"), "Completed");
    // Running out of references does not stop the completion. The column stays NULL instead of
    // becoming an empty text, so the outcome's "" and the stored value differ.
    EXPECT_TRUE(entry(id)["ref"].is_null());
}

// --- batches changed or deleted elsewhere ---

TEST_F(StatusTest, BatchDeletedMeanwhileIsNeverWrittenOrRecreated)
{
    login("adm", "admin");
    const int64_t id = add_batch("Pending");
    // The row is removed by plain SQL, behind the store's back, as another workstation would do
    // while a dialog is open.
    conn().run("DELETE FROM entries WHERE id = ?", {id});

    EXPECT_EQ(apply_status(store, id, "Completed", "Pending", "adm").kind, Kind::Missing);
    EXPECT_EQ(set_status(store, id, "Completed", "Pending", "adm").kind, Kind::Missing);
    EntryFields f;
    f.qty = "10"; // as add_batch stores it
    f.article = "A";
    f.status = "Completed";
    EXPECT_EQ(update_db_entry(store, id, f, "adm", "admin").kind, EditOutcome::Kind::Missing);
    EXPECT_EQ(delete_entry_row(store, id).kind, DeleteOutcome::Kind::Missing);
    // The missing batch is reported as such, and not as OtherDepartment, even for a role whose
    // permission depends on the batch's department.
    EXPECT_EQ(entry_change_permission(id, "adm", "department_incharge"), EntryPermission::Missing);
    // Still zero after three attempted writes, so none of them inserts a row when its update finds
    // nothing.
    EXPECT_EQ(entry_count(), 0);
    EXPECT_FALSE(read_entry(id).has_value());
}

TEST_F(StatusTest, UpdateStatusRefusesABatchCompletedMeanwhile)
{
    const int64_t id = add_batch("Completed");
    conn().run("UPDATE entries SET ref = 'LARKO-KEEP01' WHERE id = ?", {id});
    EXPECT_EQ(apply_status(store, id, "Pending", "In Progress", "u1").kind, Kind::CompletedRefused);
    // Choosing Completed again is refused too; otherwise a second completion could replace the
    // reference already given out.
    EXPECT_EQ(apply_status(store, id, "Completed", "In Progress", "u1").kind, Kind::CompletedRefused);
    EXPECT_EQ(text_of(id, "status"), "Completed");
    EXPECT_EQ(text_of(id, "ref"), "LARKO-KEEP01");
}

TEST_F(StatusTest, MarkStatusRefusesABatchCompletedMeanwhileAndKeepsItsReference)
{
    const int64_t id = add_batch("Completed");
    conn().run("UPDATE entries SET ref = 'LARKO-KEEP02' WHERE id = ?", {id});
    // Mark Status goes by the shown status, but a stored Completed is the exception: Pending is
    // shown here and the change is still refused. The table test above never stores Completed, so
    // this rule is covered here.
    EXPECT_EQ(set_status(store, id, "Completed", "Pending", "u1").kind, Kind::CompletedRefused);
    EXPECT_EQ(set_status(store, id, "New", "Pending", "u1").kind, Kind::CompletedRefused);
    EXPECT_EQ(text_of(id, "status"), "Completed");
    EXPECT_EQ(text_of(id, "ref"), "LARKO-KEEP02");
    EXPECT_EQ(text_of(id, "user"), "someone");
}

TEST_F(StatusTest, FailedStatusWriteIsReportedOnTheConsole)
{
    const int64_t id = add_batch("New");
    // A trigger stands in for a write the database refuses.
    conn().exec("CREATE TRIGGER no_update BEFORE UPDATE ON entries BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
    // The capture must exist before the call, because the error is printed while apply_status
    // runs. The text after the prefix is the message raised by the trigger.
    ConsoleCapture capture;
    const auto out = apply_status(store, id, "Pending", "New", "u1");
    EXPECT_EQ(out.kind, Kind::DbError);
    EXPECT_TRUE(capture.contains("[StatusUpdate] DB error: disk says no"));
    EXPECT_EQ(set_status(store, id, "Pending", "New", "u1").kind, Kind::DbError);
    EXPECT_EQ(text_of(id, "status"), "New");
}

// --- who may edit and delete ---

TEST_F(StatusTest, ChangePermissionByRoleAndDepartment)
{
    add_account("dinch", "department_incharge", "Cutting");
    add_account("dinch_none", "department_incharge", "");
    const int64_t cutting = add_batch("New", "Cutting");
    const int64_t sole = add_batch("New", "Sole");
    const int64_t none = add_batch("New", "");

    // The user "a" has no account, so for the roles other than department_incharge the answer
    // follows from the role passed in. For department_incharge the account's department is looked
    // up and compared with the batch's; a missing account ("ghost") or an empty department on
    // either side does not match Cutting.
    const struct {
        const char* user;
        const char* role;
        int64_t id;
        EntryPermission expected;
    } cases[] = {
        {"a", "admin", sole, EntryPermission::Allowed},
        {"a", "super_admin", sole, EntryPermission::Allowed},
        {"a", "incharge", sole, EntryPermission::Allowed},
        {"a", "super_incharge", sole, EntryPermission::Allowed},
        {"dinch", "department_incharge", cutting, EntryPermission::Allowed},
        {"dinch", "department_incharge", sole, EntryPermission::OtherDepartment},
        {"dinch", "department_incharge", none, EntryPermission::OtherDepartment},
        {"dinch_none", "department_incharge", cutting, EntryPermission::OtherDepartment},
        {"ghost", "department_incharge", cutting, EntryPermission::OtherDepartment},
        {"a", "operator", cutting, EntryPermission::Denied},
        {"a", "viewer", cutting, EntryPermission::Denied},
        {"a", "Admin", cutting, EntryPermission::Denied}, // roles compare exactly
    };
    for (const auto& c : cases)
        EXPECT_EQ(entry_change_permission(c.id, c.user, c.role), c.expected)
            << c.user << " / " << c.role << " on " << c.id;
}

TEST_F(StatusTest, DepartmentInchargeCannotSaveABatchMovedToAnotherDepartment)
{
    add_account("dinch", "department_incharge", "Cutting");
    const int64_t id = add_batch("New", "Cutting");
    // Moved while the edit window was open.
    conn().run("UPDATE entries SET department = 'Sole' WHERE id = ?", {id});
    EntryFields f;
    f.qty = "10"; // as add_batch stores it
    f.article = "Changed";
    f.status = "Pending";
    // The form still names Cutting while the row now says Sole. The refusal shows that the stored
    // department decides; going by the form would let the save through.
    f.department = "Cutting";
    EXPECT_EQ(update_db_entry(store, id, f, "dinch", "department_incharge").kind, EditOutcome::Kind::OtherDepartment);
    EXPECT_EQ(text_of(id, "article"), "A1");
    EXPECT_EQ(text_of(id, "department"), "Sole");

    // The account removed while the window was open: no longer of that department.
    const int64_t other = add_batch("New", "Cutting");
    // This batch is still in Cutting, so the refusal can come only from the account lookup, which
    // is made again at the save.
    conn().run("DELETE FROM users WHERE username = 'dinch'");
    EXPECT_EQ(update_db_entry(store, other, f, "dinch", "department_incharge").kind,
              EditOutcome::Kind::OtherDepartment);
    EXPECT_EQ(text_of(other, "article"), "A1");
}

TEST_F(StatusTest, SuspendedOrOnLeaveCannotSaveAnEdit)
{
    add_account("susp", "admin");
    suspend_account("susp");
    add_account("away", "admin");
    // The leave starts and ends on the pinned day, so both ends count as days of leave.
    set_leave("away", "2024-03-04", "2024-03-04");
    const int64_t id = add_batch("New");
    EntryFields f;
    f.qty = "10"; // as add_batch stores it
    f.article = "Changed";
    f.status = "Completed";
    EXPECT_EQ(update_db_entry(store, id, f, "susp", "admin").kind, EditOutcome::Kind::Inactive);
    EXPECT_EQ(update_db_entry(store, id, f, "away", "admin").kind, EditOutcome::Kind::Inactive);
    EXPECT_EQ(text_of(id, "article"), "A1");
    EXPECT_FALSE(has_completed_at());
}

TEST_F(StatusTest, DeleteRemovesTheRowOnce)
{
    const int64_t keep = add_batch("New");
    const int64_t gone = add_batch("New");
    EXPECT_EQ(delete_entry_row(store, gone).kind, DeleteOutcome::Kind::Deleted);
    // The second call tells the caller that the row was already gone, where a plain delete would
    // succeed without removing anything.
    EXPECT_EQ(delete_entry_row(store, gone).kind, DeleteOutcome::Kind::Missing);
    EXPECT_EQ(entry_count(), 1);
    EXPECT_TRUE(read_entry(keep).has_value());
}

// --- log ---

TEST_F(StatusTest, LogShowsTheCurrentAccountOrNothingForARemovedUser)
{
    add_account("maria", "operator", "Cutting", "Maria Lopez", "555-0101");
    add_account("gone", "operator", "Cutting", "Old Hand", "555-0000");
    // The log looks the account up when it is opened, so a removed user gives no result even
    // though batches may still carry the name. Names match exactly, which is why MARIA finds
    // nothing either.
    remove_user(store, "gone");

    auto acc = entry_log_account("maria");
    ASSERT_TRUE(acc.has_value());
    EXPECT_EQ(acc->username, "maria");
    EXPECT_EQ(acc->fullname, "Maria Lopez");
    EXPECT_EQ(acc->role, "operator");
    EXPECT_EQ(acc->mobile, "555-0101");
    EXPECT_FALSE(entry_log_account("gone").has_value());
    EXPECT_FALSE(entry_log_account("").has_value());
    EXPECT_FALSE(entry_log_account("MARIA").has_value());
}

// A Qty that is not a whole number is refused at the edit, unless it is the
// value already stored (older rows stay editable and readable).
TEST_F(StatusTest, EditRefusesAQtyThatIsNotAWholeNumberButKeepsAnOlderStoredOne)
{
    login("adm", "admin");
    const int64_t id = add_batch("New");
    // A fraction, trailing text, an empty field, a number of 23 digits that is too large for 64
    // bits, and an exponent form. None may be rounded, cut off or read as zero, so the stored 10
    // has to survive each try.
    for (const char* bad : {"2.5", "12 pairs", "", "99999999999999999999999", "1e3"}) {
        SCOPED_TRACE(bad);
        EntryFields f;
        f.article = "A";
        f.status = "New";
        f.qty = bad;
        EXPECT_EQ(update_db_entry(store, id, f, "adm", "admin").kind, EditOutcome::Kind::BadQty);
        EXPECT_EQ(entry(id)["qty"].to_int(), 10);
    }
    // Plain SQL puts in a value the edit itself would refuse; SQLite can keep a text here even
    // though other rows hold integers.
    conn().run("UPDATE entries SET qty = 'a dozen' WHERE id = ?", {id});
    EntryFields f;
    f.article = "Changed";
    f.status = "New";
    f.qty = "a dozen";
    EXPECT_EQ(update_db_entry(store, id, f, "adm", "admin").kind, EditOutcome::Kind::Updated);
    EXPECT_EQ(entry(id)["article"].text(), "Changed");
    EXPECT_EQ(entry(id)["qty"].text(), "a dozen");
}
