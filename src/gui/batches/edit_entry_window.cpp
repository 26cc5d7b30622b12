#include "gui/batches/edit_entry_window.h"

#include "core/dashboard.h"
#include "core/session.h"
#include "gui/batches/batch_common.h"
#include "gui/batches/batch_uploads.h"
#include "gui/texts.h"
#include "gui/ui_seam.h"

#include <QColor>
#include <QComboBox>
#include <QPalette>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace zorvik::gui {

EditEntryWindow::EditEntryWindow(QWidget* parent, const StoredEntry& entry, const QPixmap& logo,
                                 Refresh refresh)
    : QWidget(parent, Qt::Window), m_id(entry.id), m_refresh(std::move(refresh))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("editEntryWindow"));
    setWindowTitle(QStringLiteral("Edit Entry"));
    resize(420, 510);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(QStringLiteral("#e0f7fa")));
    setPalette(pal);
    setAutoFillBackground(true);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(2);
    add_logo(this, layout, logo);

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
    m_department->addItem(QString());
    for (const auto& d : get_departments())
        m_department->addItem(qs(d));
    const QString stored_department = qs(entry.department);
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

    const auto out = zorvik::update_db_entry(m_id, typed, current_user(), current_role());
    switch (out.kind) {
    case EditOutcome::Kind::Inactive:
        ui().error(this, QStringLiteral("Permission Denied"),
                   QStringLiteral("You are suspended or on leave and cannot perform this action."));
        return;
    case EditOutcome::Kind::InvalidTransition:
        ui().error(this, QStringLiteral("Invalid Transition"),
                   QStringLiteral("Cannot change status from 'In Progress' back to 'New'."));
        return;
    case EditOutcome::Kind::OtherDepartment:
        ui().error(this, QStringLiteral("Permission Denied"),
                   QStringLiteral("Department Incharge can only change statuses for their own department."));
        finish(false);
        return;
    case EditOutcome::Kind::Missing:
        ui().error(this, QStringLiteral("Error"), QStringLiteral("This entry no longer exists."));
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
        return;
    case EditOutcome::Kind::Updated:
        break;
    }
    request_entry_upload(m_id);
    ui().information(this, QStringLiteral("Updated"), QStringLiteral("Entry updated."));
    finish(true);
}

} // namespace zorvik::gui
