/*
 * Gathers the facts of one login into a SessionInfo; the department and its all_departments flag
 * come from the gates already decided.
 */
#include "gui/session_context.h"

#include "gui/qt_text.h"

namespace zorvik::gui {

SessionInfo make_session_info(const QString& username, const QString& role, const WindowGates& gates,
                              const QPixmap& logo)
{
    SessionInfo s;
    s.username = username;
    s.role = role;
    s.department = qs(gates.department);
    s.all_departments = gates.all_departments;
    s.logo = logo;
    return s;
}

} // namespace zorvik::gui
