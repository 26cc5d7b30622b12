// The transfer buttons of the main window.
#include "gui/main_actions.h"
#include "gui/transfers/entry_info_window.h"
#include "gui/transfers/transfer_windows.h"
#include "gui/ui_seam.h"

namespace zorvik::gui {

// Each entry pairs a button with its gate and its handler. The handlers capture the dept helper by
// value because the returned list outlives this call; a reference to the local lambda would
// dangle.
ActionList transfer_main_actions()
{
    auto codes = [](const WindowGates& g, const SessionInfo&) { return g.receive_codes; };
    auto tracking = [](const WindowGates& g, const SessionInfo&) { return g.tracking; };
    // The department is the one read when the window was built.
    auto dept = [](const ActionContext& c) { return QString::fromStdString(c.gates->department); };
    return {
        {ActionRow::Buttons, SlotShowReceiveCode, QStringLiteral("showReceiveCodeButton"),
         QStringLiteral("Show Receive Code"), "#1976d2", codes,
         [dept](const ActionContext& c) {
             // The host value picks the window's variant: for the main window, a department
             // without a code gets only a notice and no generate button.
             show_receive_code_window(c.window, *c.services, *c.session, dept(c), TransferHost::MainWindow);
         }},
        {ActionRow::Buttons, SlotGenerateReceiveCode, QStringLiteral("generateReceiveCodeButton"),
         QStringLiteral("Generate Receive Code"), "#7b1fa2", codes,
         [dept](const ActionContext& c) { generate_receive_code(c.window, *c.services, *c.session, dept(c)); }},
        {ActionRow::Buttons, SlotPendingTransfers, QStringLiteral("pendingTransfersButton"),
         QStringLiteral("Pending Transfers"), "#388e3c", codes,
         [dept](const ActionContext& c) {
             // With this host the list is limited to the department passed in; the other host asks
             // for the requests of all departments.
             show_pending_transfers_window(c.window, *c.services, *c.session, dept(c), TransferHost::MainWindow);
         }},
        {ActionRow::Buttons, SlotTrackBatch, QStringLiteral("trackBatchButton"), QStringLiteral("Track Batch/Ref"),
         "#00695c", tracking,
         [](const ActionContext& c) {
             // Here the host value selects the log prefix, and an exception while the window is
             // being built is logged instead of reaching the button handler.
             show_track_batch_window(c.window, *c.services, *c.session, TransferHost::MainWindow);
         }},
        {ActionRow::Buttons, SlotTransferLog, QStringLiteral("transferLogButton"), QStringLiteral("Transfer Log"),
         "#5d4037", tracking,
         [](const ActionContext& c) { show_transfer_log_window(c.window, *c.services, *c.session); }},
        {ActionRow::Buttons,
         SlotInfoShare,
         QStringLiteral("infoShareButton"),
         QStringLiteral("Info / Share"),
         "#0288d1",
         {},
         [](const ActionContext& c) {
             // This check must stay ahead of the front() call below, which is undefined on an
             // empty selection.
             if (c.selected.empty()) {
                 c.services->ui.information(c.window, QStringLiteral("Select Entry"),
                                            QStringLiteral("Select an entry to view details."));
                 return;
             }
             // With several rows selected, only the first is opened. The false marks the row as a
             // batch, which decides how its columns are read, and c.refresh lets the window update
             // the main list after a resumed transfer.
             show_entry_info(c.window, *c.services, *c.session, c.selected.front().values, false, c.refresh);
         }},
    };
}

} // namespace zorvik::gui
