// The look of every window, one row each: opened the way a user opens it
// (a window reached only from another window through that one), then its
// object name, title, size, background and stated fonts.
#include "core/patterns/patterns.h"
#include "core/schema.h"
#include "core/shortages/shortages.h"
#include "gui/about_window.h"
#include "gui/first_admin_dialog.h"
#include "gui/login_window.h"
#include "gui/main_window.h"
#include "gui/patterns/pattern_dashboard.h"
#include "gui/pick_date_dialog.h"
#include "gui/transfers/entry_info_window.h"
#include "gui/transfers/transfer_windows.h"
#include "support/fake_transfer_port.h"
#include "support/gui_session.h"
#include "support/scripted_ui.h"
#include "support/test_env.h"
#include "support/test_services.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QColor>
#include <QComboBox>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace zorvik;

namespace zorvik::test {

// Logs a user in with the role a row asks for and opens the main window.
class LookFixture : public TestEnv {
public:
    using TestEnv::conn;
    using TestEnv::store;
    // The fake port has to be in the store before TestEnv::SetUp runs, and the login window is
    // built last, on top of a ready environment. Its callback is an empty lambda, so submitting it
    // logs nobody in; main_window starts the session by calling show_main_ui itself.
    void SetUp() override
    {
        // The transfer windows ask a port that answers at once.
        store.ports.transfers = transfers;
        TestEnv::SetUp();
        login = std::make_unique<gui::LoginWindow>([](const QString&, const QString&, gui::LoginWindow*) {});
        login->show();
    }
    // Windows go before the environment: first those in extra, then the login window, and
    // TestEnv::TearDown last, so their destructors still run with the base fixture set up.
    void TearDown() override
    {
        // The entries are QPointers, so a window that was already destroyed reads as null here and
        // deleting it does nothing. Raw pointers would be deleted a second time.
        for (QWidget* w : extra)
            delete w;
        login.reset(); // takes its child windows along
        TestEnv::TearDown();
    }

    // Writes the user straight into the table, with the literal 'x' as password, because no row
    // logs in by typing one. The full name is derived from the name: "op1" becomes "Full op1".
    void add_user(const std::string& name, const std::string& role, const std::string& dept)
    {
        conn().run("INSERT INTO users (username, password, role, fullname, mobile, department) "
                   "VALUES (?1, 'x', ?2, ?3, '0300-1', ?4)",
                   {name, role, "Full " + name, dept});
    }
    // Stores a batch of Cutting under "boss", the user main_window creates. Only the article and
    // status vary. The open list is not told about it; press_with_row refreshes it.
    void add_batch(const std::string& article, const std::string& status)
    {
        main_window(); // its opening completes the batch table
        conn().run("INSERT INTO entries (article, card, status, department, date, user) "
                   "VALUES (?1, 'C1', ?2, 'Cutting', '2024-03-01', 'boss')",
                   {article, status});
    }

    // Creates the window on the first call and hands out the same one afterwards, so the helpers
    // may call it freely. The role therefore counts only on the call that creates it:
    // main_window("operator") after a plain main_window() still returns the admin's window.
    gui::MainWindow* main_window(const std::string& role = "admin")
    {
        // The user is inserted first because show_main_ui is given only the name and role; the
        // department "Cutting" stands in the users row alone.
        if (!main) {
            add_user("boss", role, "Cutting");
            main = qobject_cast<gui::MainWindow*>(
                gui::show_main_ui(services, "boss", QString::fromStdString(role), login.get()));
        }
        return main;
    }
    // Selects the first batch of the list and presses `button` of the main window.
    void press_with_row(const char* button)
    {
        // add_batch inserts its row after the window has opened, so the list is refreshed before
        // row 0 is selected, and the selection is made before the click for buttons that act on a
        // chosen batch.
        gui::MainWindow* w = main_window();
        w->refresh();
        w->table()->selectRow(0);
        press(button);
    }
    // Opens the main window if needed, so a row that wants no batch can start with this call. The
    // click is delivered synchronously: a window that the button's handler shows is already there
    // when the caller goes on to window_named.
    void press(const char* button)
    {
        // A failed ASSERT leaves only this method. The caller carries on, window_named then finds
        // nothing, and expect_look reports the missing window as well.
        QPushButton* b = main_window()->button(QString::fromLatin1(button));
        ASSERT_NE(b, nullptr) << button;
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // The window named `name` among the main window's windows.
    QWidget* window_named(const QString& name) const
    {
        // Dialogs with a parent are still top-level widgets in Qt, so they are found here too. The
        // visibility test passes over a window that was closed but not yet deleted.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == name && w->isVisible())
                return w;
        // Null is an expected result: the openers pass it on and expect_look turns it into a test
        // failure.
        return nullptr;
    }
    // Hands a window without a parent to the fixture, which deletes it in TearDown. Returns the
    // same pointer so that the call can be chained, as in keep(d)->show().
    QWidget* keep(QWidget* w)
    {
        extra.push_back(w);
        return w;
    }

    // The main window's user, as the windows it opens are given it.
    gui::SessionInfo session() const { return session_of("boss", "admin"); }
    // MIN over an empty table yields NULL rather than no row; value_or(0) covers a result that
    // holds no whole number.
    int64_t first_batch_id() { return conn().scalar("SELECT MIN(id) FROM entries").int_if_whole().value_or(0); }

    // The store's port is this same object, so a row sets code_answer or pending_answer here and
    // the windows get that answer.
    std::shared_ptr<FakeTransferPort> transfers = std::make_shared<FakeTransferPort>();
    ScopedScriptedUi ui;
    // Members are initialised in the order they are declared, so this must stay below ui, which it
    // refers to. The store belongs to the base class and exists earlier.
    TestServices services{*ui.ui, store};
    std::unique_ptr<gui::LoginWindow> login;
    // Does not own the window. It turns null by itself when the window is destroyed along with the
    // login window.
    QPointer<gui::MainWindow> main;
    std::vector<QPointer<QWidget>> extra;
};

} // namespace zorvik::test

namespace {

using test::LookFixture;

// The window named `window` after pressing `button` of `in`.
QWidget* press_in(LookFixture& f, QWidget* in, const char* button, const char* window)
{
    // Accepts a null window so that it can be chained onto a helper that failed to open one. The
    // search goes through children at every depth, and a missing button gives null instead of a
    // failure at this point.
    auto* b = in ? in->findChild<QPushButton*>(QLatin1String(button)) : nullptr;
    if (!b)
        return nullptr;
    QTest::mouseClick(b, Qt::LeftButton);
    return f.window_named(QLatin1String(window));
}
QWidget* user_management(LookFixture& f)
{
    // The user is stored before the window opens, so it is there when the window reads the users.
    // The "user details" and "edit user" rows both look for this name.
    f.add_user("op1", "operator", "Stitching");
    f.press("userManagementButton");
    return f.window_named("userManagementWindow");
}
// The shortage dashboard with one shortage, its row selected.
QWidget* shortage_dashboard_with_row(LookFixture& f)
{
    // The shortage is added in the name of "boss", and opening the main window is what creates
    // that user.
    f.main_window();
    NewShortage n;
    n.article = "ART1";
    n.component = "Sole";
    n.size = "42";
    n.qty = 3;
    EXPECT_EQ(add_shortage_entry(f.store, n, "boss", "admin").kind, AddShortageOutcome::Kind::Added);
    // Pressed only after the shortage is stored, so that the dashboard opens with a first row to
    // select.
    f.press("shortageDashboardButton");
    QWidget* d = f.window_named("shortageDashboard");
    if (!d)
        return nullptr;
    auto* list = d->findChild<QTreeView*>("shortageList");
    // QTreeView has no selectRow as QTableView does, so the selection model is used; the Rows flag
    // widens the one index to the whole row.
    list->selectionModel()->select(list->model()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    return d;
}
// The pattern dashboard with one pattern, its row selected.
QWidget* pattern_dashboard_with_row(LookFixture& f)
{
    f.main_window();
    // The titles expected by "edit pattern" and "pattern info" carry the code LARKO-0001 of this
    // pattern. Adding another pattern ahead of it can change them.
    EXPECT_TRUE(add_pattern(f.store, "M", "A1", "42", "Name A1", "", "Waiting", "boss"));
    f.press("patternButton");
    auto* d = qobject_cast<gui::PatternDashboard*>(f.window_named("patternDashboard"));
    // The cast passes null through, so a dashboard that did not open leaves here as null and
    // press_in gives up on it.
    if (d)
        d->table()->selectRow(0);
    return d;
}

// The information window of the first batch, completed, opened by "Info / Share".
QWidget* entry_info(LookFixture& f)
{
    // The "qr code" and "receive pending" rows start from this window too, so a change to this
    // batch reaches three rows.
    f.add_batch("A1", "Completed");
    f.press_with_row("infoShareButton");
    return f.window_named("entryInfoWindow");
}

// The font expected of one child widget. Boldness is compared for each entry, while an empty
// family and a size of 0 skip their checks: {"aboutTitle", "", 0, true} tests for bold and nothing
// else.
struct FontLook {
    const char* object_name;
    QString family; // empty: the platform's
    int point_size; // 0: the platform's
    bool bold;
};

struct WindowLook {
    // Serves as failure trace and, with blanks turned into underscores, as test name. It must be
    // unique and made of letters, digits and blanks, or GoogleTest rejects the suite.
    const char* name;
    // Runs in the test body, not when the table is built, so each row works on its own fixture.
    // Returns the opened window, or null if it did not open.
    std::function<QWidget*(LookFixture&)> open;
    QString object_name;
    QString title;
    // An invalid size, as QSize() gives, skips the size check; the "qr code" row uses that.
    QSize size;
    QString background; // "#rrggbb" or a colour name; empty: the platform's
    std::vector<FontLook> fonts = {};
};

// Built on first use, so it is ready when the suite's registration asks for its length, before any
// test body runs. The rows hold strings, sizes and lambdas but no widgets, so building them needs
// no QApplication.
const std::vector<WindowLook>& window_looks()
{
    static const std::vector<WindowLook> rows = {
        {"login",
         [](LookFixture& f) -> QWidget* { return f.login.get(); },
         "loginWindow",
         "Zorvik Production Login",
         QSize(460, 299),
         "",
         {{"loginHeading", "Arial", 18, true}, {"loginMessage", "Arial", 10, false}}},
        {"first start",
         [](LookFixture& f) -> QWidget* {
             // No parent is passed, so the dialog goes through keep to be deleted in TearDown.
             auto* d = new gui::FirstAdminDialog(f.services, QStringLiteral("No administrator yet."));
             f.keep(d)->show();
             return d;
         },
         "firstAdminDialog", "Zorvik Production Setup", QSize(420, 230), ""},
        {"select date",
         [](LookFixture& f) -> QWidget* {
             auto* d = new gui::PickDateDialog(f.main_window());
             d->show();
             return d;
         },
         "pickDateDialog", "Select Date", QSize(240, 120), ""},
        {"main", [](LookFixture& f) -> QWidget* { return f.main_window(); }, "mainWindow",
         "Dashboard - Zorvik Production Management", QSize(1270, 980), "#e0f7fa"},
        {"about",
         [](LookFixture& f) {
             f.press("aboutButton");
             return f.window_named("aboutWindow");
         },
         "aboutWindow",
         "About",
         QSize(420, 260),
         "white",
         {{"aboutTitle", "", 0, true}}},
        {"edit entry",
         [](LookFixture& f) {
             f.add_batch("A1", "New");
             f.press_with_row("editEntryButton");
             return f.window_named("editEntryWindow");
         },
         "editEntryWindow", "Edit Entry", QSize(420, 510), "#e0f7fa"},
        {"update status",
         [](LookFixture& f) {
             f.add_batch("A1", "New");
             f.press_with_row("updateStatusButton");
             return f.window_named("updateStatusDialog");
         },
         "updateStatusDialog", "Update Status", QSize(300, 150), ""},
        {"mark status",
         [](LookFixture& f) {
             // This dialog has the same title as the one of "update status"; object name and size
             // tell the two apart.
             f.add_batch("A1", "New");
             f.press_with_row("markStatusButton");
             return f.window_named("markStatusDialog");
         },
         "markStatusDialog", "Update Status", QSize(260, 140), ""},
        {"batch log",
         [](LookFixture& f) {
             f.add_batch("A1", "New");
             f.press_with_row("showLogButton");
             return f.window_named("batchLogWindow");
         },
         "batchLogWindow",
         "Batch Log",
         QSize(320, 230),
         "",
         {{"logHeading", "", 0, true}}},
        {"batch history",
         [](LookFixture& f) {
             f.add_batch("A1", "New");
             f.press_with_row("historyButton");
             return f.window_named("batchHistoryWindow");
         },
         "batchHistoryWindow",
         "Batch History",
         QSize(900, 460),
         "",
         {{"historyHeading", "", 12, true}}},
        {"machine stop",
         [](LookFixture& f) {
             f.press("machineStopButton");
             return f.window_named("machineStopWindow");
         },
         "machineStopWindow",
         "Manual Machine Pause / Duty End",
         QSize(520, 480),
         "#ffc0cb",
         {{"headingLabel", "", 14, true}}},
        {"machine run",
         [](LookFixture& f) {
             // The heading has the same object name as in the machine stop window. That does not
             // clash, because expect_look searches inside the opened window only.
             f.press("machineRunButton");
             return f.window_named("machineRunWindow");
         },
         "machineRunWindow",
         "Manual Machine Run / Resume",
         QSize(520, 320),
         "#90ee90",
         {{"headingLabel", "", 14, true}}},
        {"user management",
         [](LookFixture& f) { return user_management(f); },
         "userManagementWindow",
         "User Management",
         QSize(900, 700),
         "#ffe0b2",
         {{"addUserHeading", "", 13, true}, {"removeUserHeading", "", 13, true}, {"restoreUserHeading", "", 13, true}}},
        {"user details",
         [](LookFixture& f) -> QWidget* {
             QWidget* w = user_management(f);
             auto* list = w ? w->findChild<QListWidget*>("userList") : nullptr;
             if (!list)
                 return nullptr;
             // The blank and bracket belong to the match: "op1 (" finds op1 but would not find a
             // user named op10.
             const auto found = list->findItems(QStringLiteral("op1 ("), Qt::MatchStartsWith);
             if (found.isEmpty())
                 return nullptr;
             // Lets pending layout work finish first, since the position of the item is read next
             // and must be the one on screen.
             QApplication::processEvents();
             const QPoint at = list->visualItemRect(found.first()).center();
             // The events go to the viewport because visualItemRect gives its coordinates, and
             // because item views take mouse input there. The single click comes first, as it
             // would from a user.
             QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
             QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
             return f.window_named("userDetailsWindow");
         },
         "userDetailsWindow",
         "User: op1",
         QSize(380, 260),
         "#ffffff",
         {{"detailsUsername", "", 0, true}}},
        {"edit user",
         [](LookFixture& f) -> QWidget* {
             QWidget* w = user_management(f);
             auto* menu = w ? w->findChild<QComboBox*>("userMenu") : nullptr;
             if (!menu)
                 return nullptr;
             // findText looks for the exact text and gives -1 if an item reads otherwise, which
             // clears the choice. Setting the edit text afterwards puts the bare name in an
             // editable box in either case.
             menu->setCurrentIndex(menu->findText(QStringLiteral("op1")));
             menu->setEditText(QStringLiteral("op1"));
             return press_in(f, w, "editUserButton", "editUserWindow");
         },
         "editUserWindow", "Edit User: op1", QSize(360, 360), "#ffffff"},
        {"add shortage",
         [](LookFixture& f) {
             f.press("addShortageButton");
             return f.window_named("addShortageWindow");
         },
         "addShortageWindow",
         "Add Shortage Entry",
         QSize(520, 620),
         "#ffffe0",
         {{"shortageEntryHeading", "", 14, true}}},
        {"shortage dashboard",
         [](LookFixture& f) {
             f.press("shortageDashboardButton");
             return f.window_named("shortageDashboard");
         },
         "shortageDashboard",
         "Shortage Dashboard",
         QSize(900, 500),
         "#ffffe0",
         {{"shortageDashboardHeading", "", 14, true}}},
        {"production",
         [](LookFixture& f) {
             f.press("productionButton");
             return f.window_named("productionWindow");
         },
         "productionWindow",
         "Production",
         QSize(1200, 900),
         "#e0f7fa",
         {{"productionHeading", "", 14, true}}},
        {"edit shortage",
         [](LookFixture& f) {
             return press_in(f, shortage_dashboard_with_row(f), "editShortageButton", "editShortageWindow");
         },
         "editShortageWindow", "Edit Shortage", QSize(420, 460), "#ffffe0"},
        {"pattern dashboard",
         [](LookFixture& f) {
             f.press("patternButton");
             return f.window_named("patternDashboard");
         },
         "patternDashboard", "Pattern Dashboard", QSize(920, 520), "#ffffff"},
        {"add pattern",
         [](LookFixture& f) {
             return press_in(f, pattern_dashboard_with_row(f), "addPatternButton", "addPatternWindow");
         },
         "addPatternWindow", "Add Pattern", QSize(420, 380), "#ffffff"},
        {"edit pattern",
         [](LookFixture& f) {
             return press_in(f, pattern_dashboard_with_row(f), "editPatternButton", "editPatternWindow");
         },
         "editPatternWindow", "Edit Pattern LARKO-0001", QSize(420, 400), "#ffffff"},
        {"mark as",
         [](LookFixture& f) {
             return press_in(f, pattern_dashboard_with_row(f), "patternStatusButton", "markAsWindow");
         },
         "markAsWindow", "Mark As", QSize(320, 160), "#ffffff"},
        {"pattern info",
         [](LookFixture& f) {
             return press_in(f, pattern_dashboard_with_row(f), "patternInfoButton", "patternInfoWindow");
         },
         "patternInfoWindow", "Pattern LARKO-0001", QSize(420, 380), "#ffffff"},
        {"receive code",
         [](LookFixture& f) {
             // The answer must be in place before the click, since the window asks the port on
             // opening. The "Cutting" in the expected title is the department main_window gives to
             // "boss".
             f.transfers->code_answer = ReceiveCode{"0456", "2024-03-05T16:00:00", "boss"};
             f.press("showReceiveCodeButton");
             return f.window_named("receiveCodeWindow");
         },
         "receiveCodeWindow",
         "Receive Code - Cutting",
         QSize(420, 180),
         "",
         {{"codeLabel", "", 18, true}}},
        {"pending transfers",
         [](LookFixture& f) {
             f.press("pendingTransfersButton");
             return f.window_named("pendingTransfersWindow");
         },
         "pendingTransfersWindow", "Pending Transfers", QSize(640, 420), ""},
        {"track batch",
         [](LookFixture& f) {
             f.press("trackBatchButton");
             return f.window_named("trackBatchWindow");
         },
         "trackBatchWindow", "Track Batch", QSize(820, 460), ""},
        {"track timeline",
         [](LookFixture& f) {
             f.add_batch("A1", "Completed");
             // No WHERE is needed because add_batch has stored the only entry. The expected title
             // is built from this ref.
             f.conn().run("UPDATE entries SET ref = 'LARKO-TL0001'");
             // Opened by a direct call with a session made by hand, which has to name the same
             // user and role as main_window's default.
             return gui::show_track_timeline(f.main_window(), f.services, f.session(), f.first_batch_id(),
                                             gui::TransferHost::MainWindow);
         },
         "trackTimelineWindow", "Track: LARKO-TL0001", QSize(900, 420), ""},
        {"transfer log",
         [](LookFixture& f) {
             f.press("transferLogButton");
             return f.window_named("transferLogWindow");
         },
         "transferLogWindow", "Transfer Log", QSize(900, 480), ""},
        {"entry info",
         [](LookFixture& f) { return entry_info(f); },
         "entryInfoWindow",
         "Details",
         QSize(420, 360),
         "#ffffff",
         {{"infoHeading", "", 14, true}}},
        {"qr code", [](LookFixture& f) { return press_in(f, entry_info(f), "qrButton", "qrCodeWindow"); },
         "qrCodeWindow", "QR Code", QSize(), ""},
        {"receive pending",
         [](LookFixture& f) {
             // Set before the entry window opens, so the port already holds this one transfer when
             // the receive button is pressed.
             f.transfers->pending_answer = {{7, "Stitching", "Cutting", "ann", "2024-03-05T14:07:09"}};
             return press_in(f, entry_info(f), "receiveButton", "receivePendingTransfers");
         },
         "receivePendingTransfers", "Pending Transfers", QSize(420, 320), ""},
        {"target department",
         [](LookFixture& f) -> QWidget* {
             // Shown with show(), which returns at once, so the opener can hand the dialog back.
             // The departments are fixed here and are not read from the database.
             auto* d = new gui::TargetDepartmentDialog(f.main_window(), f.services, {"Packing", "Stitching"},
                                                       QStringLiteral("Cutting"));
             d->show();
             return d;
         },
         "selectTargetDepartment", "Select Target Department", QSize(360, 160), ""},
    };
    return rows;
}

// What the window paints where no child covers it (its top left corner).
QColor painted_background(QWidget* w)
{
    // Outstanding layout and style events are handled before the window is rendered. A failed grab
    // gives an invalid colour, whose name is "#000000", so it does not match the backgrounds
    // listed in the table.
    QApplication::processEvents();
    const QImage image = w->grab().toImage();
    return image.isNull() ? QColor() : image.pixelColor(1, 1);
}

// Stops at once on a null window, since the rest dereferences it. The checks on the window itself
// are EXPECTs, so one run shows each difference in title, size and background together.
void expect_look(QWidget* w, const WindowLook& look)
{
    ASSERT_NE(w, nullptr) << "the window did not open";
    EXPECT_TRUE(w->isWindow());
    // Compared as std::string so that a failure prints readable text.
    EXPECT_EQ(w->objectName().toStdString(), look.object_name.toStdString());
    EXPECT_EQ(w->windowTitle().toStdString(), look.title.toStdString());
    if (look.size.isValid()) {
        EXPECT_EQ(w->size(), look.size);
    }
    // Both sides go through QColor::name, which brings them to one form: "white" in a row becomes
    // "#ffffff" and equals a white pixel.
    if (!look.background.isEmpty()) {
        EXPECT_EQ(painted_background(w).name().toStdString(), QColor(look.background).name().toStdString());
    }
    for (const FontLook& f : look.fonts) {
        SCOPED_TRACE(f.object_name);
        // Only the font is read, so plain QWidget is enough and the named child may be of another
        // widget class.
        auto* label = w->findChild<QWidget*>(QLatin1String(f.object_name));
        ASSERT_NE(label, nullptr);
        if (!f.family.isEmpty()) {
            EXPECT_EQ(label->font().family().toStdString(), f.family.toStdString());
        }
        // pointSize gives -1 for a font set in pixels, so a row that states a size also demands
        // that it was set in points.
        if (f.point_size > 0) {
            EXPECT_EQ(label->font().pointSize(), f.point_size);
        }
        EXPECT_EQ(label->font().bold(), f.bold);
    }
}

// The parameter is an index into window_looks(), not the row itself: a row holds a std::function,
// which GoogleTest could not print usefully. SetUp and TearDown run around each index, so no
// window carries over to the next row.
class WindowLooks : public LookFixture, public ::testing::WithParamInterface<size_t> {};

TEST_P(WindowLooks, OpensWithItsLook)
{
    const WindowLook& look = window_looks().at(GetParam());
    SCOPED_TRACE(look.name);
    expect_look(look.open(*this), look);
}

// The end of Range is exclusive and comes from the table, so a new row becomes a test without a
// change here.
INSTANTIATE_TEST_SUITE_P(EveryWindow, WindowLooks, ::testing::Range<size_t>(0, window_looks().size()),
                         [](const ::testing::TestParamInfo<size_t>& row) {
                             // Test names may not contain blanks, so "edit entry" becomes
                             // "edit_entry" and can be picked with a filter by that name.
                             std::string n = window_looks().at(row.param).name;
                             for (char& c : n)
                                 if (c == ' ')
                                     c = '_';
                             return n;
                         });

} // namespace
