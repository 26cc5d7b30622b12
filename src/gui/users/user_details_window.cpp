// The details window opened by a double-click in the user list.
#include "gui/child_window.h"
#include "gui/qt_text.h"
#include "gui/users/user_lines.h"
#include "gui/users/user_management_window.h"

#include <QFont>
#include <QLabel>
#include <QVBoxLayout>

namespace zorvik::gui {

// Everything is read from info while the constructor runs and copied into label texts, so an open
// window keeps showing the values it was opened with.
UserDetailsWindow::UserDetailsWindow(QWidget* parent, const Services& services, const UserRecord& info)
    : ChildWindow(parent, services,
                  {QStringLiteral("userDetailsWindow"), QStringLiteral("User: ") + qs(info.username), QSize(380, 260),
                   QStringLiteral("#ffffff")})
{
    auto* v = new QVBoxLayout(this);
    // Labels stack in the order of the calls. Each belongs to this window, and the returned
    // pointer lets the caller restyle the one it has just added.
    auto line = [&](const QString& name, const QString& text) {
        auto* l = new QLabel(text, this);
        l->setObjectName(name);
        v->addWidget(l);
        return l;
    };
    QLabel* user = line(QStringLiteral("detailsUsername"), QStringLiteral("Username: ") + qs(info.username));
    // QWidget::font() gives a const reference, so the change is made on a copy and set back.
    QFont bold = user->font();
    bold.setBold(true);
    user->setFont(bold);
    line(QStringLiteral("detailsRole"), QStringLiteral("Role: ") + qs(info.role));
    line(QStringLiteral("detailsFullname"), QStringLiteral("Full name: ") + qs(info.fullname));
    line(QStringLiteral("detailsMobile"), QStringLiteral("Mobile: ") + qs(info.mobile));
    line(QStringLiteral("detailsDepartment"), QStringLiteral("Department: ") + qs(info.department));
    const DetailsStatus st = details_status(info);
    QLabel* status = line(QStringLiteral("detailsStatus"), qs(st.text));
    // Green is the fallback: a colour other than Red or Orange ends up here, so a new StatusColour
    // value needs its own branch.
    const char* colour = st.colour == StatusColour::Red      ? "#d32f2f"
                         : st.colour == StatusColour::Orange ? "#ef6c00"
                                                             : "#2e7d32";
    status->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(colour)));
    v->addStretch(1);
}

} // namespace zorvik::gui
