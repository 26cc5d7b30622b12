// The machine buttons of the main window, for every role.
#include "gui/machine/machine_windows.h"
#include "gui/main_actions.h"

namespace zorvik::gui {

// Each action passes the window, session and refresh of its context on to the window it opens.
// Services and session are dereferenced without a check, so both must be set before a button can
// be clicked.
ActionList machine_main_actions()
{
    return {
        {ActionRow::Buttons,
         SlotMachineStop,
         QStringLiteral("machineStopButton"),
         QStringLiteral("Manual Machine Stop"),
         "#c2185b",
         {},
         [](const ActionContext& c) { show_machine_stop(c.window, *c.services, *c.session, c.refresh); }},
        {ActionRow::Buttons,
         SlotMachineRun,
         QStringLiteral("machineRunButton"),
         QStringLiteral("Manual Machine Run"),
         "#2e7d32",
         {},
         [](const ActionContext& c) { show_machine_run(c.window, *c.services, *c.session, c.refresh); }},
    };
}

} // namespace zorvik::gui
