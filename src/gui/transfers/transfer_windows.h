#pragma once
// The receive-code, pending-transfer and tracking windows, built once and
// opened by two hosts: the main window and the user management window.
#include <QString>

class QWidget;

namespace zorvik::gui {

enum class TransferHost { MainWindow, UserManagement };

// "Show Receive Code": the receive-code window "Receive Code - {dept}".
QWidget* show_receive_code_window(QWidget* main_window, const QString& dept, TransferHost host);
// "Pending Transfers": the pending-transfer window.
QWidget* show_pending_transfers_window(QWidget* main_window, const QString& dept, TransferHost host);
// "Track Batch/Ref": the Track Batch window.
QWidget* show_track_batch_window(QWidget* main_window, TransferHost host);

} // namespace zorvik::gui
