#pragma once
// Exact texts of the batch windows (form, status dialogs, Edit Entry, the
// batch actions); those shared with other features are in gui/texts.h.
#include "gui/texts.h"

#include <QString>

namespace zorvik::gui::texts {

// Titles
inline QString info_title() { return QStringLiteral("Info"); }
inline QString select_entry_title() { return QStringLiteral("Select Entry"); }
inline QString invalid_transition_title() { return QStringLiteral("Invalid Transition"); }

// Messages
inline QString database_busy_status()
{
    return QStringLiteral("The database is in use elsewhere, so the status was not changed. "
                          "Try again in a moment.");
}
inline QString qty_not_whole() { return QStringLiteral("Qty must be a whole number (for example 24)."); }
inline QString entry_gone() { return QStringLiteral("This entry no longer exists."); }
inline QString select_entry_to_change_status() { return QStringLiteral("Select a batch/entry to change status."); }
// "Update Status" on a completed batch.
inline QString completed_no_update() { return QStringLiteral("Cannot change status of a Completed entry."); }
// "Mark Status" on a completed batch.
inline QString completed_no_mark() { return QStringLiteral("You cannot change status for a Completed entry."); }
// Edit Entry saved over a batch changed elsewhere (another workstation,
// another window) since the window opened: only the fields typed here were
// written, and each field changed on both sides says which value stays.
inline QString changed_elsewhere_saved()
{
    return QStringLiteral("Entry updated.\n\nThis entry was changed elsewhere while this window was open. Only the "
                          "fields you changed were saved; the other changes were kept.");
}
inline QString changed_on_both_sides(const QString& field, const QString& kept, const QString& lost)
{
    return QStringLiteral("%1 was changed here and elsewhere: '%2' stays, not '%3'.").arg(field, kept, lost);
}
inline QString in_progress_not_back_to_new()
{
    return QStringLiteral("Cannot change status from 'In Progress' back to 'New'.");
}

// A ticket's code typed into the search box (a scanner).
inline QString find_batch_title() { return QStringLiteral("Find Batch"); }
inline QString scanned_batch_gone(long long id)
{
    return QStringLiteral("Batch #%1 on this ticket no longer exists.").arg(id);
}
inline QString scanned_batch_other_ref(long long id, const QString& printed, const QString& now)
{
    return QStringLiteral("This ticket is for batch #%1 with reference %2, but batch #%1 now has %3. "
                          "Print a new ticket for it.")
        .arg(QString::number(id), printed,
             now.isEmpty() ? QStringLiteral("no reference") : QStringLiteral("the reference ") + now);
}
inline QString scanned_batch_not_listed(long long id)
{
    return QStringLiteral("Batch #%1 is not among the batches you can see.").arg(id);
}
inline QString scanned_batch_not_read(const QString& reason)
{
    return QStringLiteral("The batch on this ticket could not be looked up.\n") + reason;
}

} // namespace zorvik::gui::texts
