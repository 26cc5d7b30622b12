/*
 * Lets the user pick one date in a modal dialog and returns it as text. pick_date_dialog runs the
 * dialog on the stack and reads chosen() only after OK, so an empty string means no date was
 * picked. Closing the window is a rejection in Qt and gives that empty string too.
 */
#include "gui/pick_date_dialog.h"

#include "core/datetime.h"

#include <QDate>
#include <QDateEdit>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace zorvik::gui {

PickDateDialog::PickDateDialog(QWidget* parent, const QString& prompt) : QDialog(parent)
{
    setModal(true);
    apply_window_look(this, {QStringLiteral("pickDateDialog"), QStringLiteral("Select Date"), QSize(240, 120), {}});
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(prompt, this));
    m_edit = new QDateEdit(this);
    m_edit->setObjectName(QStringLiteral("pickDateEdit"));
    m_edit->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
    m_edit->setCalendarPopup(true);
    const Date t = today();
    m_edit->setDate(QDate(t.year, t.month, t.day));
    layout->addWidget(m_edit);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("pickDateOk"));
    layout->addWidget(ok);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

// Uses the same pattern as the edit field, zero-padded: 5 March 2024 gives "05/03/2024".
QString PickDateDialog::chosen() const { return m_edit->date().toString(QStringLiteral("dd/MM/yyyy")); }

QString pick_date_dialog(QWidget* parent, const QString& prompt)
{
    PickDateDialog dlg(parent, prompt);
    if (dlg.exec() != QDialog::Accepted)
        return {};
    return dlg.chosen();
}

} // namespace zorvik::gui
