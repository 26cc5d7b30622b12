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

// Fills the menu with `values` in order and preselects `current`. Opening an existing pattern
// therefore never changes its status by itself: a status that is not in the list still gets an
// item of its own.
QComboBox* status_combo(QWidget* parent, const std::vector<std::string>& values, const QString& current)
{
    QComboBox* combo = make_menu(parent, QStringLiteral("patternStatusMenu"));
    for (const auto& v : values)
        combo->addItem(qs(v));
    int i = combo->findText(current);
    if (i < 0 && !current.isEmpty()) {
        // "Delivered" (or an older value) is kept unless the administrator picks another.
        combo->addItem(current);
        // The added item is the last one: with three values at 0 to 2 it sits at index 3.
        i = combo->count() - 1;
    }
    // i is still negative only for an empty `current` that no item matches; the menu then starts
    // on its first entry.
    combo->setCurrentIndex(i >= 0 ? i : 0);
    return combo;
}

} // namespace

// The inputs shared by the Add and Edit windows, so that both trim and check text in the same way.
// The pointers do not own anything: the widgets belong to the window passed to the constructor and
// must not be used after it is gone.
struct PatternForm {
    QLineEdit* mould = nullptr;
    QLineEdit* article = nullptr;
    QLineEdit* size = nullptr;
    QLineEdit* name = nullptr;
    QLineEdit* note = nullptr;
    QComboBox* status = nullptr;

    // `p` is null for a new pattern, which leaves the text fields empty. It is read only during
    // construction and not kept, so the caller's row need not outlive this call.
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
        // With no row the current status is an empty string, which makes status_combo start on the
        // first of pattern_statuses().
        status = status_combo(w, pattern_statuses(), p ? qs(p->status) : QString());
        form->addRow(QStringLiteral("Status:"), status);
    }

    // True (after the message) when a field is longer than every window takes.
    bool refuse_overlong_fields(Ui& ui, QWidget* over) const
    {
        // Measures the trimmed text, exactly what fields() hands on, so that blanks around a value
        // cannot get it refused. The status is left out because it is picked from the menu, not
        // typed.
        return refuse_overlong(ui, over,
                               {{QStringLiteral("Mould"), mould->text().trimmed()},
                                {QStringLiteral("Article"), article->text().trimmed()},
                                {QStringLiteral("Size"), size->text().trimmed()},
                                {QStringLiteral("Name"), name->text().trimmed()},
                                {QStringLiteral("Note"), note->text().trimmed()}});
    }

    // The values are matched by position, so their order here must follow PatternFields: mould,
    // article, size, name, note, status. The status is taken as the menu shows it, untrimmed.
    PatternFields fields() const
    {
        return {utf8(mould->text().trimmed()), utf8(article->text().trimmed()), utf8(size->text().trimmed()),
                utf8(name->text().trimmed()),  utf8(note->text().trimmed()),    utf8(status->currentText())};
    }
};

namespace {

// Closes `w` and refreshes the dashboard when it is still open.
void close_and_refresh(QWidget* w, QPointer<PatternDashboard> d)
{
    // The guarded pointer arrives by value, so it can still be tested after close() has set the
    // deletion of `w` going. Callers do nothing with their window after this call.
    w->close();
    if (d)
        d->refresh();
}

} // namespace

// `dashboard` is dereferenced while the members are set up, so it must not be null here. The user
// name is fetched now; later the dashboard is needed only for the refresh, which is skipped when
// it has closed.
AddPatternWindow::AddPatternWindow(PatternDashboard* dashboard)
    : ChildWindow(dashboard, dashboard->services(),
                  {QStringLiteral("addPatternWindow"), QStringLiteral("Add Pattern"), QSize(420, 380),
                   QStringLiteral("#ffffff")}),
      m_dashboard(dashboard), m_username(dashboard->username())
{
    auto* layout = new QVBoxLayout(this);
    auto* form_layout = new QFormLayout();
    layout->addLayout(form_layout);
    m_form = std::make_unique<PatternForm>(this, form_layout, nullptr);
    auto* add_button = make_button(this, QStringLiteral("Add"), QStringLiteral("addButton"), "#2e7d32");
    layout->addWidget(add_button);
    layout->addStretch(1);
    connect(add_button, &QPushButton::clicked, this, &AddPatternWindow::add);
}

// Destroying m_form needs the complete PatternForm, which is defined in this file; the destructor
// therefore has to be defined here, after the struct.
AddPatternWindow::~AddPatternWindow() = default;

// Checks the input, stores the pattern, shows its new reference and closes. Each failure returns
// before the close, so the window stays open with the typed text for another try.
void AddPatternWindow::add()
{
    const PatternFields f = m_form->fields();
    // fields() has already trimmed the text, so a field holding only blanks counts as empty.
    // Mould, size and note may be left empty.
    if (f.article.empty() || f.name.empty()) {
        ui().error(this, texts::error_title(), QStringLiteral("Article and Name required"));
        return;
    }
    if (m_form->refuse_overlong_fields(ui(), this))
        return;
    // Created before the store is called and passed to explain_database_refusal afterwards, so
    // that it spans the whole call.
    const db::ErrorWatch watch;
    const PatternAdded added =
        add_pattern(services().store, f.mould, f.article, f.size, f.name, f.note, f.status, utf8(m_username));
    if (!added) {
        // The general message is the fallback for when explain_database_refusal answers false;
        // showing it regardless would follow an explanation with a second box.
        if (!explain_database_refusal(ui(), this, watch))
            ui().error(this, texts::error_title(), QStringLiteral("Failed to add pattern"));
        return;
    }
    // The box has this window as its parent, so it comes before the close.
    ui().information(this, QStringLiteral("Added"), QStringLiteral("Pattern added: ") + qs(added.ref));
    close_and_refresh(this, m_dashboard);
}

// `pattern` fills the title and the fields and is not kept. From then on m_id alone says which
// record save() writes.
EditPatternWindow::EditPatternWindow(PatternDashboard* dashboard, const PatternRow& pattern)
    : ChildWindow(dashboard, dashboard->services(),
                  {QStringLiteral("editPatternWindow"), QStringLiteral("Edit Pattern ") + qs(pattern.ref),
                   QSize(420, 400), QStringLiteral("#ffffff")}),
      m_dashboard(dashboard), m_id(pattern.id)
{
    auto* layout = new QVBoxLayout(this);
    auto* form_layout = new QFormLayout();
    layout->addLayout(form_layout);
    m_form = std::make_unique<PatternForm>(this, form_layout, &pattern);
    auto* save_button = make_button(this, QStringLiteral("Save"), QStringLiteral("saveButton"), "#1976d2");
    layout->addWidget(save_button);
    layout->addStretch(1);
    connect(save_button, &QPushButton::clicked, this, &EditPatternWindow::save);
}

EditPatternWindow::~EditPatternWindow() = default;

void EditPatternWindow::save()
{
    if (m_form->refuse_overlong_fields(ui(), this))
        return;
    const db::ErrorWatch watch;
    // The answer is an error text, and an empty one means the fields were saved. There is no
    // confirmation box: the window closes and the refreshed dashboard shows the result.
    const std::string error = save_pattern_fields(services().store, m_id, m_form->fields());
    if (!error.empty()) {
        if (!explain_database_refusal(ui(), this, watch))
            ui().error(this, texts::error_title(), QStringLiteral("Failed to save: ") + qs(error));
        return;
    }
    close_and_refresh(this, m_dashboard);
}

// Receives only the pattern's id, not its row, so the current status is unknown here.
MarkAsWindow::MarkAsWindow(PatternDashboard* dashboard, int64_t pattern_id)
    : ChildWindow(
          dashboard, dashboard->services(),
          {QStringLiteral("markAsWindow"), QStringLiteral("Mark As"), QSize(320, 160), QStringLiteral("#ffffff")}),
      m_dashboard(dashboard), m_username(dashboard->username()), m_id(pattern_id)
{
    auto* layout = new QVBoxLayout(this);
    // Starts on "Waiting" whatever the current status.
    m_choice = status_combo(this, pattern_mark_choices(), QString());
    layout->addWidget(m_choice);
    auto* apply_button = make_button(this, QStringLiteral("Apply"), QStringLiteral("applyButton"), "#00897b");
    layout->addWidget(apply_button);
    layout->addStretch(1);
    connect(apply_button, &QPushButton::clicked, this, &MarkAsWindow::apply);
}

// Writes the chosen status with a person's name beside it: the taker for a delivery, the signed-in
// user for the rest. Both branches leave their outcome in `ok`, so failures are reported in one
// place.
void MarkAsWindow::apply()
{
    const QString chosen = m_choice->currentText();
    const db::ErrorWatch watch;
    bool ok = false;
    // "Deliver" is a menu word, not the status that gets stored: it is replaced by
    // PATTERN_DELIVERED. Every other choice is stored under the text shown, so rewording such an
    // item changes the stored data.
    if (chosen == QStringLiteral("Deliver")) {
        const auto taker = ui().prompt_text(this, QStringLiteral("Confirm Delivery"),
                                            QStringLiteral("Enter name of person who took this pattern:"));
        // A dismissed prompt and an answer of blanks both become an empty name. Either way nothing
        // is written and the window stays open.
        const QString name = taker ? taker->trimmed() : QString();
        if (name.isEmpty()) {
            ui().error(this, texts::error_title(), QStringLiteral("Confirmer name required"));
            return;
        }
        ok = update_pattern_status(services().store, m_id, PATTERN_DELIVERED, utf8(name));
    } else {
        ok = update_pattern_status(services().store, m_id, utf8(chosen), utf8(m_username));
    }
    if (!ok) {
        if (!explain_database_refusal(ui(), this, watch))
            ui().error(this, texts::error_title(), QStringLiteral("Failed to apply change (record may be locked)"));
        return;
    }
    close_and_refresh(this, m_dashboard);
}

// m_share is composed once, here, and then serves the display, Copy and both links, so an open
// window keeps showing the pattern as it was when opened.
PatternInfoWindow::PatternInfoWindow(PatternDashboard* parent, const PatternRow& pattern)
    : ChildWindow(parent, parent->services(),
                  {QStringLiteral("patternInfoWindow"), QStringLiteral("Pattern ") + qs(pattern.ref), QSize(420, 380),
                   QStringLiteral("#ffffff")}),
      m_share(qs(pattern_share_text(pattern)))
{
    auto* layout = new QVBoxLayout(this);
    auto* text = new QPlainTextEdit(this);
    text->setObjectName(QStringLiteral("patternShareText"));
    text->setReadOnly(true);
    text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // The note line is added to the display only; Copy, WhatsApp and the QR link use m_share
    // without this addition.
    text->setPlainText(m_share + QStringLiteral("\n\nNote: ") + qs(pattern.note));
    // Frame and document margin count twice, for top and bottom. With a frame of 1, a margin of 4
    // and a line spacing of 16 this gives 10, and the box becomes 12 * 16 + 10 = 202 pixels high.
    const int frame = 2 * (text->frameWidth() + static_cast<int>(text->document()->documentMargin()));
    text->setFixedHeight(12 * text->fontMetrics().lineSpacing() + frame);
    layout->addWidget(text);

    auto* row = new QHBoxLayout();
    auto* copy_button = make_button(this, QStringLiteral("Copy"), QStringLiteral("copyButton"), "#455a64");
    auto* whatsapp = make_button(this, QStringLiteral("WhatsApp"), QStringLiteral("whatsappButton"), "#25D366");
    auto* qr = make_button(this, QStringLiteral("Show QR"), QStringLiteral("showQrButton"), "#1976d2");
    row->addWidget(copy_button);
    row->addWidget(whatsapp);
    row->addWidget(qr);
    row->addStretch(1);
    layout->addLayout(row);
    layout->addStretch(1);

    connect(copy_button, &QPushButton::clicked, this, &PatternInfoWindow::copy);
    connect(whatsapp, &QPushButton::clicked, this, [this] {
        // Read at the click rather than at construction, and held in one variable so that an error
        // message names the same host the link was built with.
        const std::string host = settings().whatsapp_host;
        open_link(pattern_whatsapp_url(utf8(m_share), host), host, QStringLiteral("Failed to open WhatsApp: "));
    });
    connect(qr, &QPushButton::clicked, this, [this] {
        const std::string host = settings().qr_host;
        open_link(pattern_qr_url(utf8(m_share), host), host, QStringLiteral("Failed to open QR: "));
    });
}

void PatternInfoWindow::copy()
{
    // The confirmation is reached only when set_clipboard returns normally; an exception from it
    // becomes an error box here instead of leaving the slot.
    try {
        ui().set_clipboard(m_share);
        ui().information(this, QStringLiteral("Copied"), QStringLiteral("Details copied to clipboard"));
    } catch (const std::exception& e) {
        ui().error(this, texts::error_title(), QStringLiteral("Copy failed: ") + QString::fromUtf8(e.what()));
    }
}

// The hosts come from the settings; one that is no plain host name is
// refused rather than built into a link.
void PatternInfoWindow::open_link(const std::optional<std::string>& url, const std::string& host,
                                  const QString& failure)
{
    // An empty reason means the link was opened, and nothing is shown. The missing url has to be
    // tested first, because the second test dereferences it.
    QString reason;
    if (!url)
        reason = QStringLiteral("the host in the settings is not valid: ") + qs(host);
    else if (!ui().open_url(qs(*url)))
        reason = QStringLiteral("the link could not be opened");
    if (!reason.isEmpty())
        ui().error(this, texts::error_title(), failure + reason);
}

} // namespace zorvik::gui
