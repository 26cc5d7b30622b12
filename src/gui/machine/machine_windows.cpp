/*
 * Two entry windows, one to pause a machine and one to run it again, built on a shared base. The
 * base lays out the heading, the linked article and card menus and a grid; each subclass's
 * constructor then adds its own fields and finally the button. A click runs the subclass's submit,
 * which refuses overlong texts, gathers the input, saves it under an error watch, and leaves the
 * result to finish_save. That shows the outcome and, when the save stood, closes the window and
 * runs the caller's refresh.
 */
#include "gui/machine/machine_windows.h"

#include "core/db.h"
#include "core/machine/machine.h"
#include "gui/child_window.h"
#include "gui/database_notice.h"
#include "gui/qt_text.h"
#include "gui/texts.h"
#include "gui/ui_seam.h"

#include <QComboBox>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>


namespace zorvik::gui {

// `pairs` holds the article and card of each batch to offer and is used during construction alone;
// what later card lookups need is copied into m_cards. The user name and role are copied too,
// since submit needs them long after the session reference was passed.
MachineWindow::MachineWindow(QWidget* parent, const Services& services, const ChildWindowLook& look,
                             const SessionInfo& session, const QString& heading,
                             const std::vector<std::pair<std::string, std::string>>& pairs, Refresh refresh)
    : ChildWindow(parent, services, look), m_username(session.username), m_role(session.role),
      m_refresh(std::move(refresh))
{
    m_outer = new QVBoxLayout(this);
    add_logo(this, m_outer, session.logo);
    auto* title = new QLabel(heading, this);
    title->setObjectName(QStringLiteral("headingLabel"));
    QFont f = title->font();
    f.setBold(true);
    f.setPointSize(14);
    title->setFont(f);
    title->setAlignment(Qt::AlignCenter);
    m_outer->addWidget(title);
    m_grid = new QGridLayout();
    m_grid->setColumnStretch(1, 1);
    m_outer->addLayout(m_grid);

    // Editable: an article with no open (or paused) batch can be typed, which
    // records a new batch. A long article ends in "…" rather than widen the window.
    m_article = make_menu(this, QStringLiteral("articleMenu"), true);
    m_card = make_menu(this, QStringLiteral("cardMenu"), true);
    // Pairs (A1, C1), (A1, C2) and (B2, C3) give the article entries A1, A1, B2 and the card lists
    // A1: C1, C2 and B2: C3.
    for (const auto& [article, card] : pairs) {
        const QString a = qs(article);
        m_article->addItem(a); // once per pair: an article with two cards is listed twice
        m_cards[a].append(qs(card));
    }
    // Label and menu share a row, and the counter moves on with the second of them. add_entry
    // continues from the same counter, so its fields follow below the menus.
    m_grid->addWidget(new QLabel(QStringLiteral("Article Number:"), this), m_row, 0);
    m_grid->addWidget(m_article, m_row++, 1);
    m_grid->addWidget(new QLabel(QStringLiteral("Card Number:"), this), m_row, 0);
    m_grid->addWidget(m_card, m_row++, 1);

    // The cards are filled by hand once, because the signal is connected just afterwards. With no
    // pairs nothing is selected, and the card menu gets its single blank entry.
    m_article->setCurrentIndex(pairs.empty() ? -1 : 0);
    fill_cards(m_article->currentText());
    connect(m_article, &QComboBox::currentTextChanged, this, &MachineWindow::fill_cards);
}

// Runs on every change of the article's text, so also on each typed letter: on the way to A1, "A"
// matches nothing and leaves one blank card, then "A1" brings its cards with the first selected.
// The menu is rebuilt each time, so a card typed before the article is changed is lost.
void MachineWindow::fill_cards(const QString& article)
{
    const QStringList cards = m_cards.value(article);
    m_card->clear();
    // A blank entry stands in for an unknown article, so that index 0 exists below.
    m_card->addItems(cards.isEmpty() ? QStringList{QString()} : cards);
    m_card->setCurrentIndex(0);
}

QLineEdit* MachineWindow::add_entry(const QString& label, const QString& name)
{
    m_grid->addWidget(new QLabel(label, this), m_row, 0);
    auto* e = new QLineEdit(this);
    e->setObjectName(name);
    keep_text_whole(e);
    m_grid->addWidget(e, m_row++, 1);
    return e;
}

// Call it after the last add_entry: the stretch behind the button takes up the spare height and
// keeps the form at the top. The click calls submit virtually and so reaches the subclass.
void MachineWindow::add_submit(const QString& text, const QString& name, const char* colour)
{
    auto* b = make_button(this, text, name, colour);
    m_outer->addWidget(b, 0, Qt::AlignCenter);
    m_outer->addStretch(1);
    connect(b, &QPushButton::clicked, this, [this] { submit(); });
}

// The refusals each show one box and return, leaving the window open with its input. Updated and
// Added leave the switch and share the rest, differing just in their texts. `watch` must have been
// created before the save, so that it covers the errors of that save.
void MachineWindow::finish_save(const MachineOutcome& out, const db::ErrorWatch& watch, const SaveTexts& t)
{
    switch (out.kind) {
    case MachineOutcome::Kind::ViewOnly:
        ui().error(this, texts::permission_denied_title(),
                   QStringLiteral("You have view-only access and cannot create or modify entries."));
        return;
    case MachineOutcome::Kind::Inactive:
        ui().error(this, texts::permission_denied_title(), texts::suspended_or_on_leave());
        return;
    case MachineOutcome::Kind::NoArticle:
        ui().error(this, texts::error_title(), QStringLiteral("Article must be selected."));
        return;
    case MachineOutcome::Kind::Failed:
        // The window stays with what was chosen and typed.
        if (!explain_database_refusal(ui(), this, watch))
            ui().error(this, texts::error_title(), t.failed + QStringLiteral(": ") + qs(out.error));
        return;
    case MachineOutcome::Kind::Updated:
    case MachineOutcome::Kind::Added:
        break;
    }
    const bool updated = out.kind == MachineOutcome::Kind::Updated;
    // A failed sync does not undo the local save, so the confirmation comes first and the sync
    // problem follows as a warning. The window then closes in both cases.
    ui().information(this, QStringLiteral("Done"), updated ? t.updated : t.added);
    if (out.sync_failed)
        ui().warning(this, QStringLiteral("Sync Error"),
                     (updated ? t.sync_updated : t.sync_added) + QStringLiteral(": ") + qs(out.sync_error));
    // close() only schedules the deletion: the copy stays valid for the call.
    Refresh refresh = m_refresh;
    close();
    if (refresh) {
        // The refresh is the caller's code, and an exception from it would otherwise leave through
        // the click handler into Qt's event loop.
        try {
            refresh();
        } catch (...) {
            // The save stands; the list shows it at the next refresh.
        }
    }
}

// The article list is read while the base is being built, so it takes the name and role from
// `session`; it is not read again while the window is open.
MachineStopWindow::MachineStopWindow(QWidget* parent, const Services& services, const SessionInfo& session,
                                     Refresh refresh)
    : MachineWindow(parent, services,
                    {QStringLiteral("machineStopWindow"), QStringLiteral("Manual Machine Pause / Duty End"),
                     QSize(520, 480), QStringLiteral("#ffc0cb")},
                    session, QStringLiteral("Machine Pause Entry"),
                    get_pending_progress_new_article_cards(utf8(session.username), utf8(session.role)),
                    std::move(refresh))
{
    m_size = add_entry(QStringLiteral("Size:"), QStringLiteral("sizeField"));
    m_box = add_entry(QStringLiteral("Box Name:"), QStringLiteral("boxNameField"));
    m_component = add_entry(QStringLiteral("Component Name:"), QStringLiteral("componentNameField"));
    m_pieces = add_entry(QStringLiteral("Pieces (qty):"), QStringLiteral("piecesField"));
    add_submit(QStringLiteral("Pause / Submit"), QStringLiteral("pauseSubmitButton"), "#c2185b");
}

// The length check comes first and has shown its message when it returns true, so nothing has been
// written at that point.
void MachineStopWindow::submit()
{
    if (refuse_overlong(ui(), this,
                        {{QStringLiteral("Article"), article_menu()->currentText()},
                         {QStringLiteral("Card"), card_menu()->currentText()},
                         {QStringLiteral("Size"), m_size->text()},
                         {QStringLiteral("Box Name"), m_box->text()},
                         {QStringLiteral("Component Name"), m_component->text()},
                         {QStringLiteral("Pieces"), m_pieces->text()}}))
        return;
    MachineStopInput in;
    in.article = utf8(article_menu()->currentText());
    in.card = utf8(card_menu()->currentText());
    // The fields go over as typed, the pieces included: no number is parsed here, so judging the
    // text is left to the save.
    in.size = utf8(m_size->text());
    in.box_name = utf8(m_box->text());
    in.component_name = utf8(m_component->text());
    in.pieces = utf8(m_pieces->text());
    // Starts watching before the save, so finish_save can tell a lock or damage from other
    // failures.
    const db::ErrorWatch watch;
    const auto out = save_manual_stop(services().store, in, utf8(m_username), utf8(m_role));
    // The texts go in by position: updated, added, the two sync failures in the same order, and
    // the failure. A failed save that is neither busy nor damaged with the error "x" reads "The
    // machine pause could not be saved: x".
    finish_save(out, watch,
                {QStringLiteral("Existing entry updated to Paused."), QStringLiteral("Machine Pause added."),
                 QStringLiteral("Entry updated locally but sync failed"),
                 QStringLiteral("Entry saved locally but sync failed"),
                 QStringLiteral("The machine pause could not be saved")});
}

// Works like the pause window but offers the article and card pairs that are stopped, and asks for
// a single note.
MachineRunWindow::MachineRunWindow(QWidget* parent, const Services& services, const SessionInfo& session,
                                   Refresh refresh)
    : MachineWindow(parent, services,
                    {QStringLiteral("machineRunWindow"), QStringLiteral("Manual Machine Run / Resume"), QSize(520, 320),
                     QStringLiteral("#90ee90")},
                    session, QStringLiteral("Machine Run Entry"),
                    get_stopped_article_cards(utf8(session.username), utf8(session.role)), std::move(refresh))
{
    m_notes = add_entry(QStringLiteral("Optional Notes / Box:"), QStringLiteral("notesField"));
    // 46 characters wide.
    m_notes->setMinimumWidth(QFontMetrics(m_notes->font()).averageCharWidth() * 46 + 12);
    add_submit(QStringLiteral("Resume / Run"), QStringLiteral("resumeRunButton"), "#2e7d32");
}

// Takes the same steps as the pause window's submit: length check, input, watch, save, outcome.
// Here Updated means that a paused entry was resumed, and Added that a new run was recorded.
void MachineRunWindow::submit()
{
    if (refuse_overlong(ui(), this,
                        {{QStringLiteral("Article"), article_menu()->currentText()},
                         {QStringLiteral("Card"), card_menu()->currentText()},
                         {QStringLiteral("Notes"), m_notes->text()}}))
        return;
    MachineRunInput in;
    in.article = utf8(article_menu()->currentText());
    in.card = utf8(card_menu()->currentText());
    in.notes = utf8(m_notes->text());
    const db::ErrorWatch watch;
    const auto out = save_manual_run(services().store, in, utf8(m_username), utf8(m_role));
    finish_save(out, watch,
                {QStringLiteral("Paused entry resumed -> In Progress."), QStringLiteral("Machine Run entry added."),
                 QStringLiteral("Entry resumed locally but sync failed"),
                 QStringLiteral("Entry saved locally but sync failed"),
                 QStringLiteral("The machine run could not be saved")});
}

// The window is not modal to this call, which returns as soon as it is shown. Closing it schedules
// its deletion, so a caller must not keep the returned pointer beyond that.
QWidget* show_machine_stop(QWidget* parent, const Services& services, const SessionInfo& session, Refresh refresh)
{
    auto* w = new MachineStopWindow(parent, services, session, std::move(refresh));
    w->show();
    return w;
}

QWidget* show_machine_run(QWidget* parent, const Services& services, const SessionInfo& session, Refresh refresh)
{
    auto* w = new MachineRunWindow(parent, services, session, std::move(refresh));
    w->show();
    return w;
}

} // namespace zorvik::gui
