// The main window's "User Management" button.
#include "gui/main_actions.h"
#include "gui/users/user_management_window.h"

namespace zorvik::gui {

// Visibility depends on the user_management gate alone, the session being ignored, and each click
// creates another window with the main window as its parent.
ActionList user_main_actions()
{
    return {
        {ActionRow::Buttons, SlotUserManagement, QStringLiteral("userManagementButton"),
         QStringLiteral("User Management"), "#ef6c00",
         [](const WindowGates& g, const SessionInfo&) { return g.user_management; },
         [](const ActionContext& c) { (new UserManagementWindow(c.window, *c.services, *c.session))->show(); }},
    };
}

} // namespace zorvik::gui
