/*
 * Carries out the batch buttons: an action that works on a selection answers an empty one with a
 * message and otherwise uses its first row alone. Edit and delete ask entry_change_permission
 * before they touch the entry, while both status actions go through open_status_dialog. The
 * refresh callback is either moved into the form or dialog being opened, or called here once an
 * entry turns out to be deleted or gone.
 */
#include "gui/batches/batch_actions.h"

#include "core/batches/entries.h"
#include "core/db.h"
#include "gui/batches/batch_common.h"
#include "gui/batches/batch_form.h"
#include "gui/batches/batch_texts.h"
#include "gui/batches/edit_entry_window.h"
#include "gui/batches/entry_log_window.h"
#include "gui/batches/history_window.h"
#include "gui/batches/status_dialogs.h"
#include "gui/ui_seam.h"

namespace zorvik::gui {
namespace {

// Shared ending for an entry that is in the list but no longer stored. The refresh lets the list
// catch up, and it may be empty, so it is tested before the call.
void entry_gone(Ui& ui, QWidget* parent, const Refresh& refresh)
{
    ui.error(parent, texts::error_title(), texts::entry_gone());
    if (refresh)
        refresh();
}

// The list's values when the stored row cannot be read; the list has no department.
StoredEntry entry_from_row(const SelectedRow& row)
{
    // The id comes from the row itself rather than from its text column. A row with fewer values
    // than columns gives empty strings here, because row_value checks the upper bound.
    StoredEntry e;
    e.id = row.id;
    e.ref = utf8(row_value(row, kColRef));
    e.article = utf8(row_value(row, kColArticle));
    e.card = utf8(row_value(row, kColCard));
    e.color = utf8(row_value(row, kColColor));
    e.size = utf8(row_value(row, kColSize));
    e.qty = utf8(row_value(row, kColQty));
    e.component = utf8(row_value(row, kColComponent));
    e.print_opt = utf8(row_value(row, kColPrint));
    e.date = utf8(row_value(row, kColDate));
    e.status = utf8(row_value(row, kColStatus));
    e.user = utf8(row_value(row, kColUser));
    return e;
}

// The two status actions open the same dialog for the first selected row,
// unless it is shown as "Completed".
void open_status_dialog(QWidget* parent, const Services& services, const SessionInfo& session,
                        const std::vector<SelectedRow>& selected, Refresh refresh, StatusDialog::Kind kind)
{
    if (selected.empty()) {
        services.ui.information(parent, texts::select_entry_title(), texts::select_entry_to_change_status());
        return;
    }
    const auto& row = selected.front();
    const QString status = row_value(row, kColStatus);
    // This tests the status as the list shows it, not the stored one, so a change made since the
    // list was loaded is not noticed at this point.
    if (status == QString::fromUtf8(STATUS_COMPLETED)) {
        services.ui.information(parent, texts::info_title(),
                                kind == StatusDialog::Kind::UpdateStatus ? texts::completed_no_update()
                                                                         : texts::completed_no_mark());
        return;
    }
    // The call returns as soon as the dialog is visible; from then on the dialog holds the refresh
    // callback.
    auto* dialog = new StatusDialog(parent, services, kind, row.id, status, session, std::move(refresh));
    dialog->show();
}

} // namespace

QWidget* create_batch_form(QWidget* parent, const Services& services, const SessionInfo& session, Refresh refresh)
{
    return new BatchForm(parent, services, session, std::move(refresh));
}

void mark_as_action(QWidget* parent, const Services& services, const SessionInfo& session,
                    const std::vector<SelectedRow>& selected, Refresh refresh)
{
    // Tested before the selection, so a viewer with nothing selected gets the permission message
    // and not the request to select an entry.
    if (session.role == QLatin1String("viewer")) {
        services.ui.error(parent, texts::permission_denied_title(),
                          QStringLiteral("You have view-only access and cannot change status."));
        return;
    }
    open_status_dialog(parent, services, session, selected, std::move(refresh), StatusDialog::Kind::UpdateStatus);
}

void mark_status(QWidget* parent, const Services& services, const SessionInfo& session,
                 const std::vector<SelectedRow>& selected, Refresh refresh)
{
    open_status_dialog(parent, services, session, selected, std::move(refresh), StatusDialog::Kind::MarkStatus);
}

void edit_entry(QWidget* parent, const Services& services, const SessionInfo& session,
                const std::vector<SelectedRow>& selected, Refresh refresh)
{
    if (selected.empty()) {
        services.ui.error(parent, texts::error_title(), QStringLiteral("Select an entry to edit."));
        return;
    }
    const auto& row = selected.front();
    // Allowed is the one result that leaves the switch; every other one shows its message and
    // returns before the entry is read or a window is built.
    switch (entry_change_permission(row.id, utf8(session.username), utf8(session.role))) {
    case EntryPermission::Allowed:
        break;
    case EntryPermission::OtherDepartment:
        services.ui.error(parent, texts::error_title(),
                          QStringLiteral("Department Incharge can only edit entries from their own department."));
        return;
    case EntryPermission::CheckFailed:
        services.ui.error(parent, texts::error_title(), QStringLiteral("Permission check failed."));
        return;
    case EntryPermission::Denied:
        services.ui.error(parent, texts::error_title(),
                          QStringLiteral("You do not have permission to edit this entry."));
        return;
    case EntryPermission::Missing:
        entry_gone(services.ui, parent, refresh);
        return;
    }

    StoredEntry entry;
    try {
        // The entry can vanish between the permission check and this read, so an empty result is
        // handled like Missing above.
        auto stored = read_entry(row.id);
        if (!stored) {
            entry_gone(services.ui, parent, refresh);
            return;
        }
        entry = *stored;
    } catch (const db::DbError&) {
        // A failed read still opens the editor, filled with what the list shows. This differs from
        // an empty result, which means the entry is gone and ends the action.
        entry = entry_from_row(row);
    }
    // The callback is moved only here, after the last path that could still need it for
    // entry_gone.
    auto* window = new EditEntryWindow(parent, services, entry, session, std::move(refresh));
    window->show();
}

void delete_entry(QWidget* parent, const Services& services, const SessionInfo& session,
                  const std::vector<SelectedRow>& selected, Refresh refresh)
{
    if (selected.empty()) {
        services.ui.error(parent, texts::error_title(), QStringLiteral("Select an entry to delete."));
        return;
    }
    const int64_t id = selected.front().id;
    // Runs before the confirmation, so a user who may not delete is not asked to confirm first.
    // Unlike in edit_entry, three of the refusals share one message.
    switch (entry_change_permission(id, utf8(session.username), utf8(session.role))) {
    case EntryPermission::Allowed:
        break;
    case EntryPermission::Missing:
        entry_gone(services.ui, parent, refresh);
        return;
    case EntryPermission::OtherDepartment:
    case EntryPermission::CheckFailed: // a test that cannot run does not allow
    case EntryPermission::Denied:
        services.ui.error(parent, texts::error_title(),
                          QStringLiteral("You do not have permission to delete this entry."));
        return;
    }
    if (!services.ui.ask_yes_no(parent, QStringLiteral("Confirm Delete"),
                                QStringLiteral("Are you sure you want to delete this entry?")))
        return;
    // Missing is possible even though the check above found the entry, since it may be removed
    // elsewhere while the question is open. The list is refreshed for Deleted and Missing, but not
    // for Failed, where it has not changed.
    const auto out = delete_entry_row(services.store, id, utf8(session.username));
    switch (out.kind) {
    case DeleteOutcome::Kind::Deleted:
        services.ui.information(parent, QStringLiteral("Deleted"), QStringLiteral("Entry deleted."));
        if (refresh)
            refresh();
        return;
    case DeleteOutcome::Kind::Missing:
        entry_gone(services.ui, parent, refresh);
        return;
    case DeleteOutcome::Kind::Failed:
        // Nothing deleted; the console has the reason.
        return;
    }
}

void show_log(QWidget* parent, const Services& services, const SessionInfo&, const std::vector<SelectedRow>& selected)
{
    if (selected.empty()) {
        services.ui.information(parent, texts::select_entry_title(), QStringLiteral("Select a batch to see log."));
        return;
    }
    // The log popup is given the row's displayed values, whereas show_history passes just the id.
    show_log_popup(parent, services, selected.front().values);
}

void show_history(QWidget* parent, const Services& services, const std::vector<SelectedRow>& selected)
{
    if (selected.empty()) {
        services.ui.information(parent, texts::select_entry_title(),
                                QStringLiteral("Select a batch to see its history."));
        return;
    }
    show_history_window(parent, services, selected.front().id);
}

} // namespace zorvik::gui
