// Minimal main window until the full one lands: who is logged in, and logout.
#include "gui/main_window.h"

#include "gui/login_window.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace zorvik::gui {

QWidget* show_main_ui(const QString& username, const QString& role, LoginWindow* login)
{
    auto* w = new QWidget();
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->setWindowTitle(QStringLiteral("Zorvik Production"));
    auto* layout = new QVBoxLayout(w);
    layout->addWidget(new QLabel(username + QStringLiteral(" (") + role + QStringLiteral(")"), w));
    auto* logout = new QPushButton(QStringLiteral("Logout"), w);
    logout->setObjectName(QStringLiteral("logoutButton"));
    layout->addWidget(logout);
    QObject::connect(logout, &QPushButton::clicked, w, [w, login] {
        w->close();
        if (login)
            login->show_after_logout();
    });
    w->show();
    return w;
}

} // namespace zorvik::gui
