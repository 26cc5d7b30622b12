/*
 * Lets the user pick a new status for one batch and hands the choice to the core function for the
 * dialog's kind. The button runs apply(), which calls the member for m_kind; that one passes the
 * chosen status, the status shown at opening and the username to the store. The outcome goes
 * through answer_refusal() first, and what it does not answer counts as success and ends in
 * finish(true), which closes the dialog and runs the opener's refresh.
 */
#include "gui/batches/status_dialogs.h"

#include "core/batches/entries.h"
#include "gui/batches/batch_common.h"
#include "gui/batches/batch_texts.h"
#include "gui/database_notice.h"
#include "gui/ui_seam.h"

#include <QComboBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace zorvik::gui {

StatusDialog::StatusDialog(QWidget* parent, const Services& services, Kind kind, int64_t entry_id,
                           const QString& shown_status, const SessionInfo& session, Refresh refresh)
    : ChildDialog(parent, services, look_of(kind)), m_kind(kind), m_id(entry_id), m_shown_status(shown_status),
      m_username(session.username), m_refresh(std::move(refresh))
{
    // Opened beside the main window (several at once), and gone when closed.
    setModal(false);
    // ChildDialog makes itself modal and leaves deletion to its owner, so both are overridden
    // here. Without this a closed dialog would live on as a child of its parent.
    setAttribute(Qt::WA_DeleteOnClose);

    auto* layout = new QVBoxLayout(this);
    add_logo(this, layout, session.logo);
    m_status = make_status_combo(this, shown_status);
    m_status->setObjectName(QStringLiteral("statusMenu"));
    layout->addWidget(m_status);
    m_update = new QPushButton(QStringLiteral("Update"), this);
    m_update->setObjectName(QStringLiteral("updateButton"));
    layout->addWidget(m_update);
    connect(m_update, &QPushButton::clicked, this, [this] { apply(); });
}

// Static because the constructor calls it for the base class argument, before any member is
// initialised.
ChildWindowLook StatusDialog::look_of(Kind kind)
{
    if (kind == Kind::UpdateStatus)
        return {QStringLiteral("updateStatusDialog"), QStringLiteral("Update Status"), QSize(300, 150), {}};
    return {QStringLiteral("markStatusDialog"), QStringLiteral("Update Status"), QSize(260, 140), {}};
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
    // The refresh may be empty. Nothing after this call touches a member, so it does not matter if
    // the dialog is deleted meanwhile.
    if (refresh && r)
        r();
}

// True tells the caller to stop, not that the dialog has closed: DbError leaves it open.
bool StatusDialog::answer_refusal(const StatusOutcome& out)
{
    const bool update = m_kind == Kind::UpdateStatus;
    switch (out.kind) {
    case StatusOutcome::Kind::CompletedRefused:
        ui().information(this, texts::info_title(), update ? texts::completed_no_update() : texts::completed_no_mark());
        finish(false);
        return true;
    case StatusOutcome::Kind::InvalidTransition:
        ui().error(this, texts::invalid_transition_title(),
                   update ? QStringLiteral("Cannot change status from 'In Progress' to that status.")
                          : texts::in_progress_not_back_to_new());
        finish(false);
        return true;
    case StatusOutcome::Kind::Missing:
        ui().error(this, texts::error_title(), texts::entry_gone());
        finish(true);
        return true;
    case StatusOutcome::Kind::DbError:
        // Nothing was written: no upload, and the dialog stays for another try.
        if (!explain_if_damaged(ui(), this))
            ui().error(this, texts::database_busy_title(), texts::database_busy_status());
        return true;
    // A kind without a case here would also reach the false below and be taken as success.
    case StatusOutcome::Kind::Changed:
        break;
    }
    return false;
}

void StatusDialog::apply_status()
{
    const QString chosen = m_status->currentText();
    // The zorvik:: is needed: inside the class the bare name finds the member without parameters.
    // m_shown_status keeps its value from opening, so a second try after DbError sends the same
    // one.
    const auto out = zorvik::apply_status(services().store, m_id, utf8(chosen), utf8(m_shown_status), utf8(m_username));
    if (answer_refusal(out))
        return;
    // Shown before finish(), while the dialog that parents the box is still open.
    if (chosen == QString::fromUtf8(STATUS_COMPLETED) && !out.ref.empty())
        ui().information(this, QStringLiteral("Reference Locked"), QStringLiteral("Reference set: ") + qs(out.ref));
    finish(true);
}

void StatusDialog::set_status()
{
    const QString chosen = m_status->currentText();
    const auto out = zorvik::set_status(services().store, m_id, utf8(chosen), utf8(m_shown_status), utf8(m_username));
    if (answer_refusal(out))
        return;
    finish(true);
}

} // namespace zorvik::gui
