// The User Management window offscreen: layout, lists, every action with its
// messages, the departments and the transfer buttons.
#include "core/console.h"
#include "core/schema.h"
#include "core/store.h"
#include "core/users/auth.h"
#include "core/users/departments.h"
#include "core/users/users.h"
#include "gui/main_actions.h"
#include "gui/users/user_lines.h"
#include "gui/users/user_management_window.h"
#include "support/batch_fixture.h"
#include "support/gui_session.h"
#include "support/recording_mirror.h"
#include "support/scripted_ui.h"
#include "support/test_services.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

using namespace zorvik;

namespace {

// Drives the real User Management window without a screen: a test opens it for a role and
// department, finds widgets by object name, clicks, and then compares list texts, database cells,
// recorded boxes and recorded uploads. The scripted `ui` answers the dialogs, so an answer has to
// be queued before the click that uses it. `open()` sets `window`, which the lookup helpers
// search, so it comes before them. Tests that change rows by direct SQL do so to imitate changes
// made outside the window.
class UserManagementTest : public test::BatchEnv {
protected:
    void SetUp() override
    {
        BatchEnv::SetUp();
        // The clock stands at 7 January 2025, 10:00, and the leave dates are chosen around it:
        // 07/01/2025 is today and 2025-01-10 lies three days ahead.
        set_now(2025, 1, 7, 10, 0, 0);
        host = new QWidget();
    }
    void TearDown() override
    {
        // Deleting a QWidget also deletes its child windows, so this runs while the base
        // environment they may still use is up.
        delete host;
        BatchEnv::TearDown();
    }

    // Logs in as "me" and builds the window with a session of the same role. Accounts added before
    // this call stand above "me" in the user list, which is why tests can expect op1 at row 1,
    // right after superadmin. A second call replaces `window`; it does not close the earlier one.
    QWidget* open(const std::string& role, const std::string& dept = "Office")
    {
        login("me", role, dept);
        window = new gui::UserManagementWindow(host, services, test::session_of(session_user, role));
        window->show();
        return window;
    }
    // Searches the open window unless `in` names another one, such as an edit or details window.
    // The result is nullptr when the name is missing and also when the widget is not a T, so tests
    // for absent widgets can rely on it.
    template <class T = QWidget>
    T* find(const char* name, QWidget* in = nullptr)
    {
        return (in ? in : window.data())->findChild<T*>(QString::fromLatin1(name));
    }
    // The click runs the connected slots before it returns, so the caller can read boxes and rows
    // on its next line. A missing button ends only this helper, not the calling test.
    void click(const char* name)
    {
        auto* b = find<QPushButton>(name);
        ASSERT_NE(b, nullptr) << name;
        b->click();
    }
    QStringList lines(const char* list)
    {
        QStringList out;
        auto* l = find<QListWidget>(list);
        for (int i = 0; i < l->count(); ++i)
            out << l->item(i)->text();
        return out;
    }
    QStringList items(const char* menu)
    {
        QStringList out;
        auto* m = find<QComboBox>(menu);
        for (int i = 0; i < m->count(); ++i)
            out << m->itemText(i);
        return out;
    }
    // Setting the current row fires the list's selection signals just as a mouse click does, so
    // the window reacts as it would to a user.
    void select(const char* list, int row) { find<QListWidget>(list)->setCurrentRow(row); }
    std::optional<test::UiCall> last() { return ui->last(); }
    // Reads one value. A query that matches no row gives a null value, so "SELECT 1 ... WHERE ..."
    // with `is_null()` serves as the test for whether a row exists.
    db::Value cell(const std::string& sql, const std::vector<db::Value>& p = {}) { return conn().scalar(sql, p); }
    // Looks for a shown window by its title. Hidden ones are skipped, since a closed window can
    // remain in Qt's list until it is destroyed.
    QWidget* top_level(const QString& title)
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->windowTitle() == title && w->isVisible())
                return w;
        return nullptr;
    }
    // The shown window named `name` (object name), nullptr when none is.
    static QWidget* window_named(const char* name)
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String(name) && w->isVisible())
                return w;
        return nullptr;
    }
    // The dates the pickers answer, in order; an empty one closes a picker.
    void answer_dates(const QStringList& dates)
    {
        for (const QString& d : dates)
            ui->answer_pick_date(d);
    }
    // The prompts of the date pickers shown so far.
    QStringList date_prompts() const
    {
        QStringList out;
        for (const auto& c : ui->calls_of("pick_date"))
            out << c.text;
        return out;
    }
    // Boxes and questions, leaving out the date pickers.
    std::vector<test::UiCall> boxes() const
    {
        std::vector<test::UiCall> out;
        for (const auto& c : ui->calls())
            if (c.kind != "pick_date")
                out.push_back(c);
        return out;
    }

    // Declared before `services`, which binds to it: members are built in this order and destroyed
    // in reverse, so the ui outlives the services that refer to it.
    test::ScopedScriptedUi ui;
    test::TestServices services{*ui.ui, store};
    QWidget* host = nullptr;
    // A QPointer turns null by itself once the window is destroyed, so no dangling pointer is kept
    // after a window has gone.
    QPointer<QWidget> window;
};

// Compares kind, title and the whole text, so a changed word in a message fails the test. When
// nothing was recorded, the ASSERT returns before the empty optional is read.
void expect_box(const std::optional<test::UiCall>& c, const char* kind, const char* title, const QString& text)
{
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->kind, QString::fromLatin1(kind));
    EXPECT_EQ(c->title, QString::fromLatin1(title));
    EXPECT_EQ(c->text, text);
}

// Checks the text functions alone, with no window. The same input goes through the list form and
// the details form, so the two cannot drift apart.
TEST(UserLines, StatusFormsIgnoreTodayAndConvertDates)
{
    struct Case {
        int64_t suspended;
        const char *start, *end, *list, *details;
    };
    // The rows fix the order of precedence. Suspended wins over leave dates. A start after its end
    // (10 to 5 January) is still shown as leave, and so is a leave long past. A start that is no
    // date ("soon") leaves a bare "On Leave", while an empty end means no leave at all and gives
    // "Active".
    const Case cases[] = {
        {1, "2025-01-01", "2025-01-09", "Suspended", "Status: Suspended"},
        {0, "2025-01-10", "2025-01-05", "On Leave 10/01/2025 to 05/01/2025",
         "Status: On Leave (10/01/2025 to 05/01/2025)"},
        {0, "2020-02-01", "2020-02-03", "On Leave 01/02/2020 to 03/02/2020",
         "Status: On Leave (01/02/2020 to 03/02/2020)"},
        {0, "soon", "2025-01-05", "On Leave", "Status: On Leave"},
        {0, "2025-01-10", "", "Active", "Status: Active"},
        {0, "", "", "Active", "Status: Active"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.list);
        EXPECT_EQ(gui::user_list_status(k.suspended, k.start, k.end), k.list);
        UserRecord r;
        r.suspended = k.suspended;
        r.leave_start = k.start;
        r.leave_end = k.end;
        EXPECT_EQ(gui::details_status(r).text, k.details);
    }
    // The third and fourth fields, here "F" and "M", do not appear in the line; only name, role,
    // department and status do.
    EXPECT_EQ(gui::user_list_line({"op1", "operator", "F", "M", "Cutting", 0, "", ""}),
              "op1 (operator) - Cutting [Active]");
    // The name is read back out of the displayed line, so the line's format and this parser have
    // to change together.
    EXPECT_EQ(gui::username_from_list_line(gui::user_list_line({"op1", "operator", "", "", "Cutting", 1, "", ""})),
              "op1");
    // The deletion time is shown as stored, unlike leave dates, which are turned into dd/mm/yyyy.
    EXPECT_EQ(gui::archived_list_line({"old", "helper", "", "", "Sewing", "2025-01-02T10:00:00"}),
              "old (helper) - Sewing [deleted: 2025-01-02T10:00:00]");
}

// The name is the text before the first blank, so "op1 extra words" gives "op1" and a line without
// blanks is returned whole.
TEST(UserLines, UsernameFromListLine)
{
    EXPECT_EQ(gui::username_from_list_line("op1 (operator) - Cutting [Active]"), "op1");
    EXPECT_EQ(gui::username_from_list_line("old (helper) - Sewing [deleted: 2025-01-02T10:00:00]"), "old");
    EXPECT_EQ(gui::username_from_list_line("op1"), "op1");
    EXPECT_EQ(gui::username_from_list_line("op1 extra words"), "op1");
    EXPECT_EQ(gui::username_from_list_line(""), "");
    // Text made only of blanks holds no name to cut out and comes back unchanged rather than as an
    // empty string.
    EXPECT_EQ(gui::username_from_list_line("   "), "   ");
}

// Sets up one account for each status the list can show (active, suspended, on leave) and then
// checks the window an administrator gets, before anything is clicked.
TEST_F(UserManagementTest, LayoutListsAndMenusOfAnAdministrator)
{
    add_account("op1", "operator", "Cutting");
    add_account("op2", "operator", "Sewing");
    suspend_account("op2");
    add_account("des1", "designer", "Cutting");
    // The leave ends before it starts, to show that the list prints stored dates without judging
    // them.
    set_leave("des1", "2025-01-10", "2025-01-05");
    open("admin", "Office");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->minimumSize(), QSize(700, 500));
    EXPECT_FALSE(window->isModal());

    auto* area = find<QScrollArea>("userManagementScroll");
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QWidget* body = area->widget();
    // The department list and its buttons stay below the scrolling body.
    auto* depts = find<QListWidget>("departmentList");
    ASSERT_NE(depts, nullptr);
    EXPECT_FALSE(body->isAncestorOf(depts));
    EXPECT_FALSE(body->isAncestorOf(find("editDeptButton")));
    // The -1 gives the area's last pixel row. An area at y 10 with height 400 ends on row 409, so
    // the list has to begin at 410 or lower.
    EXPECT_GT(depts->mapTo(window, QPoint(0, 0)).y(), area->mapTo(window, QPoint(0, 0)).y() + area->height() - 1);
    // Body order, top to bottom.
    const char* order[] = {"addUserHeading",
                           "usernameEntry",
                           "passwordEntry",
                           "fullnameEntry",
                           "mobileEntry",
                           "departmentMenu",
                           "newDepartmentEntry",
                           "roleMenu",
                           "patternAccessCheck",
                           "addUserButton",
                           "removeUserHeading",
                           "userList",
                           "userMenu",
                           "removeUserButton",
                           "suspendUserButton",
                           "setLeaveButton",
                           "changePasswordButton",
                           "editUserButton",
                           "deletePermanentlyButton",
                           "restoreUserHeading",
                           "archivedList",
                           "restoreUserButton",
                           "forceSyncButton",
                           "showReceiveCodeButton",
                           "trackBatchButton",
                           "pendingTransfersButton"};
    // Starting at -1 lets the first widget sit at 0. After that each top edge must be strictly
    // greater than the one before, so two widgets of this list on the same row would fail.
    int y = -1;
    for (const char* name : order) {
        QWidget* w = find(name);
        ASSERT_NE(w, nullptr) << name;
        EXPECT_TRUE(body->isAncestorOf(w)) << name;
        // Positions are mapped to the body, so they compare correctly even when widgets sit in
        // nested containers or the body is scrolled.
        const int wy = w->mapTo(body, QPoint(0, 0)).y();
        EXPECT_GT(wy, y) << name;
        y = wy;
    }
    EXPECT_EQ(find("usernameEntry")->mapTo(body, QPoint(0, 0)).x(), 12);
    EXPECT_EQ(find<QLineEdit>("passwordEntry")->echoMode(), QLineEdit::Password);

    EXPECT_EQ(items("roleMenu"), (QStringList{"operator", "designer", "helper", "viewer", "admin", "incharge",
                                              "department_incharge", "super_incharge", "super_admin"}));
    EXPECT_EQ(find<QComboBox>("roleMenu")->currentText(), "operator");
    EXPECT_FALSE(find<QCheckBox>("patternAccessCheck")->isChecked());
    // Departments: every user's department was added when the window opened.
    EXPECT_EQ(lines("departmentList"), (QStringList{"Cutting", "Office", "Sewing"}));
    EXPECT_EQ(items("departmentMenu"), (QStringList{"Cutting", "Office", "Sewing"}));
    EXPECT_EQ(find<QComboBox>("departmentMenu")->currentText(), "Cutting");
    // Opening the window stores the missing departments locally but sends nothing to the mirror.
    EXPECT_TRUE(mirror->calls().empty());

    // The two blanks after the dash belong to superadmin's empty department. "me" comes last
    // because `open()` adds it after the other accounts.
    EXPECT_EQ(
        lines("userList"),
        (QStringList{"superadmin (super_admin) -  [Active]", "op1 (operator) - Cutting [Active]",
                     "op2 (operator) - Sewing [Suspended]",
                     "des1 (designer) - Cutting [On Leave 10/01/2025 to 05/01/2025]", "me (admin) - Office [Active]"}));
    // The menu leaves out the super_admin account that the list above it shows; such an account
    // can be chosen only through its list line or by typing.
    EXPECT_EQ(items("userMenu"), (QStringList{"op1", "op2", "des1", "me"}));
    EXPECT_EQ(find<QComboBox>("userMenu")->currentText(), "op1");
    // Counts the text lines that fit: the height less the frame on both sides and 4 more pixels,
    // divided by the line spacing. With a frame of 1 and a spacing of 16, a height of 166 gives
    // (166 - 2 - 4) / 16 = 10. Integer division drops a partly visible line.
    auto rows = [](QListWidget* l) { return (l->height() - 2 * l->frameWidth() - 4) / l->fontMetrics().lineSpacing(); };
    EXPECT_EQ(rows(find<QListWidget>("userList")), 10);
    EXPECT_EQ(rows(find<QListWidget>("archivedList")), 8);
    EXPECT_EQ(rows(depts), 6);
}

// Covers the wheel over the page, where half notches add up, and over a menu, where the page
// scrolls and the menu keeps its value.
TEST_F(UserManagementTest, WheelScrollsOneUnitPerFullNotchAndNeverChangesAMenu)
{
    add_account("op1", "operator", "Cutting");
    add_account("op2", "operator", "Sewing");
    open("admin");
    // The scroll range is known only after the pending layout events have run.
    QApplication::processEvents();
    auto* area = find<QScrollArea>("userManagementScroll");
    QScrollBar* bar = area->verticalScrollBar();
    // The test moves down by two units at most, so a range above three units ensures that no step
    // is cut short at the end of the page.
    ASSERT_GT(bar->maximum(), 3 * gui::scroll_unit(area));
    // Builds a wheel event by hand, where an angle of 120 is one notch and a negative value
    // scrolls down. `sendEvent` delivers it at once, so the bar can be read on the next line.
    auto wheel = [&](QWidget* target, int delta) {
        QWheelEvent e(QPointF(5, 5), target->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &e);
    };
    wheel(area->viewport(), -120);
    EXPECT_EQ(bar->value(), gui::scroll_unit(area));
    wheel(area->viewport(), -60); // half a notch: nothing yet
    EXPECT_EQ(bar->value(), gui::scroll_unit(area));
    // The second half joins the one kept from before: -60 and -60 make -120, one full notch, so
    // the bar moves on to two units.
    wheel(area->viewport(), -60);
    EXPECT_EQ(bar->value(), 2 * gui::scroll_unit(area));
    wheel(area->viewport(), 120);
    EXPECT_EQ(bar->value(), gui::scroll_unit(area));
    auto* menu = find<QComboBox>("userMenu");
    const QString before = menu->currentText();
    // The wheel turns over the menu, yet the bar moves from one unit to two. An accidental turn
    // therefore cannot switch the user that the buttons act on.
    wheel(menu, -120);
    EXPECT_EQ(menu->currentText(), before);
    EXPECT_EQ(bar->value(), 2 * gui::scroll_unit(area));
}

// For roles outside the administrators, the user form and its buttons are shown but refuse to act,
// while the department widgets, the sync button and the batch button are not created at all.
TEST_F(UserManagementTest, InchargeRolesSeeTheFormWithoutDepartmentsAndEveryActionIsRefused)
{
    // Pairs each button with its exact message. The wordings differ from button to button, so they
    // are listed instead of built from a pattern.
    const char* refusals[][2] = {
        {"addUserButton", "Only admin or super admin can add users."},
        {"removeUserButton", "Only admin or super admin can remove users."},
        {"suspendUserButton", "Only admin can suspend/unsuspend users"},
        {"setLeaveButton", "Only admin can set leave for users"},
        {"changePasswordButton", "Only admin or super admin can change passwords."},
        {"editUserButton", "Only admin can edit users"},
        {"deletePermanentlyButton", "Only admin can delete users permanently"},
        {"restoreUserButton", "Only admin or super admin can restore users."},
    };
    // "Super Admin" differs from "super_admin" in case and separator and is refused like the
    // others: the role counts as written.
    for (const char* role : {"super_incharge", "incharge", "department_incharge", "Super Admin"}) {
        SCOPED_TRACE(role);
        // The store lasts through all four rounds, so each round needs a user name of its own.
        add_account(std::string("op_") + role, "operator", "Cutting");
        open(role, "Sewing");
        for (const char* absent : {"departmentMenu", "newDepartmentEntry", "addDepartmentButton", "departmentList",
                                   "editDeptButton", "deleteDeptButton", "forceSyncButton", "trackBatchButton"})
            EXPECT_EQ(find(absent), nullptr) << absent;
        for (const char* present : {"usernameEntry", "roleMenu", "userList", "archivedList", "showReceiveCodeButton",
                                    "pendingTransfersButton"})
            EXPECT_NE(find(present), nullptr) << present;
        // The form is filled in correctly, so the refusal can come only from the role and not from
        // a missing field.
        find<QLineEdit>("usernameEntry")->setText("newbie");
        find<QLineEdit>("passwordEntry")->setText("secret1");
        find<QLineEdit>("fullnameEntry")->setText("New Bie");
        for (const auto& r : refusals) {
            click(r[0]);
            expect_box(last(), "error", "Error", QString::fromLatin1(r[1]));
        }
        // A refusal leaves no trace: no row, no upload, and no question or password prompt. The
        // role is thus checked before the user is asked for anything.
        EXPECT_TRUE(cell("SELECT 1 FROM users WHERE username = 'newbie'").is_null());
        EXPECT_TRUE(mirror->calls().empty());
        EXPECT_TRUE(ui->calls_of("yes_no").empty());
        EXPECT_TRUE(ui->calls_of("prompt").empty());
        window->close();
        // Without clearing, calls from this round would count in the next one.
        ui->clear();
    }
}

// Walks through one form: missing fields, a taken name that is declined, the same name accepted
// under its suggestion, and the reset afterwards. Fields carry over from step to step, so the
// order of the steps matters.
TEST_F(UserManagementTest, AddUserRequiresFieldsSuggestsFreeNamesAndResetsTheForm)
{
    add_account("op1", "operator", "Cutting");
    add_account("ali", "operator", "Cutting");
    add_account("ali_1", "operator", "Cutting");
    open("super_admin");
    auto* user = find<QLineEdit>("usernameEntry");
    auto* pw = find<QLineEdit>("passwordEntry");
    auto* full = find<QLineEdit>("fullnameEntry");
    auto* mobile = find<QLineEdit>("mobileEntry");

    // Blanks alone count as an empty user name; the next step shows the same for the password.
    user->setText("  ");
    pw->setText("secret1");
    full->setText("Ali");
    click("addUserButton");
    expect_box(last(), "error", "Error", "Username, password and full name required");
    user->setText("ali");
    pw->setText("   ");
    click("addUserButton");
    expect_box(last(), "error", "Error", "Username, password and full name required");

    // Taken: "ali_1" is taken too, so "ali_2" is offered; declining adds nothing.
    pw->setText(" pass word ");
    mobile->setText(" 0300 ");
    click("addUserButton");
    auto calls = ui->calls();
    ASSERT_GE(calls.size(), 2u);
    // The question is the last call but one and the error the last. No answer was queued, and the
    // scripted ui then declines.
    expect_box(calls[calls.size() - 2], "yes_no", "Username Exists",
               "Username already exists. Use suggested username: ali_2?");
    expect_box(last(), "error", "Error", "User exists");
    EXPECT_TRUE(cell("SELECT 1 FROM users WHERE username = 'ali_2'").is_null());
    EXPECT_EQ(user->text(), "ali");

    // Accepted, with a chosen department, role and pattern access.
    find<QComboBox>("departmentMenu")->setCurrentText("Cutting");
    find<QComboBox>("roleMenu")->setCurrentText("designer");
    find<QCheckBox>("patternAccessCheck")->setChecked(true);
    ui->answer_yes_no(true);
    // The outer blanks are dropped before the name is looked up. That gives "ali", which is taken,
    // and "ali_1" is taken as well, so the account is created as "ali_2".
    user->setText("  ali ");
    click("addUserButton");
    expect_box(last(), "information", "Done", "User added");
    auto info = get_user_info("ali_2");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->role, "designer");
    EXPECT_EQ(info->department, "Cutting");
    EXPECT_EQ(info->mobile, " 0300 "); // as typed
    EXPECT_EQ(info->can_access_patterns, 1);
    // The stored hash is that of the trimmed password: " pass word " loses its outer blanks and
    // keeps the inner one. The mobile number above is stored with its blanks.
    EXPECT_EQ(cell("SELECT password FROM users WHERE username = 'ali_2'").text(), hash_password("pass word"));
    EXPECT_EQ(authenticate_user("ali_2", trim(" pass word ")).kind, AuthResult::Kind::Ok);
    // Exactly one upload is made, under the name that was accepted and not the one that was typed.
    EXPECT_EQ(mirror->keys("changed", Collection::Users), std::vector<std::string>{"ali_2"});
    for (auto* e : {user, pw, full, mobile})
        EXPECT_TRUE(e->text().isEmpty());
    // The department goes blank after an add, although the window started on the first department.
    EXPECT_EQ(find<QComboBox>("departmentMenu")->currentText(), "");
    // The menu goes back to the first non-super-admin user, not the new one.
    EXPECT_EQ(find<QComboBox>("userMenu")->currentText(), "op1");
    EXPECT_TRUE(lines("userList").contains("ali_2 (designer) - Cutting [Active]"));
    EXPECT_TRUE(items("userMenu").contains("ali_2"));

    // "_1" when that one is free.
    ui->answer_yes_no(true);
    user->setText("op1");
    pw->setText("secret1");
    full->setText("Op");
    click("addUserButton");
    // Earlier questions are still recorded, so `back()` picks the one from this click.
    EXPECT_TRUE(ui->calls_of("yes_no").back().text.endsWith("op1_1?"));
    EXPECT_FALSE(cell("SELECT 1 FROM users WHERE username = 'op1_1'").is_null());
}

// Refused names contain a slash, consist of one or two dots, or stand between double underscores.
// The message repeats the name, and no row is written.
TEST_F(UserManagementTest, NamesThatCanNeverWorkAreRefusedWithTheirName)
{
    open("admin");
    for (const char* bad : {"a/b", ".", "..", "__x__"}) {
        SCOPED_TRACE(bad);
        find<QLineEdit>("usernameEntry")->setText(bad);
        find<QLineEdit>("passwordEntry")->setText("secret1");
        find<QLineEdit>("fullnameEntry")->setText("Bad");
        click("addUserButton");
        ASSERT_TRUE(last());
        EXPECT_EQ(last()->kind, "error");
        EXPECT_TRUE(last()->text.contains(QString::fromLatin1(bad)));
        EXPECT_TRUE(cell("SELECT 1 FROM users WHERE username = ?1", {bad}).is_null());
    }
    // Outer blanks are trimmed as the login trims them.
    find<QLineEdit>("usernameEntry")->setText(" lead");
    // Only the user name was replaced. The password and full name are still there from the last
    // refused try, since a refusal does not empty the form.
    click("addUserButton");
    expect_box(last(), "information", "Done", "User added");
    EXPECT_FALSE(cell("SELECT 1 FROM users WHERE username = 'lead'").is_null());

    // A slash is refused in a department name too, and that message also repeats the name.
    find<QLineEdit>("newDepartmentEntry")->setText("Cut/Sew");
    click("addDepartmentButton");
    EXPECT_EQ(last()->kind, "error");
    EXPECT_TRUE(last()->text.contains("Cut/Sew"));
    EXPECT_TRUE(lines("departmentList").filter("Cut/Sew").isEmpty());
}

// The three lists behave like one choice: selecting in one clears the others. The buttons,
// however, act on the name kept in the user menu.
TEST_F(UserManagementTest, SelectionChoosesUsersAlsoSuperAdminAndClearsTheOtherLists)
{
    add_account("op1", "operator", "Cutting");
    add_account("old", "helper", "Sewing");
    remove_user(store, "old");
    // Without this second account, the suspension further down would be refused, because
    // superadmin would be the last active super admin.
    add_account("boss2", "super_admin"); // superadmin is not the last one
    open("admin");
    select("departmentList", 0);
    select("archivedList", 0);
    EXPECT_TRUE(find<QListWidget>("departmentList")->selectedItems().isEmpty());
    select("userList", 0); // superadmin
    // The menu does not offer superadmin as an item, but selecting its line still puts the name
    // into the menu.
    EXPECT_EQ(find<QComboBox>("userMenu")->currentText(), test::kAdminUser);
    EXPECT_TRUE(find<QListWidget>("archivedList")->selectedItems().isEmpty());
    select("departmentList", 1);
    EXPECT_TRUE(find<QListWidget>("userList")->selectedItems().isEmpty());

    // Remove User leaves a super_admin alone and says so.
    mirror->clear();
    ui->clear();
    // The department selection has just cleared the user list, yet superadmin is still the target,
    // because the action reads the menu.
    click("removeUserButton");
    expect_box(last(), "error", "Error", "User superadmin is a super admin account and cannot be removed.");
    EXPECT_FALSE(cell("SELECT 1 FROM users WHERE username = ?1", {test::kAdminUser}).is_null());
    EXPECT_TRUE(mirror->calls().empty());
    // The other actions apply to it.
    click("suspendUserButton");
    expect_box(last(), "information", "Suspended", "User superadmin is now suspended");

    // An ordinary user is archived.
    find<QComboBox>("userMenu")->setCurrentText("op1");
    click("removeUserButton");
    expect_box(last(), "information", "Done", "User removed");
    // The two lines are "old", archived during setup, and op1, archived just now.
    EXPECT_EQ(lines("archivedList").size(), 2);
    EXPECT_FALSE(items("userMenu").contains("op1"));
    EXPECT_EQ(mirror->keys("mark_user_deleted_now", Collection::Users), std::vector<std::string>{"op1"});
}

TEST_F(UserManagementTest, EmptyChoiceSaysNoUserSelected)
{
    open("admin"); // "me" is the only non-super-admin account
    auto* menu = find<QComboBox>("userMenu");
    // Clearing removes the items, and the next line also blanks the edit text, so the actions
    // receive an empty name.
    menu->clear();
    menu->setEditText({});
    for (const char* b : {"removeUserButton", "suspendUserButton", "setLeaveButton", "changePasswordButton",
                          "editUserButton", "deletePermanentlyButton"}) {
        click(b);
        expect_box(last(), "error", "Error", "No user selected");
    }
    // Restore has its own message because it works on the archived choice and not on the user
    // menu.
    click("restoreUserButton");
    expect_box(last(), "error", "Error", "No archived user selected");
}

// Runs on op1 without selecting it, since the menu starts on the first account that is not a super
// admin.
TEST_F(UserManagementTest, SuspendToggleAndLeaveWithItsDatesAndExtraUpload)
{
    add_account("op1", "operator", "Cutting");
    open("admin");
    click("suspendUserButton");
    expect_box(last(), "information", "Suspended", "User op1 is now suspended");
    EXPECT_EQ(lines("userList")[1], "op1 (operator) - Cutting [Suspended]");
    // The same button works both ways; the stored state decides whether it suspends or unsuspends.
    click("suspendUserButton");
    expect_box(last(), "information", "Unsuspended", "User op1 is now unsuspended");
    EXPECT_EQ(cell("SELECT suspended FROM users WHERE username = 'op1'").to_int(-1), 0);

    // Cancelled dialogs stop silently.
    ui->clear();
    // The first try closes the start picker, so no end is asked for. The second gives a start and
    // closes the end picker. That makes three prompts in all: start, start, end.
    answer_dates({QString()});
    click("setLeaveButton");
    answer_dates({"10/01/2025", ""});
    click("setLeaveButton");
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(date_prompts(), (QStringList{"Select Leave Start", "Select Leave Start", "Select Leave End"}));
    for (const auto& c : ui->calls_of("pick_date"))
        EXPECT_EQ(c.title, "Select Date");

    // 31 February does not exist. Both pickers are answered before the dates are checked; a
    // leftover answer would otherwise become the start date of the next try.
    answer_dates({"31/02/2025", "05/01/2025"});
    click("setLeaveButton");
    expect_box(last(), "error", "Error", "Invalid date format; use dd/mm/YYYY");

    mirror->clear();
    // The end is given without leading zeros. The box repeats it as typed, the database holds
    // 2025-01-05, and the list, which formats the stored value, shows 05/01/2025.
    answer_dates({"10/01/2025", "5/1/2025"});
    click("setLeaveButton");
    expect_box(last(), "information", "Leave Set", "Leave set for op1: 10/01/2025 to 5/1/2025");
    EXPECT_EQ(cell("SELECT leave_start FROM users WHERE username = 'op1'").text(), "2025-01-10");
    EXPECT_EQ(cell("SELECT leave_end FROM users WHERE username = 'op1'").text(), "2025-01-05");
    // set_user_leave's upload plus the window's own.
    EXPECT_EQ(mirror->keys("changed", Collection::Users), (std::vector<std::string>{"op1", "op1"}));
    EXPECT_EQ(lines("userList")[1], "op1 (operator) - Cutting [On Leave 10/01/2025 to 05/01/2025]");
    // Reversed: stored, shown, but never on leave.
    set_now(2025, 1, 8);
    // 8 January lies between the two dates, but the leave starts on the 10th and ends on the 5th,
    // so no day falls inside it and the account stays active.
    EXPECT_TRUE(current_user_active("op1"));
}

// Covers an empty answer, a cancelled prompt, a good password and one made only of blanks, and
// logs in afterwards to show which password counts.
TEST_F(UserManagementTest, ChangePasswordHashesWhatLogsInAndReportsFailures)
{
    add_account("op1", "operator", "Cutting");
    open("admin");
    // An empty answer and a cancelled prompt are treated alike: the password stays and no box
    // appears.
    ui->answer_prompt(QString());
    click("changePasswordButton");
    ui->answer_prompt(std::nullopt);
    click("changePasswordButton");
    EXPECT_TRUE(ui->calls_of("information").empty());
    EXPECT_TRUE(ui->calls_of("error").empty());
    auto prompts_seen = ui->calls_of("prompt");
    ASSERT_EQ(prompts_seen.size(), 2u);
    EXPECT_EQ(prompts_seen[0].title, "Password");
    EXPECT_EQ(prompts_seen[0].text, "Enter new password for op1:");
    // Both prompts hid the typed text.
    EXPECT_EQ(ui->prompt_masks(), (std::vector<bool>{true, true}));

    ui->answer_prompt(QString(" n3w pass "));
    click("changePasswordButton");
    expect_box(last(), "information", "Done", "Password updated for op1");
    // The new password is stored trimmed, so it matches what a login with trimmed input checks.
    EXPECT_EQ(authenticate_user("op1", trim(" n3w pass ")).kind, AuthResult::Kind::Ok);
    EXPECT_EQ(mirror->keys("changed", Collection::Users), std::vector<std::string>{"op1"});

    // Blanks are not an empty answer, so this goes on to the update and fails there, where the
    // trimmed password is empty. The login below shows that the previous password still holds.
    ui->answer_prompt(QString("   "));
    click("changePasswordButton");
    expect_box(last(), "error", "Error", "Failed to update password: The password cannot be empty.");
    EXPECT_EQ(authenticate_user("op1", "n3w pass").kind, AuthResult::Kind::Ok);
}

// Saves the same edit window twice, first while its account is missing and then with the account
// back, to show that a failure keeps both the window and what was typed.
TEST_F(UserManagementTest, EditUserWindowSavesClosesAndStaysOpenOnFailure)
{
    add_account("op1", "operator", "Cutting", "Op One", "0300");
    open("admin");
    click("editUserButton");
    QWidget* edit = top_level("Edit User: op1");
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(find<QLineEdit>("editFullname", edit)->text(), "Op One");
    EXPECT_EQ(find<QLineEdit>("editMobile", edit)->text(), "0300");
    EXPECT_EQ(find<QLineEdit>("editDepartment", edit)->text(), "Cutting");
    EXPECT_EQ(find<QComboBox>("editRole", edit)->currentText(), "operator");
    // The count matches the nine roles offered by the add form.
    EXPECT_EQ(find<QComboBox>("editRole", edit)->count(), 9);
    EXPECT_FALSE(find<QCheckBox>("editSuspended", edit)->isChecked());

    find<QLineEdit>("editDepartment", edit)->setText(" Sewing ");
    find<QComboBox>("editRole", edit)->setCurrentText("helper");
    find<QCheckBox>("editSuspended", edit)->setChecked(true);
    find<QCheckBox>("editPatternAccess", edit)->setChecked(true);
    // The account went away meanwhile: the window stays open with the failure.
    conn().run("UPDATE users SET username = 'op1x' WHERE username = 'op1'");
    // The guard turns null if the window is destroyed, so the checks after saving do not touch a
    // deleted object.
    QPointer<QWidget> guard(edit);
    find<QPushButton>("editSaveButton", edit)->click();
    expect_box(last(), "error", "Error", "Failed to update user: no user named op1");
    ASSERT_TRUE(guard);
    EXPECT_TRUE(edit->isVisible());

    conn().run("UPDATE users SET username = 'op1' WHERE username = 'op1x'");
    // Nothing is typed again: the second save succeeds with the entries left from the failed one.
    // " Sewing " is stored without its blanks, as the list shows below.
    find<QPushButton>("editSaveButton", edit)->click();
    expect_box(last(), "information", "Saved", "User updated");
    QApplication::processEvents();
    // Closing may only hide the window or may also destroy it by now; either is accepted, and only
    // a window still on screen fails.
    EXPECT_FALSE(guard && guard->isVisible());
    EXPECT_EQ(lines("userList")[1], "op1 (helper) - Sewing [Suspended]");
    // The status goes up as the last call of the save, so `back()` finds it.
    const auto st = mirror->calls().back();
    EXPECT_EQ(st.kind, "user_status");
    EXPECT_EQ(st.detail, "1|||1");

    // A role the menu does not offer is kept rather than replaced.
    conn().run("UPDATE users SET role = 'super_viewer' WHERE username = 'op1'");
    click("editUserButton");
    EXPECT_EQ(find<QComboBox>("editRole", top_level("Edit User: op1"))->currentText(), "super_viewer");

    // The menu accepts typed text, so a name without an account can reach the action, which looks
    // it up on the click and reports it missing.
    find<QComboBox>("userMenu")->setEditText("ghost");
    click("editUserButton");
    expect_box(last(), "error", "Error", "User not found");
}

// Two different users are chosen at once, "old" in the archived list and op1 in the menu, so the
// test can tell which one is deleted.
TEST_F(UserManagementTest, DeletePermanentlyPrefersTheArchivedSelection)
{
    add_account("op1", "operator", "Cutting");
    add_account("old", "helper", "Sewing");
    remove_user(store, "old");
    open("admin");
    select("archivedList", 0);
    ASSERT_EQ(find<QComboBox>("userMenu")->currentText(), "op1");
    // No answer is queued, so the question counts as declined and the archived row stays.
    click("deletePermanentlyButton"); // declined
    expect_box(last(), "yes_no", "Confirm Delete", "Permanently delete user old? This cannot be undone.");
    EXPECT_FALSE(cell("SELECT 1 FROM archived_users WHERE username = 'old'").is_null());

    mirror->clear();
    // The direct deletion reports failure, so the key is also handed over as an ordinary deletion.
    // That is why "old" appears under both kinds of call below.
    mirror->delete_now_answer = false;
    ui->answer_yes_no(true);
    click("deletePermanentlyButton");
    expect_box(last(), "information", "Deleted", "User old permanently deleted.");
    EXPECT_TRUE(cell("SELECT 1 FROM archived_users WHERE username = 'old'").is_null());
    EXPECT_FALSE(cell("SELECT 1 FROM users WHERE username = 'op1'").is_null());
    EXPECT_EQ(mirror->keys("delete_user_now", Collection::Users), std::vector<std::string>{"old"});
    EXPECT_EQ(mirror->keys("deleted", Collection::Users), std::vector<std::string>{"old"});
    EXPECT_TRUE(lines("archivedList").isEmpty());

    // Without an archived selection: the chosen user.
    mirror->delete_now_answer = true;
    ui->answer_yes_no(true);
    click("deletePermanentlyButton");
    expect_box(last(), "information", "Deleted", "User op1 permanently deleted.");
    // The mirror was not cleared, so the one entry is still "old". For op1 the direct deletion
    // succeeded and no second call followed.
    EXPECT_TRUE(mirror->keys("deleted", Collection::Users).size() == 1u);
}

TEST_F(UserManagementTest, RestoreUsesTheArchivedChoiceAndKeepsIt)
{
    add_account("old", "helper", "Sewing");
    remove_user(store, "old");
    open("admin");
    select("archivedList", 0);
    select("userList", 0); // clears the archived selection, not the choice
    click("restoreUserButton");
    expect_box(last(), "information", "Restored", "User old restored");
    EXPECT_TRUE(lines("archivedList").isEmpty());
    EXPECT_TRUE(items("userMenu").contains("old"));
    // The choice is still "old", which is no longer archived. The attempt therefore fails in the
    // restore itself instead of reporting that nothing is selected.
    click("restoreUserButton");
    expect_box(last(), "error", "Error", "Failed to restore user");
}

TEST_F(UserManagementTest, ForceSyncNowAsksForTheFullUpload)
{
    open("admin");
    // The capture has to exist before the click, or the console line would be missed.
    ConsoleCapture console;
    click("forceSyncButton");
    expect_box(last(), "information", "Sync", "Full sync started in background.");
    std::vector<std::string> kinds;
    for (const auto& c : mirror->calls())
        kinds.push_back(c.kind);
    // One single call reaches the mirror; the window does not send the records one by one.
    EXPECT_EQ(kinds, std::vector<std::string>{"force_full_upload"});
    EXPECT_TRUE(console.contains("[ForceSync] Full upload of every collection started"));
}

// Follows one department from adding through renaming to deleting, and checks at each stage which
// of users, batches, menu and mirror change with it.
TEST_F(UserManagementTest, DepartmentsAddRenameAndDeleteKeepTheMenuValue)
{
    add_account("op1", "operator", "Cutting");
    add_account("op2", "operator", "Cutting");
    // This batch belongs to Cutting and shows later that a rename leaves existing batches alone.
    BatchSpec batch;
    batch.department = "Cutting";
    add_batch(batch);
    // "me" gets no department here, so the window adds no Office and the list begins with Cutting
    // alone.
    open("admin", "");
    auto* menu = find<QComboBox>("departmentMenu");
    auto* entry = find<QLineEdit>("newDepartmentEntry");

    entry->setText("   ");
    click("addDepartmentButton");
    expect_box(last(), "error", "Error", "Department name cannot be empty");
    entry->setText("  Assembly ");
    click("addDepartmentButton");
    // The list is sorted by name, so Assembly stands first although it was added last. Its outer
    // blanks are gone.
    EXPECT_EQ(lines("departmentList"), (QStringList{"Assembly", "Cutting"}));
    EXPECT_EQ(menu->currentText(), "Assembly");
    EXPECT_TRUE(entry->text().isEmpty());
    EXPECT_EQ(mirror->keys("changed", Collection::Departments), std::vector<std::string>{"Assembly"});

    // Adding a department puts it into the menu but does not select its line, and these two
    // buttons need a selected line.
    click("editDeptButton");
    expect_box(last(), "error", "Error", "No department selected");
    click("deleteDeptButton");
    expect_box(last(), "error", "Error", "No department selected");

    // Rename Cutting to Stitching: users follow, batches keep Cutting, the menu keeps its value.
    menu->setCurrentText("Cutting");
    // Row 1 is Cutting, after Assembly. The renamed department, Stitching, later takes the same
    // row.
    select("departmentList", 1);
    ui->answer_prompt(QString("Stitching"));
    click("editDeptButton");
    auto p = ui->calls_of("prompt").back();
    EXPECT_EQ(p.title, "Edit Department");
    EXPECT_EQ(p.text, "New name for department:");
    EXPECT_EQ(lines("departmentList"), (QStringList{"Assembly", "Stitching"}));
    EXPECT_EQ(items("departmentMenu"), (QStringList{"Assembly", "Stitching"}));
    EXPECT_EQ(menu->currentText(), "Cutting");
    EXPECT_EQ(cell("SELECT COUNT(*) FROM users WHERE department = 'Stitching'").to_int(), 2);
    EXPECT_EQ(cell("SELECT department FROM entries").text(), "Cutting");
    // The old name is removed from the mirror, because a department is keyed by its name and would
    // otherwise remain there beside the new one.
    EXPECT_EQ(mirror->keys("deleted", Collection::Departments), std::vector<std::string>{"Cutting"});

    // A name that exists: refused by the primary key, nothing changes.
    select("departmentList", 1);
    ui->answer_prompt(QString("Assembly"));
    click("editDeptButton");
    ASSERT_TRUE(last());
    // Only the start is compared, since the rest of the message comes from the failure itself.
    EXPECT_TRUE(last()->text.startsWith("Failed to update department: "));
    // The users are counted again because a half-applied rename would already have moved them to
    // Assembly.
    EXPECT_EQ(cell("SELECT COUNT(*) FROM users WHERE department = 'Stitching'").to_int(), 2);

    // Delete with its question.
    select("departmentList", 1);
    click("deleteDeptButton"); // declined
    expect_box(last(), "yes_no", "Confirm",
               "Delete department Stitching? This will clear department on affected users.");
    EXPECT_EQ(lines("departmentList").size(), 2);
    ui->answer_yes_no(true);
    click("deleteDeptButton");
    EXPECT_EQ(lines("departmentList"), QStringList{"Assembly"});
    // Deleting a department keeps its users and only empties their department field.
    EXPECT_EQ(cell("SELECT COUNT(*) FROM users WHERE username IN ('op1', 'op2') AND department = ''").to_int(), 2);
    EXPECT_EQ(mirror->keys("deleted", Collection::Departments), (std::vector<std::string>{"Cutting", "Stitching"}));
    // The menu still holds the value set before the rename, although neither Cutting nor its
    // successor is listed any more.
    EXPECT_EQ(menu->currentText(), "Cutting");
}

// Opens the details with real mouse events at the position of the line, and then tries once more
// after the account has gone.
TEST_F(UserManagementTest, DoubleClickOpensTheDetailsWindowWithItsColouredStatus)
{
    add_account("op1", "operator", "Cutting", "Op One", "0300");
    set_leave("op1", "2025-01-10", "2025-01-12");
    open("admin");
    auto* list = find<QListWidget>("userList");
    // The position of a line is valid only after the layout has run.
    QApplication::processEvents();
    const QRect r = list->visualItemRect(list->item(1));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    QWidget* d = top_level("User: op1");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(find<QLabel>("detailsUsername", d)->text(), "Username: op1");
    EXPECT_EQ(find<QLabel>("detailsFullname", d)->text(), "Full name: Op One");
    EXPECT_EQ(find<QLabel>("detailsDepartment", d)->text(), "Department: Cutting");
    auto* status = find<QLabel>("detailsStatus", d);
    // Today is 7 January and the leave starts on the 10th, yet the status already reads "On
    // Leave": it follows the stored dates and not the clock.
    EXPECT_EQ(status->text(), "Status: On Leave (10/01/2025 to 12/01/2025)");
    EXPECT_TRUE(status->styleSheet().contains("#ef6c00"));

    // The account went away after the list was filled: a box, no window.
    d->close();
    conn().run("DELETE FROM users WHERE username = 'op1'");
    // Direct SQL tells the window nothing, so the old line is still at the same spot and can be
    // hit. The record is read on the double click, and that is when it turns out to be missing.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    expect_box(last(), "information", "User Details", "No details found.");
    EXPECT_EQ(top_level("User: op1"), nullptr);
}

// The receive-code and pending-transfer buttons depend on the user having a department, the batch
// button on the role alone.
TEST_F(UserManagementTest, TransferButtonsFollowTheDepartmentAndTheRole)
{
    open("admin", "Stitching");
    // Each opens over this window, in its user-management form.
    click("showReceiveCodeButton");
    QWidget* code = window_named("receiveCodeWindow");
    ASSERT_NE(code, nullptr);
    // The window has this one as its parent, so it stays above it and is destroyed with it.
    EXPECT_EQ(code->parentWidget(), window);
    EXPECT_EQ(code->windowTitle(), "Receive Code - Stitching");
    EXPECT_NE(find("generateCodeButton", code), nullptr) << "offered without a stored code here";
    click("trackBatchButton");
    QWidget* track = window_named("trackBatchWindow");
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->parentWidget(), window);
    click("pendingTransfersButton");
    QWidget* pending = window_named("pendingTransfersWindow");
    ASSERT_NE(pending, nullptr);
    EXPECT_EQ(pending->parentWidget(), window);
    EXPECT_EQ(find<QLabel>("pendingHeading", pending)->text(), "Pending Transfers (unverified)");
    window->close();

    // No department: neither receive-code nor pending-transfer button.
    add_account("nodept", "admin", "");
    // Built directly, because `open()` logs in as "me"; here the session has to belong to an
    // account without a department.
    window = new gui::UserManagementWindow(host, services, test::session_of("nodept", "admin"));
    window->show();
    EXPECT_EQ(find("showReceiveCodeButton"), nullptr);
    EXPECT_EQ(find("pendingTransfersButton"), nullptr);
    EXPECT_NE(find("trackBatchButton"), nullptr);
}

// Takes the row out of the main window's action table, checks when it is shown, and runs it
// without building a main window.
TEST_F(UserManagementTest, MainWindowRowOpensTheWindowUnderItsGate)
{
    const auto all = gui::main_actions();
    // The row is found by its object name, so its place in the table may change.
    auto it = std::find_if(all.begin(), all.end(),
                           [](const gui::MainAction& a) { return a.object_name == "userManagementButton"; });
    ASSERT_NE(it, all.end());
    EXPECT_EQ(it->text, "User Management");
    EXPECT_EQ(it->slot, gui::SlotUserManagement);
    WindowGates g;
    gui::SessionInfo s;
    EXPECT_FALSE(it->shown(g, s));
    // The session is still empty at this point, so the gate alone decides whether the row is
    // shown.
    g.user_management = true;
    EXPECT_TRUE(it->shown(g, s));

    login("me", "admin", "Office");
    s.username = "me";
    s.role = "admin";
    // The context holds plain pointers to locals of this test, so these have to live at least
    // until `run` returns.
    gui::ActionContext c;
    c.services = &services.get();
    c.window = host;
    c.session = &s;
    c.gates = &g;
    it->run(c);
    // The window is not modal, so `run` returns while it is still open and it can be found here.
    EXPECT_NE(top_level("User Management"), nullptr);
}

} // namespace

namespace {

// Drops a column that the window's queries may ask for and checks that the suspension is still
// read.
TEST_F(UserManagementTest, SuspendedUserOfAnOlderTableIsSeenAsSuspended)
{
    // The download adds the suspension and leave columns, not pattern access.
    add_account("op1", "operator", "Cutting");
    suspend_account("op1");
    conn().exec("ALTER TABLE users DROP COLUMN can_access_patterns");
    open("admin");
    // The result tells what was read: had the suspension been lost and taken as 0, this click
    // would have suspended op1 instead.
    click("suspendUserButton");
    expect_box(last(), "information", "Unsuspended", "User op1 is now unsuspended");
}

} // namespace

namespace {

// Tries each way to put the only super admin out of action (suspension, leave, role change,
// deletion) and expects a refusal each time, until a second active one exists.
TEST_F(UserManagementTest, TheLastActiveSuperAdminIsKeptWithABox)
{
    open("admin");
    // Super admins are not offered in the menu, so the account is chosen by its list line. The
    // ASSERT ends only this lambda, not the test.
    auto choose_admin = [&] {
        select("userList", 0); // superadmin, the only super_admin
        ASSERT_EQ(find<QComboBox>("userMenu")->currentText(), test::kAdminUser);
    };
    mirror->clear();
    ui->clear();
    // The shared end of four of the refusals. The one for leave is written out, because it names
    // the days in the middle of the sentence.
    const QString tail =
        QStringLiteral(": no other super admin account would be active. Make another account super admin first.");

    choose_admin();
    click("suspendUserButton");
    expect_box(last(), "error", "Error", "User superadmin cannot be suspended" + tail);

    choose_admin();
    // The leave begins on the clock's own date, which the message calls "today" instead of
    // printing it.
    answer_dates({"07/01/2025", "09/01/2025"});
    click("setLeaveButton");
    expect_box(last(), "error", "Error",
               "Leave cannot be set for superadmin: no other super admin account would be active "
               "from today to 09/01/2025. Make another account super admin first.");

    choose_admin();
    click("editUserButton");
    QWidget* edit = top_level("Edit User: superadmin");
    ASSERT_NE(edit, nullptr);
    find<QComboBox>("editRole", edit)->setCurrentText("admin");
    find<QPushButton>("editSaveButton", edit)->click();
    expect_box(last(), "error", "Error", "The role of user superadmin cannot be changed" + tail);
    EXPECT_TRUE(edit->isVisible());
    // The role goes back to super_admin first, so the second save is refused for the suspension
    // alone.
    find<QComboBox>("editRole", edit)->setCurrentText("super_admin");
    find<QCheckBox>("editSuspended", edit)->setChecked(true);
    find<QPushButton>("editSaveButton", edit)->click();
    expect_box(last(), "error", "Error", "User superadmin cannot be suspended" + tail);
    EXPECT_TRUE(edit->isVisible());
    edit->close();

    choose_admin();
    // The question is answered with yes, so the deletion cannot have stopped merely because it was
    // declined.
    ui->answer_yes_no(true);
    click("deletePermanentlyButton");
    expect_box(last(), "error", "Error", "User superadmin cannot be deleted" + tail);

    // After all the attempts there has been no success box and no upload, and the list line and
    // the row below are as they were.
    EXPECT_TRUE(ui->calls_of("information").empty());
    EXPECT_TRUE(mirror->calls().empty());
    EXPECT_EQ(lines("userList")[0], "superadmin (super_admin) -  [Active]");
    // Joins four columns: "super_admin", "0" and two empty dates give "super_admin|0||". In SQL,
    // joining with NULL yields NULL, so this also shows that the dates are empty texts and not
    // null.
    EXPECT_EQ(cell("SELECT role || '|' || suspended || '|' || leave_start || '|' || leave_end "
                   "FROM users WHERE username = ?1",
                   {test::kAdminUser})
                  .text(),
              "super_admin|0||");

    // With a second active one the same buttons go ahead.
    add_account("boss2", "super_admin");
    choose_admin();
    click("suspendUserButton");
    // The same action that was refused at the start now goes through, since boss2 stays active.
    expect_box(last(), "information", "Suspended", "User superadmin is now suspended");
}

// Control characters cannot be seen in a box, so the message writes them as a code such as U+0009
// instead of repeating the name as it is.
TEST_F(UserManagementTest, NamesWithControlCharactersAreRefusedWithTheCharacterWrittenOut)
{
    open("admin");
    const QStringList before = lines("userList");
    struct Case {
        QString name;
        const char* code;
    };
    // Tab, line feed and bell are followed by two invisible characters that change text direction.
    // After U+202E the rest runs from right to left, so "gnp.exe" would be displayed as "exe.png"
    // and the name would look like another one.
    const Case cases[] = {
        {QStringLiteral("ali\traza"), "U+0009"},   {QStringLiteral("ali\nraza"), "U+000A"},
        {QStringLiteral("bell\a"), "U+0007"},      {QString::fromUtf8("ali\u202Egnp.exe"), "U+202E"},
        {QString::fromUtf8("x\u2066y"), "U+2066"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.code);
        find<QLineEdit>("usernameEntry")->setText(k.name);
        find<QLineEdit>("passwordEntry")->setText("secret1");
        find<QLineEdit>("fullnameEntry")->setText("Bad");
        click("addUserButton");
        ASSERT_TRUE(last());
        EXPECT_EQ(last()->kind, "error");
        EXPECT_EQ(last()->title, "Error");
        EXPECT_TRUE(last()->text.contains(QStringLiteral("contains the control character ") + QLatin1String(k.code)))
            << last()->text.toStdString();
        // The raw name must not appear in the message, where the character would break or reorder
        // the text.
        EXPECT_FALSE(last()->text.contains(k.name));
        EXPECT_TRUE(cell("SELECT 1 FROM users WHERE username = ?1", {k.name.toStdString()}).is_null());
    }
    // `front()` is the first error, the one for the tab. Its message is compared in full once; the
    // loop checks only the part that names the character.
    expect_box(ui->calls_of("error").front(), "error", "Error",
               "The user name \"ali<U+0009>raza\" contains the control character U+0009; it could "
               "not be typed at the login or shown as written.");
    EXPECT_EQ(lines("userList"), before);
}

} // namespace

// An account changed on another workstation (merged by the download) shows
// in the open window's list at once; the chosen line and user stay.
TEST_F(UserManagementTest, UserListFollowsAnAccountChangedElsewhereKeepingTheChoice)
{
    add_account("anna", "operator", "Cutting");
    add_account("bert", "operator", "Cutting");
    open("admin");
    auto* users = find<QListWidget>("userList");
    ASSERT_NE(users, nullptr);
    // Finds the line by its text. The blank after "bert" keeps a longer name with the same
    // beginning from matching.
    QListWidgetItem* bert = nullptr;
    for (int i = 0; i < users->count(); ++i)
        if (users->item(i)->text().startsWith("bert "))
            bert = users->item(i);
    ASSERT_NE(bert, nullptr);
    users->setCurrentItem(bert);
    auto* menu = find<QComboBox>("userMenu");
    menu->setCurrentIndex(menu->findText("bert"));

    conn().run("UPDATE users SET department = 'Sole' WHERE username = 'anna'");
    // The SQL above changes only the row; this notice is what tells the open window to read it
    // again.
    store.publish({Collection::Users, "anna", RecordChange::Kind::Changed, true});
    QElapsedTimer t;
    t.start();
    // The list follows through the event loop and not inside `publish`, so events are handled
    // until the new line appears, for at most about five seconds.
    while (!lines("userList").contains("anna (operator) - Sole [Active]") && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(lines("userList").contains("anna (operator) - Sole [Active]"))
        << lines("userList").join("\n").toStdString();
    // The selection is read anew and compared by its text, since a refill may have replaced the
    // item that `bert` pointed to.
    ASSERT_EQ(users->selectedItems().size(), 1);
    EXPECT_TRUE(users->selectedItems()[0]->text().startsWith("bert "));
    EXPECT_EQ(menu->currentText(), "bert");
}
