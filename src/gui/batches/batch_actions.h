#pragma once
// The batch work hosted by the main window: the Add Batch form and the
// status, edit, delete and log actions. The main window builds the form into
// its layout and connects its buttons to these functions; each dialog acts on
// the batch selected when it opened, by id, and is not modal.
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

namespace zorvik::gui {

struct SessionInfo {
    QString username;
    QString role;
    QString department;        // the user's own department, '' for none
    bool all_departments = false;
    QPixmap logo;              // the main window's logo; null when there is none
};

// One selected row of the batch list: its id and the twelve values exactly
// as the list shows them (list column order).
struct SelectedRow {
    int64_t id = 0;
    QStringList values;
};

// The main window's refresh without filters (update_dashboard()).
using Refresh = std::function<void()>;

// Builds the Add Batch form as a child of `parent`; its "Save Batch" saves,
// shows the result and calls `refresh` afterwards.
QWidget* create_batch_form(QWidget* parent, const SessionInfo& session, Refresh refresh);

// "Update Status"
void mark_as_action(QWidget* parent, const SessionInfo& session,
                    const std::vector<SelectedRow>& selected, Refresh refresh);
// "Mark Status"
void mark_status(QWidget* parent, const SessionInfo& session,
                 const std::vector<SelectedRow>& selected, Refresh refresh);
// "Edit Entry"
void edit_entry(QWidget* parent, const SessionInfo& session,
                const std::vector<SelectedRow>& selected, Refresh refresh);
// "Delete Entry"
void delete_entry(QWidget* parent, const SessionInfo& session,
                  const std::vector<SelectedRow>& selected, Refresh refresh);
// "Show Log"
void show_log(QWidget* parent, const SessionInfo& session,
              const std::vector<SelectedRow>& selected);

} // namespace zorvik::gui
