#pragma once
// The batch work hosted by the main window: the Add Batch form and the
// status, edit, delete and log actions. The main window builds the form into
// its layout and connects its buttons to these functions; each dialog acts on
// the batch selected when it opened, by id, and is not modal. The session
// facts (SessionInfo, SelectedRow, Refresh) come from gui/session_context.h.
#include "gui/session_context.h"

#include <QWidget>

#include <vector>

namespace zorvik::gui {

// Places of the batch buttons: "Update Status" in the main window's buttons
// row, the other four in its management row.
inline constexpr int SlotUpdateStatus = 120;
inline constexpr int SlotEditEntry = 10, SlotDeleteEntry = 20, SlotMarkStatus = 30, SlotShowLog = 40, SlotHistory = 50;

// Builds the Add Batch form as a child of `parent`; its "Save Batch" saves,
// shows the result and calls `refresh` afterwards.
QWidget* create_batch_form(QWidget* parent, const Services& services, const SessionInfo& session, Refresh refresh);

// "Update Status"
void mark_as_action(QWidget* parent, const Services& services, const SessionInfo& session,
                    const std::vector<SelectedRow>& selected, Refresh refresh);
// "Mark Status"
void mark_status(QWidget* parent, const Services& services, const SessionInfo& session,
                 const std::vector<SelectedRow>& selected, Refresh refresh);
// "Edit Entry"
void edit_entry(QWidget* parent, const Services& services, const SessionInfo& session,
                const std::vector<SelectedRow>& selected, Refresh refresh);
// "Delete Entry"
void delete_entry(QWidget* parent, const Services& services, const SessionInfo& session,
                  const std::vector<SelectedRow>& selected, Refresh refresh);
// "Show Log"
void show_log(QWidget* parent, const Services& services, const SessionInfo& session,
              const std::vector<SelectedRow>& selected);
// "History"
void show_history(QWidget* parent, const Services& services, const std::vector<SelectedRow>& selected);

} // namespace zorvik::gui
