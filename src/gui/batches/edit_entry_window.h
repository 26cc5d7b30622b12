#pragma once
// The "Edit Entry" window: every field of one batch as free text, its
// department from a drop-down, saved by "Update" (update_db_entry).
#include "core/batches/entries.h"
#include "gui/batches/batch_actions.h"
#include "gui/child_window.h"

#include <cstdint>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace zorvik::gui {

class EditEntryWindow : public ChildWindow {
    Q_OBJECT
public:
    EditEntryWindow(QWidget* parent, const Services& services, const StoredEntry& entry, const SessionInfo& session,
                    Refresh refresh);

    // "Update"
    void update_db_entry();

    int64_t entry_id() const { return m_id; }
    // Field by label order: article, card, color, size, qty, component, print, date, status.
    QLineEdit* field(int index) const { return m_fields[index]; }
    QComboBox* department_menu() const { return m_department; }
    QPushButton* update_button() const { return m_update; }

    enum Field { Article, Card, Color, Size, Qty, Component, Print, Date, Status, FieldCount };

    // Another workstation's change to this batch was heard while open.
    bool changed_elsewhere() const { return m_changed_elsewhere; }

private:
    void finish(bool refresh);

    int64_t m_id;
    StoredEntry m_loaded; // the values the window opened with
    bool m_changed_elsewhere = false;
    SessionInfo m_session;
    Refresh m_refresh;
    QLineEdit* m_fields[FieldCount] = {};
    QComboBox* m_department = nullptr;
    QPushButton* m_update = nullptr;
};

} // namespace zorvik::gui
