/*
 * Runs the user administration screen, where accounts are added, changed, archived and restored
 * and admins also manage departments. The constructor reads the signed-in user's department,
 * builds the widgets and only then fills the lists, because role and department decide which
 * controls exist. Picking a row in the user list copies its name into the user menu, where the
 * actions on existing accounts find their target; restoring and permanent deletion look to the
 * archived list first. Actions call the core functions, report the outcome and read the affected
 * lists again. A change feed also reloads the lists, but keeps the chosen user.
 */
#include "gui/users/user_management_window.h"

#include "core/console.h"
#include "core/schema.h"
#include "core/users/auth.h"
#include "core/users/departments.h"
#include "core/users/users.h"
#include "gui/child_window.h"
#include "gui/feed_follow.h"
#include "gui/qt_text.h"
#include "gui/texts.h"
#include "gui/transfers/transfer_windows.h"
#include "gui/ui_seam.h"
#include "gui/users/user_lines.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <exception>

namespace zorvik::gui {
namespace {

// Used for the scrolling body and for the department strip below it, so both keep the same
// distance from the window's sides.
constexpr int kSideMargin = 12;
constexpr const char* kLightOrange = "#ffe0b2";

// The match is exact and case-sensitive, so "incharge" and "super_incharge" do not count as admin.
// The answer is stored in m_admin, which decides both which controls build creates and whether
// refused lets an action through.
bool is_admin_role(const QString& role)
{
    return role == QLatin1String("admin") || role == QLatin1String("super_admin");
}

} // namespace

// A tenth of the visible height, like a canvas's default scroll unit.
int scroll_unit(const QScrollArea* area) { return std::max(1, area->viewport()->height() / 10); }

namespace {

// One unit per full notch (delta 120), up scrolls up; partial deltas of
// high-resolution wheels add up to a notch.
class WheelScroller : public QObject {
public:
    // The scroll area is also the QObject parent: it deletes the filter together with itself, so
    // nothing else has to free it.
    explicit WheelScroller(QScrollArea* area) : QObject(area), m_area(area) {}

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        // Events other than the wheel pass through untouched, so the menus still open by click and
        // react to keys.
        if (e->type() != QEvent::Wheel)
            return false;
        auto* w = static_cast<QWheelEvent*>(e);
        // Three deltas of 50 bring m_rest to 50, 100 and 150; the third yields one notch and
        // leaves 30 for the next event. Integer division rounds toward zero, so -150 yields -1 and
        // leaves -30, and both directions behave alike.
        m_rest += w->angleDelta().y();
        const int notches = m_rest / 120;
        m_rest -= notches * 120;
        QScrollBar* bar = m_area->verticalScrollBar();
        // The notches are subtracted because a positive delta means up, towards smaller bar
        // values. With a viewport 600 pixels high a unit is 60, so two notches up from 200 lead to
        // 80. QScrollBar keeps the value within its range, so no check is needed at the ends.
        bar->setValue(bar->value() - notches * scroll_unit(m_area));
        // The event is consumed even when it did not complete a notch; otherwise a small delta
        // would reach the menu under the pointer and step its selection.
        return true;
    }

private:
    QScrollArea* m_area;
    // One remainder serves the viewport and all the menus, since build installs the same filter on
    // each of them. A turn that starts over one and ends over another keeps adding up.
    int m_rest = 0;
};

QLabel* heading(QWidget* parent, const QString& text, const QString& name)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    QFont f = l->font();
    f.setBold(true);
    f.setPointSize(13);
    l->setFont(f);
    return l;
}

// The list takes room for a set number of rows and scrolls beyond that, so a long user list cannot
// push the controls below it out of place. Single selection matters to the callers, which read
// only the first selected item.
QListWidget* fixed_rows_list(QWidget* parent, const QString& name, int rows)
{
    auto* list = new QListWidget(parent);
    list->setObjectName(name);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setUniformItemSizes(true);
    // With a line spacing of 16 and a frame of 1, ten rows give 160 + 2 + 4 = 166 pixels. The
    // height comes from the font at creation time and is not worked out again if the font changes
    // later.
    list->setFixedHeight(list->fontMetrics().lineSpacing() * rows + 2 * list->frameWidth() + 4);
    return list;
}

// An editable menu whose text cannot be typed: it can show a value that is
// not among its items (a super_admin chosen from the list, a department that
// was just renamed away), as the window's menus do.
QComboBox* value_menu(QWidget* parent, const QString& name)
{
    auto* m = new QComboBox(parent);
    m->setObjectName(name);
    // This has to come before the next call, because lineEdit() returns null for a combo box that
    // is not editable.
    m->setEditable(true);
    m->lineEdit()->setReadOnly(true);
    m->setInsertPolicy(QComboBox::NoInsert);
    return m;
}

// Replaces the items and shows value even if it is not one of them. With items "a" and "b" and the
// value "c", indexOf gives -1, no item is current and the text still reads "c". Callers must
// therefore read currentText(), not the index.
void set_menu(QComboBox* m, const QStringList& items, const QString& value)
{
    m->clear();
    m->addItems(items);
    const int i = items.indexOf(value);
    m->setCurrentIndex(i);
    // This goes last because clear, addItems and setCurrentIndex all change the text of an
    // editable combo box and would overwrite a value set earlier.
    m->setEditText(value);
}

} // namespace

// m_admin is worked out once, from the role in the session passed in, so an open window keeps the
// rights it was opened with.
UserManagementWindow::UserManagementWindow(QWidget* parent, const Services& services, const SessionInfo& session)
    : ChildWindow(parent, services,
                  {QStringLiteral("userManagementWindow"), QStringLiteral("User Management"), QSize(900, 700),
                   QLatin1String(kLightOrange), QSize(700, 500)}),
      m_session(session), m_role(session.role), m_admin(is_admin_role(session.role))
{
    // Comes before everything else in the constructor that deals with departments, above all the
    // first refresh_departments.
    prepare_departments_table();
    // If the signed-in user has no record, m_my_dept stays empty. That is not an error: build then
    // leaves out the two buttons that need a department, so this must be settled before build
    // runs.
    if (auto me = get_user_info(utf8(m_session.username)))
        m_my_dept = qs(me->department);
    build(m_session.logo);
    // The refreshes write into widgets that build creates, so they cannot move above it. The feed
    // is connected after them, when all the lists that follow_changes touches are in place.
    refresh_users();
    refresh_archived();
    if (m_admin)
        refresh_departments(FirstName);
    // The lists are short: a notice about them reads them again.
    follow_feed(this, services.store, {Collection::Users, Collection::Departments},
                [this](const RecordChanges& changes) { follow_changes(changes); });
}

// Reloads the lists after a change notice without losing what the user was doing. Both user lists
// are read again for every notice, whichever of the two collections it names; the department list
// only when a Departments change is among them.
void UserManagementWindow::follow_changes(const RecordChanges& changes)
{
    // Rows are matched by user name and not by their full text, because the role, department or
    // status in the line may be just what has changed.
    auto by_name = [](const QString& line) { return qs(username_from_list_line(utf8(line))); };
    // Saved before the reload, since refresh_users sets the menu to its first name. Without this,
    // a change arriving from elsewhere could silently switch the target of the next Remove or
    // Suspend click.
    const QString chosen = m_user_menu->currentText();
    reload_keeping_place(m_users, by_name, [this] { refresh_users(); });
    // findText gives -1 for a name that is not among the items, such as a super_admin picked from
    // the list. That clears the text, so the name is written back on the next line.
    m_user_menu->setCurrentIndex(m_user_menu->findText(chosen));
    m_user_menu->setEditText(chosen);
    reload_keeping_place(m_archived, by_name, [this] { refresh_archived(); });
    const bool departments = std::any_of(changes.begin(), changes.end(),
                                         [](const RecordChange& c) { return c.collection == Collection::Departments; });
    // m_depts exists only in an admin's window. KeepValue leaves the department chosen for a new
    // user as it is.
    if (departments && m_depts)
        reload_keeping_place(
            m_depts, [](const QString& line) { return line; }, [this] { refresh_departments(KeepValue); });
}

// Creates the widgets once, from top to bottom, in a scrolling body, with a fixed department strip
// below for admins. Controls left out here leave their pointers unset, which is why other methods
// test m_depts and m_dept_menu before using them. It also connects the selection handlers, so
// these are ready for the first refresh.
void UserManagementWindow::build(const QPixmap& logo)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 6);
    auto* area = new QScrollArea(this);
    area->setObjectName(QStringLiteral("userManagementScroll"));
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setStyleSheet(
        QStringLiteral("QScrollArea, QWidget#userManagementBody { background: %1; }").arg(QLatin1String(kLightOrange)));
    // The stretch of 1 gives the scroll area all spare height; the department strip added later
    // takes only what it needs.
    outer->addWidget(area, 1);

    auto* body = new QWidget(area);
    body->setObjectName(QStringLiteral("userManagementBody"));
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(kSideMargin, 8, kSideMargin, 12);
    v->setSpacing(6);
    auto centred = [v](QWidget* w) { v->addWidget(w, 0, Qt::AlignHCenter); };
    auto line = [&](const QString& name) {
        auto* e = new QLineEdit(body);
        e->setObjectName(name);
        v->addWidget(e);
        return e;
    };

    add_logo(body, v, logo);
    centred(heading(body, QStringLiteral("Add User"), QStringLiteral("addUserHeading")));
    m_username = line(QStringLiteral("usernameEntry"));
    m_password = line(QStringLiteral("passwordEntry"));
    m_password->setEchoMode(QLineEdit::Password);
    // 42 is the character code of the asterisk, which replaces the style's own password dot.
    m_password->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    centred(new QLabel(QStringLiteral("Full Name:"), body));
    m_fullname = line(QStringLiteral("fullnameEntry"));
    centred(new QLabel(QStringLiteral("Mobile Number:"), body));
    m_mobile = line(QStringLiteral("mobileEntry"));

    // Without this block m_dept_menu stays unset and add_user_clicked would use an empty
    // department.
    if (m_admin) {
        centred(new QLabel(QStringLiteral("Department:"), body));
        m_dept_menu = value_menu(body, QStringLiteral("departmentMenu"));
        v->addWidget(m_dept_menu);
        auto* row = new QHBoxLayout();
        m_new_dept = new QLineEdit(body);
        m_new_dept->setObjectName(QStringLiteral("newDepartmentEntry"));
        row->addWidget(m_new_dept, 1);
        auto* add_dept =
            make_button(body, QStringLiteral("Add Department"), QStringLiteral("addDepartmentButton"), "#2e7d32");
        connect(add_dept, &QPushButton::clicked, this, &UserManagementWindow::add_department_clicked);
        row->addWidget(add_dept);
        v->addLayout(row);
    }

    centred(new QLabel(QStringLiteral("Role:"), body));
    // A plain combo box, not a value_menu: a new user can only get one of the assignable roles,
    // beginning with the first, "operator".
    m_role_menu = new QComboBox(body);
    m_role_menu->setObjectName(QStringLiteral("roleMenu"));
    for (const auto& r : assignable_roles())
        m_role_menu->addItem(qs(r));
    m_role_menu->setCurrentIndex(0);
    v->addWidget(m_role_menu);
    m_pattern = new QCheckBox(QStringLiteral("Pattern Access"), body);
    m_pattern->setObjectName(QStringLiteral("patternAccessCheck"));
    centred(m_pattern);
    button(body, v, QStringLiteral("Add User"), QStringLiteral("addUserButton"), "#2e7d32",
           &UserManagementWindow::add_user_clicked);

    centred(heading(body, QStringLiteral("Remove User"), QStringLiteral("removeUserHeading")));
    auto* existing = new QLabel(QStringLiteral("Existing Users:"), body);
    QFont bold = existing->font();
    bold.setBold(true);
    existing->setFont(bold);
    centred(existing);
    m_users = fixed_rows_list(body, QStringLiteral("userList"), 10);
    v->addWidget(m_users);
    // Holds the target of the user actions below. Its text can be a name that is not in its items,
    // because the list's selection handler writes into it directly.
    m_user_menu = value_menu(body, QStringLiteral("userMenu"));
    v->addWidget(m_user_menu);

    button(body, v, QStringLiteral("Remove User"), QStringLiteral("removeUserButton"), "#e53935",
           &UserManagementWindow::remove_clicked);
    button(body, v, QStringLiteral("Suspend/Unsuspend User"), QStringLiteral("suspendUserButton"), "#f57c00",
           &UserManagementWindow::suspend_clicked);
    button(body, v, QStringLiteral("Set Leave (From/To)"), QStringLiteral("setLeaveButton"), "#8e24aa",
           &UserManagementWindow::set_leave_clicked);
    button(body, v, QStringLiteral("Change Password"), QStringLiteral("changePasswordButton"), "#3949ab",
           &UserManagementWindow::change_password_clicked);
    button(body, v, QStringLiteral("Edit User"), QStringLiteral("editUserButton"), "#1976d2",
           &UserManagementWindow::edit_user_clicked);
    button(body, v, QStringLiteral("Delete Permanently"), QStringLiteral("deletePermanentlyButton"), "#b71c1c",
           &UserManagementWindow::delete_permanently_clicked);

    centred(heading(body, QStringLiteral("Restore User"), QStringLiteral("restoreUserHeading")));
    m_archived = fixed_rows_list(body, QStringLiteral("archivedList"), 8);
    v->addWidget(m_archived);
    button(body, v, QStringLiteral("Restore User"), QStringLiteral("restoreUserButton"), "#43a047",
           &UserManagementWindow::restore_clicked);

    // force_sync_clicked has no role check of its own, so this condition is what keeps the action
    // to admins.
    if (m_admin)
        button(body, v, QStringLiteral("Force Sync Now"), QStringLiteral("forceSyncButton"), "#00838f",
               &UserManagementWindow::force_sync_clicked);
    // The window this button opens is given m_my_dept, so the button exists only when there is a
    // department to pass. The role plays no part.
    if (!m_my_dept.isEmpty())
        button(body, v, QStringLiteral("Show Receive Code"), QStringLiteral("showReceiveCodeButton"), "#5e35b1",
               &UserManagementWindow::open_receive_code);
    if (m_admin)
        button(body, v, QStringLiteral("Track Batch/Ref"), QStringLiteral("trackBatchButton"), "#6d4c41",
               &UserManagementWindow::open_track_batch);
    if (!m_my_dept.isEmpty())
        button(body, v, QStringLiteral("Pending Transfers"), QStringLiteral("pendingTransfersButton"), "#00695c",
               &UserManagementWindow::open_pending);
    v->addStretch(1);
    // The scroll area takes ownership of the body. The call follows the filling of the layout, so
    // the area gets a body that is already complete.
    area->setWidget(body);
    // A wheel turned over a menu scrolls the body: it must never change
    // the chosen user or role on its way past.
    auto* scroller = new WheelScroller(area);
    area->viewport()->installEventFilter(scroller);
    // findChildren sees only the menus that exist at this moment, so a combo box added to the body
    // after this loop would still react to the wheel.
    for (auto* menu : body->findChildren<QComboBox*>())
        menu->installEventFilter(scroller);

    if (m_admin) {
        // Always visible below the scrolling body.
        auto* bottom = new QVBoxLayout();
        bottom->setContentsMargins(kSideMargin, 4, kSideMargin, 0);
        // The list is a child of the window and not of the body, so it stays in view while the
        // body scrolls.
        m_depts = fixed_rows_list(this, QStringLiteral("departmentList"), 6);
        bottom->addWidget(m_depts);
        auto* row = new QHBoxLayout();
        row->addStretch(1);
        auto* edit = make_button(this, QStringLiteral("Edit Dept"), QStringLiteral("editDeptButton"), "#1976d2");
        auto* del = make_button(this, QStringLiteral("Delete Dept"), QStringLiteral("deleteDeptButton"), "#c62828");
        connect(edit, &QPushButton::clicked, this, &UserManagementWindow::edit_department_clicked);
        connect(del, &QPushButton::clicked, this, &UserManagementWindow::delete_department_clicked);
        row->addWidget(edit);
        row->addWidget(del);
        row->addStretch(1);
        bottom->addLayout(row);
        outer->addLayout(bottom);
    }

    connect(m_users, &QListWidget::itemSelectionChanged, this, [this] {
        auto* item = m_users->currentItem();
        // clear_other_selections makes the other lists emit this same signal. Their current item
        // may remain but is no longer selected, so the handler stops here. Without the test, the
        // list just cleared would take the selection back and overwrite the choice.
        if (!item || !item->isSelected())
            return;
        clear_other_selections(m_users);
        // Only the text is set, not the index, so a super_admin, who is missing from the menu's
        // items, can be shown as well.
        m_user_menu->setEditText(qs(username_from_list_line(utf8(item->text()))));
    });
    connect(m_users, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { show_details(qs(username_from_list_line(utf8(item->text())))); });
    connect(m_archived, &QListWidget::itemSelectionChanged, this, [this] {
        auto* item = m_archived->currentItem();
        if (!item || !item->isSelected())
            return;
        clear_other_selections(m_archived);
        // Kept apart from the selection, so it remains when a click in another list clears the
        // selected row here.
        m_archived_choice = qs(username_from_list_line(utf8(item->text())));
    });
    if (m_depts)
        connect(m_depts, &QListWidget::itemSelectionChanged, this, [this] {
            // Reacts only when a row is selected; the signal sent by clearing this list must not
            // clear the list the user has just clicked.
            if (!m_depts->selectedItems().isEmpty())
                clear_other_selections(m_depts);
        });
}

// Joins creation, connection and placement for the body's centred buttons. The action is a member
// function without arguments, so the clicked signal's checked flag is dropped.
void UserManagementWindow::button(QWidget* parent, QVBoxLayout* v, const QString& text, const QString& name,
                                  const char* colour, void (UserManagementWindow::*action)())
{
    auto* b = make_button(parent, text, name, colour);
    connect(b, &QPushButton::clicked, this, action);
    v->addWidget(b, 0, Qt::AlignHCenter);
}

// Keeps at most one of the three lists selected. m_depts may be null, and lists without a
// selection are skipped so that they are not cleared for nothing.
void UserManagementWindow::clear_other_selections(QListWidget* keep)
{
    for (QListWidget* l : {m_users, m_archived, m_depts})
        if (l && l != keep && !l->selectedItems().isEmpty())
            l->clearSelection();
}

// --- Refreshes ---

void UserManagementWindow::refresh_users()
{
    // Clearing leaves no current item, so the selection handler returns without touching the menu.
    m_users->clear();
    QStringList menu;
    for (const auto& u : get_all_users()) {
        m_users->addItem(qs(user_list_line(u)));
        // Super admins appear in the list but not in the menu, so the default target set below is
        // never one of them.
        if (u.role != "super_admin")
            menu << qs(u.username);
    }
    // Each refresh makes the first name the chosen user again, or leaves the menu empty if there
    // is none. A caller that wants to keep the choice has to save and restore it, as
    // follow_changes does.
    set_menu(m_user_menu, menu, menu.isEmpty() ? QString() : menu.first());
}

void UserManagementWindow::refresh_archived()
{
    m_archived->clear();
    for (const auto& a : get_archived_users())
        m_archived->addItem(qs(archived_list_line(a)));
}

// Fills the department list and the add-user menu from one read, so the two agree. FirstName
// selects the first entry and KeepValue keeps the shown text; any other value empties the menu.
void UserManagementWindow::refresh_departments(DeptMenuValue value)
{
    // Both widgets exist only for admins, so for others the call does nothing.
    if (!m_depts || !m_dept_menu)
        return;
    QStringList names;
    for (const auto& n : list_department_names())
        names << qs(n);
    m_depts->clear();
    m_depts->addItems(names);
    QString chosen;
    if (value == FirstName)
        chosen = names.isEmpty() ? QString() : names.first();
    else if (value == KeepValue)
        chosen = m_dept_menu->currentText();
    set_menu(m_dept_menu, names, chosen);
}

// --- Helpers of the actions ---

bool UserManagementWindow::refused(const char* text)
{
    // True means "stop": a non-admin gets the given message and the caller returns. Most user
    // buttons are built for everyone, so this check at the start of an action is what holds others
    // back.
    if (m_admin)
        return false;
    ui().error(this, texts::error_title(), QString::fromUtf8(text));
    return true;
}
QString UserManagementWindow::chosen_user() const { return m_user_menu->currentText(); }
bool UserManagementWindow::need_chosen(QString& sel)
{
    // Fills sel and returns true, or reports an empty menu and returns false. Callers write it
    // after refused with ||, so a non-admin sees only the refusal and not a second message.
    sel = chosen_user();
    if (!sel.isEmpty())
        return true;
    ui().error(this, texts::error_title(), QStringLiteral("No user selected"));
    return false;
}
QString UserManagementWindow::selected_archived() const
{
    // Looks at the live selection only and gives an empty string without one, unlike
    // m_archived_choice, which outlasts it.
    auto items = m_archived->selectedItems();
    return items.isEmpty() ? QString() : qs(username_from_list_line(utf8(items.first()->text())));
}
void UserManagementWindow::error(const QString& text) { ui().error(this, texts::error_title(), text); }

// --- Users ---

void UserManagementWindow::add_user_clicked()
{
    if (refused("Only admin or super admin can add users."))
        return;
    const QString password = m_password->text();
    // Trimming here only tests for blank input. The password is passed on exactly as typed, with
    // any spaces around it, while the username is trimmed below before use.
    if (m_username->text().trimmed().isEmpty() || password.trimmed().isEmpty() ||
        m_fullname->text().trimmed().isEmpty()) {
        error(QStringLiteral("Username, password and full name required"));
        return;
    }
    std::string username = trim(utf8(m_username->text()));
    if (const std::string problem = user_name_problem(username); !problem.empty()) {
        error(qs(problem));
        return;
    }
    // Comes from the menu's text, not its index, so it is whatever the menu shows; without a menu
    // it is empty.
    const std::string dept = m_dept_menu ? trim(utf8(m_dept_menu->currentText())) : std::string();
    if (get_user_info(username).has_value()) {
        std::string suggestion;
        // If "ann" exists, "ann_1" is tried, then "ann_2" and so on; the first free name ends the
        // loop because suggestion is no longer empty. If all 999 are taken, no question is asked
        // and the original name goes on to add_user_checked, whose outcome is then reported.
        for (int i = 1; i <= 999 && suggestion.empty(); ++i) {
            const std::string candidate = username + "_" + std::to_string(i);
            if (!username_taken(candidate))
                suggestion = candidate;
        }
        if (!suggestion.empty()) {
            if (!ui().ask_yes_no(
                    this, QStringLiteral("Username Exists"),
                    QStringLiteral("Username already exists. Use suggested username: %1?").arg(qs(suggestion)))) {
                error(QStringLiteral("User exists"));
                return;
            }
            username = suggestion;
        }
    }
    const AddUserOutcome o =
        add_user_checked(services().store, username, utf8(password), utf8(m_role_menu->currentText()),
                         utf8(m_fullname->text()), utf8(m_mobile->text()), dept, {}, m_pattern->isChecked() ? 1 : 0);
    // The fields are emptied only on success, so after a refusal the input can be corrected
    // without typing it all again. Role and pattern access keep their settings for the next user.
    if (o == AddUserOutcome::Added) {
        ui().information(this, QStringLiteral("Done"), QStringLiteral("User added"));
        m_username->clear();
        m_password->clear();
        m_fullname->clear();
        m_mobile->clear();
        if (m_dept_menu)
            m_dept_menu->setEditText({});
    } else {
        error(qs(add_user_refusal_message(o, username)));
    }
    refresh_users();
}

void UserManagementWindow::remove_clicked()
{
    QString sel;
    if (refused("Only admin or super admin can remove users.") || !need_chosen(sel))
        return;
    // Read from the stored record, because the menu holds just a name and can show a super_admin
    // picked from the list.
    const auto info = get_user_info(utf8(sel));
    if (info && info->role == "super_admin") {
        error(QStringLiteral("User %1 is a super admin account and cannot be removed.").arg(sel));
        return;
    }
    remove_user(services().store, utf8(sel));
    // Success is judged by looking the account up again: if it is still there, the removal did not
    // happen.
    if (get_user_info(utf8(sel)).has_value()) {
        // The archive could not take the account: it stays as it was.
        error(QStringLiteral("Failed to remove user %1").arg(sel));
    } else {
        ui().information(this, QStringLiteral("Done"), QStringLiteral("User removed"));
    }
    refresh_users();
    // A removed user moves to the archive, so both lists have to be read again.
    refresh_archived();
}

void UserManagementWindow::suspend_clicked()
{
    QString sel;
    if (refused("Only admin can suspend/unsuspend users") || !need_chosen(sel))
        return;
    const auto info = get_user_info(utf8(sel));
    // The button toggles, and the stored flag, not the text in the list, decides the direction. A
    // user without a record counts as not suspended.
    const int64_t suspended = info ? info->suspended : 0;
    if (suspended != 0) {
        if (unsuspend_user(services().store, utf8(sel)))
            ui().information(this, QStringLiteral("Unsuspended"),
                             QStringLiteral("User %1 is now unsuspended").arg(sel));
    } else {
        const UserChange r = suspend_user_checked(services().store, utf8(sel));
        if (r.ok)
            ui().information(this, QStringLiteral("Suspended"), QStringLiteral("User %1 is now suspended").arg(sel));
        else if (r.kind == UserChange::Kind::NoActiveSuperAdmin)
            error(qs(r.error));
    }
    refresh_users();
}

void UserManagementWindow::set_leave_clicked()
{
    QString sel;
    if (refused("Only admin can set leave for users") || !need_chosen(sel))
        return;
    // Cancelling either date ends the action before anything is stored, which is why both are
    // picked first.
    const QString s = ui().pick_date(this, QStringLiteral("Select Leave Start"));
    if (s.isEmpty())
        return;
    const QString e = ui().pick_date(this, QStringLiteral("Select Leave End"));
    if (e.isEmpty())
        return;
    // Two forms are kept: si and ei go to the store, while s and e, as picked, appear in the
    // message. An empty result marks a date that could not be read.
    const std::string si = typed_date_to_iso(utf8(s)), ei = typed_date_to_iso(utf8(e));
    if (si.empty() || ei.empty()) {
        error(QStringLiteral("Invalid date format; use dd/mm/YYYY"));
        return;
    }
    const UserChange r = set_user_leave_with_upload(services().store, utf8(sel), si, ei);
    if (r.ok) {
        ui().information(this, QStringLiteral("Leave Set"),
                         QStringLiteral("Leave set for %1: %2 to %3").arg(sel, s, e));
    } else if (r.kind == UserChange::Kind::NoActiveSuperAdmin) {
        error(qs(r.error));
    }
    refresh_users();
}

void UserManagementWindow::change_password_clicked()
{
    QString sel;
    if (refused("Only admin or super admin can change passwords.") || !need_chosen(sel))
        return;
    auto typed =
        ui().prompt_text(this, QStringLiteral("Password"), QStringLiteral("Enter new password for %1:").arg(sel), true);
    // Cancel and an empty entry are treated alike: the password stays as it is and no message
    // appears.
    if (!typed || typed->isEmpty())
        return;
    const UserChange r = set_user_password(services().store, utf8(sel), utf8(*typed));
    if (r.ok)
        ui().information(this, QStringLiteral("Done"), QStringLiteral("Password updated for %1").arg(sel));
    else
        error(QStringLiteral("Failed to update password: %1").arg(qs(r.error)));
}

void UserManagementWindow::edit_user_clicked()
{
    QString sel;
    if (refused("Only admin can edit users") || !need_chosen(sel))
        return;
    // Read at the moment of the click, so the edit window starts from the stored values and not
    // from the row's text.
    const auto info = get_user_info(utf8(sel));
    if (!info) {
        error(QStringLiteral("User not found"));
        return;
    }
    (new EditUserWindow(this, sel, *info))->show();
}

void UserManagementWindow::delete_permanently_clicked()
{
    if (refused("Only admin can delete users permanently"))
        return;
    // A selected archived row takes precedence over the user menu, which nearly always holds a
    // name. Only without such a row is the active user in the menu the target, so the confirmation
    // names the account.
    QString target = selected_archived();
    if (target.isEmpty())
        target = chosen_user();
    if (target.isEmpty()) {
        error(QStringLiteral("No user selected"));
        return;
    }
    if (!ui().ask_yes_no(this, QStringLiteral("Confirm Delete"),
                         QStringLiteral("Permanently delete user %1? This cannot be undone.").arg(target)))
        return;
    const UserChange r = delete_user_permanently(services().store, utf8(target));
    // Tested before the general failure because its text stands on its own and needs no "Failed to
    // delete locally" in front.
    if (r.kind == UserChange::Kind::NoActiveSuperAdmin) {
        error(qs(r.error));
        return;
    }
    if (!r.ok) {
        error(QStringLiteral("Failed to delete locally: %1").arg(qs(r.error)));
        return;
    }
    ui().information(this, QStringLiteral("Deleted"), QStringLiteral("User %1 permanently deleted.").arg(target));
    refresh_users();
    refresh_archived();
}

void UserManagementWindow::restore_clicked()
{
    if (refused("Only admin or super admin can restore users."))
        return;
    // The remembered choice comes first, since a click in another list clears the selection here
    // but not m_archived_choice. The live selection is the fallback.
    QString name = m_archived_choice;
    if (name.isEmpty())
        name = selected_archived();
    if (name.isEmpty()) {
        error(QStringLiteral("No archived user selected"));
        return;
    }
    if (!restore_user(services().store, utf8(name))) {
        error(QStringLiteral("Failed to restore user"));
        return;
    }
    ui().information(this, QStringLiteral("Restored"), QStringLiteral("User %1 restored").arg(name));
    refresh_archived();
    refresh_users();
}

void UserManagementWindow::force_sync_clicked()
{
    // An exception must not leave a slot, as Qt does not support passing it through the event
    // loop, so it becomes a message here. The success text promises no more than a start, since
    // the sync goes on in the background.
    try {
        force_sync_now(services().store);
    } catch (const std::exception& e) {
        ui().error(this, QStringLiteral("Sync Error"),
                   QStringLiteral("Failed to start sync: %1").arg(QString::fromUtf8(e.what())));
        return;
    }
    ui().information(this, QStringLiteral("Sync"), QStringLiteral("Full sync started in background."));
}

// --- Departments ---

void UserManagementWindow::add_department_clicked()
{
    // Trimmed before both checks, so a name of blanks counts as empty and surrounding spaces are
    // never stored.
    const std::string name = trim(utf8(m_new_dept->text()));
    if (name.empty()) {
        error(QStringLiteral("Department name cannot be empty"));
        return;
    }
    if (const std::string problem = department_name_problem(name); !problem.empty()) {
        error(qs(problem));
        return;
    }
    const DepartmentResult r = add_department(services().store, name);
    if (!r.ok) {
        error(QStringLiteral("Failed to add department: %1").arg(qs(r.error)));
        return;
    }
    // The entry is cleared only after success; a refused name stays in place for correction.
    m_new_dept->clear();
    refresh_departments(FirstName);
}

// Needs m_depts, which only an admin's window has. Both callers are slots of buttons built
// together with that list, and both pass refused first.
QString UserManagementWindow::selected_department() const
{
    auto items = m_depts->selectedItems();
    return items.isEmpty() ? QString() : items.first()->text();
}

void UserManagementWindow::edit_department_clicked()
{
    if (refused("Only admin can edit departments"))
        return;
    const QString sel = selected_department();
    if (sel.isEmpty()) {
        error(QStringLiteral("No department selected"));
        return;
    }
    auto typed = ui().prompt_text(this, QStringLiteral("Edit Department"), QStringLiteral("New name for department:"),
                                  false, sel);
    if (!typed || typed->isEmpty())
        return;
    const std::string name = utf8(*typed);
    // The name is checked before rename_department is called, by the same rule as for a new
    // department, so a bad name gets its specific reason.
    if (const std::string problem = department_name_problem(name); !problem.empty()) {
        error(qs(problem));
        return;
    }
    const DepartmentResult r = rename_department(services().store, utf8(sel), name);
    if (!r.ok) {
        error(QStringLiteral("Failed to update department: %1").arg(qs(r.error)));
        return;
    }
    // The add-user menu keeps its text, so after renaming "A" to "B" it can still show "A" until
    // another entry is picked.
    refresh_departments(KeepValue);
}

void UserManagementWindow::delete_department_clicked()
{
    if (refused("Only admin can delete departments"))
        return;
    const QString sel = selected_department();
    if (sel.isEmpty()) {
        error(QStringLiteral("No department selected"));
        return;
    }
    // Asked before the call because the deletion reaches beyond the department itself to the users
    // assigned to it.
    if (!ui().ask_yes_no(
            this, QStringLiteral("Confirm"),
            QStringLiteral("Delete department %1? This will clear department on affected users.").arg(sel)))
        return;
    const DepartmentResult r = delete_department(services().store, utf8(sel));
    if (!r.ok) {
        error(QStringLiteral("Failed to delete department: %1").arg(qs(r.error)));
        return;
    }
    refresh_departments(KeepValue);
}

// --- Transfer windows ---

void UserManagementWindow::open_receive_code()
{
    // m_my_dept is not empty here, as the button exists only in that case.
    show_receive_code_window(this, services(), m_session, m_my_dept, TransferHost::UserManagement);
}
void UserManagementWindow::open_pending()
{
    show_pending_transfers_window(this, services(), m_session, m_my_dept, TransferHost::UserManagement);
}
void UserManagementWindow::open_track_batch()
{
    // Unlike the other two transfer windows, this one is given no department.
    show_track_batch_window(this, services(), m_session, TransferHost::UserManagement);
}

void UserManagementWindow::show_details(const QString& username)
{
    // The row holds only a name, so the record is read now. A user who has gone since the list was
    // filled gets the notice instead of a window.
    const auto info = get_user_info(utf8(username));
    if (!info) {
        ui().information(this, QStringLiteral("User Details"), QStringLiteral("No details found."));
        return;
    }
    (new UserDetailsWindow(this, services(), *info))->show();
}

// --- Edit User ---

EditUserWindow::EditUserWindow(UserManagementWindow* owner, const QString& username, const UserRecord& info)
    : ChildWindow(owner, owner->services(),
                  {QStringLiteral("editUserWindow"), QStringLiteral("Edit User: %1").arg(username), QSize(360, 360),
                   QStringLiteral("#ffffff")}),
      m_owner(owner), m_username(username)
{
    // The fields start with the values in info, a record read just before by the owner. save later
    // writes all of them, changed or not.
    auto* v = new QVBoxLayout(this);
    auto field = [&](const QString& label, const QString& name, const std::string& value) {
        v->addWidget(new QLabel(label, this));
        auto* e = new QLineEdit(qs(value), this);
        e->setObjectName(name);
        v->addWidget(e);
        return e;
    };
    m_fullname = field(QStringLiteral("Full name:"), QStringLiteral("editFullname"), info.fullname);
    m_mobile = field(QStringLiteral("Mobile:"), QStringLiteral("editMobile"), info.mobile);
    m_department = field(QStringLiteral("Department:"), QStringLiteral("editDepartment"), info.department);
    v->addWidget(new QLabel(QStringLiteral("Role:"), this));
    m_role = new QComboBox(this);
    m_role->setObjectName(QStringLiteral("editRole"));
    for (const auto& r : assignable_roles())
        m_role->addItem(qs(r));
    const QString current = info.role.empty() ? QStringLiteral("operator") : qs(info.role);
    // For a role "auditor", findText gives -1 and the role becomes an extra last item. Without it,
    // setCurrentText would find no match in this non-editable menu, the first role would stay
    // selected and saving would store that one.
    if (m_role->findText(current) < 0)
        m_role->addItem(current); // a role from elsewhere is kept, not turned into another
    m_role->setCurrentText(current);
    v->addWidget(m_role);
    m_suspended = new QCheckBox(QStringLiteral("Suspended"), this);
    m_suspended->setObjectName(QStringLiteral("editSuspended"));
    m_suspended->setChecked(info.suspended != 0);
    v->addWidget(m_suspended);
    m_pattern = new QCheckBox(QStringLiteral("Pattern Access"), this);
    m_pattern->setObjectName(QStringLiteral("editPatternAccess"));
    m_pattern->setChecked(info.can_access_patterns != 0);
    v->addWidget(m_pattern);
    auto* save_button = make_button(this, QStringLiteral("Save"), QStringLiteral("editSaveButton"), "#2e7d32");
    v->addWidget(save_button, 0, Qt::AlignHCenter);
    v->addStretch(1);
    connect(save_button, &QPushButton::clicked, this, &EditUserWindow::save);
}

void EditUserWindow::save()
{
    // The values are positional and must follow the field order of UserEdit: full name, mobile,
    // department, role, suspended, pattern access.
    UserEdit edit{utf8(m_fullname->text()),    utf8(m_mobile->text()),           utf8(m_department->text()),
                  utf8(m_role->currentText()), m_suspended->isChecked() ? 1 : 0, m_pattern->isChecked() ? 1 : 0};
    const UserChange r = update_user(services().store, utf8(m_username), edit);
    if (!r.ok) {
        ui().error(this, texts::error_title(),
                   r.kind == UserChange::Kind::NoActiveSuperAdmin
                       ? qs(r.error)
                       : QStringLiteral("Failed to update user: %1").arg(qs(r.error)));
        // The window stays open with its input, so the user can correct it and save again.
        return;
    }
    ui().information(this, QStringLiteral("Saved"), QStringLiteral("User updated"));
    // Copied to a local before close(), because closing may destroy this window and its members.
    // QPointer turns null if the owner has been destroyed, so the refresh is skipped instead of
    // using a dead pointer.
    QPointer<UserManagementWindow> owner = m_owner;
    close();
    if (owner)
        owner->refresh_users();
}

} // namespace zorvik::gui
