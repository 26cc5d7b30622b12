#pragma once
// The two "Update Status" dialogs: the one of "Update Status" (apply_status,
// tests the stored status and uploads) and the one of "Mark Status"
// (set_status, tests the status shown when it opened, no upload of its own).
// Each acts on the batch it was opened for, by id; neither is modal.
// Dialogs all the same: Return presses "Update", Escape closes.
#include "core/batches/entries.h"
#include "gui/batches/batch_actions.h"
#include "gui/child_window.h"

#include <cstdint>

class QComboBox;
class QPushButton;

namespace zorvik::gui {

class StatusDialog : public ChildDialog {
    Q_OBJECT
public:
    enum class Kind { UpdateStatus, MarkStatus };

    StatusDialog(QWidget* parent, const Store& store, Kind kind, int64_t entry_id, const QString& shown_status,
                 const SessionInfo& session, Refresh refresh);

    // "Update": apply_status or set_status, by kind.
    void apply();

    Kind kind() const { return m_kind; }
    int64_t entry_id() const { return m_id; }
    QComboBox* status_menu() const { return m_status; }
    QPushButton* update_button() const { return m_update; }

private:
    static ChildWindowLook look_of(Kind kind);
    void apply_status();
    void set_status();
    void finish(bool refresh);
    // The refusals both dialogs answer alike (completed, transition, gone); true when answered.
    bool answer_refusal(const StatusOutcome& out);

    const Store& m_store;
    Kind m_kind;
    int64_t m_id;
    QString m_shown_status;
    QString m_username;
    Refresh m_refresh;
    QComboBox* m_status = nullptr;
    QPushButton* m_update = nullptr;
};

} // namespace zorvik::gui
