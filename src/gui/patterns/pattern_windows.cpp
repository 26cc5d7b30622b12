// The dashboard's child windows: Add Pattern, Edit Pattern {ref}, Mark As and
// the information window. Each is non-modal and deleted on close; it keeps a
// guarded pointer to the dashboard, which may close first.
#include "core/db.h"
#include "core/settings.h"
#include "gui/child_window.h"
#include "gui/database_notice.h"
#include "gui/patterns/pattern_dashboard.h"
#include "gui/qt_text.h"
#include "gui/texts.h"
#include "gui/ui_seam.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextOption>
#include <QVBoxLayout>

#include <exception>

namespace zorvik::gui {
namespace {

QComboBox* status_combo(QWidget* parent, const std::vector<std::string>& values, const QString& current)
{
    QComboBox* combo = make_menu(parent, QStringLiteral("patternStatusMenu"));
    for (const auto& v : values)
        combo->addItem(qs(v));
    int i = combo->findText(current);
    if (i < 0 && !current.isEmpty()) {
        // "Delivered" (or an older value) is kept unless the administrator picks another.
        combo->addItem(current);
        i = combo->count() - 1;
    }
    combo->setCurrentIndex(i >= 0 ? i : 0);
    return combo;
}

// The five text fields and the status menu of the add and edit windows.
struct PatternForm {
    QLineEdit* mould = nullptr;
    QLineEdit* article = nullptr;
    QLineEdit* size = nullptr;
    QLineEdit* name = nullptr;
    QLineEdit* note = nullptr;
    QComboBox* status = nullptr;

    PatternForm(QWidget* w, QFormLayout* form, const PatternRow* p)
    {
        auto field = [&](const char* label, const char* object_name, const std::string& value) {
            auto* e = new QLineEdit(w);
            e->setObjectName(QString::fromLatin1(object_name));
            keep_text_whole(e);
            e->setText(qs(value));
            form->addRow(QString::fromLatin1(label), e);
            return e;
        };
        mould = field("Mould:", "patternMould", p ? p->mould : std::string());
        article = field("Article:", "patternArticle", p ? p->article : std::string());
        size = field("Size:", "patternSize", p ? p->size : std::string());
        name = field("Name:", "patternName", p ? p->name : std::string());
        note = field("Note:", "patternNote", p ? p->note : std::string());
        status = status_combo(w, pattern_statuses(), p ? qs(p->status) : QString());
        form->addRow(QStringLiteral("Status:"), status);
    }

    // True (after the message) when a field is longer than every window takes.
    bool refuse_overlong_fields(QWidget* over) const
    {
        return refuse_overlong(over, {{QStringLiteral("Mould"), mould->text().trimmed()},
                                      {QStringLiteral("Article"), article->text().trimmed()},
                                      {QStringLiteral("Size"), size->text().trimmed()},
                                      {QStringLiteral("Name"), name->text().trimmed()},
                                      {QStringLiteral("Note"), note->text().trimmed()}});
    }

    PatternFields fields() const
    {
        return {utf8(mould->text().trimmed()), utf8(article->text().trimmed()), utf8(size->text().trimmed()),
                utf8(name->text().trimmed()),  utf8(note->text().trimmed()),    utf8(status->currentText())};
    }
};

// Closes `w` and refreshes the dashboard when it is still open.
void close_and_refresh(QWidget* w, const QPointer<PatternDashboard>& d)
{
    w->close();
    if (d)
        d->refresh();
}

} // namespace

QWidget* open_add_pattern_window(PatternDashboard* dashboard)
{
    QWidget* w = make_child_window(dashboard->window(), {QStringLiteral("addPatternWindow"),
                                                         QStringLiteral("Add Pattern"), QSize(420, 380),
                                                         QStringLiteral("#ffffff")});
    auto* layout = new QVBoxLayout(w);
    auto* form_layout = new QFormLayout();
    layout->addLayout(form_layout);
    auto form = std::make_shared<PatternForm>(w, form_layout, nullptr);
    auto* add = make_button(w, QStringLiteral("Add"), QStringLiteral("addButton"), "#2e7d32");
    layout->addWidget(add);
    layout->addStretch(1);

    QPointer<PatternDashboard> d(dashboard);
    const QString user = dashboard->username();
    QObject::connect(add, &QPushButton::clicked, w, [w, form, d, user] {
        const PatternFields f = form->fields();
        if (f.article.empty() || f.name.empty()) {
            ui().error(w, texts::error_title(), QStringLiteral("Article and Name required"));
            return;
        }
        if (form->refuse_overlong_fields(w))
            return;
        const db::ErrorWatch watch;
        const PatternAdded added = add_pattern(f.mould, f.article, f.size, f.name, f.note, f.status, utf8(user));
        if (!added) {
            if (!explain_database_refusal(w, watch))
                ui().error(w, texts::error_title(), QStringLiteral("Failed to add pattern"));
            return;
        }
        ui().information(w, QStringLiteral("Added"), QStringLiteral("Pattern added: ") + qs(added.ref));
        close_and_refresh(w, d);
    });
    w->show();
    return w;
}

QWidget* open_edit_pattern_window(PatternDashboard* dashboard, const PatternRow& pattern)
{
    QWidget* w = make_child_window(dashboard->window(), {QStringLiteral("editPatternWindow"),
                                                         QStringLiteral("Edit Pattern ") + qs(pattern.ref),
                                                         QSize(420, 400), QStringLiteral("#ffffff")});
    auto* layout = new QVBoxLayout(w);
    auto* form_layout = new QFormLayout();
    layout->addLayout(form_layout);
    auto form = std::make_shared<PatternForm>(w, form_layout, &pattern);
    auto* save = make_button(w, QStringLiteral("Save"), QStringLiteral("saveButton"), "#1976d2");
    layout->addWidget(save);
    layout->addStretch(1);

    QPointer<PatternDashboard> d(dashboard);
    const int64_t id = pattern.id;
    QObject::connect(save, &QPushButton::clicked, w, [w, form, d, id] {
        if (form->refuse_overlong_fields(w))
            return;
        const db::ErrorWatch watch;
        const std::string error = save_pattern_fields(id, form->fields());
        if (!error.empty()) {
            if (!explain_database_refusal(w, watch))
                ui().error(w, texts::error_title(), QStringLiteral("Failed to save: ") + qs(error));
            return;
        }
        close_and_refresh(w, d);
    });
    w->show();
    return w;
}

QWidget* open_mark_as_window(PatternDashboard* dashboard, int64_t pattern_id)
{
    QWidget* w = make_child_window(dashboard->window(), {QStringLiteral("markAsWindow"), QStringLiteral("Mark As"),
                                                         QSize(320, 160), QStringLiteral("#ffffff")});
    auto* layout = new QVBoxLayout(w);
    // Starts on "Waiting" whatever the current status.
    auto* choice = status_combo(w, pattern_mark_choices(), QString());
    layout->addWidget(choice);
    auto* apply = make_button(w, QStringLiteral("Apply"), QStringLiteral("applyButton"), "#00897b");
    layout->addWidget(apply);
    layout->addStretch(1);

    QPointer<PatternDashboard> d(dashboard);
    const QString user = dashboard->username();
    QObject::connect(apply, &QPushButton::clicked, w, [w, choice, d, user, pattern_id] {
        const QString chosen = choice->currentText();
        const db::ErrorWatch watch;
        bool ok = false;
        if (chosen == QStringLiteral("Deliver")) {
            const auto taker = ui().prompt_text(w, QStringLiteral("Confirm Delivery"),
                                                QStringLiteral("Enter name of person who took this pattern:"));
            const QString name = taker ? taker->trimmed() : QString();
            if (name.isEmpty()) {
                ui().error(w, texts::error_title(), QStringLiteral("Confirmer name required"));
                return;
            }
            ok = update_pattern_status(pattern_id, PATTERN_DELIVERED, utf8(name));
        } else {
            ok = update_pattern_status(pattern_id, utf8(chosen), utf8(user));
        }
        if (!ok) {
            if (!explain_database_refusal(w, watch))
                ui().error(w, texts::error_title(), QStringLiteral("Failed to apply change (record may be locked)"));
            return;
        }
        close_and_refresh(w, d);
    });
    w->show();
    return w;
}

QWidget* open_pattern_info_window(PatternDashboard* dashboard, const PatternRow& pattern)
{
    QWidget* w = make_child_window(dashboard->window(), {QStringLiteral("patternInfoWindow"),
                                                         QStringLiteral("Pattern ") + qs(pattern.ref),
                                                         QSize(420, 380), QStringLiteral("#ffffff")});
    const QString share = qs(pattern_share_text(pattern));
    auto* layout = new QVBoxLayout(w);
    auto* text = new QPlainTextEdit(w);
    text->setObjectName(QStringLiteral("patternShareText"));
    text->setReadOnly(true);
    text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    text->setPlainText(share + QStringLiteral("\n\nNote: ") + qs(pattern.note));
    const int frame = 2 * (text->frameWidth() + static_cast<int>(text->document()->documentMargin()));
    text->setFixedHeight(12 * text->fontMetrics().lineSpacing() + frame);
    layout->addWidget(text);

    auto* row = new QHBoxLayout();
    auto* copy = make_button(w, QStringLiteral("Copy"), QStringLiteral("copyButton"), "#455a64");
    auto* whatsapp = make_button(w, QStringLiteral("WhatsApp"), QStringLiteral("whatsappButton"), "#25D366");
    auto* qr = make_button(w, QStringLiteral("Show QR"), QStringLiteral("showQrButton"), "#1976d2");
    row->addWidget(copy);
    row->addWidget(whatsapp);
    row->addWidget(qr);
    row->addStretch(1);
    layout->addLayout(row);
    layout->addStretch(1);

    QObject::connect(copy, &QPushButton::clicked, w, [w, share] {
        try {
            ui().set_clipboard(share);
            ui().information(w, QStringLiteral("Copied"), QStringLiteral("Details copied to clipboard"));
        } catch (const std::exception& e) {
            ui().error(w, texts::error_title(), QStringLiteral("Copy failed: ") + QString::fromUtf8(e.what()));
        }
    });
    // The hosts come from the settings; one that is no plain host name is
    // refused rather than built into a link.
    auto open_link = [w](const std::optional<std::string>& url, const std::string& host, const QString& failure) {
        QString reason;
        if (!url)
            reason = QStringLiteral("the host in the settings is not valid: ") + qs(host);
        else if (!ui().open_url(qs(*url)))
            reason = QStringLiteral("the link could not be opened");
        if (!reason.isEmpty())
            ui().error(w, texts::error_title(), failure + reason);
    };
    QObject::connect(whatsapp, &QPushButton::clicked, w, [share, open_link] {
        const std::string host = settings().whatsapp_host;
        open_link(pattern_whatsapp_url(utf8(share), host), host, QStringLiteral("Failed to open WhatsApp: "));
    });
    QObject::connect(qr, &QPushButton::clicked, w, [share, open_link] {
        const std::string host = settings().qr_host;
        open_link(pattern_qr_url(utf8(share), host), host, QStringLiteral("Failed to open QR: "));
    });
    w->show();
    return w;
}

} // namespace zorvik::gui
