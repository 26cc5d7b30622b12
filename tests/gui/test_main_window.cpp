/*
 * Drives the main window through the function that opens it after login: users and batches are
 * seeded by SQL, the window is opened, and its labels, table, bars and buttons are read back.
 * Message boxes go to a scripted interface that records the calls and supplies the answers, so a
 * test does not block on one. Dates come from a clock the tests set, while bars, clock ticks and
 * retries run on real timers. Seeding comes before opening, because the window loads its list and
 * decides its gates then. Deferred deletions have to be delivered before a test asks whether a
 * window is gone.
 */
#include "core/datetime.h"
#include "core/db.h"
#include "core/paths.h"
#include "core/schema.h"
#include "core/version.h"
#include "gui/batches/entry_list_model.h"
#include "gui/database_notice.h"
#include "gui/login_window.h"
#include "gui/main_window.h"
#include "gui/pick_date_dialog.h"
#include "support/scripted_ui.h"
#include "support/test_env.h"
#include "support/test_services.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>

using namespace zorvik;
using gui::MainWindow;

namespace {

// Gives a test a visible login window, a scripted user interface and services over the
// environment's store. The login callback is empty, so a test opens the main window itself with
// the name and role it wants.
class MainWindowTest : public test::TestEnv {
protected:
    void SetUp() override
    {
        TestEnv::SetUp();
        login = std::make_unique<gui::LoginWindow>([](const QString&, const QString&, gui::LoginWindow*) {});
        login->show();
    }
    void TearDown() override
    {
        // Widgets go before the environment, because an open main window still works with services
        // built on the environment's store.
        login.reset(); // takes its child windows along
        TestEnv::TearDown();
    }
    // Adds a user with predictable panel data: op1 becomes "Full op1" with mobile 0300-1, which
    // the user panel test compares.
    void user(const std::string& name, const std::string& role, const std::string& dept, int patterns = 0)
    {
        conn().run("INSERT INTO users (username, password, role, fullname, mobile, department, "
                   "can_access_patterns) VALUES (?1, 'x', ?2, ?3, '0300-1', ?4, ?5)",
                   {name, role, "Full " + name, dept, patterns});
    }
    // Adds a batch with a fixed date. Columns left out of the insert take the schema's defaults,
    // so rows differ only in the four arguments and their id.
    void batch(const std::string& article, const std::string& status, const std::string& dept,
               const std::string& card = "c")
    {
        conn().run("INSERT INTO entries (article, card, status, department, date) "
                   "VALUES (?1, ?2, ?3, ?4, '2024-03-01')",
                   {article, card, status, dept});
    }
    // Goes through the opening function rather than the constructor, so that hiding the login
    // window and the work done on opening are included. The login window becomes the parent. The
    // cast gives null if the result is not a main window.
    MainWindow* open(const std::string& name, const std::string& role, gui::MainWindowOptions options = {})
    {
        QWidget* w = gui::show_main_ui(services, QString::fromStdString(name), QString::fromStdString(role),
                                       login.get(), std::move(options));
        return qobject_cast<MainWindow*>(w);
    }
    // Delivers pending deleteLater requests at once. Processing ordinary events does not carry
    // them out outside a running event loop, so a QPointer could still look alive without this
    // call.
    static void flush_deletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // Declared before the services, which are constructed from it; members are initialised in
    // declaration order.
    test::ScopedScriptedUi ui;
    test::TestServices services{*ui.ui, store};
    std::unique_ptr<gui::LoginWindow> login;
};

} // namespace

// Opens a window for each row of the table and compares the decided gates, then the widgets that
// follow from them. The gates are independent: an incharge has all departments but no management
// row, a department_incharge the reverse.
TEST_F(MainWindowTest, RoleGatesDecidedOnceForEveryRole)
{
    // Gives Moulding a pattern, so the operator in the last row gets the pattern gate from the
    // department, with the user's own flag at 0.
    conn().run("INSERT INTO patterns (ref, department) VALUES ('LARKO-0001', 'Moulding')");
    // Roles count as written: "Super Admin" is not super_admin, and gets user management but
    // neither all departments nor tracking. An empty department closes the receive codes gate even
    // for an admin.
    struct Case {
        const char* role;
        const char* dept;
        int patterns;
        bool all, pattern, codes, tracking, user_mgmt, mgmt_row;
    } cases[] = {
        {"operator", "Cutting", 0, false, false, true, false, false, false},
        {"designer", "Cutting", 0, false, false, true, false, false, false},
        {"helper", "Cutting", 0, false, false, true, false, false, false},
        {"viewer", "Cutting", 0, false, false, true, false, false, false},
        {"admin", "Cutting", 0, true, true, true, true, true, true},
        {"incharge", "Cutting", 0, true, false, true, true, true, false},
        {"department_incharge", "Cutting", 0, false, false, true, true, true, true},
        {"super_incharge", "Cutting", 0, true, false, true, true, true, true},
        {"super_admin", "Cutting", 0, true, true, true, true, true, true},
        {"super_viewer", "Cutting", 0, false, false, true, false, false, false},
        {"Super Admin", "Cutting", 0, false, false, true, false, true, false},
        {"admin", "", 0, true, true, false, false, true, true}, // no department
        {"operator", "", 0, false, false, false, false, false, false},
        {"operator", "Cutting", 1, false, true, true, false, false, false},  // pattern flag
        {"operator", "Moulding", 0, false, true, true, false, false, false}, // department has a pattern
    };
    // Names run from u0 to u14, so each row has a user of its own.
    int n = 0;
    for (const auto& k : cases) {
        const std::string name = "u" + std::to_string(n++);
        SCOPED_TRACE(name + " " + k.role + " dept='" + k.dept + "'");
        user(name, k.role, k.dept, k.patterns);
        MainWindow* w = open(name, k.role);
        ASSERT_NE(w, nullptr);
        const WindowGates& g = w->gates();
        EXPECT_EQ(g.all_departments, k.all);
        EXPECT_EQ(g.pattern, k.pattern);
        EXPECT_EQ(g.receive_codes, k.codes);
        EXPECT_EQ(g.tracking, k.tracking);
        EXPECT_EQ(g.user_management, k.user_mgmt);
        EXPECT_EQ(g.management_row, k.mgmt_row);
        EXPECT_EQ(g.department, k.dept);
        EXPECT_EQ(w->session().all_departments, k.all);

        // What the window shows for them.
        EXPECT_EQ(w->department_filter() != nullptr, k.all);
        // For a closed gate the lookup has to give null, a stricter demand than a button that is
        // merely hidden.
        for (const char* b : {"editEntryButton", "deleteEntryButton", "markStatusButton", "showLogButton"})
            EXPECT_EQ(w->button(b) != nullptr, k.mgmt_row) << b;
        for (const char* b : {"updateStatusButton", "logoutButton", "logoutButton2", "aboutButton", "searchButton"})
            EXPECT_NE(w->button(b), nullptr) << b;
        // The column stays in the model for all roles and is hidden in the view, so column numbers
        // do not depend on who opened the list.
        EXPECT_EQ(w->table()->isColumnHidden(gui::EntryListModel::kUserColumn), !k.all);
        EXPECT_EQ(w->model()->headerData(gui::EntryListModel::kUserColumn, Qt::Horizontal).toString(),
                  k.all ? "User (log)" : "User");
        delete w;
    }
}

TEST_F(MainWindowTest, OpensWithTitleSizePanelClockAndCurrentUser)
{
    user("op1", "operator", "Cutting");
    // An evening time makes the twelve-hour conversion visible: 21:05:09 has to appear as 09:05:09
    // PM.
    set_now(2024, 3, 1, 21, 5, 9);
    MainWindow* w = open("op1", "operator");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->session().username, "op1");
    EXPECT_EQ(w->session().role, "operator");
    // Title, size and background: tests/gui/test_window_looks.cpp.
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(login->isVisible());
    EXPECT_EQ(w->parentWidget(), login.get());
    EXPECT_EQ(w->findChild<QLabel*>("userLabel")->text(), "User: op1");
    EXPECT_TRUE(w->findChild<QLabel*>("userLabel")->font().bold());
    EXPECT_EQ(w->findChild<QLabel*>("fullnameLabel")->text(), "Full Name: Full op1");
    EXPECT_EQ(w->findChild<QLabel*>("mobileLabel")->text(), "Mobile: 0300-1");
    EXPECT_EQ(w->findChild<QLabel*>("roleLabel")->text(), "Role: operator");
    EXPECT_EQ(w->action_label()->text(), "Idle");
    EXPECT_TRUE(w->action_label()->font().italic());
    EXPECT_EQ(w->clock_label()->text(), "2024-03-01 09:05:09 PM");
    auto* timer = w->findChild<QTimer*>("clockTimer");
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), 1000);
    EXPECT_TRUE(timer->isActive());
    // Across midnight the next tick shows the new day.
    set_now(2024, 3, 2, 0, 0, 1);
    // Waits in real time; 1200 ms covers one tick of the 1000 ms timer with some room.
    QTest::qWait(1200);
    EXPECT_EQ(w->clock_label()->text(), "2024-03-02 12:00:01 AM");

    // Before the clock starts it shows the date alone.
    MainWindow fresh(services, QStringLiteral("op1"), QStringLiteral("operator"), nullptr);
    EXPECT_EQ(fresh.clock_label()->text(), "2024-03-02");
}

TEST_F(MainWindowTest, MissingKeyWarningAtEveryOpening)
{
    user("op1", "operator", "Cutting");
    const std::filesystem::path key = folder / "firebase_key.json";
    set_firebase_key_path(key);
    for (int i = 0; i < 2; ++i) {
        MainWindow* w = open("op1", "operator");
        // The opening call itself must not warn yet. At this point only warnings of earlier rounds
        // exist, 0 and then 1; the new one comes when events are processed and the window is
        // already on screen.
        EXPECT_TRUE(ui->calls_of("warning").size() == static_cast<size_t>(i));
        QCoreApplication::processEvents();
        delete w;
    }
    auto warnings = ui->calls_of("warning");
    ASSERT_EQ(warnings.size(), 2u);
    // Over the main window, not over an empty screen before it.
    EXPECT_TRUE(warnings[0].over_shown_window);
    EXPECT_TRUE(warnings[1].over_shown_window);
    const QString path = QString::fromStdString(path_text(std::filesystem::absolute(key)));
    EXPECT_EQ(warnings[0].title, "Firebase credentials missing");
    EXPECT_EQ(warnings[0].text,
              "Firebase credentials file not found:\n" + path + "\n\nFirestore sync will be disabled.");
    // An empty JSON object is enough to silence this warning, though it holds no credentials.
    std::ofstream(key) << "{}";
    MainWindow* w = open("op1", "operator");
    QCoreApplication::processEvents();
    delete w;
    EXPECT_EQ(ui->calls_of("warning").size(), 2u);
}

// Opening the window also lifts suspensions whose leave is over. With today at 2024-03-15, a leave
// ending on the 14th is lifted, while one ending on the 15th still holds.
TEST_F(MainWindowTest, EndOfLeavePassRunsOnOpening)
{
    user("op1", "operator", "Cutting");
    set_now(2024, 3, 15);
    conn().exec("INSERT INTO users (username, password, role, suspended, leave_start, leave_end) VALUES "
                "('back', 'x', 'operator', 1, '2024-03-01', '2024-03-14'), "
                "('away', 'x', 'operator', 1, '2024-03-01', '2024-03-15')");
    delete open("op1", "operator");
    EXPECT_EQ(conn().scalar("SELECT suspended FROM users WHERE username='back'").to_int(), 0);
    EXPECT_EQ(conn().scalar("SELECT suspended FROM users WHERE username='away'").to_int(), 1);
}

TEST_F(MainWindowTest, ListColumnsCountersAndSelection)
{
    user("boss", "admin", "");
    batch("A1", "Pending", "Cutting", "C1");
    batch("A2", "New", "Cutting", "C2");
    batch("A3", "Completed", "Stitching", "C3");
    conn().exec("INSERT INTO entries (article) VALUES (NULL)");
    MainWindow* w = open("boss", "admin");
    auto* m = w->model();
    ASSERT_EQ(m->rowCount(), 4);
    ASSERT_EQ(m->columnCount(), 12);
    const char* headings[] = {"ID",  "Ref",       "Article", "Card", "Color",  "Size",
                              "Qty", "Component", "Print",   "Date", "Status", "User (log)"};
    // These widths add up to 1250 pixels and the minimums to 740, so at the opening size the
    // columns shrink a little without coming near the smallest possible total.
    const int widths[] = {60, 100, 140, 110, 100, 100, 100, 100, 100, 100, 100, 140};
    const int minimums[] = {40, 60, 80, 60, 60, 60, 60, 60, 60, 60, 60, 80};
    auto* h = w->table()->horizontalHeader();
    // At 1,270 pixels the twelve columns are a little wider than the list:
    // the text columns give way, never below their minimums, and the last
    // one stays in view.
    int total = 0;
    for (int c = 0; c < 12; ++c) {
        EXPECT_EQ(m->headerData(c, Qt::Horizontal).toString(), headings[c]);
        EXPECT_LE(h->sectionSize(c), widths[c]) << c;
        EXPECT_GE(h->sectionSize(c), minimums[c]) << c;
        total += h->sectionSize(c);
        EXPECT_EQ(m->data(m->index(0, c), Qt::TextAlignmentRole).value<Qt::Alignment>(), Qt::AlignCenter);
    }
    EXPECT_EQ(h->sectionSize(0), 60);
    EXPECT_LE(total, w->table()->viewport()->width());
    // With room for them, the columns have their laid-down widths.
    w->resize(1500, 980);
    QCoreApplication::processEvents();
    for (int c = 0; c < 12; ++c)
        EXPECT_EQ(h->sectionSize(c), widths[c]) << c;
    EXPECT_EQ(h->sectionResizeMode(0), QHeaderView::Fixed);
    // A request below the minimum is raised to it: 10 becomes 80 here, and 20 becomes 60 for the
    // next column.
    h->resizeSection(2, 10);
    EXPECT_EQ(h->sectionSize(2), 80);
    h->resizeSection(3, 20);
    EXPECT_EQ(h->sectionSize(3), 60);
    EXPECT_EQ(m->data(m->index(3, 2)).toString(), ""); // null shown empty

    EXPECT_EQ(w->counter("Pending")->text(), "1");
    EXPECT_EQ(w->counter("New")->text(), "2"); // the NULL-article batch is New by default
    EXPECT_EQ(w->counter("Completed")->text(), "1");
    EXPECT_EQ(w->counter("Total")->text(), "4");

    EXPECT_EQ(w->table()->selectionMode(), QAbstractItemView::ExtendedSelection);
    auto* sel = w->table()->selectionModel();
    // The lower row is selected first, so the result below shows list order, A1 before A3, and not
    // the order of selection.
    sel->select(m->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    sel->select(m->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    auto rows = w->selected_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].values.size(), 12);
    EXPECT_EQ(rows[0].values[2], "A1");
    EXPECT_EQ(rows[0].values[0], QString::number(rows[0].id));
    EXPECT_EQ(rows[1].values[2], "A3");
    EXPECT_EQ(rows[1].values[10], "Completed");
}

TEST_F(MainWindowTest, SearchAndDepartmentFilterRefreshTheList)
{
    user("boss", "admin", "");
    user("cutter", "operator", "Cutting"); // the menu lists the users' departments
    batch("AB12", "New", "Cutting");
    batch("xabx", "Pending", "Stitching");
    batch("zz", "New", "Cutting");
    MainWindow* w = open("boss", "admin");
    // Lower-case ab has to find both AB12 and xabx: the match ignores case and may start anywhere
    // in the article.
    QTest::keyClicks(w->findChild<QLineEdit*>("searchArticle"), "ab");
    QTest::mouseClick(w->button("searchButton"), Qt::LeftButton);
    ASSERT_EQ(w->model()->rowCount(), 2);
    EXPECT_EQ(w->model()->text_at(1, 2), "xabx");
    EXPECT_EQ(w->counter("Total")->text(), "3");

    // The department filter ignores the search fields.
    QComboBox* dept = w->department_filter();
    ASSERT_NE(dept, nullptr);
    ASSERT_EQ(dept->findText("Cutting"), 1);
    dept->setCurrentIndex(1);
    // Setting the index from code does not raise textActivated, which Qt reserves for a user's
    // choice, so it is emitted by hand.
    emit dept->textActivated(QStringLiteral("Cutting"));
    ASSERT_EQ(w->model()->rowCount(), 2);
    // zz does not contain the ab still standing in the search field, so its presence shows that
    // the field was left out.
    EXPECT_EQ(w->model()->text_at(1, 2), "zz");
    EXPECT_EQ(w->counter("Total")->text(), "3");
    emit dept->textActivated(QStringLiteral("All"));
    EXPECT_EQ(w->model()->rowCount(), 3);
}

// SQLite refuses a LIKE pattern this long; the list must not empty silently.
TEST_F(MainWindowTest, OverlongSearchTextIsRefusedWithAMessageAndKeepsTheList)
{
    user("boss", "admin", "");
    batch("AB12", "New", "Cutting");
    batch("zz", "New", "Cutting");
    MainWindow* w = open("boss", "admin");
    ASSERT_EQ(w->model()->rowCount(), 2);
    // Drops what the opening may have recorded, so the single call counted below comes from the
    // search.
    ui->clear();
    w->findChild<QLineEdit*>("searchArticle")->setText(QString(20000, QLatin1Char('a')));
    QTest::mouseClick(w->button("searchButton"), Qt::LeftButton);
    ASSERT_EQ(ui->calls().size(), 1u);
    EXPECT_EQ(ui->calls()[0].kind, "error");
    EXPECT_EQ(ui->calls()[0].title, "Search");
    EXPECT_NE(ui->calls()[0].text.indexOf("at most 1000 characters"), -1) << ui->calls()[0].text.toStdString();
    EXPECT_EQ(w->model()->rowCount(), 2);
    EXPECT_EQ(w->counter("Total")->text(), "2");

    ui->clear();
    // Exactly at the limit the search does run: no message appears, and the list is empty because
    // neither article matches.
    w->findChild<QLineEdit*>("searchArticle")->setText(QString(1000, QLatin1Char('a')));
    QTest::mouseClick(w->button("searchButton"), Qt::LeftButton);
    EXPECT_TRUE(ui->calls().empty());
    EXPECT_EQ(w->model()->rowCount(), 0);
}

TEST_F(MainWindowTest, BarsShowHideByXAndByTimerWithoutCancelling)
{
    user("boss", "admin", "");
    batch("A1", "Pending", "X", "C1");
    batch("A2", "Pending", "X", "C2");
    batch("A3", "Pending", "X", "C3");
    batch("P1", "Paused", "X", "D1");
    gui::MainWindowOptions quick;
    quick.notification_delay_ms = 400;
    MainWindow* w = open("boss", "admin", quick);
    EXPECT_EQ(w->findChild<QTimer*>("barTimer")->interval(), 400);
    auto* red = w->bar(MainWindow::PendingBar);
    EXPECT_TRUE(red->isVisible());
    EXPECT_EQ(w->bar_label(MainWindow::PendingBar)->text(),
              QString::fromUtf8(
                  "⚠️ 3 Pending task(s) | Article:A1, Card:C1 | Article:A2, Card:C2 | Article:A3, Card:C3"));
    EXPECT_FALSE(w->bar(MainWindow::ProgressBar)->isVisible());
    EXPECT_TRUE(w->bar(MainWindow::PausedBar)->isVisible());
    EXPECT_EQ(w->bar_label(MainWindow::PausedBar)->text(),
              QString::fromUtf8("🟡 Machine PAUSED (1): | Article:P1, Card:D1"));

    // "X" hides at once.
    QTest::mouseClick(w->findChild<QPushButton*>("barPausedClose"), Qt::LeftButton);
    EXPECT_FALSE(w->bar(MainWindow::PausedBar)->isVisible());

    // A second showing does not cancel the first schedule.
    QTest::qWait(250);
    // The refresh shows the bar again at about 250 ms and schedules another hide for about 650 ms,
    // but the first one, due at 400 ms, still takes effect.
    w->refresh();
    EXPECT_TRUE(red->isVisible());
    QTest::qWait(250); // 500 ms after the first showing, 250 after the second
    EXPECT_FALSE(red->isVisible());
    // At about 800 ms both schedules have run, and the later one must leave the bar hidden.
    QTest::qWait(300);
    EXPECT_FALSE(red->isVisible());
}

TEST_F(MainWindowTest, LogoutAsksAndOnYesShowsLoginWithEmptyPassword)
{
    user("op1", "operator", "Cutting");
    // Stands for the text left from signing in; without it the empty password at the end would
    // prove nothing.
    login->password_field()->setText("typed");
    // QPointer turns null when its object is destroyed, so the test can ask about a deleted window
    // without touching freed memory.
    QPointer<MainWindow> w = open("op1", "operator");
    QPointer<QWidget> about = w->show_about();

    ui->answer_yes_no(false);
    QTest::mouseClick(w->button("logoutButton"), Qt::LeftButton);
    flush_deletes();
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(login->isVisible());
    auto asks = ui->calls_of("yes_no");
    ASSERT_EQ(asks.size(), 1u);
    EXPECT_EQ(asks[0].title, "Logout");
    EXPECT_EQ(asks[0].text, "Are you sure you want to logout?");

    ui->answer_yes_no(true);
    QTest::mouseClick(w->button("logoutButton2"), Qt::LeftButton);
    flush_deletes();
    EXPECT_FALSE(w);
    EXPECT_FALSE(about);
    EXPECT_TRUE(login->isVisible());
    EXPECT_EQ(login->password_field()->text(), "");
}

// Closing by the title bar ends in the same state as a confirmed logout, main window deleted and
// login shown, but no question is recorded.
TEST_F(MainWindowTest, TitleBarCloseLogsOutWithoutAsking)
{
    user("op1", "operator", "Cutting");
    QPointer<MainWindow> w = open("op1", "operator");
    w->close();
    flush_deletes();
    EXPECT_FALSE(w);
    EXPECT_TRUE(login->isVisible());
    EXPECT_TRUE(ui->calls_of("yes_no").empty());
}

TEST_F(MainWindowTest, AboutWindow)
{
    user("op1", "operator", "Cutting");
    MainWindow* w = open("op1", "operator");
    QPointer<QWidget> a = w->show_about();
    QPointer<QWidget> b = w->show_about(); // not modal: several may be open
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(a->isModal());
    EXPECT_EQ(a->findChild<QLabel*>("aboutTitle")->text(), "Zorvik Production Management");
    EXPECT_EQ(a->findChild<QLabel*>("aboutLine")->text(), "Exclusive for Larko Footwear");
    QTest::mouseClick(a->findChild<QPushButton*>("aboutCloseButton"), Qt::LeftButton);
    flush_deletes();
    EXPECT_FALSE(a);
    EXPECT_TRUE(b);
}

// The version shown is the one of the build (project() in CMakeLists.txt).
TEST_F(MainWindowTest, AboutShowsTheVersion)
{
    user("op1", "operator", "Cutting");
    MainWindow* w = open("op1", "operator");
    QPointer<QWidget> a = w->show_about();
    ASSERT_TRUE(a);
    auto* version = a->findChild<QLabel*>("aboutVersion");
    ASSERT_NE(version, nullptr);
    EXPECT_TRUE(version->isVisible());
    EXPECT_EQ(version->text(), QStringLiteral("Version ") + QLatin1String(kVersion));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Version \\d+\\.\\d+\\.\\d+$")).match(version->text()).hasMatch());
    a->close();
    flush_deletes();
}

TEST_F(MainWindowTest, PickDateDialogReturnsDayMonthYear)
{
    // Today is the 7th and the picked day the 9th, so the result can't be a preset date that was
    // left unchanged.
    set_now(2025, 3, 7);
    // The dialog call blocks, so the reaction is queued before it. A zero timer fires once the
    // dialog's own event loop runs, when it is the active modal widget.
    QTimer::singleShot(0, [] {
        auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        dlg->findChild<QDateEdit*>("pickDateEdit")->setDate(QDate(2025, 3, 9));
        dlg->findChild<QPushButton*>("pickDateOk")->click();
    });
    EXPECT_EQ(gui::pick_date_dialog(nullptr), "09/03/2025");
    QTimer::singleShot(0, [] {
        if (auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            dlg->reject();
    });
    EXPECT_EQ(gui::pick_date_dialog(nullptr, "Leave start"), "");
}

// With every gate open the buttons row holds fourteen controls, wider than the
// window: it wraps, so the window keeps its 1270 pixels and every button shows.
TEST_F(MainWindowTest, EveryButtonFitsTheWindowWidth)
{
    user("boss2", "admin", "Cutting", 1);
    MainWindow* w = open("boss2", "admin");
    ASSERT_NE(w, nullptr);
    QApplication::processEvents();
    // A layout minimum wider than this would push the window out, so the hint is checked besides
    // the actual width.
    EXPECT_LE(w->minimumSizeHint().width(), 1270);
    EXPECT_EQ(w->width(), 1270);
    for (QPushButton* b : w->findChildren<QPushButton*>()) {
        // Buttons inside a hidden part, such as a bar that is not shown, take no room and are
        // passed over.
        if (!b->isVisibleTo(w))
            continue;
        const QRect r(b->mapTo(w, QPoint(0, 0)), b->size());
        EXPECT_TRUE(w->rect().contains(r)) << b->objectName().toStdString();
    }
    delete w;
}

// Another program holding the database past the GUI thread's short wait:
// the list says so instead of looking empty, and comes back by itself once
// the database is free.
TEST_F(MainWindowTest, ListReadWhileTheDatabaseIsHeldElsewhereSaysSoAndComesBack)
{
    user("op1", "operator", "Cutting");
    batch("a1", "New", "Cutting");
    batch("a2", "New", "Cutting");
    MainWindow* w = open("op1", "operator");
    ASSERT_TRUE(w);
    ASSERT_EQ(w->model()->rowCount(), 2);
    // The window is opened with the wait in force before; only then does this thread get the short
    // one, so the blocked read returns soon.
    db::set_lock_wait_for_this_thread(std::chrono::milliseconds(db::kGuiLockWaitMs));
    {
        // A second connection in the same thread can play the other program, since SQLite holds
        // locks per connection. The rollback and the end of the block free the database before the
        // waiting starts.
        auto other = conn();
        other.exec("BEGIN EXCLUSIVE");
        w->refresh();
        EXPECT_EQ(w->action_label()->text(), gui::database_busy_list());
        other.exec("ROLLBACK");
    }
    // Runs the event loop for up to five seconds, so the window's own retry can happen without
    // another refresh call from here.
    QTRY_COMPARE_WITH_TIMEOUT(w->model()->rowCount(), 2, 5000);
    EXPECT_NE(w->action_label()->text(), gui::database_busy_list());
    // The wait belongs to the thread, which later tests share, so the longer value is set again.
    db::set_lock_wait_for_this_thread(std::chrono::milliseconds(db::kBusyTimeoutMs));
}
