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
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include <exception>

namespace zorvik::gui {
namespace {

// The article and card menus over one list of pairs.
struct ArticleMenus {
    QComboBox* article = nullptr;
    QComboBox* card = nullptr;
    QHash<QString, QStringList> cards; // article -> its cards, in pair order
};

QComboBox* pair_menu(QWidget* parent, const QString& name)
{
    // Editable: an article with no open (or paused) batch can be typed, which
    // records a new batch. A long article ends in "…" rather than widen the window.
    return make_menu(parent, name, true);
}

void fill_cards(ArticleMenus& menus, const QString& article)
{
    const QStringList cards = menus.cards.value(article);
    menus.card->clear();
    menus.card->addItems(cards.isEmpty() ? QStringList{QString()} : cards);
    menus.card->setCurrentIndex(0);
}

ArticleMenus build_menus(QWidget* w, QGridLayout* grid, int& row, const std::vector<ArticleCard>& pairs)
{
    ArticleMenus menus;
    menus.article = pair_menu(w, QStringLiteral("articleMenu"));
    menus.card = pair_menu(w, QStringLiteral("cardMenu"));
    for (const auto& [article, card] : pairs) {
        const QString a = qs(article);
        menus.article->addItem(a);   // once per pair: an article with two cards is listed twice
        menus.cards[a].append(qs(card));
    }
    grid->addWidget(new QLabel(QStringLiteral("Article Number:"), w), row, 0);
    grid->addWidget(menus.article, row++, 1);
    grid->addWidget(new QLabel(QStringLiteral("Card Number:"), w), row, 0);
    grid->addWidget(menus.card, row++, 1);

    if (pairs.empty())
        menus.article->setCurrentIndex(-1);
    else
        menus.article->setCurrentIndex(0);
    fill_cards(menus, menus.article->currentText());
    QObject::connect(menus.article, &QComboBox::currentTextChanged, w,
                     [menus](const QString& text) mutable { fill_cards(menus, text); });
    return menus;
}

QLineEdit* add_entry(QWidget* w, QGridLayout* grid, int& row, const QString& label, const QString& name)
{
    grid->addWidget(new QLabel(label, w), row, 0);
    auto* e = new QLineEdit(w);
    e->setObjectName(name);
    keep_text_whole(e);
    grid->addWidget(e, row++, 1);
    return e;
}

// Logo, heading and the grid the fields go into.
QGridLayout* build_frame(QWidget* w, const QPixmap& logo, const QString& heading)
{
    auto* outer = new QVBoxLayout(w);
    add_logo(w, outer, logo);
    auto* title = new QLabel(heading, w);
    title->setObjectName(QStringLiteral("headingLabel"));
    QFont f = title->font();
    f.setBold(true);
    f.setPointSize(14);
    title->setFont(f);
    title->setAlignment(Qt::AlignCenter);
    outer->addWidget(title);
    auto* grid = new QGridLayout();
    grid->setColumnStretch(1, 1);
    outer->addLayout(grid);
    return grid;
}

void add_submit(QWidget* w, const QString& text, const QString& name, const char* colour,
                std::function<void()> on_click)
{
    auto* outer = static_cast<QVBoxLayout*>(w->layout());
    auto* b = make_button(w, text, name, colour);
    outer->addWidget(b, 0, Qt::AlignCenter);
    outer->addStretch(1);
    QObject::connect(b, &QPushButton::clicked, w, std::move(on_click));
}

struct SaveTexts {
    QString updated, added;          // the two "Done" texts
    QString sync_updated, sync_added; // the "Sync Error" texts, before ": {e}"
    QString failed;                  // database failure, before ": {e}"
};

// Turns a save's outcome into its boxes; on success closes the window, then refreshes.
void finish_save(QWidget* w, const MachineOutcome& out, const db::ErrorWatch& watch, const SaveTexts& t,
                 const Refresh& refresh)
{
    switch (out.kind) {
    case MachineOutcome::Kind::ViewOnly:
        ui().error(w, texts::permission_denied_title(),
                   QStringLiteral("You have view-only access and cannot create or modify entries."));
        return;
    case MachineOutcome::Kind::Inactive:
        ui().error(w, texts::permission_denied_title(),
                   QStringLiteral("You are suspended or on leave and cannot perform this action."));
        return;
    case MachineOutcome::Kind::NoArticle:
        ui().error(w, texts::error_title(), QStringLiteral("Article must be selected."));
        return;
    case MachineOutcome::Kind::Failed:
        // The window stays with what was chosen and typed.
        if (!explain_database_refusal(w, watch))
            ui().error(w, texts::error_title(), t.failed + QStringLiteral(": ") + qs(out.error));
        return;
    case MachineOutcome::Kind::Updated:
    case MachineOutcome::Kind::Added:
        break;
    }
    const bool updated = out.kind == MachineOutcome::Kind::Updated;
    ui().information(w, QStringLiteral("Done"), updated ? t.updated : t.added);
    if (out.sync_failed)
        ui().warning(w, QStringLiteral("Sync Error"),
                     (updated ? t.sync_updated : t.sync_added) + QStringLiteral(": ") + qs(out.sync_error));
    w->close();
    if (refresh) {
        try {
            refresh();
        } catch (...) {
            // The save stands; the list shows it at the next refresh.
        }
    }
}

} // namespace

QWidget* show_machine_stop(QWidget* parent, const QPixmap& logo, const QString& username, const QString& role,
                           Refresh refresh)
{
    const auto pairs = get_pending_progress_new_article_cards(utf8(username), utf8(role));
    QWidget* w = make_child_window(parent, {QStringLiteral("machineStopWindow"),
                                            QStringLiteral("Manual Machine Pause / Duty End"),
                                            QSize(520, 480), QStringLiteral("#ffc0cb")});
    QGridLayout* grid = build_frame(w, logo, QStringLiteral("Machine Pause Entry"));
    int row = 0;
    ArticleMenus menus = build_menus(w, grid, row, pairs);
    QLineEdit* size = add_entry(w, grid, row, QStringLiteral("Size:"), QStringLiteral("sizeField"));
    QLineEdit* box = add_entry(w, grid, row, QStringLiteral("Box Name:"), QStringLiteral("boxNameField"));
    QLineEdit* component = add_entry(w, grid, row, QStringLiteral("Component Name:"),
                                     QStringLiteral("componentNameField"));
    QLineEdit* pieces = add_entry(w, grid, row, QStringLiteral("Pieces (qty):"), QStringLiteral("piecesField"));

    QPointer<QWidget> self(w);
    add_submit(w, QStringLiteral("Pause / Submit"), QStringLiteral("pauseSubmitButton"), "#c2185b",
               [=] {
                   if (!self)
                       return;
                   if (refuse_overlong(self, {{QStringLiteral("Article"), menus.article->currentText()},
                                              {QStringLiteral("Card"), menus.card->currentText()},
                                              {QStringLiteral("Size"), size->text()},
                                              {QStringLiteral("Box Name"), box->text()},
                                              {QStringLiteral("Component Name"), component->text()},
                                              {QStringLiteral("Pieces"), pieces->text()}}))
                       return;
                   MachineStopInput in;
                   in.article = utf8(menus.article->currentText());
                   in.card = utf8(menus.card->currentText());
                   in.size = utf8(size->text());
                   in.box_name = utf8(box->text());
                   in.component_name = utf8(component->text());
                   in.pieces = utf8(pieces->text());
                   const db::ErrorWatch watch;
                   const auto out = save_manual_stop(in, utf8(username), utf8(role));
                   finish_save(self, out, watch,
                               {QStringLiteral("Existing entry updated to Paused."),
                                QStringLiteral("Machine Pause added."),
                                QStringLiteral("Entry updated locally but sync failed"),
                                QStringLiteral("Entry saved locally but sync failed"),
                                QStringLiteral("The machine pause could not be saved")},
                               refresh);
               });
    w->show();
    return w;
}

QWidget* show_machine_run(QWidget* parent, const QPixmap& logo, const QString& username, const QString& role,
                          Refresh refresh)
{
    const auto pairs = get_stopped_article_cards(utf8(username), utf8(role));
    QWidget* w = make_child_window(parent, {QStringLiteral("machineRunWindow"),
                                            QStringLiteral("Manual Machine Run / Resume"),
                                            QSize(520, 320), QStringLiteral("#90ee90")});
    QGridLayout* grid = build_frame(w, logo, QStringLiteral("Machine Run Entry"));
    int row = 0;
    ArticleMenus menus = build_menus(w, grid, row, pairs);
    QLineEdit* notes = add_entry(w, grid, row, QStringLiteral("Optional Notes / Box:"),
                                 QStringLiteral("notesField"));
    // 46 characters wide.
    notes->setMinimumWidth(QFontMetrics(notes->font()).averageCharWidth() * 46 + 12);

    QPointer<QWidget> self(w);
    add_submit(w, QStringLiteral("Resume / Run"), QStringLiteral("resumeRunButton"), "#2e7d32", [=] {
        if (!self)
            return;
        if (refuse_overlong(self, {{QStringLiteral("Article"), menus.article->currentText()},
                                   {QStringLiteral("Card"), menus.card->currentText()},
                                   {QStringLiteral("Notes"), notes->text()}}))
            return;
        MachineRunInput in;
        in.article = utf8(menus.article->currentText());
        in.card = utf8(menus.card->currentText());
        in.notes = utf8(notes->text());
        const db::ErrorWatch watch;
        const auto out = save_manual_run(in, utf8(username), utf8(role));
        finish_save(self, out, watch,
                    {QStringLiteral("Paused entry resumed -> In Progress."),
                     QStringLiteral("Machine Run entry added."),
                     QStringLiteral("Entry resumed locally but sync failed"),
                     QStringLiteral("Entry saved locally but sync failed"),
                     QStringLiteral("The machine run could not be saved")},
                    refresh);
    });
    w->show();
    return w;
}

} // namespace zorvik::gui
