// The save windows when the database cannot take the change: another
// connection holds the write lock (the GUI thread's short wait gives up and
// the window says so), or the file is damaged (the user is told once how to
// recover, and every later save is refused). Nothing typed is lost.
#include "core/db.h"
#include "core/db_health.h"
#include "core/paths.h"
#include "cloud/cloud_worker.h"
#include "gui/batches/batch_actions.h"
#include "gui/batches/edit_entry_window.h"
#include "gui/batches/status_dialogs.h"
#include "gui/database_notice.h"
#include "gui/machine/machine_windows.h"
#include "gui/shortages/shortage_windows.h"
#include "app/startup.h"
#include "support/batch_fixture.h"
#include "support/damaged_db.h"
#include "support/gui_session.h"
#include "support/recording_mirror.h"
#include "support/scripted_ui.h"
#include "support/test_services.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

using namespace zorvik;
using namespace std::chrono_literals;

namespace {

// Fixture for saves that the database refuses. The windows hang from one host widget and report to
// one scripted UI, so a test opens a window, presses its save button and then reads which boxes
// came up and what is still stored.
class DatabaseRefusalTest : public test::BatchEnv {
protected:
    void SetUp() override
    {
        BatchEnv::SetUp();
        set_now(2024, 3, 4, 10, 0, 0);
        // The damage mark and the memory of having told the user live outside the fixture. If
        // either were left over from an earlier test, the first box here would be the short
        // refusal instead of the full notice.
        db::reset_damage_state();
        gui::forget_damage_notice();
        port = recording();
        host = new QWidget();
    }
    void TearDown() override
    {
        // The windows go first, while the services and the scripted UI they were given still
        // exist. Windows that closed themselves may only have posted their deletion, and no event
        // loop runs here, so the next line delivers those deletions by hand.
        delete host;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        worker().wait_idle(5s);
        // An empty listener replaces one that a test installed, so that no later damage report
        // reaches a scripted UI that is gone.
        db::set_damage_listener({});
        db::reset_damage_state();
        gui::forget_damage_notice();
        // The lock wait belongs to the thread, and the tests share one thread. Without this the
        // short GUI wait would carry over into the tests that follow.
        db::set_lock_wait_for_this_thread(std::chrono::milliseconds(db::kBusyTimeoutMs));
        port.reset();
        BatchEnv::TearDown();
    }

    gui::SessionInfo session() const
    {
        gui::SessionInfo s;
        s.username = QString::fromStdString(session_user);
        s.role = QString::fromStdString(session_role);
        return s;
    }
    gui::SelectedRow row(int64_t id)
    {
        auto e = entry(id);
        gui::SelectedRow r;
        r.id = id;
        // The values carry no column names, so the order of this list is all that tells them
        // apart.
        for (const char* col : {"id", "ref", "article", "card", "color", "size", "qty", "component", "print_opt",
                                "date", "status", "user"})
            r.values << QString::fromStdString(e[col].text());
        return r;
    }
    template <class T>
    static T* child(QWidget* w, const char* name)
    {
        // A null window gives a null result and a recorded failure that names the widget. EXPECT
        // is used because ASSERT cannot leave a function that returns a value.
        T* c = w ? w->findChild<T*>(QString::fromUtf8(name)) : nullptr;
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    static QLineEdit* field(QWidget* w, const char* name) { return child<QLineEdit>(w, name); }
    int64_t count(const char* table) { return conn().scalar(std::string("SELECT COUNT(*) FROM ") + table).to_int(); }

    // What the start-up does before the login window: the check, then the
    // GUI thread's short lock wait.
    void start_as_the_program_does()
    {
        // The result has to be ok for a damaged file too: the check marks the damage and the start
        // goes on, which the damage tests rely on.
        const app::PrepareResult r = app::prepare_local_database();
        ASSERT_TRUE(r.ok) << r.error_text;
        db::set_lock_wait_for_this_thread(std::chrono::milliseconds(db::kGuiLockWaitMs));
    }

    // One save window: opened, filled, saved; what it must still show, and
    // the rows that must not have changed.
    struct Window {
        const char* name;
        // The lambdas capture nothing and get the running test as an argument, so the table can be
        // built before a window is opened.
        std::function<QWidget*(DatabaseRefusalTest&)> open;
        // Left empty by open where open fills in fields itself; the test puts its own marker text
        // here afterwards.
        const char* typed_field;
        const char* save_button;
        std::function<std::string(DatabaseRefusalTest&)> stored; // the state that must not change
    };
    // The windows share one database in turn, so rows added for an earlier window are still there
    // for the next. That is why the stored state is read just before each save and not compared
    // with a fixed value.
    std::vector<Window> windows()
    {
        return {
            {"Add Batch",
             [](DatabaseRefusalTest& t) {
                 t.login("op", "operator");
                 QWidget* w = gui::create_batch_form(t.host, t.services, t.session(), [] {});
                 w->show();
                 field(w, "qtyField")->setText("12");
                 return w;
             },
             "articleField", "saveBatchButton",
             [](DatabaseRefusalTest& t) { return std::to_string(t.count("entries")); }},
            {"Edit Entry",
             [](DatabaseRefusalTest& t) {
                 t.login("boss", "admin");
                 const int64_t id = t.add_batch("New");
                 gui::edit_entry(t.host, t.services, t.session(), {t.row(id)}, [] {});
                 // The edit action hands back no window, so it is looked up by object name under
                 // the host.
                 QWidget* w = t.host->findChild<gui::EditEntryWindow*>("editEntryWindow");
                 EXPECT_NE(w, nullptr);
                 return w;
             },
             "articleField", "updateButton",
             [](DatabaseRefusalTest& t) {
                 // An edit leaves the number of rows as it was, so the contents are compared: a
                 // changed article or user alters this text.
                 return t.conn().scalar("SELECT group_concat(article || '/' || user) FROM entries").text();
             }},
            {"Add Shortage",
             [](DatabaseRefusalTest& t) {
                 t.login("ann", "operator", "Cutting");
                 QWidget* w = new gui::AddShortageWindow(t.host, t.services, t.session());
                 w->show();
                 field(w, "componentField")->setText("Sole");
                 field(w, "sizeField")->setText("42");
                 field(w, "qtyField")->setText("3");
                 return w;
             },
             "articleField", "submitShortageButton",
             [](DatabaseRefusalTest& t) { return std::to_string(t.count("shortage")); }},
            {"Machine Pause",
             [](DatabaseRefusalTest& t) {
                 BatchSpec s;
                 s.article = "A1";
                 s.card = "C1";
                 // The pause window offers articles from stored batches, so one has to exist
                 // before it opens.
                 t.add_batch(s);
                 t.login("op", "operator");
                 return gui::show_machine_stop(t.host, t.services, test::session_of("op", "operator"), [] {});
             },
             "sizeField", "pauseSubmitButton",
             [](DatabaseRefusalTest& t) {
                 // Status and date are compared because a count would not show a row changed in
                 // place.
                 return t.conn().scalar("SELECT group_concat(status || '@' || date) FROM entries").text();
             }},
        };
    }

    // Every box so far, for failure messages.
    std::string shown() const
    {
        std::string out;
        for (const auto& c : ui->calls())
            out += (c.kind + " \"" + c.title + "\": " + c.text + "\n").toStdString();
        return out.empty() ? "no box" : out;
    }

    // Has to stand above services, whose initializer dereferences it; members are built in the
    // order they are declared.
    test::ScopedScriptedUi ui;
    test::TestServices services{*ui.ui, store};
    std::shared_ptr<test::RecordingMirror> port;
    QWidget* host = nullptr;
    int refreshes = 0;
};

TEST_F(DatabaseRefusalTest, AWriteLockHeldElsewhereIsToldAsBusyAndTheTypedTextStays)
{
    start_as_the_program_does();
    for (const Window& win : windows()) {
        SCOPED_TRACE(win.name);
        ui->clear();
        // A QPointer turns null when its widget is destroyed, which lets the check after the save
        // notice a window that closed and deleted itself.
        QPointer<QWidget> w = win.open(*this);
        ASSERT_TRUE(w);
        const QString typed = QStringLiteral("typed in %1").arg(QString::fromUtf8(win.name));
        field(w, win.typed_field)->setText(typed);
        const std::string before = win.stored(*this);
        {
            auto other = conn();
            // Takes the write lock at once. The click below runs on this same thread, so nobody
            // can release the lock during the save, and the save's wait can only end by giving up.
            // The update sets each name to itself and is rolled back, so the other connection
            // leaves no change behind.
            other.begin_immediate();
            other.run("UPDATE users SET fullname = fullname");
            child<QPushButton>(w, win.save_button)->click();
            other.rollback();
        }
        const auto errors = ui->calls_of("error");
        // All kinds of box are counted first, so an extra question or information box fails the
        // test as well as a second error.
        ASSERT_EQ(ui->calls().size(), 1u) << shown();
        ASSERT_EQ(errors.size(), 1u) << shown();
        EXPECT_EQ(errors[0].title, "Database Busy");
        EXPECT_EQ(errors[0].text, gui::database_busy_save());
        // A window closed by the save might only have its deletion posted. Delivering it now makes
        // the pointer check below mean something.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(w) << "the window was closed";
        EXPECT_EQ(field(w, win.typed_field)->text(), typed);
        EXPECT_EQ(win.stored(*this), before);
        w->close();
    }
    // This covers the whole loop: neither the refused saves nor the batches added beforehand
    // reached the mirror.
    EXPECT_TRUE(port->calls().empty());
}

TEST_F(DatabaseRefusalTest, ADamagedFileIsToldOnceWithTheWayBackAndEverySaveIsRefused)
{
    login("op", "operator");
    // The account and the rows are stored while the file is still whole. The bytes are copied
    // after the damage but before the start-up check, so a write by the check itself would also
    // show in the comparison at the end.
    test::fill_batches(3000);
    test::damage_entry_pages(db_name());
    const std::string damaged = test::file_bytes(db_name());
    start_as_the_program_does();
    ASSERT_TRUE(db::database_damaged());

    auto* form = gui::create_batch_form(host, services, session(), [this] { ++refreshes; });
    form->show();
    field(form, "articleField")->setText("Sole X");
    field(form, "qtyField")->setText("12");
    auto* save = child<QPushButton>(form, "saveBatchButton");
    // The first click uses up the one full notice, and the second has to get the short refusal.
    save->click();
    save->click();

    const auto calls = ui->calls();
    ASSERT_EQ(calls.size(), 2u) << shown();
    for (const auto& c : calls) {
        EXPECT_EQ(c.kind, "error");
        EXPECT_EQ(c.title, "Database Damaged");
    }
    // First the whole story: which file, what now, where the way back is.
    EXPECT_TRUE(calls[0].text.contains(QString::fromStdString(path_text(db_name())))) << calls[0].text.toStdString();
    EXPECT_TRUE(calls[0].text.contains("Recovering a damaged database")) << calls[0].text.toStdString();
    EXPECT_TRUE(calls[0].text.contains("cloud")) << calls[0].text.toStdString();
    // Then the short refusal.
    EXPECT_TRUE(calls[1].text.startsWith("Nothing was saved")) << calls[1].text.toStdString();
    EXPECT_EQ(field(form, "articleField")->text(), "Sole X");
    EXPECT_EQ(refreshes, 0);
    // Compared inside EXPECT_TRUE so that a failure does not print the whole file.
    EXPECT_TRUE(test::file_bytes(db_name()) == damaged) << "the damaged file was written";
    EXPECT_TRUE(port->calls().empty());
}

TEST_F(DatabaseRefusalTest, StatusDialogOnADamagedFileSaysDamagedNotBusy)
{
    login("op", "operator");
    // Stored ahead of the bulk rows. It is read back after the damage, by row() and by the status
    // check at the end, so the damage has to leave this row readable.
    const int64_t id = add_batch("New");
    test::fill_batches(3000);
    test::damage_entry_pages(db_name());
    start_as_the_program_does();
    // Uses up the full notice, and the clear after it drops that box, so the save below is the
    // only source of what is counted.
    gui::tell_database_damaged(*ui.ui, nullptr); // as the start-up does once the check has found it
    ui->clear();

    gui::mark_as_action(host, services, session(), {row(id)}, [this] { ++refreshes; });
    auto* d = host->findChild<gui::StatusDialog*>("updateStatusDialog");
    ASSERT_NE(d, nullptr);
    d->status_menu()->setCurrentText("Pending");
    d->update_button()->click();
    ASSERT_EQ(ui->calls().size(), 1u) << shown();
    EXPECT_EQ(ui->calls()[0].title, "Database Damaged");
    EXPECT_TRUE(ui->calls()[0].text.startsWith("Nothing was saved")) << ui->calls()[0].text.toStdString();
    EXPECT_EQ(text_of(id, "status"), "New");
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(refreshes, 0);
}

TEST_F(DatabaseRefusalTest, DamageMetByABackgroundReadBringsTheNoticeUpOnTheGuiThreadOnce)
{
    test::fill_batches(3000);
    test::damage_entry_pages(db_name());
    gui::install_damage_notice(*ui.ui);
    // Two failing reads, yet one box is expected. The error is caught inside the thread because an
    // exception leaving a thread function ends the program, and the join makes sure the read is
    // over before the boxes are counted.
    for (int i = 0; i < 2; ++i)
        std::thread([] {
            try {
                db::Connection::open().query("SELECT * FROM entries");
            } catch (const db::DbError&) {
            }
        }).join();
    EXPECT_TRUE(ui->calls().empty()) << "a box from the reading thread";
    // The notice waits in the GUI thread's event queue until events are processed here.
    QCoreApplication::processEvents();
    ASSERT_EQ(ui->calls().size(), 1u) << shown();
    EXPECT_EQ(ui->calls()[0].title, "Database Damaged");
    EXPECT_TRUE(ui->calls()[0].text.contains("malformed")) << ui->calls()[0].text.toStdString();
    // A second notice queued by the second read would come up now at the latest.
    QCoreApplication::processEvents();
    EXPECT_EQ(ui->calls().size(), 1u);
}

} // namespace
