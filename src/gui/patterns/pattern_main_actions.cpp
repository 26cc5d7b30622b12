// The main window's "Pattern" button.
#include "gui/main_actions.h"
#include "gui/patterns/pattern_dashboard.h"

namespace zorvik::gui {

// The gate looks only at g.pattern and ignores the session. The click handler dereferences
// c.services and c.session, so both must be set before it runs.
ActionList pattern_main_actions()
{
    return {
        {ActionRow::Buttons, SlotPattern, QStringLiteral("patternButton"), QStringLiteral("Pattern"), "#6d4c41",
         [](const WindowGates& g, const SessionInfo&) { return g.pattern; },
         [](const ActionContext& c) {
             open_pattern_dashboard(c.window, *c.services, c.session->username, c.session->role);
         }},
    };
}

} // namespace zorvik::gui
