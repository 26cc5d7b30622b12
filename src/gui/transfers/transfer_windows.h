#pragma once
// The receive-code, pending-transfer and tracking windows, built once and
// opened by two hosts: the main window and the user management window.
#include "gui/session_context.h"

#include <QString>

#include <cstdint>

class QWidget;

namespace zorvik::gui {

enum class TransferHost { MainWindow, UserManagement };

// Each window acts for the logged-in user of `session` (who makes a code,
// who verifies, whose department limits a timeline).

// "Show Receive Code": the receive-code window "Receive Code - {dept}".
QWidget* show_receive_code_window(QWidget* main_window, const SessionInfo& session, const QString& dept,
                                  TransferHost host);
// "Pending Transfers": the pending-transfer window.
QWidget* show_pending_transfers_window(QWidget* main_window, const SessionInfo& session, const QString& dept,
                                       TransferHost host);
// "Track Batch/Ref": the Track Batch window.
QWidget* show_track_batch_window(QWidget* main_window, const SessionInfo& session, TransferHost host);

// "Generate Receive Code" (main window only): a new code on the clipboard and in a box.
void generate_receive_code(QWidget* main_window, const SessionInfo& session, const QString& dept);
// The timeline of one batch ("Track: ..."), child of `parent`; nullptr when the batch is gone.
QWidget* show_track_timeline(QWidget* parent, const SessionInfo& session, int64_t entry_id, TransferHost host);
// "Transfer Log": the transfer_log rows, newest first.
QWidget* show_transfer_log_window(QWidget* main_window, const SessionInfo& session);

} // namespace zorvik::gui
