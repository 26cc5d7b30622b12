#include "gui/pick_date_dialog.h"

#include "core/datetime.h"

#include <QDate>
#include <QDateEdit>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace zorvik::gui {

QString pick_date_dialog(QWidget* parent, const QString& prompt)
{
    QDialog dlg(parent);
    dlg.setObjectName(QStringLiteral("pickDateDialog"));
    dlg.setWindowTitle(QStringLiteral("Select Date"));
    dlg.resize(240, 120);
    dlg.setModal(true);
    auto* layout = new QVBoxLayout(&dlg);
    layout->addWidget(new QLabel(prompt, &dlg));
    auto* edit = new QDateEdit(&dlg);
    edit->setObjectName(QStringLiteral("pickDateEdit"));
    edit->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
    edit->setCalendarPopup(true);
    const Date t = today();
    edit->setDate(QDate(t.year, t.month, t.day));
    layout->addWidget(edit);
    auto* ok = new QPushButton(QStringLiteral("OK"), &dlg);
    ok->setObjectName(QStringLiteral("pickDateOk"));
    layout->addWidget(ok);
    QObject::connect(ok, &QPushButton::clicked, &dlg, &QDialog::accept);
    if (dlg.exec() != QDialog::Accepted)
        return {};
    return edit->date().toString(QStringLiteral("dd/MM/yyyy"));
}

} // namespace zorvik::gui
