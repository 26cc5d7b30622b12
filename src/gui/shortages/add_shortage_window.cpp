// The Add Shortage Entry window.
#include "core/db.h"
#include "core/users/departments.h"
#include "core/shortages/shortages.h"
#include "gui/child_window.h"
#include "gui/database_notice.h"
#include "gui/qt_text.h"
#include "gui/shortages/shortage_windows.h"
#include "gui/texts.h"
#include "gui/ui_seam.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <map>
#include <memory>
#include <vector>

namespace zorvik::gui {
namespace {

constexpr const char* kLightYellow = "#ffffe0";

QLabel* add_label(QWidget* w, QVBoxLayout* layout, const QString& text)
{
    auto* l = new QLabel(text, w);
    layout->addWidget(l);
    return l;
}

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
QString typed_or_chosen(const QLineEdit* typed, const QComboBox* menu)
{
    const QString t = typed->text().trimmed();
    if (!t.isEmpty() || !menu)
        return t;
    return menu->currentText().trimmed();
}

} // namespace

QWidget* show_shortage_entry(QWidget* parent, const QPixmap& logo, const QString& username, const QString& role)
{
    const std::vector<ArticleCard> pairs = get_completed_article_cards(utf8(username), utf8(role));
    auto cards_of = std::make_shared<std::map<QString, QStringList>>();
    for (const auto& p : pairs)
        (*cards_of)[qs(p.article)].append(qs(p.card));
    const bool admin = is_shortage_admin(utf8(role));

    QWidget* w = make_child_window(parent, {QStringLiteral("addShortageWindow"), QStringLiteral("Add Shortage Entry"),
                                            QSize(520, 620), QString::fromLatin1(kLightYellow)});
    auto* layout = new QVBoxLayout(w);
    layout->setSpacing(3);
    add_logo(w, layout, logo);

    auto* heading = add_label(w, layout, QStringLiteral("Shortage Entry"));
    heading->setObjectName(QStringLiteral("shortageEntryHeading"));
    QFont hf = heading->font();
    hf.setBold(true);
    hf.setPointSize(14);
    heading->setFont(hf);
    heading->setAlignment(Qt::AlignCenter);

    add_label(w, layout, QStringLiteral("Article Number (select or type):"));
    QComboBox* article_menu = nullptr;
    if (!pairs.empty()) {
        article_menu = make_menu(w, QStringLiteral("articleMenu"));
        // One item per pair, as the completed batches list them.
        for (const auto& p : pairs)
            article_menu->addItem(qs(p.article));
        article_menu->setCurrentIndex(-1);
        layout->addWidget(article_menu);
        add_note(w, layout, QStringLiteral("(Or type below - typed value takes precedence)"),
                 QStringLiteral("articleNote"));
    }
    QLineEdit* article = add_entry(w, layout, QStringLiteral("articleField"));

    add_label(w, layout, QStringLiteral("Card Number (optional - select or type):"));
    auto* card_menu = make_menu(w, QStringLiteral("cardMenu"));
    card_menu->addItem(QString());
    layout->addWidget(card_menu);
    QLineEdit* card = add_entry(w, layout, QStringLiteral("cardField"));
    add_note(w, layout, QStringLiteral("(Leave blank if not applicable)"), QStringLiteral("cardNote"));

    if (article_menu) {
        QObject::connect(article_menu, &QComboBox::currentIndexChanged, w, [=] {
            card_menu->clear();
            card_menu->addItem(QString());
            const auto it = cards_of->find(article_menu->currentText());
            if (it != cards_of->end())
                card_menu->addItems(it->second);
            card_menu->setCurrentIndex(0);
        });
    }

    QLineEdit* component = add_labelled_entry(w, layout, QStringLiteral("Component Name:"),
                                              QStringLiteral("componentField"));
    QLineEdit* size = add_labelled_entry(w, layout, QStringLiteral("Size:"), QStringLiteral("sizeField"));
    QLineEdit* qty = add_labelled_entry(w, layout, QStringLiteral("Quantity (pieces):"), QStringLiteral("qtyField"));
    QLineEdit* notes = add_labelled_entry(w, layout, QStringLiteral("Additional Notes:"), QStringLiteral("notesField"));
    QLineEdit* color = add_labelled_entry(w, layout, QStringLiteral("Color (name or hex):"),
                                          QStringLiteral("colorField"));

    QComboBox* department = nullptr;
    if (admin) {
        add_label(w, layout, QStringLiteral("Department:"));
        department = make_menu(w, QStringLiteral("departmentMenu"));
        department->addItem(QString());
        for (const auto& d : get_departments())
            department->addItem(qs(d));
        department->setCurrentIndex(0);
        layout->addWidget(department);
    }

    auto* add = make_button(w, QStringLiteral("Add Shortage"), QStringLiteral("submitShortageButton"), "#ef6c00");
    layout->addWidget(add, 0, Qt::AlignCenter);
    layout->addStretch(1);

    QPointer<QWidget> self(w);
    QObject::connect(add, &QPushButton::clicked, w, [=] {
        NewShortage s;
        s.article = utf8(typed_or_chosen(article, article_menu));
        s.card = utf8(typed_or_chosen(card, card_menu));
        s.component = utf8(component->text());
        s.size = utf8(size->text());
        s.notes = utf8(notes->text());
        const std::optional<int64_t> n = parse_whole_number(utf8(qty->text()));
        if (!n) {
            ui().error(w, texts::error_title(), QStringLiteral("Quantity must be a number"));
            return;
        }
        if (s.article.empty() || s.component.empty() || s.size.empty()) {
            ui().error(w, texts::error_title(), QStringLiteral("Please fill article, component, and size"));
            return;
        }
        if (*n <= 0) {
            ui().error(w, texts::error_title(), QStringLiteral("Quantity must be greater than 0"));
            return;
        }
        if (refuse_overlong(w, {{QStringLiteral("Article"), typed_or_chosen(article, article_menu)},
                                {QStringLiteral("Card"), typed_or_chosen(card, card_menu)},
                                {QStringLiteral("Component"), component->text()},
                                {QStringLiteral("Size"), size->text()},
                                {QStringLiteral("Notes"), notes->text()},
                                {QStringLiteral("Color"), color->text().trimmed()}}))
            return;
        s.qty = *n;
        s.color = utf8(color->text().trimmed());
        if (department)
            s.admin_department = utf8(department->currentText().trimmed());

        const db::ErrorWatch watch;
        const AddShortageOutcome out = add_shortage_entry(s, utf8(username), utf8(role));
        switch (out.kind) {
        case AddShortageOutcome::Kind::Inactive:
            ui().error(w, texts::permission_denied_title(), texts::suspended_or_on_leave());
            return;
        case AddShortageOutcome::Kind::Failed:
            // Nothing was stored; the window keeps what was typed.
            if (explain_database_refusal(w, watch))
                return;
            ui().error(w, texts::error_title(),
                       QStringLiteral("The shortage entry could not be saved: %1").arg(qs(out.error)));
            return;
        case AddShortageOutcome::Kind::Added:
            break;
        }
        ui().information(w, texts::success_title(), QStringLiteral("Shortage entry added successfully"));
        if (self)
            self->close();
    });

    w->show();
    return w;
}

} // namespace zorvik::gui
