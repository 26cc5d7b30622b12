// The batch buttons of the main window.
#include "gui/main_actions.h"

namespace zorvik::gui {

// Each row of the returned list gives a button its row, slot, object name, caption, colour, gate
// and click handler. The handlers capture nothing: window, services, session and selection come
// from the ActionContext passed at the click, so a handler acts on what that context holds then.
// services and session are dereferenced untested and must be set.
ActionList batch_main_actions()
{
    // One gate for the five Management rows; it looks only at management_row and captures nothing,
    // so the copies stay valid after this function returns.
    auto management = [](const WindowGates& g, const SessionInfo&) { return g.management_row; };
    // The handlers that can change a batch also pass on c.refresh; Show Log and History only
    // display, so they get none.
    return {
        {ActionRow::Buttons,
         SlotUpdateStatus,
         QStringLiteral("updateStatusButton"),
         QStringLiteral("Update Status"),
         "#00897b",
         {},
         [](const ActionContext& c) { mark_as_action(c.window, *c.services, *c.session, c.selected, c.refresh); }},
        {ActionRow::Management, SlotEditEntry, QStringLiteral("editEntryButton"), QStringLiteral("Edit Entry"),
         "#3949ab", management,
         [](const ActionContext& c) { edit_entry(c.window, *c.services, *c.session, c.selected, c.refresh); }},
        {ActionRow::Management, SlotDeleteEntry, QStringLiteral("deleteEntryButton"), QStringLiteral("Delete Entry"),
         "#c62828", management,
         [](const ActionContext& c) { delete_entry(c.window, *c.services, *c.session, c.selected, c.refresh); }},
        {ActionRow::Management, SlotMarkStatus, QStringLiteral("markStatusButton"), QStringLiteral("Mark Status"),
         "#6a1b9a", management,
         [](const ActionContext& c) { mark_status(c.window, *c.services, *c.session, c.selected, c.refresh); }},
        {ActionRow::Management, SlotShowLog, QStringLiteral("showLogButton"), QStringLiteral("Show Log"), "#5d4037",
         management, [](const ActionContext& c) { show_log(c.window, *c.services, *c.session, c.selected); }},
        {ActionRow::Management, SlotHistory, QStringLiteral("historyButton"), QStringLiteral("History"), "#455a64",
         management, [](const ActionContext& c) { show_history(c.window, *c.services, c.selected); }},
    };
}

} // namespace zorvik::gui
