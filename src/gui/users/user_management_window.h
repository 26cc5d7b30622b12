#pragma once
// The User Management window: accounts, the archive, leave, passwords,
// departments, a full upload on demand, and three transfer windows; the
// details window of one user and the Edit User window it opens.
#include "core/record_changes.h"
#include "core/users/users.h"
#include "gui/child_window.h"
#include "gui/session_context.h"

#include <QPixmap>
#include <QPointer>
#include <QString>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QScrollArea;
class QVBoxLayout;

namespace zorvik::gui {

// Place of the "User Management" button in the main window's buttons row.
inline constexpr int SlotUserManagement = 140;

class UserManagementWindow : public ChildWindow {
public:
    // The session's role is taken exactly as stored (compared exactly).
    UserManagementWindow(QWidget* parent, const Services& services, const SessionInfo& session);

    // Fills the user list and menu again from the store.
    void refresh_users();

private:
    enum DeptMenuValue { FirstName, KeepValue, EmptyValue };

    void build(const QPixmap& logo);
    void button(QWidget* parent, QVBoxLayout* v, const QString& text, const QString& name, const char* colour,
                void (UserManagementWindow::*action)());
    void clear_other_selections(QListWidget* keep);
    void refresh_archived();
    void refresh_departments(DeptMenuValue value);
    // A notice of changed users or departments: the lists read again, each
    // keeping its selection, scroll position and the menus' choices.
    void follow_changes(const RecordChanges& changes);

    bool refused(const char* text);
    QString chosen_user() const;
    bool need_chosen(QString& sel);
    QString selected_archived() const;
    QString selected_department() const;
    void error(const QString& text);
    // The details window of the user on a list line; the "No details found."
    // box when the account is gone.
    void show_details(const QString& username);

    void add_user_clicked();
    void remove_clicked();
    void suspend_clicked();
    void set_leave_clicked();
    void change_password_clicked();
    void edit_user_clicked();
    void delete_permanently_clicked();
    void restore_clicked();
    void force_sync_clicked();
    void add_department_clicked();
    void edit_department_clicked();
    void delete_department_clicked();
    void open_receive_code();
    void open_pending();
    void open_track_batch();

    SessionInfo m_session; // who opened the window, for the transfer windows it opens
    QString m_role;
    bool m_admin;
    QString m_my_dept;
    QString m_archived_choice;

    QLineEdit* m_username = nullptr;
    QLineEdit* m_password = nullptr;
    QLineEdit* m_fullname = nullptr;
    QLineEdit* m_mobile = nullptr;
    QComboBox* m_dept_menu = nullptr;
    QLineEdit* m_new_dept = nullptr;
    QComboBox* m_role_menu = nullptr;
    QCheckBox* m_pattern = nullptr;
    QListWidget* m_users = nullptr;
    QComboBox* m_user_menu = nullptr;
    QListWidget* m_archived = nullptr;
    QListWidget* m_depts = nullptr;
};

// "User: {name}": one account's details and status line.
class UserDetailsWindow : public ChildWindow {
public:
    UserDetailsWindow(QWidget* parent, const Services& services, const UserRecord& user);
};

// "Edit User: {name}": the account's fields; Save writes them, closes and
// refreshes the user management window when it is still open.
class EditUserWindow : public ChildWindow {
public:
    EditUserWindow(UserManagementWindow* owner, const QString& username, const UserRecord& user);

private:
    void save();

    QPointer<UserManagementWindow> m_owner;
    QString m_username;
    QLineEdit* m_fullname = nullptr;
    QLineEdit* m_mobile = nullptr;
    QLineEdit* m_department = nullptr;
    QComboBox* m_role = nullptr;
    QCheckBox* m_suspended = nullptr;
    QCheckBox* m_pattern = nullptr;
};

// Pixels the body moves per wheel notch.
int scroll_unit(const QScrollArea* area);

} // namespace zorvik::gui
