#pragma once
// The "Batch Log" window: who last created or changed a batch, with that
// user's current account details.
#include "gui/child_window.h"

#include <QStringList>

class QVBoxLayout;
class QWidget;

namespace zorvik::gui {

class EntryLogWindow : public ChildWindow {
    Q_OBJECT
public:
    // `values` are the twelve values of the list row.
    EntryLogWindow(QWidget* parent, const Services& services, const QStringList& values);

private:
    QLabel* add_line(const QString& text, bool bold = false, bool italic = false);

    QVBoxLayout* m_layout = nullptr;
};

// Opens the window for the row; returns it, shown.
QWidget* show_log_popup(QWidget* parent, const Services& services, const QStringList& values);

} // namespace zorvik::gui
