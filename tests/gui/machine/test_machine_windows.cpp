// The manual machine windows offscreen: layout, menus, the save flows and
// their exact messages, and the main window's two buttons.
#include "core/cloud_port.h"
#include "core/schema.h"
#include "gui/batches/entry_list_model.h"
#include "gui/login_window.h"
#include "gui/machine/machine_windows.h"
#include "gui/main_window.h"
#include "support/batch_fixture.h"
#include "support/gui_session.h"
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

#include <gtest/gtest.h>

#include <stdexcept>

using namespace zorvik;

namespace {

// Stands in for an upload that cannot start: reporting a changed record throws, while the other
// notices do nothing. A save therefore reaches the database and fails afterwards.
class ThrowingMirror final : public RecordPort {
public:
    // The exception's text is expected again at the end of each sync warning.
    void changed(Collection, const RecordKey&) override { throw std::runtime_error("thread limit"); }
    void deleted(Collection, const RecordKey&) override {}
    void user_status(const std::string&, int, const std::string&, const std::string&, int) override {}
    void all_departments_changed() override {}
    void force_full_upload() override {}
};

// Opens the pause and run windows on a bare host widget, or through a real main window, and
// presses their buttons. Windows are held in QPointers, which turn null on deletion, so a test can
// tell a closed window from one that stayed.
class MachineWindowTest : public test::BatchEnv {
protected:
    // The clock is set before any window opens, so a saved batch carries a known time: 2024-03-04
    // 09:30:00 AM.
    void SetUp() override
    {
        BatchEnv::SetUp();
        set_now(2024, 3, 4, 9, 30, 0);
        host = new QWidget();
    }
    // Deleting the host also deletes windows still parented to it. The flush then carries out
    // deletions that were only queued, before the base takes its environment down.
    void TearDown() override
    {
        delete host;
        flush();
        BatchEnv::TearDown();
    }
    // Deletions asked for with deleteLater() wait for an event loop, which these tests do not run.
    // Sending the posted events by hand carries them out now, for every object.
    static void flush() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // Sets just the fields the machine windows depend on and leaves the rest of the spec at its
    // defaults. Returns the new batch's id.
    int64_t batch(const std::string& article, const std::string& card, const std::string& status,
                  const std::string& dept = "")
    {
        BatchSpec s;
        s.article = article;
        s.card = card;
        s.status = status;
        s.department = dept;
        return add_batch(s);
    }
    // The session is that of the last login(), so a test must log in before it opens a window.
    QWidget* open_stop()
    {
        return gui::show_machine_stop(host, services, test::session_of(session_user, session_role),
                                      [this] { on_refresh(); });
    }
    QWidget* open_run()
    {
        return gui::show_machine_run(host, services, test::session_of(session_user, session_role),
                                     [this] { on_refresh(); });
    }
    static QStringList items(QComboBox* m)
    {
        QStringList out;
        for (int i = 0; i < m->count(); ++i)
            out << m->itemText(i);
        return out;
    }
    static QComboBox* menu(QWidget* w, const char* name) { return w->findChild<QComboBox*>(name); }
    static QLineEdit* field(QWidget* w, const char* name) { return w->findChild<QLineEdit*>(name); }
    static QPushButton* button(QWidget* w, const char* name) { return w->findChild<QPushButton*>(name); }
    // Labels without text are skipped; the rest come in child order, so comparing the list checks
    // the wording and the order of the captions together.
    static QStringList labels(QWidget* w)
    {
        QStringList out;
        for (auto* l : w->findChildren<QLabel*>())
            if (!l->text().isEmpty())
                out << l->text();
        return out;
    }

    // Notes whether the watched window was still showing at the moment of the refresh; looking
    // after the click could not tell which came first.
    void on_refresh()
    {
        ++refreshes;
        if (watched)
            visible_at_refresh = watched->isVisible();
    }

    test::ScopedScriptedUi ui;
    test::TestServices services{*ui.ui, store};
    QWidget* host = nullptr;
    int refreshes = 0;
    QPointer<QWidget> watched; // the window whose visibility the refresh notes
    // Starts as true, so a refresh that found no window to look at cannot pass for one that came
    // after closing.
    bool visible_at_refresh = true;
};

} // namespace

TEST_F(MachineWindowTest, PauseWindowLayoutAndMenus)
{
    batch("A1", "C1", "New");
    batch("A2", "C5", "Pending");
    batch("A1", "C2", "In Progress");
    batch("A3", "C9", "Paused"); // not offered for a pause
    login("op", "operator");
    QPointer<QWidget> w = open_stop();
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->isModal());
    auto* heading = w->findChild<QLabel*>("headingLabel");
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->text(), "Machine Pause Entry");
    EXPECT_EQ(labels(w), (QStringList{"Machine Pause Entry", "Article Number:", "Card Number:", "Size:", "Box Name:",
                                      "Component Name:", "Pieces (qty):"}));
    for (const char* f : {"sizeField", "boxNameField", "componentNameField", "piecesField"})
        EXPECT_NE(field(w, f), nullptr) << f;
    ASSERT_NE(button(w, "pauseSubmitButton"), nullptr);
    EXPECT_EQ(button(w, "pauseSubmitButton")->text(), "Pause / Submit");

    QComboBox* articles = menu(w, "articleMenu");
    QComboBox* cards = menu(w, "cardMenu");
    QStringList got = items(articles);
    // The order is left open here, so both sides are sorted; the run window's test checks the
    // order itself.
    got.sort();
    // One item per pair: A1 twice, for its two open cards.
    EXPECT_EQ(got, (QStringList{"A1", "A1", "A2"}));
    const QString first = articles->itemText(0);
    EXPECT_EQ(articles->currentText(), first);
    // The expected cards follow whichever article came first: C1 and C2 for A1, C5 for A2.
    QStringList first_cards = first == "A1" ? QStringList{"C1", "C2"} : QStringList{"C5"};
    QStringList shown = items(cards);
    shown.sort();
    EXPECT_EQ(shown, first_cards);

    // Changing the article rebuilds the card menu and picks its first card.
    articles->setCurrentIndex(articles->findText("A2"));
    EXPECT_EQ(items(cards), QStringList{"C5"});
    EXPECT_EQ(cards->currentText(), "C5");
    // A typed article without batches: a single empty card.
    articles->setEditText("NEW-9");
    // The card menu keeps one blank item instead of becoming empty, so it still has a current
    // index of 0.
    EXPECT_EQ(items(cards), QStringList{""});
    EXPECT_EQ(cards->currentIndex(), 0);
    w->close();
}

TEST_F(MachineWindowTest, RunWindowLayoutAndNewestPairFirst)
{
    batch("A1", "C1", "Paused");
    batch("A2", "C2", "Paused");
    batch("A3", "C3", "New"); // not offered for a run
    login("op", "operator");
    QPointer<QWidget> w = open_run();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->findChild<QLabel*>("headingLabel")->text(), "Machine Run Entry");
    EXPECT_EQ(labels(w),
              (QStringList{"Machine Run Entry", "Article Number:", "Card Number:", "Optional Notes / Box:"}));
    QLineEdit* notes = field(w, "notesField");
    ASSERT_NE(notes, nullptr);
    // Room for at least 46 average characters in the field's own font, so the check does not
    // depend on which font is installed.
    EXPECT_GE(notes->minimumWidth(), QFontMetrics(notes->font()).averageCharWidth() * 46);
    EXPECT_EQ(button(w, "resumeRunButton")->text(), "Resume / Run");
    // Compared unsorted on purpose: A2 was added after A1 and must come first.
    EXPECT_EQ(items(menu(w, "articleMenu")), (QStringList{"A2", "A1"}));
    EXPECT_EQ(menu(w, "articleMenu")->currentText(), "A2");
    EXPECT_EQ(items(menu(w, "cardMenu")), QStringList{"C2"});
    w->close();
}

// With no batches in the table both windows open with nothing to pick, and submitting must be
// answered with a message, not a save.
TEST_F(MachineWindowTest, EmptyMenusAnswerArticleMustBeSelected)
{
    login("op", "operator");
    for (bool pause : {true, false}) {
        SCOPED_TRACE(pause ? "pause" : "run");
        QPointer<QWidget> w = pause ? open_stop() : open_run();
        EXPECT_EQ(menu(w, "articleMenu")->count(), 0);
        EXPECT_EQ(menu(w, "articleMenu")->currentText(), "");
        EXPECT_EQ(items(menu(w, "cardMenu")), QStringList{""});
        ui->clear();
        button(w, pause ? "pauseSubmitButton" : "resumeRunButton")->click();
        ASSERT_EQ(ui->calls().size(), 1u);
        EXPECT_EQ(ui->calls()[0].kind, "error");
        EXPECT_EQ(ui->calls()[0].title, "Error");
        EXPECT_EQ(ui->calls()[0].text, "Article must be selected.");
        // Without this a window already queued for deletion would still look alive, and the next
        // check would prove nothing.
        flush();
        EXPECT_TRUE(w) << "the window stays open";
        EXPECT_EQ(refreshes, 0);
        // Closed and flushed so that the second round starts with no window left from the first.
        w->close();
        flush();
    }
    EXPECT_EQ(entry_count(), 0);
}

// The four cases cover both windows, each once with an article that matches a batch and once with
// an unknown one. They share one table, so later cases see what earlier ones saved.
TEST_F(MachineWindowTest, SavesShowDoneCloseThenRefresh)
{
    auto seen = recording();
    const int64_t open = batch("A1", "C1", "New");
    const int64_t paused = batch("P1", "C1", "Paused");
    login("op", "operator");
    struct Case {
        bool pause;
        const char* article; // typed when not in the menu
        const char* done;
        bool added;
    } cases[] = {
        {true, "A1", "Existing entry updated to Paused.", false},
        {true, "NEW1", "Machine Pause added.", true},
        {false, "P1", "Paused entry resumed -> In Progress.", false},
        {false, "NEW2", "Machine Run entry added.", true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.done);
        QPointer<QWidget> w = k.pause ? open_stop() : open_run();
        // The article is typed, not left at the menu's first item: by the third case A1 is Paused
        // as well, so P1 has to be named.
        menu(w, "articleMenu")->setEditText(k.article);
        if (!k.pause)
            field(w, "notesField")->setText("Box 4");
        ui->clear();
        seen->clear();
        // Taken anew for each case because the table grows: 2 rows at first, 3 once NEW1 is added,
        // 4 after NEW2.
        const int64_t before = entry_count();
        QPointer<QWidget> watch = w;
        watched = w;
        // Set back to true, since the previous case left it false and would otherwise hide a
        // refresh that came too early.
        visible_at_refresh = true;
        refreshes = 0;
        button(w, k.pause ? "pauseSubmitButton" : "resumeRunButton")->click();
        ASSERT_EQ(ui->calls().size(), 1u);
        EXPECT_EQ(ui->calls()[0].kind, "information");
        EXPECT_EQ(ui->calls()[0].title, "Done");
        EXPECT_EQ(ui->calls()[0].text, k.done);
        EXPECT_EQ(refreshes, 1);
        EXPECT_FALSE(visible_at_refresh) << "closed before the refresh";
        flush();
        // Closing has to delete the window, not just hide it; the pointer is null once the flush
        // has run.
        EXPECT_FALSE(watch);
        EXPECT_EQ(entry_count(), before + (k.added ? 1 : 0));
        // One notice per save, whether the batch was updated or newly added.
        EXPECT_EQ(seen->keys("changed", Collection::Entries).size(), 1u);
    }
    EXPECT_EQ(text_of(open, "status"), "Paused");
    EXPECT_EQ(text_of(paused, "status"), "In Progress");
    // The run window's notes end up in the batch's color column.
    EXPECT_EQ(text_of(paused, "color"), "Box 4");
    EXPECT_EQ(text_of(paused, "date"), "2024-03-04 09:30:00 AM");
}

// The same article and card exist as New and as Paused, so each window has something to offer and
// the refusal can only come from the user's standing.
TEST_F(MachineWindowTest, RefusalsKeepTheWindowOpen)
{
    batch("A1", "C1", "New");
    batch("A1", "C1", "Paused");
    add_account("v", "viewer");
    add_account("s", "operator");
    suspend_account("s");
    struct Case {
        const char* user;
        const char* role;
        const char* title;
        const char* text;
    } cases[] = {
        {"v", "viewer", "Permission Denied", "You have view-only access and cannot create or modify entries."},
        {"s", "operator", "Permission Denied", "You are suspended or on leave and cannot perform this action."},
    };
    for (const auto& k : cases)
        for (bool pause : {true, false}) {
            SCOPED_TRACE(std::string(k.user) + (pause ? " pause" : " run"));
            login(k.user, k.role);
            QPointer<QWidget> w = pause ? open_stop() : open_run();
            ASSERT_TRUE(w) << "every role opens both windows";
            // A filled menu rules out the answer about a missing article, so the message below is
            // the one about permission.
            EXPECT_EQ(menu(w, "articleMenu")->currentText(), "A1");
            ui->clear();
            button(w, pause ? "pauseSubmitButton" : "resumeRunButton")->click();
            ASSERT_EQ(ui->calls().size(), 1u);
            EXPECT_EQ(ui->calls()[0].kind, "error");
            EXPECT_EQ(ui->calls()[0].title, k.title);
            EXPECT_EQ(ui->calls()[0].text, k.text);
            flush();
            EXPECT_TRUE(w);
            w->close();
            flush();
        }
    EXPECT_EQ(refreshes, 0);
    // A pause that slipped through would have turned this batch to Paused and left a count of 0.
    EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM entries WHERE status = 'New'").to_int(), 1);
}

// The save and its upload are separate outcomes: the user is told of the save first, then warned
// about the upload. The warning's wording depends on the case: updated, resumed, or saved for a
// new entry.
TEST_F(MachineWindowTest, UploadThatCannotStartShowsItsSyncError)
{
    // Replaces the records port alone, and before any window opens.
    store.ports.records = std::make_shared<ThrowingMirror>();
    batch("A1", "C1", "New");
    batch("P1", "C1", "Paused");
    login("op", "operator");
    struct Case {
        bool pause;
        const char* article;
        const char* done;
        const char* warning;
    } cases[] = {
        {true, "A1", "Existing entry updated to Paused.", "Entry updated locally but sync failed: thread limit"},
        {true, "N1", "Machine Pause added.", "Entry saved locally but sync failed: thread limit"},
        {false, "P1", "Paused entry resumed -> In Progress.", "Entry resumed locally but sync failed: thread limit"},
        {false, "N2", "Machine Run entry added.", "Entry saved locally but sync failed: thread limit"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.warning);
        QPointer<QWidget> w = k.pause ? open_stop() : open_run();
        menu(w, "articleMenu")->setEditText(k.article);
        ui->clear();
        refreshes = 0;
        button(w, k.pause ? "pauseSubmitButton" : "resumeRunButton")->click();
        // The order of the two calls is part of the check: confirmation at 0, warning at 1.
        auto calls = ui->calls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].kind, "information");
        EXPECT_EQ(calls[0].text, k.done);
        EXPECT_EQ(calls[1].kind, "warning");
        EXPECT_EQ(calls[1].title, "Sync Error");
        EXPECT_EQ(calls[1].text, k.warning);
        EXPECT_EQ(refreshes, 1) << "the local change stands: close and refresh as usual";
        flush();
        EXPECT_FALSE(w);
    }
    // Puts the fixture's mirror back, so the throwing port is gone before the tear-down.
    store.ports = {mirror, mirror, nullptr};
}

TEST_F(MachineWindowTest, DatabaseFailureShowsAnErrorAndKeepsTheWindow)
{
    batch("A1", "C1", "New");
    login("op", "operator");
    QPointer<QWidget> w = open_stop();
    // Done after the window has opened, so its menus were filled from the real table. Reading
    // through the view still works, but SQLite refuses to write to a view that has no trigger for
    // it, so the save is what fails.
    conn().exec("ALTER TABLE entries RENAME TO entries_old; CREATE VIEW entries AS SELECT * FROM entries_old");
    ui->clear();
    button(w, "pauseSubmitButton")->click();
    ASSERT_EQ(ui->calls().size(), 1u);
    EXPECT_EQ(ui->calls()[0].kind, "error");
    EXPECT_EQ(ui->calls()[0].title, "Error");
    // Just the start is compared, as the rest is the reason reported for the failure.
    EXPECT_TRUE(ui->calls()[0].text.startsWith("The machine pause could not be saved: "))
        << ui->calls()[0].text.toStdString();
    flush();
    EXPECT_TRUE(w);
    EXPECT_EQ(refreshes, 0);
}

TEST_F(MachineWindowTest, PauseWindowFieldsAreKept)
{
    const int64_t id = batch("A1", "C1", "New");
    login("op", "operator");
    QPointer<QWidget> w = open_stop();
    field(w, "sizeField")->setText("40");
    field(w, "boxNameField")->setText("B-2");
    field(w, "componentNameField")->setText("Upper");
    field(w, "piecesField")->setText("36");
    button(w, "pauseSubmitButton")->click();
    // The four typed values are kept in a details table, tied by entry_id to the batch that was
    // paused, here the existing one and not a new row.
    auto rows = conn().query("SELECT entry_id, size, box_name, component_name, pieces FROM machine_pause_details");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].to_int(), id);
    EXPECT_EQ(rows[0][1].text(), "40");
    EXPECT_EQ(rows[0][2].text(), "B-2");
    EXPECT_EQ(rows[0][3].text(), "Upper");
    EXPECT_EQ(rows[0][4].text(), "36");
}

// Each role gets its own account and main window over the same batch. The windows are opened but
// nothing is submitted, so A1 stays New for the next role.
TEST_F(MachineWindowTest, MainWindowButtonsForEveryRole)
{
    // Declared first so that it outlives the main windows, which are given a plain pointer to it.
    auto login_window = std::make_unique<gui::LoginWindow>([](const QString&, const QString&, gui::LoginWindow*) {});
    batch("A1", "C1", "New", "Cutting");
    int n = 0;
    for (const char* role : {"operator", "viewer", "admin", "super_admin", "super_viewer", "incharge",
                             "department_incharge", "super_incharge", "designer", "helper"}) {
        SCOPED_TRACE(role);
        // Gives m0, m1 and so on, because all the accounts stay in one database.
        const std::string name = "m" + std::to_string(n++);
        add_account(name, role, "Cutting");
        auto* mw = qobject_cast<gui::MainWindow*>(
            gui::show_main_ui(services, QString::fromStdString(name), role, login_window.get()));
        ASSERT_NE(mw, nullptr);
        QPushButton* stop = mw->button("machineStopButton");
        QPushButton* run = mw->button("machineRunButton");
        ASSERT_NE(stop, nullptr);
        ASSERT_NE(run, nullptr);
        EXPECT_EQ(stop->text(), "Manual Machine Stop");
        EXPECT_EQ(run->text(), "Manual Machine Run");
        stop->click();
        auto* sw = mw->findChild<QWidget*>("machineStopWindow");
        ASSERT_NE(sw, nullptr);
        // Being a child of the main window, the stop window goes when that is deleted at the end
        // of the pass.
        EXPECT_EQ(sw->parentWidget(), mw);
        EXPECT_EQ(menu(sw, "articleMenu")->currentText(), "A1");
        run->click();
        // The stop window has not been closed, so this also shows that both can be open at once.
        ASSERT_NE(mw->findChild<QWidget*>("machineRunWindow"), nullptr);
        delete mw;
    }
}

TEST_F(MachineWindowTest, SaveFromTheMainWindowRefreshesItsList)
{
    auto login_window = std::make_unique<gui::LoginWindow>([](const QString&, const QString&, gui::LoginWindow*) {});
    batch("A1", "C1", "New", "Cutting");
    add_account("boss", "admin", "Cutting");
    auto* mw = qobject_cast<gui::MainWindow*>(gui::show_main_ui(services, "boss", "admin", login_window.get()));
    ASSERT_NE(mw, nullptr);
    mw->button("machineStopButton")->click();
    auto* sw = mw->findChild<QWidget*>("machineStopWindow");
    ASSERT_NE(sw, nullptr);
    // Nothing is picked or typed: the window opens on A1 and its card C1, and that pair is
    // submitted.
    button(sw, "pauseSubmitButton")->click();
    // Still one row, because the pause changed the existing batch.
    ASSERT_EQ(mw->model()->rowCount(), 1);
    // The list follows the store's notice of the changed batch.
    QElapsedTimer waited;
    // Events are handled until the bar appears or five seconds pass. A timeout is not reported
    // here; it shows as a failure of the two checks below.
    waited.start();
    while (mw->bar(gui::MainWindow::PausedBar)->isHidden() && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(mw->model()->text_at(0, gui::EntryListModel::kStatusColumn), "Paused");
    EXPECT_FALSE(mw->bar(gui::MainWindow::PausedBar)->isHidden());
    // Deleted by hand while the login window, the services and the store still exist.
    delete mw;
}
