#pragma once
// "Batch History": every recorded change of one batch, newest first, with a
// filter by kind. It reads the local history only, so a deleted batch's
// history stays readable (Track Batch opens it by id).
#include "gui/child_window.h"

#include <cstdint>

class QComboBox;
class QLabel;
class QTableWidget;
class QWidget;

namespace zorvik::gui {

class HistoryWindow : public ChildWindow {
    Q_OBJECT
public:
    HistoryWindow(QWidget* parent, const Services& services, int64_t entry_id);

    // Shows the events of the kind the filter holds.
    void reload();

private:
    int64_t m_entry_id = 0;
    QComboBox* m_filter = nullptr;
    QTableWidget* m_table = nullptr;
    QLabel* m_count = nullptr;
};

// Opens the window for the batch; returns it, shown.
QWidget* show_history_window(QWidget* parent, const Services& services, int64_t entry_id);

} // namespace zorvik::gui
