#pragma once
#include <QString>

class QWidget;

namespace zorvik::gui {

class LoginWindow;

// Builds and shows the main window for a logged-in user; returns it.
QWidget* show_main_ui(const QString& username, const QString& role, LoginWindow* login);

} // namespace zorvik::gui
