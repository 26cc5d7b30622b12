/*
 * Lets a user enter a batch and hands it to the core save function, then turns the outcome into a
 * message. The constructor lays out the fields in a grid and connects the button to
 * BatchForm::save_entry, which collects the texts without judging them. Checks such as an empty
 * article or a bad quantity come back as outcome kinds. Only a saved batch clears the form and
 * calls the refresh callback.
 */
#include "gui/batches/batch_form.h"

#include "core/batches/dashboard.h"
#include "core/batches/entries.h"
#include "core/db.h"
#include "gui/batches/batch_common.h"
#include "gui/batches/batch_texts.h"
#include "gui/database_notice.h"
#include "gui/ui_seam.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace zorvik::gui {
namespace {

// Puts a label in column 0 and its field in column 1 of the given row. Both are children of the
// box, which deletes them, so the returned pointer is not to be freed.
QLineEdit* add_text_row(QGroupBox* box, QGridLayout* grid, int row, const QString& label, const QString& name,
                        const QString& initial = {})
{
    grid->addWidget(new QLabel(label, box), row, 0);
    auto* edit = new QLineEdit(initial, box);
    edit->setObjectName(name);
    keep_text_whole(edit);
    grid->addWidget(edit, row, 1);
    return edit;
}

} // namespace

// The Ui and the store are kept as references and must outlive the form, while the session is held
// as the form's own copy.
BatchForm::BatchForm(QWidget* parent, const Services& services, const SessionInfo& session, Refresh refresh)
    : QGroupBox(QStringLiteral("Add Batch"), parent), m_ui(services.ui), m_store(services.store), m_session(session),
      m_refresh(std::move(refresh))
{
    setObjectName(QStringLiteral("batchForm"));
    auto* outer = new QVBoxLayout(this);
    auto* grid = new QGridLayout();
    outer->addLayout(grid);

    int row = 0;
    m_article = add_text_row(this, grid, row++, QStringLiteral("Article:"), QStringLiteral("articleField"));
    // Room for about 30 average characters plus 12 pixels: at 7 pixels each that is 222. The other
    // fields share this grid column and so widen with it.
    m_article->setMinimumWidth(QFontMetrics(m_article->font()).averageCharWidth() * 30 + 12);
    m_card = add_text_row(this, grid, row++, QStringLiteral("Card:"), QStringLiteral("cardField"));
    m_color = add_text_row(this, grid, row++, QStringLiteral("Color:"), QStringLiteral("colorField"));
    m_size = add_text_row(this, grid, row++, QStringLiteral("Size:"), QStringLiteral("sizeField"));
    m_qty = add_text_row(this, grid, row++, QStringLiteral("Qty:"), QStringLiteral("qtyField"), QStringLiteral("0"));
    m_component = add_text_row(this, grid, row++, QStringLiteral("Component:"), QStringLiteral("componentField"));

    grid->addWidget(new QLabel(QStringLiteral("Print?"), this), row, 0);
    m_print = new QComboBox(this);
    m_print->setObjectName(QStringLiteral("printMenu"));
    m_print->addItems({QStringLiteral("Yes"), QStringLiteral("No")});
    grid->addWidget(m_print, row, 1);
    // The department menu sits beside the print menu in the same row, so row is increased only
    // after this block. Without all_departments the pointer stays null, and users of it have to
    // test for that.
    if (m_session.all_departments) {
        grid->addWidget(new QLabel(QStringLiteral("Department:"), this), row, 2);
        m_department = new QComboBox(this);
        m_department->setObjectName(QStringLiteral("departmentMenu"));
        // Stays usable before any department exists (first start, offline).
        m_department->setMinimumContentsLength(16);
        m_department->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        // The blank first entry is the initial choice, so no department is picked on the user's
        // behalf.
        m_department->addItem(QString());
        for (const auto& d : get_departments())
            m_department->addItem(qs(d));
        grid->addWidget(m_department, row, 3);
    }
    ++row;

    grid->addWidget(new QLabel(QStringLiteral("Status:"), this), row, 0);
    m_status = make_status_combo(this, QString::fromUtf8(STATUS_NEW));
    m_status->setObjectName(QStringLiteral("statusMenu"));
    grid->addWidget(m_status, row, 1);
    // Column 4 holds no widget and takes the spare width, which keeps the fields together on the
    // left.
    grid->setColumnStretch(4, 1);

    m_save = new QPushButton(QStringLiteral("Save Batch"), this);
    m_save->setObjectName(QStringLiteral("saveBatchButton"));
    m_save->setStyleSheet(coloured_button_style(QStringLiteral("#388e3c"), QStringLiteral("4px 10px")));
    outer->addWidget(m_save, 0, Qt::AlignLeft);
    connect(m_save, &QPushButton::clicked, this, [this] { save_entry(); });
}

void BatchForm::save_entry()
{
    EntryFields form;
    form.article = utf8(m_article->text());
    form.card = utf8(m_card->text());
    form.color = utf8(m_color->text());
    form.size = utf8(m_size->text());
    form.qty = utf8(m_qty->text());
    form.component = utf8(m_component->text());
    form.print_opt = utf8(m_print->currentText());
    form.status = utf8(m_status->currentText());
    // Without the menu the department stays as EntryFields initialises it.
    if (m_department)
        form.department = utf8(m_department->currentText());

    // Messages are placed over the whole top-level window instead of this group box.
    QWidget* over = window();
    // Has to exist before the save starts, because the Failed case uses it to explain what went
    // wrong during that call.
    const db::ErrorWatch watch;
    // The namespace is spelled out because the plain name would find this member function instead
    // of the core one.
    const auto out = zorvik::save_entry(m_store, form, utf8(m_session.username), utf8(m_session.role));
    // Each refusal returns from inside the switch, so the reset and refresh below run for Saved
    // alone.
    switch (out.kind) {
    case SaveOutcome::Kind::ViewOnly:
        m_ui.error(over, texts::permission_denied_title(),
                   QStringLiteral("You have view-only access and cannot add entries."));
        return;
    case SaveOutcome::Kind::Inactive:
        m_ui.error(over, texts::permission_denied_title(), texts::suspended_or_on_leave());
        return;
    case SaveOutcome::Kind::EmptyArticle:
        m_ui.error(over, texts::error_title(), QStringLiteral("Article cannot be empty."));
        return;
    case SaveOutcome::Kind::BadQty:
        // The form keeps what was typed for the correction.
        m_ui.error(over, texts::error_title(), texts::qty_not_whole());
        return;
    case SaveOutcome::Kind::TooLong:
        m_ui.error(over, texts::error_title(), texts::field_too_long(qs(out.field), kMaxBatchFieldChars));
        return;
    case SaveOutcome::Kind::Failed:
        // Abandoned with the form as typed; the console has the reason, and
        // a busy or damaged database is told as such.
        explain_database_refusal(m_ui, over, watch);
        return;
    case SaveOutcome::Kind::Saved:
        break;
    }
    m_ui.information(over, QStringLiteral("Saved"), QStringLiteral("Batch saved."));
    reset_form();
    if (m_refresh)
        m_refresh();
}

// Puts back the starting values but leaves the department menu alone, so the next batch begins
// with the department chosen last.
void BatchForm::reset_form()
{
    m_article->clear();
    m_card->clear();
    m_color->clear();
    m_size->clear();
    m_component->clear();
    m_qty->setText(QStringLiteral("0"));
    m_print->setCurrentIndex(0);
    // Selects by position, whereas the constructor selects STATUS_NEW by text; the two agree as
    // long as that status comes first in batch_statuses().
    m_status->setCurrentIndex(0);
}

} // namespace zorvik::gui
