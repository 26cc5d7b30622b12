#pragma once
// The "Batch Log" window: who last created or changed a batch, with that
// user's current account details.
#include <QStringList>

class QWidget;

namespace zorvik::gui {

// show_log_popup: `values` are the twelve values of the list row.
QWidget* show_log_popup(QWidget* parent, const QStringList& values);

} // namespace zorvik::gui
