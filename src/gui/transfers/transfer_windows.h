#pragma once
// The receive-code, pending-transfer and tracking windows, built once and
// opened by two hosts: the main window and the user management window.
#include <QString>

#include <cstdint>

class QWidget;

namespace zorvik::gui {

// Places of the transfer buttons in the main window's buttons row.
inline constexpr int SlotShowReceiveCode = 70, SlotGenerateReceiveCode = 80, SlotPendingTransfers = 90,
                     SlotTrackBatch = 100, SlotTransferLog = 110, SlotInfoShare = 130;

enum class TransferHost { MainWindow, UserManagement };

// "Show Receive Code": the receive-code window "Receive Code - {dept}".
QWidget* show_receive_code_window(QWidget* main_window, const QString& dept, TransferHost host);
// "Pending Transfers": the pending-transfer window.
QWidget* show_pending_transfers_window(QWidget* main_window, const QString& dept, TransferHost host);
// "Track Batch/Ref": the Track Batch window.
QWidget* show_track_batch_window(QWidget* main_window, TransferHost host);

// "Generate Receive Code" (main window only): a new code on the clipboard and in a box.
void generate_receive_code(QWidget* main_window, const QString& dept);
// The timeline of one batch ("Track: ..."), child of `parent`; nullptr when the batch is gone.
QWidget* show_track_timeline(QWidget* parent, int64_t entry_id, TransferHost host);
// "Transfer Log": the transfer_log rows, newest first.
QWidget* show_transfer_log_window(QWidget* main_window);

} // namespace zorvik::gui
