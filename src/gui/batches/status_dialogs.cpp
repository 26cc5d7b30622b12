#include "gui/batches/status_dialogs.h"

#include "core/entries.h"
#include "core/session.h"
#include "gui/batches/batch_common.h"
#include "gui/batches/batch_uploads.h"
#include "gui/texts.h"
#include "gui/ui_seam.h"

#include <QComboBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace zorvik::gui {

StatusDialog::StatusDialog(QWidget* parent, Kind kind, int64_t entry_id, const QString& shown_status,
                           const QPixmap& logo, Refresh refresh)
    : QDialog(parent), m_kind(kind), m_id(entry_id), m_shown_status(shown_status),
      m_refresh(std::move(refresh))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setObjectName(kind == Kind::UpdateStatus ? QStringLiteral("updateStatusDialog")
                                             : QStringLiteral("markStatusDialog"));
    setWindowTitle(QStringLiteral("Update Status"));
    if (kind == Kind::UpdateStatus)
        resize(300, 150);
    else
        resize(260, 140);

    auto* layout = new QVBoxLayout(this);
    add_logo(this, layout, logo);
    m_status = make_status_combo(this, shown_status);
    m_status->setObjectName(QStringLiteral("statusMenu"));
    layout->addWidget(m_status);
    m_update = new QPushButton(QStringLiteral("Update"), this);
    m_update->setObjectName(QStringLiteral("updateButton"));
    layout->addWidget(m_update);
    connect(m_update, &QPushButton::clicked, this, [this] { apply(); });
}

void StatusDialog::apply()
{
    if (m_kind == Kind::UpdateStatus)
        apply_status();
    else
        set_status();
}

void StatusDialog::finish(bool refresh)
{
    // close() only schedules the deletion, so the copy below is still valid.
    Refresh r = m_refresh;
    close();
    if (refresh && r)
        r();
}

void StatusDialog::apply_status()
{
    const QString chosen = m_status->currentText();
    const auto out = zorvik::apply_status(m_id, utf8(chosen), utf8(m_shown_status), current_user());
    switch (out.kind) {
    case StatusOutcome::Kind::CompletedRefused:
        ui().information(this, QStringLiteral("Info"),
                         QStringLiteral("Cannot change status of a Completed entry."));
        finish(false);
        return;
    case StatusOutcome::Kind::InvalidTransition:
        ui().error(this, QStringLiteral("Invalid Transition"),
                   QStringLiteral("Cannot change status from 'In Progress' to that status."));
        finish(false);
        return;
    case StatusOutcome::Kind::Missing:
        ui().error(this, QStringLiteral("Error"), QStringLiteral("This entry no longer exists."));
        finish(true);
        return;
    case StatusOutcome::Kind::DbError:
        // Nothing was written: no upload, and the dialog stays for another try.
        ui().error(this, texts::database_busy_title(), texts::database_busy_status());
        return;
    case StatusOutcome::Kind::Changed:
        break;
    }
    if (chosen == QString::fromUtf8(STATUS_COMPLETED) && !out.ref.empty())
        ui().information(this, QStringLiteral("Reference Locked"),
                         QStringLiteral("Reference set: ") + qs(out.ref));
    request_entry_upload(m_id);
    finish(true);
}

void StatusDialog::set_status()
{
    const QString chosen = m_status->currentText();
    const auto out = zorvik::set_status(m_id, utf8(chosen), utf8(m_shown_status), current_user());
    switch (out.kind) {
    case StatusOutcome::Kind::CompletedRefused:
        ui().information(this, QStringLiteral("Info"),
                         QStringLiteral("You cannot change status for a Completed entry."));
        finish(false);
        return;
    case StatusOutcome::Kind::InvalidTransition:
        ui().error(this, QStringLiteral("Invalid Transition"),
                   QStringLiteral("Cannot change status from 'In Progress' back to 'New'."));
        finish(false);
        return;
    case StatusOutcome::Kind::Missing:
        ui().error(this, QStringLiteral("Error"), QStringLiteral("This entry no longer exists."));
        finish(true);
        return;
    case StatusOutcome::Kind::DbError:
        // Nothing was committed; the dialog stays open for another try.
        ui().error(this, texts::database_busy_title(), texts::database_busy_status());
        return;
    case StatusOutcome::Kind::Changed:
        break;
    }
    finish(true);
}

} // namespace zorvik::gui
