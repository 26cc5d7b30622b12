// Placeholders until the transfer windows land; each opens nothing.
#include "gui/transfers/entry_info_window.h"
#include "gui/transfers/transfer_windows.h"

namespace zorvik::gui {

QWidget* show_entry_info(QWidget*, const QStringList&, bool) { return nullptr; }
QWidget* show_receive_code_window(QWidget*, const QString&, TransferHost) { return nullptr; }
QWidget* show_pending_transfers_window(QWidget*, const QString&, TransferHost) { return nullptr; }
QWidget* show_track_batch_window(QWidget*, TransferHost) { return nullptr; }

} // namespace zorvik::gui
