/*
 * Lets the user edit one batch as text and saves it through the core function of the same name.
 * The constructor copies the loaded entry, fills the fields from it and listens for remote changes
 * to that batch while the window is open. A save sends the typed values along with the loaded ones
 * and the remote-change flag, then turns the outcome into a message. Some outcomes leave the
 * window open for correction; the others end in finish().
 */
#include "gui/batches/edit_entry_window.h"

#include "core/batches/dashboard.h"
#include "core/db.h"
#include "core/store.h"
#include "gui/batches/batch_common.h"
#include "gui/batches/batch_texts.h"
#include "gui/database_notice.h"
#include "gui/ui_seam.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace zorvik::gui {

EditEntryWindow::EditEntryWindow(QWidget* parent, const Services& services, const StoredEntry& entry,
                                 const SessionInfo& session, Refresh refresh)
    : ChildWindow(parent, services,
                  {QStringLiteral("editEntryWindow"), QStringLiteral("Edit Entry"), QSize(420, 510),
                   QStringLiteral("#e0f7fa")}),
      m_id(entry.id), m_loaded(entry), m_session(session), m_refresh(std::move(refresh))
{
    // Another workstation's change to this batch: the save then writes only
    // what was typed here (a change made here is found by its values).
    if (services.store.changes)
        connect(services.store.changes.get(), &ChangeFeed::changed, this, [this](const RecordChanges& changes) {
            // One notice can carry many records, so each is compared with this batch. A key may
            // hold no numeric id, which is why key.id() is tested before it is dereferenced. Once
            // set, the flag stays set until the window goes.
            for (const RecordChange& c : changes)
                if (c.remote && c.collection == Collection::Entries && c.key.id() && *c.key.id() == m_id)
                    m_changed_elsewhere = true;
        });

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(2);
    add_logo(this, layout, m_session.logo);

    // The order must match the Field enum: the loop stores by position and the save reads by name,
    // so row 4 (Qty) has to land in m_fields[Qty]. The values are references into entry and are
    // used only within this constructor.
    const struct {
        const char* label;
        const char* name;
        const std::string& value;
    } rows[FieldCount] = {
        {"Article:", "articleField", entry.article},
        {"Card:", "cardField", entry.card},
        {"Color:", "colorField", entry.color},
        {"Size:", "sizeField", entry.size},
        {"Qty:", "qtyField", entry.qty},
        {"Component:", "componentField", entry.component},
        {"Print:", "printField", entry.print_opt},
        {"Date (YYYY-MM-DD):", "dateField", entry.date},
        {"Status:", "statusField", entry.status},
    };
    for (int i = 0; i < FieldCount; ++i) {
        layout->addWidget(new QLabel(QString::fromUtf8(rows[i].label), this));
        m_fields[i] = new QLineEdit(qs(rows[i].value), this);
        m_fields[i]->setObjectName(QString::fromUtf8(rows[i].name));
        keep_text_whole(m_fields[i]);
        layout->addWidget(m_fields[i]);
    }

    layout->addWidget(new QLabel(QStringLiteral("Department:"), this));
    m_department = new QComboBox(this);
    m_department->setObjectName(QStringLiteral("departmentMenu"));
    // The blank first item lets the user choose no department.
    m_department->addItem(QString());
    for (const auto& d : get_departments())
        m_department->addItem(qs(d));
    const QString stored_department = qs(entry.department);
    // findText compares exactly and with case: a stored "sewing" does not match a listed "Sewing"
    // and is added as its own item at the end.
    int index = m_department->findText(stored_department);
    if (index < 0) {
        // A department no account or list names any more is still offered, so
        // that saving does not silently move the batch out of it.
        m_department->addItem(stored_department);
        index = m_department->count() - 1;
    }
    m_department->setCurrentIndex(index);
    layout->addWidget(m_department);

    m_update = new QPushButton(QStringLiteral("Update"), this);
    m_update->setObjectName(QStringLiteral("updateButton"));
    layout->addWidget(m_update);
    connect(m_update, &QPushButton::clicked, this, [this] { update_db_entry(); });
}

void EditEntryWindow::finish(bool refresh)
{
    // The callback is copied to a local first, so that running it after close() reads no member of
    // a window that may be going away.
    Refresh r = m_refresh;
    close();
    if (refresh && r)
        r();
}

void EditEntryWindow::update_db_entry()
{
    EntryFields typed;
    typed.article = utf8(m_fields[Article]->text());
    typed.card = utf8(m_fields[Card]->text());
    typed.color = utf8(m_fields[Color]->text());
    typed.size = utf8(m_fields[Size]->text());
    typed.qty = utf8(m_fields[Qty]->text());
    typed.component = utf8(m_fields[Component]->text());
    typed.print_opt = utf8(m_fields[Print]->text());
    typed.date = utf8(m_fields[Date]->text());
    typed.status = utf8(m_fields[Status]->text());
    typed.department = utf8(m_department->currentText());

    // Stands before the save so that it is alive throughout the call; the Failed case hands it on
    // to explain the refusal.
    const db::ErrorWatch watch;
    // The namespace is spelled out because the plain name would find this member function instead
    // of the core one.
    const auto out = zorvik::update_db_entry(services().store, m_id, typed, utf8(m_session.username),
                                             utf8(m_session.role), &m_loaded, m_changed_elsewhere);
    switch (out.kind) {
    case EditOutcome::Kind::Inactive:
        ui().error(this, texts::permission_denied_title(), texts::suspended_or_on_leave());
        return;
    case EditOutcome::Kind::InvalidTransition:
        ui().error(this, texts::invalid_transition_title(), texts::in_progress_not_back_to_new());
        return;
    case EditOutcome::Kind::OtherDepartment:
        ui().error(this, texts::permission_denied_title(),
                   QStringLiteral("Department Incharge can only change statuses for their own department."));
        finish(false);
        return;
    case EditOutcome::Kind::Missing:
        ui().error(this, texts::error_title(), texts::entry_gone());
        // Unlike the department case above, this one refreshes: the list may still show the batch
        // that is gone.
        finish(true);
        return;
    case EditOutcome::Kind::BadQty:
        ui().error(this, texts::error_title(), texts::qty_not_whole());
        return;
    case EditOutcome::Kind::TooLong:
        ui().error(this, texts::error_title(), texts::field_too_long(qs(out.field), kMaxBatchFieldChars));
        return;
    case EditOutcome::Kind::Failed:
        // Nothing committed; the window keeps what was typed.
        explain_database_refusal(ui(), this, watch);
        return;
    case EditOutcome::Kind::Updated:
        break;
    }
    // Each conflict adds a line under the general text: field Qty with kept 24 and lost 30 reads
    // "Qty was changed here and elsewhere: '24' stays, not '30'."
    if (out.changed_elsewhere) {
        QString text = texts::changed_elsewhere_saved();
        for (const EditConflict& c : out.conflicts)
            text += QStringLiteral("\n") + texts::changed_on_both_sides(qs(c.field), qs(c.kept), qs(c.lost));
        ui().information(this, QStringLiteral("Updated"), text);
    } else {
        ui().information(this, QStringLiteral("Updated"), QStringLiteral("Entry updated."));
    }
    finish(true);
}

} // namespace zorvik::gui
