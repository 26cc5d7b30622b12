#pragma once
// Exact texts shown by more than one window.
#include <QString>

namespace zorvik::gui::texts {

// Titles
inline QString error_title() { return QStringLiteral("Error"); }
inline QString success_title() { return QStringLiteral("Success"); }
inline QString permission_denied_title() { return QStringLiteral("Permission Denied"); }
inline QString info_title() { return QStringLiteral("Info"); }
inline QString select_entry_title() { return QStringLiteral("Select Entry"); }
inline QString invalid_transition_title() { return QStringLiteral("Invalid Transition"); }

// Messages
inline QString entry_gone() { return QStringLiteral("This entry no longer exists."); }
inline QString suspended_or_on_leave()
{
    return QStringLiteral("You are suspended or on leave and cannot perform this action.");
}
inline QString select_entry_to_change_status() { return QStringLiteral("Select a batch/entry to change status."); }
// "Update Status" on a completed batch.
inline QString completed_no_update() { return QStringLiteral("Cannot change status of a Completed entry."); }
// "Mark Status" on a completed batch.
inline QString completed_no_mark() { return QStringLiteral("You cannot change status for a Completed entry."); }
inline QString in_progress_not_back_to_new()
{
    return QStringLiteral("Cannot change status from 'In Progress' back to 'New'.");
}

} // namespace zorvik::gui::texts
