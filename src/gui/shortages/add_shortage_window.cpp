// The Add Shortage Entry window.
#include "core/db.h"
#include "core/shortages/shortages.h"
#include "core/users/departments.h"
#include "gui/child_window.h"
#include "gui/database_notice.h"
#include "gui/qt_text.h"
#include "gui/shortages/shortage_windows.h"
#include "gui/texts.h"
#include "gui/ui_seam.h"

#include <QComboBox>
#include <QCompleter>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStringListModel>
#include <QVBoxLayout>

#include <vector>

namespace zorvik::gui {
namespace {

constexpr const char* kLightYellow = "#ffffe0";
// Articles the menu lists at a time; typing narrows it to the rest.
constexpr int kArticleMenuRows = 200;

QLabel* add_label(QWidget* w, QVBoxLayout* layout, const QString& text)
{
    auto* l = new QLabel(text, w);
    layout->addWidget(l);
    return l;
}

// A label in italics at 85 percent of the label font's own size, so 10 points become 8.5.
QLabel* add_note(QWidget* w, QVBoxLayout* layout, const QString& text, const QString& name)
{
    auto* l = add_label(w, layout, text);
    l->setObjectName(name);
    QFont f = l->font();
    f.setItalic(true);
    f.setPointSizeF(f.pointSizeF() * 0.85);
    l->setFont(f);
    return l;
}

QLineEdit* add_entry(QWidget* w, QVBoxLayout* layout, const QString& name)
{
    auto* e = new QLineEdit(w);
    e->setObjectName(name);
    keep_text_whole(e);
    layout->addWidget(e);
    return e;
}

QLineEdit* add_labelled_entry(QWidget* w, QVBoxLayout* layout, const QString& label, const QString& name)
{
    add_label(w, layout, label);
    return add_entry(w, layout, name);
}

// The typed text when there is any, else the menu's choice; trimmed.
QString typed_or_chosen(const QLineEdit* typed, const QString& chosen)
{
    // Blanks alone count as nothing typed: "  " in the field with " A12 " chosen gives "A12".
    const QString t = typed->text().trimmed();
    if (!t.isEmpty())
        return t;
    return chosen.trimmed();
}

// A null menu counts as an empty choice, which leaves the typed text as the only source.
QString typed_or_chosen(const QLineEdit* typed, const QComboBox* menu)
{
    return typed_or_chosen(typed, menu ? menu->currentText() : QString());
}

QStringList to_qstrings(const std::vector<std::string>& texts)
{
    QStringList out;
    out.reserve(static_cast<qsizetype>(texts.size()));
    for (const auto& t : texts)
        out.append(qs(t));
    return out;
}

} // namespace

// Members initialise in the order the class declares them, so m_username and m_role must be
// declared ahead of m_scope, which is computed from both.
AddShortageWindow::AddShortageWindow(QWidget* parent, const Services& services, const SessionInfo& session)
    : ChildWindow(parent, services,
                  {QStringLiteral("addShortageWindow"), QStringLiteral("Add Shortage Entry"), QSize(520, 620),
                   QString::fromLatin1(kLightYellow)}),
      m_username(utf8(session.username)), m_role(utf8(session.role)), m_scope(completed_pair_scope(m_username, m_role))
{
    // Read with an empty filter, this is the start of the article list. Whether it is empty also
    // decides if the window gets an article menu at all.
    const std::vector<std::string> first_articles = completed_articles(m_scope, {}, kArticleMenuRows);
    const bool admin = is_shortage_admin(m_role);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(3);
    add_logo(this, layout, session.logo);

    auto* heading = add_label(this, layout, QStringLiteral("Shortage Entry"));
    heading->setObjectName(QStringLiteral("shortageEntryHeading"));
    QFont hf = heading->font();
    hf.setBold(true);
    hf.setPointSize(14);
    heading->setFont(hf);
    heading->setAlignment(Qt::AlignCenter);

    add_label(this, layout, QStringLiteral("Article Number (select or type):"));
    // Without completed articles there is no article menu, and the entry below is the only way to
    // name the article. Later code has to test m_article_menu before using it.
    if (!first_articles.empty()) {
        // Typing into the menu narrows it; what it offers is read a few at a
        // time, however many batches were completed.
        m_article_menu = make_menu(this, QStringLiteral("articleMenu"), true);
        // The completer has its own model beside the menu's items, so a change to one list must be
        // made to the other as well.
        m_matches = new QStringListModel(this);
        auto* completer = new QCompleter(m_matches, m_article_menu);
        completer->setObjectName(QStringLiteral("articleCompleter"));
        completer->setCaseSensitivity(Qt::CaseInsensitive);
        // completed_articles has already narrowed the list, so the completer shows it unfiltered
        // instead of matching the text a second time.
        completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
        completer->setMaxVisibleItems(12);
        m_article_menu->setCompleter(completer);
        m_article_menu->setMaxVisibleItems(12);
        {
            const QSignalBlocker quiet(m_article_menu);
            const QStringList first = to_qstrings(first_articles);
            m_article_menu->addItems(first);
            m_matches->setStringList(first);
            // Adding items to an empty combo box makes the first one current and puts it into the
            // edit field. Both are reset, so the window opens with no article chosen.
            m_article_menu->setCurrentIndex(-1);
            m_article_menu->setEditText(QString());
        }
        layout->addWidget(m_article_menu);
        add_note(this, layout, QStringLiteral("(Or type below - typed value takes precedence)"),
                 QStringLiteral("articleNote"));
    }
    m_article = add_entry(this, layout, QStringLiteral("articleField"));

    add_label(this, layout, QStringLiteral("Card Number (optional - select or type):"));
    m_card_menu = make_menu(this, QStringLiteral("cardMenu"));
    // The blank first entry stands for no card, which is a valid answer here.
    m_card_menu->addItem(QString());
    layout->addWidget(m_card_menu);
    m_card = add_entry(this, layout, QStringLiteral("cardField"));
    add_note(this, layout, QStringLiteral("(Leave blank if not applicable)"), QStringLiteral("cardNote"));
    if (m_article_menu) {
        // textEdited reports typing but not setText, so the refill in narrow_articles does not
        // start itself again. editTextChanged also reports an article picked from the list, which
        // needs its cards too. Both are connected only now because article_text_changed fills
        // m_card_menu, which has to exist first.
        connect(m_article_menu->lineEdit(), &QLineEdit::textEdited, this, &AddShortageWindow::narrow_articles);
        connect(m_article_menu, &QComboBox::editTextChanged, this, &AddShortageWindow::article_text_changed);
    }

    m_component = add_labelled_entry(this, layout, QStringLiteral("Component Name:"), QStringLiteral("componentField"));
    m_size = add_labelled_entry(this, layout, QStringLiteral("Size:"), QStringLiteral("sizeField"));
    m_qty = add_labelled_entry(this, layout, QStringLiteral("Quantity (pieces):"), QStringLiteral("qtyField"));
    m_notes = add_labelled_entry(this, layout, QStringLiteral("Additional Notes:"), QStringLiteral("notesField"));
    m_color = add_labelled_entry(this, layout, QStringLiteral("Color (name or hex):"), QStringLiteral("colorField"));

    // Only a shortage admin gets this menu, starting on its blank entry. For the others add sends
    // no department, so m_department has to be tested before use.
    if (admin) {
        add_label(this, layout, QStringLiteral("Department:"));
        m_department = make_menu(this, QStringLiteral("departmentMenu"));
        m_department->addItem(QString());
        for (const auto& d : get_departments())
            m_department->addItem(qs(d));
        m_department->setCurrentIndex(0);
        layout->addWidget(m_department);
    }

    auto* add_button =
        make_button(this, QStringLiteral("Add Shortage"), QStringLiteral("submitShortageButton"), "#ef6c00");
    layout->addWidget(add_button, 0, Qt::AlignCenter);
    layout->addStretch(1);
    connect(add_button, &QPushButton::clicked, this, &AddShortageWindow::add);
}

// Reads the articles that fit the typed text and puts them into both the menu and the completer,
// at most kArticleMenuRows at a time.
void AddShortageWindow::narrow_articles(const QString& typed)
{
    const QStringList matches = to_qstrings(completed_articles(m_scope, utf8(typed), kArticleMenuRows));
    QLineEdit* edit = m_article_menu->lineEdit();
    // Setting the text moves the cursor to its end, so the position is kept. Typing 4 after the A
    // of "A12" gives "A412" with the cursor at 2; without the restore it would jump to 4.
    const int cursor = edit->cursorPosition();
    {
        // The list is refilled under the person's typing, which stays as it is.
        const QSignalBlocker quiet(m_article_menu);
        // Texts that pass through the field during the refill are not the person's choice. While
        // this is set, article_text_changed ignores them, and the card menu keeps its entries.
        m_refilling = true;
        // Clearing the menu empties the edit field and adding items writes the first one into it,
        // so the typed text goes back only after both.
        m_article_menu->clear();
        m_article_menu->addItems(matches);
        m_article_menu->setCurrentIndex(-1);
        edit->setText(typed);
        edit->setCursorPosition(cursor);
        m_refilling = false;
    }
    m_matches->setStringList(matches);
    // The popup opens only when there is something to offer and the person is still in the field.
    if (!matches.isEmpty() && edit->hasFocus())
        m_article_menu->completer()->complete();
}

// Keeps m_article_choice and the card menu in step with the article menu. A text without completed
// cards counts as no choice, so half-typed text does not become the article that add sends.
void AddShortageWindow::article_text_changed(const QString& text)
{
    if (m_refilling)
        return;
    const std::vector<std::string> cards = completed_cards(m_scope, utf8(text));
    const QString choice = cards.empty() ? QString() : text;
    // The same choice again leaves the card menu alone, and with it a card already picked. Going
    // from "A1" to "A12", when only "A12" has cards, refills the menu once.
    if (choice == m_article_choice)
        return;
    m_article_choice = choice;
    m_card_menu->clear();
    m_card_menu->addItem(QString());
    m_card_menu->addItems(to_qstrings(cards));
    m_card_menu->setCurrentIndex(0);
}

// Checks come one at a time and the first failure ends the attempt with everything typed still in
// place. The order decides the message: "abc" as quantity is reported before an empty article, but
// a quantity of 0 only after it.
void AddShortageWindow::add()
{
    NewShortage s;
    // The fallback is the choice that article_text_changed accepted, not whatever text the menu
    // shows.
    s.article = utf8(typed_or_chosen(m_article, m_article_choice));
    s.card = utf8(typed_or_chosen(m_card, m_card_menu));
    s.component = utf8(m_component->text());
    s.size = utf8(m_size->text());
    s.notes = utf8(m_notes->text());
    const std::optional<int64_t> n = parse_whole_number(utf8(m_qty->text()));
    if (!n) {
        ui().error(this, texts::error_title(), QStringLiteral("Quantity must be a number"));
        return;
    }
    if (s.article.empty() || s.component.empty() || s.size.empty()) {
        ui().error(this, texts::error_title(), QStringLiteral("Please fill article, component, and size"));
        return;
    }
    if (*n <= 0) {
        ui().error(this, texts::error_title(), QStringLiteral("Quantity must be greater than 0"));
        return;
    }
    // Article, card and color are measured trimmed, as they are sent, so blanks that are dropped
    // anyway do not count against the limit.
    if (refuse_overlong(ui(), this,
                        {{QStringLiteral("Article"), typed_or_chosen(m_article, m_article_choice)},
                         {QStringLiteral("Card"), typed_or_chosen(m_card, m_card_menu)},
                         {QStringLiteral("Component"), m_component->text()},
                         {QStringLiteral("Size"), m_size->text()},
                         {QStringLiteral("Notes"), m_notes->text()},
                         {QStringLiteral("Color"), m_color->text().trimmed()}}))
        return;
    s.qty = *n;
    s.color = utf8(m_color->text().trimmed());
    if (m_department)
        s.admin_department = utf8(m_department->currentText().trimmed());

    // The watch has to exist before the store call it covers; after a failure it is what
    // explain_database_refusal goes by.
    const db::ErrorWatch watch;
    const AddShortageOutcome out = add_shortage_entry(services().store, s, m_username, m_role);
    switch (out.kind) {
    // The refusal concerns the user, not the entry, so the window stays open with its fields
    // unchanged.
    case AddShortageOutcome::Kind::Inactive:
        ui().error(this, texts::permission_denied_title(), texts::suspended_or_on_leave());
        return;
    case AddShortageOutcome::Kind::Failed:
        // Nothing was stored; the window keeps what was typed.
        if (explain_database_refusal(ui(), this, watch))
            return;
        // Reached only when explain_database_refusal has not dealt with the failure, so the person
        // does not get two messages for it.
        ui().error(this, texts::error_title(),
                   QStringLiteral("The shortage entry could not be saved: %1").arg(qs(out.error)));
        return;
    case AddShortageOutcome::Kind::Added:
        break;
    }
    ui().information(this, texts::success_title(), QStringLiteral("Shortage entry added successfully"));
    close();
}

} // namespace zorvik::gui
