// The status, edit, delete and log actions with their windows, offscreen.
#include "core/batches/entries.h"
#include "core/store.h"
#include "core/users/users.h"
#include "cloud/cloud_worker.h"
#include "gui/batches/batch_actions.h"
#include "gui/batches/batch_common.h"
#include "gui/batches/edit_entry_window.h"
#include "gui/batches/status_dialogs.h"
#include "support/batch_fixture.h"
#include "support/recording_mirror.h"
#include "support/scripted_ui.h"
#include "support/test_services.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

using namespace zorvik;
using namespace std::chrono_literals;

namespace {

// Each test drives the free functions behind the buttons against a real store, with `ui` recording
// the message boxes and `port` recording what goes to the mirror. The usual path is to log in, add
// a batch, call the action, work the window it opened under `host`, then check the row, the boxes,
// the mirror's ids and the `refreshes` count.
class BatchActionsTest : public test::BatchEnv {
protected:
    void SetUp() override
    {
        BatchEnv::SetUp();
        // The fixed clock makes completion times exact: completing a batch here must store
        // "2024-03-04T10:00:00" in completed_at and "2024-03-04 10:00:00" in date.
        set_now(2024, 3, 4, 10, 0, 0);
        port = recording();
        m_services.emplace(*ui.ui, store);
        host = new QWidget();
    }
    void TearDown() override
    {
        // The host goes first because it owns the windows still open, and those may hold the
        // services and a refresh callback that points back at this fixture. Services, port and
        // base fixture follow in that order, so nothing is torn down while a window could still
        // reach it.
        delete host;
        // Gives queued cloud work up to five seconds to finish before the services and the port
        // are released.
        worker().wait_idle(5s);
        m_services.reset();
        port.reset();
        BatchEnv::TearDown();
    }

    // User and role are read at the moment of the call, so after a second login a test must call
    // session() again. No department is filled in, so an action that needs one has to find it
    // elsewhere.
    gui::SessionInfo session()
    {
        gui::SessionInfo s;
        s.username = QString::fromStdString(session_user);
        s.role = QString::fromStdString(session_role);
        return s;
    }
    gui::Refresh refresh()
    {
        // The callback captures the fixture itself, so it must not be called after the fixture is
        // gone. Deleting `host` in TearDown ends the windows that hold it.
        return [this] { ++refreshes; };
    }
    const gui::Services& services() const { return m_services->get(); }

    // The row as the list shows it.
    gui::SelectedRow row(int64_t id)
    {
        // The values are copied from the database once. Later changes to the entry do not reach
        // the returned row, which lets tests hand an action an outdated selection.
        auto e = entry(id);
        gui::SelectedRow r;
        r.id = id;
        // The order of these names fixes the index of each value. It has to match the list's
        // column constants, such as gui::kColArticle, or tests that address a column by constant
        // would change the wrong field.
        for (const char* col : {"id", "ref", "article", "card", "color", "size", "qty", "component", "print_opt",
                                "date", "status", "user"})
            r.values << QString::fromStdString(e[col].text());
        return r;
    }
    std::vector<gui::SelectedRow> sel(int64_t id) { return {row(id)}; }

    // An empty result is how the tests show that an action changed nothing for the cloud; a
    // successful one is expected to give exactly the id of the batch.
    std::vector<int64_t> settled_uploads() { return port->ids("changed", Collection::Entries); }
    std::vector<int64_t> settled_deletes() { return port->ids("deleted", Collection::Entries); }

    template <class W>
    QList<W*> open_windows(const QString& name)
    {
        // No event loop runs between test steps, so windows that were closed and scheduled for
        // deletion would linger as children of the host. Flushing the deletions here also means
        // that a raw pointer to a closed window must not be used after this call.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QList<W*> out;
        for (auto* w : host->findChildren<W*>(name))
            if (w->isVisible())
                out << w;
        return out;
    }
    gui::StatusDialog* only_status_dialog(const char* name)
    {
        auto list = open_windows<gui::StatusDialog>(QString::fromUtf8(name));
        // EXPECT is used because ASSERT needs a function returning void. With no dialog the result
        // is null, and with several it is the first one found, so the test goes on after recording
        // the failure.
        EXPECT_EQ(list.size(), 1);
        return list.isEmpty() ? nullptr : list.front();
    }
    void choose_and_update(gui::StatusDialog* d, const char* status)
    {
        d->status_menu()->setCurrentText(QString::fromUtf8(status));
        // click() runs the connected handler before it returns, so callers can check the database,
        // the boxes and the refresh count straight afterwards.
        d->update_button()->click();
    }
    static QStringList items(QComboBox* c)
    {
        QStringList out;
        for (int i = 0; i < c->count(); ++i)
            out << c->itemText(i);
        return out;
    }
    static QStringList label_texts(QWidget* w)
    {
        QStringList out;
        // Empty labels are left out. The log tests compare the whole list, so the order in which
        // the labels are found counts as well as their text.
        for (auto* l : w->findChildren<QLabel*>())
            if (!l->text().isEmpty())
                out << l->text();
        return out;
    }
    void expect_single(const char* kind, const char* title, const char* text)
    {
        auto calls = ui->calls();
        // Exactly one box is required, counted since the last ui->clear(), so a test with several
        // steps must clear in between. A failed ASSERT leaves only this helper, which is enough to
        // keep calls[0] from being read on an empty list.
        ASSERT_EQ(calls.size(), 1u) << (calls.empty() ? "" : calls[0].text.toStdString());
        EXPECT_EQ(calls[0].kind, kind);
        EXPECT_EQ(calls[0].title, title);
        EXPECT_EQ(calls[0].text, text);
    }

    test::ScopedScriptedUi ui;
    // Parent of the windows the actions open. open_windows() searches only below it, so a window
    // opened without this parent would not be found.
    QWidget* host = nullptr;
    std::shared_ptr<test::RecordingMirror> port;
    // Optional so that it can be built in SetUp and destroyed at a chosen point in TearDown, ahead
    // of the port.
    std::optional<test::TestServices> m_services;
    // Counts over the whole test. ui->clear() does not reset it, so the expected number adds up
    // across steps.
    int refreshes = 0;
};

} // namespace

// --- "Update Status" ---

TEST_F(BatchActionsTest, UpdateStatusRefusesBeforeOpeningTheDialog)
{
    // A Completed batch lets the last case pass the role and selection checks and reach the status
    // check. The viewer cases with and without a row give the same text, which fixes the order:
    // role first, then selection, then status.
    const int64_t done = add_batch("Completed");
    const struct {
        const char* role;
        bool with_row;
        const char* kind;
        const char* title;
        const char* text;
    } cases[] = {
        {"viewer", false, "error", "Permission Denied", "You have view-only access and cannot change status."},
        {"viewer", true, "error", "Permission Denied", "You have view-only access and cannot change status."},
        {"operator", false, "information", "Select Entry", "Select a batch/entry to change status."},
        {"operator", true, "information", "Info", "Cannot change status of a Completed entry."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.role) + (c.with_row ? " with row" : " without row"));
        ui->clear();
        login(std::string("u_") + c.role, c.role);
        gui::mark_as_action(host, services(), session(), c.with_row ? sel(done) : std::vector<gui::SelectedRow>{},
                            refresh());
        expect_single(c.kind, c.title, c.text);
        // A refusal must come before any dialog is built, not after the user has picked a status.
        EXPECT_TRUE(open_windows<gui::StatusDialog>("updateStatusDialog").isEmpty());
    }
}

TEST_F(BatchActionsTest, UpdateStatusDialogOffersTheSixStatusesWithTheCurrentOnePreselected)
{
    login("op", "operator");
    const int64_t id = add_batch("Paused");
    gui::mark_as_action(host, services(), session(), sel(id), refresh());
    auto* d = only_status_dialog("updateStatusDialog");
    ASSERT_NE(d, nullptr);
    // The dialog must not block the rest of the window, and several of them can be open at once
    // for different batches.
    EXPECT_FALSE(d->isModal());
    // The menu is not narrowed to the allowed moves. Whether a change is permitted is decided when
    // Update is pressed, as the refused move from In Progress to Paused shows.
    EXPECT_EQ(items(d->status_menu()),
              (QStringList{"New", "In Progress", "Completed", "Pending", "Paused", "Cancelled"}));
    EXPECT_EQ(d->status_menu()->currentText(), "Paused");
    EXPECT_EQ(d->update_button()->text(), "Update");
}

// Both are dialogs to the keyboard: Return presses "Update", Escape closes
// without a change.
TEST_F(BatchActionsTest, ReturnUpdatesAndEscapeClosesBothStatusDialogs)
{
    login("adm", "admin");
    for (const char* name : {"updateStatusDialog", "markStatusDialog"}) {
        SCOPED_TRACE(name);
        // Each dialog gets its own batch, because the first pass leaves its batch as Pending while
        // both passes expect to start from New.
        const int64_t id = add_batch("New");
        const bool update = std::string(name) == "updateStatusDialog";
        auto open = [&] {
            if (update)
                gui::mark_as_action(host, services(), session(), sel(id), refresh());
            else
                gui::mark_status(host, services(), session(), sel(id), refresh());
            return only_status_dialog(name);
        };
        // QPointer becomes null when the object is destroyed, so the checks below prove that the
        // dialog is really gone and not merely hidden.
        QPointer<gui::StatusDialog> d = open();
        ASSERT_TRUE(d);
        // Another status is picked before Escape, so the unchanged "New" afterwards proves that
        // the choice was thrown away and not that there was nothing to save.
        d->status_menu()->setCurrentText("Pending");
        QTest::keyClick(d, Qt::Key_Escape);
        // The deletion is only posted when the dialog closes; without this flush the pointer would
        // still be set.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(d);
        EXPECT_EQ(text_of(id, "status"), "New");

        d = open();
        ASSERT_TRUE(d);
        d->status_menu()->setCurrentText("Pending");
        QTest::keyClick(d, Qt::Key_Return);
        EXPECT_EQ(text_of(id, "status"), "Pending");
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(d);
    }
}

TEST_F(BatchActionsTest, UpdateStatusFromInProgressRefusesPausedAndClosesTheDialog)
{
    login("op", "operator");
    const int64_t id = add_batch("In Progress");
    gui::mark_as_action(host, services(), session(), sel(id), refresh());
    choose_and_update(only_status_dialog("updateStatusDialog"), "Paused");
    expect_single("error", "Invalid Transition", "Cannot change status from 'In Progress' to that status.");
    // An invalid move closes this dialog, so another try means opening a new one, as the second
    // half of the test does.
    EXPECT_TRUE(open_windows<gui::StatusDialog>("updateStatusDialog").isEmpty());
    EXPECT_EQ(text_of(id, "status"), "In Progress");
    EXPECT_TRUE(settled_uploads().empty());

    ui->clear();
    gui::mark_as_action(host, services(), session(), sel(id), refresh());
    choose_and_update(only_status_dialog("updateStatusDialog"), "Pending");
    EXPECT_TRUE(ui->calls().empty());
    EXPECT_EQ(text_of(id, "status"), "Pending");
    // A saved status change also records the acting user on the batch.
    EXPECT_EQ(text_of(id, "user"), "op");
    EXPECT_EQ(settled_uploads(), std::vector<int64_t>{id});
    EXPECT_EQ(refreshes, 1);
}

// Another writer holds the file: one clear message, nothing written or
// started, the dialog stays for another try.
TEST_F(BatchActionsTest, UpdateStatusThatCannotGetTheDatabaseSaysSoAndStaysOpen)
{
    login("op", "operator");
    const int64_t id = add_batch("Pending");
    for (const char* name : {"updateStatusDialog", "markStatusDialog"}) {
        SCOPED_TRACE(name);
        ui->clear();
        if (std::string(name) == "updateStatusDialog")
            gui::mark_as_action(host, services(), session(), sel(id), refresh());
        else
            gui::mark_status(host, services(), session(), sel(id), refresh());
        auto* d = only_status_dialog(name);
        ASSERT_TRUE(d);
        {
            // A second connection takes the write lock and keeps it while Update is pressed. The
            // UPDATE sets card to its own value and is rolled back, so the row itself never
            // changes and the same batch can serve both passes.
            auto writer = conn();
            writer.begin_immediate();
            writer.run("UPDATE entries SET card = card");
            choose_and_update(d, "Completed");
            writer.rollback();
        }
        expect_single("error", "Database Busy",
                      "The database is in use elsewhere, so the status was not changed. "
                      "Try again in a moment.");
        EXPECT_EQ(open_windows<gui::StatusDialog>(name).size(), 1);
        EXPECT_EQ(text_of(id, "status"), "Pending");
        // Completed was chosen because it also sets a reference. The empty ref shows that no half
        // of the change got through.
        EXPECT_EQ(text_of(id, "ref"), "");
        EXPECT_TRUE(settled_uploads().empty());
        EXPECT_EQ(refreshes, 0);
        d->close();
    }
}

TEST_F(BatchActionsTest, CompletingThroughUpdateStatusShowsTheLockedReferenceAndUploads)
{
    login("op", "operator");
    const int64_t id = add_batch("Pending");
    // Fixes the code that will be drawn, so the full reference is known in advance: "LARKO-"
    // followed by "7K3M9P".
    script_refs({"7K3M9P"});
    gui::mark_as_action(host, services(), session(), sel(id), refresh());
    auto* d = only_status_dialog("updateStatusDialog");
    choose_and_update(d, "Completed");
    expect_single("information", "Reference Locked", "Reference set: LARKO-7K3M9P");
    EXPECT_EQ(text_of(id, "ref"), "LARKO-7K3M9P");
    EXPECT_EQ(text_of(id, "completed_at"), "2024-03-04T10:00:00");
    EXPECT_EQ(text_of(id, "date"), "2024-03-04 10:00:00");
    EXPECT_EQ(settled_uploads(), std::vector<int64_t>{id});
    EXPECT_EQ(refreshes, 1);
    EXPECT_TRUE(open_windows<gui::StatusDialog>("updateStatusDialog").isEmpty());
}

TEST_F(BatchActionsTest, CompletingWhenEveryDrawIsTakenShowsNoReferenceBox)
{
    login("op", "operator");
    BatchSpec taken;
    // This batch already holds the reference that the only scripted code, "AAAAAA", would produce,
    // so the draw collides. The status change must still go through, only without the box that
    // announces a reference.
    taken.ref = "LARKO-AAAAAA";
    add_batch(taken);
    const int64_t id = add_batch("Pending");
    script_refs({"AAAAAA"});
    gui::mark_as_action(host, services(), session(), sel(id), refresh());
    choose_and_update(only_status_dialog("updateStatusDialog"), "Completed");
    EXPECT_TRUE(ui->calls().empty());
    EXPECT_EQ(text_of(id, "status"), "Completed");
    EXPECT_EQ(refreshes, 1);
}

TEST_F(BatchActionsTest, BatchCompletedElsewhereWhileTheDialogIsOpenIsRefusedAtUpdate)
{
    login("op", "operator");
    const int64_t id = add_batch("Pending");
    gui::mark_as_action(host, services(), session(), sel(id), refresh());
    auto* d = only_status_dialog("updateStatusDialog");
    // The write goes through a separate connection behind the open dialog. The refusal therefore
    // proves that the status is read again at Update and not taken from the row the dialog was
    // opened with.
    conn().run("UPDATE entries SET status = 'Completed', ref = 'LARKO-OTHER1' WHERE id = ?", {id});
    choose_and_update(d, "Cancelled");
    expect_single("information", "Info", "Cannot change status of a Completed entry.");
    EXPECT_TRUE(open_windows<gui::StatusDialog>("updateStatusDialog").isEmpty());
    EXPECT_EQ(text_of(id, "status"), "Completed");
    EXPECT_EQ(text_of(id, "ref"), "LARKO-OTHER1");
    // Nothing was written by this user, so neither a refresh nor an upload may follow.
    EXPECT_EQ(refreshes, 0);
    EXPECT_TRUE(settled_uploads().empty());
}

TEST_F(BatchActionsTest, BatchDeletedWhileTheDialogIsOpenIsNotRecreated)
{
    login("op", "operator");
    const int64_t id = add_batch("Pending");
    gui::mark_as_action(host, services(), session(), sel(id), refresh());
    auto* d = only_status_dialog("updateStatusDialog");
    // With the row gone, Update has to report the loss and must not insert the batch again, hence
    // the entry count of 0.
    conn().run("DELETE FROM entries WHERE id = ?", {id});
    choose_and_update(d, "Completed");
    expect_single("error", "Error", "This entry no longer exists.");
    EXPECT_EQ(entry_count(), 0);
    EXPECT_TRUE(settled_uploads().empty());
    // The list is refreshed here although nothing was saved, so the row that no longer exists can
    // drop out of it.
    EXPECT_EQ(refreshes, 1);
}

TEST_F(BatchActionsTest, EachDialogActsOnTheBatchItWasOpenedFor)
{
    login("adm", "admin");
    const int64_t first = add_batch("New");
    const int64_t second = add_batch("New");
    // The second batch has both kinds of dialog open, and the first has one. Pressing Update in
    // the first batch's dialog must leave the other batch and both of its dialogs alone.
    gui::mark_as_action(host, services(), session(), sel(first), refresh());
    gui::mark_status(host, services(), session(), sel(second), refresh());
    gui::mark_as_action(host, services(), session(), sel(second), refresh());
    auto updates = open_windows<gui::StatusDialog>("updateStatusDialog");
    ASSERT_EQ(updates.size(), 2);
    ASSERT_EQ(open_windows<gui::StatusDialog>("markStatusDialog").size(), 1);

    for (auto* d : updates)
        if (d->entry_id() == first)
            choose_and_update(d, "Cancelled");
    EXPECT_EQ(text_of(first, "status"), "Cancelled");
    EXPECT_EQ(text_of(second, "status"), "New");
    EXPECT_EQ(open_windows<gui::StatusDialog>("updateStatusDialog").size(), 1);
    EXPECT_EQ(open_windows<gui::StatusDialog>("markStatusDialog").size(), 1);
}

// --- "Mark Status" ---

TEST_F(BatchActionsTest, MarkStatusRefusals)
{
    login("adm", "admin");
    const int64_t done = add_batch("Completed");
    gui::mark_status(host, services(), session(), {}, refresh());
    expect_single("information", "Select Entry", "Select a batch/entry to change status.");
    ui->clear();
    gui::mark_status(host, services(), session(), sel(done), refresh());
    // The wording differs slightly from the refusal given by "Update Status", so the two texts are
    // not interchangeable.
    expect_single("information", "Info", "You cannot change status for a Completed entry.");
    EXPECT_TRUE(open_windows<gui::StatusDialog>("markStatusDialog").isEmpty());
}

TEST_F(BatchActionsTest, MarkStatusFromInProgressAcceptsPausedAndRefusesNew)
{
    login("adm", "admin");
    const int64_t id = add_batch("In Progress");
    gui::mark_status(host, services(), session(), sel(id), refresh());
    auto* d = only_status_dialog("markStatusDialog");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->status_menu()->currentText(), "In Progress");
    // The two dialogs follow different rules: from In Progress this one refuses New but accepts
    // Paused, which "Update Status" refuses.
    choose_and_update(d, "New");
    expect_single("error", "Invalid Transition", "Cannot change status from 'In Progress' back to 'New'.");
    EXPECT_EQ(text_of(id, "status"), "In Progress");
    EXPECT_TRUE(open_windows<gui::StatusDialog>("markStatusDialog").isEmpty());

    ui->clear();
    gui::mark_status(host, services(), session(), sel(id), refresh());
    choose_and_update(only_status_dialog("markStatusDialog"), "Paused");
    EXPECT_TRUE(ui->calls().empty());
    EXPECT_EQ(text_of(id, "status"), "Paused");
    EXPECT_EQ(refreshes, 1);
}

TEST_F(BatchActionsTest, CompletingThroughMarkStatusIsSilentAndStartsNoUpload)
{
    login("adm", "admin");
    BatchSpec s;
    s.status = "Pending";
    // The batch starts with a ref unlike the "LARKO-" ones, so completion is tried on a row whose
    // ref is not empty. Afterwards the ref must pass is_batch_ref and be locked.
    s.ref = "REF-5";
    const int64_t id = add_batch(s);
    gui::mark_status(host, services(), session(), sel(id), refresh());
    choose_and_update(only_status_dialog("markStatusDialog"), "Completed");
    EXPECT_TRUE(ui->calls().empty());
    EXPECT_TRUE(is_batch_ref(text_of(id, "ref")));
    EXPECT_EQ(text_of(id, "completed_at"), "2024-03-04T10:00:00");
    EXPECT_EQ(entry(id)["ref_locked"].to_int(), 1);
    // Unlike "Update Status", this path shows no reference box and sends nothing to the mirror,
    // though it does refresh the list.
    EXPECT_TRUE(settled_uploads().empty());
    EXPECT_EQ(refreshes, 1);
}

TEST_F(BatchActionsTest, MarkStatusOnABatchCompletedMeanwhileKeepsItsReference)
{
    login("adm", "admin");
    const int64_t id = add_batch("Pending");
    gui::mark_status(host, services(), session(), sel(id), refresh());
    auto* d = only_status_dialog("markStatusDialog");
    // Completed elsewhere under another reference while the dialog is open. Choosing Completed
    // here must not draw a second one over "LARKO-SHARED".
    conn().run("UPDATE entries SET status = 'Completed', ref = 'LARKO-SHARED' WHERE id = ?", {id});
    choose_and_update(d, "Completed");
    expect_single("information", "Info", "You cannot change status for a Completed entry.");
    EXPECT_TRUE(open_windows<gui::StatusDialog>("markStatusDialog").isEmpty());
    EXPECT_EQ(text_of(id, "ref"), "LARKO-SHARED");
}

// --- "Edit Entry" ---

TEST_F(BatchActionsTest, EditWindowIsPrefilledFromTheStoredBatch)
{
    // The department menu is fed from the accounts. "Cutting" appears on no batch in this test, so
    // its presence in the menu shows where it comes from.
    add_account("x", "operator", "Cutting");
    add_account("y", "operator", "Stitching");
    login("adm", "admin");
    BatchSpec s;
    s.status = "Paused";
    s.department = "Stitching";
    s.article = "Stored article";
    const int64_t id = add_batch(s);
    auto r = sel(id);
    // The list's copy is made to differ from the database, so finding "Stored article" in the
    // window proves that the fields are loaded from the store and not from the selected row.
    r[0].values[gui::kColArticle] = "Stale list text";
    gui::edit_entry(host, services(), session(), r, refresh());

    auto windows = open_windows<gui::EditEntryWindow>("editEntryWindow");
    ASSERT_EQ(windows.size(), 1);
    auto* w = windows.front();
    using F = gui::EditEntryWindow;
    EXPECT_EQ(w->field(F::Article)->text(), "Stored article");
    EXPECT_EQ(w->field(F::Card)->text(), "C1");
    EXPECT_EQ(w->field(F::Color)->text(), "Red");
    EXPECT_EQ(w->field(F::Size)->text(), "42");
    EXPECT_EQ(w->field(F::Qty)->text(), "10");
    EXPECT_EQ(w->field(F::Component)->text(), "Sole");
    EXPECT_EQ(w->field(F::Print)->text(), "Yes");
    EXPECT_EQ(w->field(F::Date)->text(), "2024-02-01");
    EXPECT_EQ(w->field(F::Status)->text(), "Paused");
    EXPECT_EQ(items(w->department_menu()), (QStringList{"", "Cutting", "Stitching"}));
    EXPECT_EQ(w->department_menu()->currentText(), "Stitching");
    const auto labels = label_texts(w);
    for (const char* l : {"Article:", "Card:", "Color:", "Size:", "Qty:", "Component:", "Print:", "Date (YYYY-MM-DD):",
                          "Status:", "Department:"})
        EXPECT_TRUE(labels.contains(QString::fromUtf8(l))) << l;
}

TEST_F(BatchActionsTest, EditSavesConfirmsUploadsAndRefreshes)
{
    login("sinch", "super_incharge");
    const int64_t id = add_batch("New");
    gui::edit_entry(host, services(), session(), sel(id), refresh());
    // value(0) yields a null pointer for an empty list where front() would be undefined, so the
    // ASSERT below can catch a window that did not open.
    auto* w = open_windows<gui::EditEntryWindow>("editEntryWindow").value(0);
    ASSERT_NE(w, nullptr);
    using F = gui::EditEntryWindow;
    w->field(F::Qty)->setText("25");
    // Typing Completed in the edit window also gives the batch a reference, but the only box shown
    // is "Updated".
    w->field(F::Status)->setText("Completed");
    w->update_button()->click();
    expect_single("information", "Updated", "Entry updated.");
    EXPECT_TRUE(open_windows<gui::EditEntryWindow>("editEntryWindow").isEmpty());
    auto e = entry(id);
    EXPECT_EQ(e["qty"].to_int(), 25);
    EXPECT_EQ(e["status"].text(), "Completed");
    EXPECT_EQ(e["user"].text(), "sinch");
    EXPECT_TRUE(is_batch_ref(e["ref"].text()));
    EXPECT_EQ(settled_uploads(), std::vector<int64_t>{id});
    EXPECT_EQ(refreshes, 1);
}

TEST_F(BatchActionsTest, EditRefusalsThatKeepTheWindowOpen)
{
    login("adm", "admin");
    const int64_t id = add_batch("In Progress");
    gui::edit_entry(host, services(), session(), sel(id), refresh());
    auto* w = open_windows<gui::EditEntryWindow>("editEntryWindow").value(0);
    ASSERT_NE(w, nullptr);
    using F = gui::EditEntryWindow;
    w->field(F::Status)->setText("New");
    w->update_button()->click();
    expect_single("error", "Invalid Transition", "Cannot change status from 'In Progress' back to 'New'.");
    // In contrast to the status dialogs, an invalid move keeps this window open, so typed values
    // are not lost and the same `w` can be used again below.
    EXPECT_EQ(open_windows<gui::EditEntryWindow>("editEntryWindow").size(), 1);

    ui->clear();
    // The account is suspended after the window was opened, so the refusal shows that the right to
    // edit is checked again at each save.
    suspend_account("adm");
    w->field(F::Status)->setText("Pending");
    w->update_button()->click();
    expect_single("error", "Permission Denied", "You are suspended or on leave and cannot perform this action.");
    EXPECT_EQ(open_windows<gui::EditEntryWindow>("editEntryWindow").size(), 1);
    EXPECT_EQ(text_of(id, "status"), "In Progress");
    EXPECT_EQ(refreshes, 0);
    EXPECT_TRUE(settled_uploads().empty());
}

TEST_F(BatchActionsTest, EditPermissionRefusals)
{
    // session() passes no department, so the one to compare with the batch's has to come from this
    // account.
    add_account("dinch", "department_incharge", "Cutting");
    const int64_t cutting = add_batch("New", "Cutting");
    const int64_t sole = add_batch("New", "Sole");

    const struct {
        const char* user;
        const char* role;
        int64_t id;
        const char* text; // nullptr: the window opens
    } cases[] = {
        {"dinch", "department_incharge", sole, "Department Incharge can only edit entries from their own department."},
        {"dinch", "department_incharge", cutting, nullptr},
        {"inch", "incharge", sole, nullptr},
        {"op", "operator", cutting, "You do not have permission to edit this entry."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.role);
        ui->clear();
        login(c.user, c.role);
        gui::edit_entry(host, services(), session(), sel(c.id), refresh());
        const auto windows = open_windows<gui::EditEntryWindow>("editEntryWindow");
        if (c.text) {
            expect_single("error", "Error", c.text);
            EXPECT_TRUE(windows.isEmpty());
        } else {
            EXPECT_TRUE(ui->calls().empty());
            ASSERT_EQ(windows.size(), 1);
            // Closed so that the next case which opens a window again finds exactly one.
            windows.front()->close();
        }
    }
    ui->clear();
    // The last login was the operator, who may not edit the batch above, yet an empty selection
    // gets the selection message.
    gui::edit_entry(host, services(), session(), {}, refresh());
    expect_single("error", "Error", "Select an entry to edit.");
}

TEST_F(BatchActionsTest, DepartmentInchargeLosesTheBatchToAnotherDepartmentWhileEditing)
{
    login("dinch", "department_incharge", "Cutting");
    const int64_t id = add_batch("New", "Cutting");
    gui::edit_entry(host, services(), session(), sel(id), refresh());
    auto* w = open_windows<gui::EditEntryWindow>("editEntryWindow").value(0);
    ASSERT_NE(w, nullptr);
    // The batch leaves the user's department after the window was opened. The save is refused and,
    // unlike the refusals that allow a correction, closes the window; article stays "A1".
    conn().run("UPDATE entries SET department = 'Sole' WHERE id = ?", {id});
    w->field(gui::EditEntryWindow::Article)->setText("changed");
    w->update_button()->click();
    expect_single("error", "Permission Denied",
                  "Department Incharge can only change statuses for their own department.");
    EXPECT_TRUE(open_windows<gui::EditEntryWindow>("editEntryWindow").isEmpty());
    EXPECT_EQ(text_of(id, "article"), "A1");
}

// Another workstation changes the batch while its Edit Entry window is
// open: the save keeps that change, writes what was typed here and says
// which value stays where both changed the same field.
TEST_F(BatchActionsTest, EditSaveKeepsAChangeMadeOnAnotherWorkstationMeanwhile)
{
    login("adm", "admin");
    const int64_t id = add_batch("New");
    gui::edit_entry(host, services(), session(), sel(id), refresh());
    auto* w = open_windows<gui::EditEntryWindow>("editEntryWindow").value(0);
    ASSERT_NE(w, nullptr);
    // The mirror's download merges the other workstation's version.
    conn().run("UPDATE entries SET article = 'A-there', card = 'C-there', user = 'far' WHERE id = ?1", {id});
    // The SQL above bypasses the store, so the change has to be announced by hand for the window
    // to learn of it.
    store.publish({Collection::Entries, id, RecordChange::Kind::Changed, true});
    QElapsedTimer t;
    t.start();
    // The notice reaches the window through the event loop, which has to be pumped here. The
    // five-second limit turns a lost notice into a failed ASSERT instead of a hang.
    while (!w->changed_elsewhere() && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(w->changed_elsewhere());

    using F = gui::EditEntryWindow;
    // Each field is compared with its value when the window opened. Article went from "A1" to
    // "A-there" elsewhere and to "A-here" in the window, so the stored value wins and is reported.
    // Card changed only elsewhere and is kept; Qty changed only here and is saved as 31.
    w->field(F::Article)->setText("A-here");
    w->field(F::Qty)->setText("31");
    w->update_button()->click();
    expect_single("information", "Updated",
                  "Entry updated.\n\nThis entry was changed elsewhere while this window was open. Only the fields "
                  "you changed were saved; the other changes were kept.\n"
                  "Article was changed here and elsewhere: 'A-there' stays, not 'A-here'.");
    EXPECT_EQ(text_of(id, "article"), "A-there");
    EXPECT_EQ(text_of(id, "card"), "C-there");
    EXPECT_EQ(entry(id)["qty"].to_int(), 31);
    EXPECT_EQ(text_of(id, "user"), "adm");
    EXPECT_EQ(refreshes, 1);
}

TEST_F(BatchActionsTest, EditKeepsADepartmentThatNoListNamesAnyMore)
{
    login("adm", "admin");
    // No account in this test names this department, so the menu has to add the batch's own value.
    // Otherwise an unchanged save could replace it with whatever entry the menu happened to show.
    const int64_t id = add_batch("New", "Closed Line");
    gui::edit_entry(host, services(), session(), sel(id), refresh());
    auto* w = open_windows<gui::EditEntryWindow>("editEntryWindow").value(0);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->department_menu()->currentText(), "Closed Line");
    w->update_button()->click();
    EXPECT_EQ(text_of(id, "department"), "Closed Line");
}

// --- "Delete Entry" ---

TEST_F(BatchActionsTest, DeleteAsksAndDeletesOnlyWhenConfirmed)
{
    login("adm", "admin");
    const int64_t id = add_batch("New");

    // The answer must be set before the action runs, since the question is asked and answered
    // inside the call.
    ui->answer_yes_no(false);
    gui::delete_entry(host, services(), session(), sel(id), refresh());
    expect_single("yes_no", "Confirm Delete", "Are you sure you want to delete this entry?");
    EXPECT_EQ(entry_count(), 1);
    EXPECT_EQ(refreshes, 0);

    ui->clear();
    ui->answer_yes_no(true);
    gui::delete_entry(host, services(), session(), sel(id), refresh());
    auto calls = ui->calls();
    // Two boxes are expected, the question and then the confirmation, so expect_single does not
    // fit here.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].kind, "information");
    EXPECT_EQ(calls[1].title, "Deleted");
    EXPECT_EQ(calls[1].text, "Entry deleted.");
    EXPECT_EQ(entry_count(), 0);
    EXPECT_EQ(settled_deletes(), std::vector<int64_t>{id});
    EXPECT_EQ(refreshes, 1);
}

TEST_F(BatchActionsTest, DeletePermission)
{
    add_account("dinch", "department_incharge", "Cutting");
    const int64_t cutting = add_batch("New", "Cutting");
    const int64_t sole = add_batch("New", "Sole");

    // A department incharge is limited to the department of the account, here Cutting, so the
    // batch in Sole is refused before any question is asked.
    login("dinch", "department_incharge");
    gui::delete_entry(host, services(), session(), sel(sole), refresh());
    expect_single("error", "Error", "You do not have permission to delete this entry.");

    ui->clear();
    login("op", "operator");
    gui::delete_entry(host, services(), session(), sel(cutting), refresh());
    expect_single("error", "Error", "You do not have permission to delete this entry.");

    ui->clear();
    gui::delete_entry(host, services(), session(), {}, refresh());
    expect_single("error", "Error", "Select an entry to delete.");

    ui->clear();
    login("dinch", "department_incharge");
    ui->answer_yes_no(true);
    gui::delete_entry(host, services(), session(), sel(cutting), refresh());
    EXPECT_EQ(ui->calls().back().text, "Entry deleted.");
    // Only the batch in Cutting was removed; the one in Sole remains.
    EXPECT_EQ(entry_count(), 1);
    EXPECT_TRUE(settled_uploads().empty());
}

TEST_F(BatchActionsTest, DeletingABatchAlreadyGoneSaysSoAndSendsNoCloudDelete)
{
    login("adm", "admin");
    const int64_t id = add_batch("New");
    // The row is captured while the batch still exists, because row() reads the database. Deleting
    // the entry afterwards imitates a list that has not been refreshed yet.
    auto stale = sel(id);
    conn().run("DELETE FROM entries WHERE id = ?", {id});
    ui->answer_yes_no(true);
    gui::delete_entry(host, services(), session(), stale, refresh());
    EXPECT_EQ(ui->calls().back().text, "This entry no longer exists.");
    // Nothing was deleted by this call, so no delete may be sent to the mirror either.
    EXPECT_TRUE(settled_deletes().empty());
}

// --- "Show Log" ---

TEST_F(BatchActionsTest, ShowLogShowsTheLastUsersAccount)
{
    add_account("maria", "operator", "Cutting", "Maria Lopez", "555-0101");
    login("adm", "admin");
    BatchSpec s;
    s.user = "maria";
    s.article = "Sandal";
    const int64_t id = add_batch(s);
    // No refresh callback is passed, since showing the log changes nothing in the list.
    gui::show_log(host, services(), session(), sel(id));
    auto windows = open_windows<QWidget>("batchLogWindow");
    ASSERT_EQ(windows.size(), 1);
    EXPECT_EQ(label_texts(windows.front()),
              (QStringList{"Batch Log Information", "Batch ID: " + QString::number(id), "Article: Sandal",
                           "Created/Updated by: maria", "Name: Maria Lopez", "Role: operator", "Mobile: 555-0101"}));
}

TEST_F(BatchActionsTest, ShowLogForAUserSinceRemoved)
{
    add_account("gone", "operator", "Cutting", "Old Hand", "555-0000");
    login("adm", "admin");
    BatchSpec s;
    s.user = "gone";
    const int64_t id = add_batch(s);
    // The batch keeps the name "gone" in its user column after the account is removed. The lookup
    // then finds nothing, and one line of text takes the place of the name, role and mobile lines.
    remove_user(store, "gone");
    gui::show_log(host, services(), session(), sel(id));
    auto windows = open_windows<QWidget>("batchLogWindow");
    ASSERT_EQ(windows.size(), 1);
    EXPECT_EQ(label_texts(windows.front()), (QStringList{"Batch Log Information", "Batch ID: " + QString::number(id),
                                                         "Article: A1", "No user log found for this batch."}));

    ui->clear();
    gui::show_log(host, services(), session(), {});
    expect_single("information", "Select Entry", "Select a batch to see log.");
}
