// The shortage buttons of the main window, shown to every role.
#include "gui/main_actions.h"
#include "gui/shortages/shortage_windows.h"

namespace zorvik::gui {

// Each entry gives the button's row, slot, object name, caption and colour, then the click
// handler. A handler makes a new window on every click and keeps no pointer to it; the window's
// lifetime is its own from show() on.
ActionList shortage_main_actions()
{
    return {
        {ActionRow::Dashboard,
         SlotAddShortage,
         QStringLiteral("addShortageButton"),
         QStringLiteral("Add Shortage"),
         "#ef6c00",
         {},
         [](const ActionContext& c) { (new AddShortageWindow(c.window, *c.services, *c.session))->show(); }},
        {ActionRow::Dashboard,
         SlotShortageDashboard,
         QStringLiteral("shortageDashboardButton"),
         QStringLiteral("Shortage Dashboard"),
         "#6d4c41",
         {},
         [](const ActionContext& c) { (new ShortageDashboard(c.window, *c.services, *c.session))->show(); }},
    };
}

} // namespace zorvik::gui
