#pragma once
// The User Management window: accounts, the archive, leave, passwords,
// departments, a full upload on demand, and three transfer windows.
#include "gui/transfers/transfer_windows.h"

#include <QPixmap>
#include <QString>

#include <functional>

class QScrollArea;
class QWidget;

namespace zorvik::gui {

// Opens the window over `parent` and returns it; it lives on by itself. `role`
// is the logged-in role exactly as stored (compared exactly).
QWidget* show_user_management(QWidget* parent, const QPixmap& logo, const QString& username,
                              const QString& role);

// The details window of one user ("User: {name}"); nullptr with the
// "No details found." box when the user does not exist.
QWidget* show_user_details(QWidget* parent, const QString& username);

// What the window opens outside itself; tests replace them (empty members:
// the real ones).
struct UserManagementOpeners {
    std::function<QString(QWidget*, const QString& prompt)> pick_date;
    std::function<QWidget*(QWidget*, const QString& dept, TransferHost)> receive_code;
    std::function<QWidget*(QWidget*, const QString& dept, TransferHost)> pending_transfers;
    std::function<QWidget*(QWidget*, TransferHost)> track_batch;
};
void set_user_management_openers(UserManagementOpeners openers);

// Pixels the body moves per wheel notch.
int scroll_unit(const QScrollArea* area);

} // namespace zorvik::gui
