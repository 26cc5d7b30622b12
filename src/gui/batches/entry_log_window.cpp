/*
 * Shows the id and article of one list row, with the account found from the row's User text. The
 * labels are built once in the constructor from the strings passed in, so an open window does not
 * follow later changes.
 */
#include "gui/batches/entry_log_window.h"

#include "core/batches/entries.h"
#include "gui/batches/batch_common.h"

#include <QFont>
#include <QLabel>
#include <QVBoxLayout>

namespace zorvik::gui {

EntryLogWindow::EntryLogWindow(QWidget* parent, const Services& services, const QStringList& values)
    : ChildWindow(parent, services,
                  {QStringLiteral("batchLogWindow"), QStringLiteral("Batch Log"), QSize(320, 230), {}})
{
    // A list shorter than expected gives blank values here, where at() alone must not be called
    // out of range.
    auto value = [&](int i) { return i < values.size() ? values.at(i) : QString(); };

    m_layout = new QVBoxLayout(this);
    add_line(QStringLiteral("Batch Log Information"), true)->setObjectName(QStringLiteral("logHeading"));
    add_line(QStringLiteral("Batch ID: ") + value(kColId));
    add_line(QStringLiteral("Article: ") + value(kColArticle));

    // The text of the User cell is the lookup key; without a matching account a single italic line
    // replaces the details.
    const auto account = entry_log_account(utf8(value(kColUser)));
    if (account) {
        add_line(QStringLiteral("Created/Updated by: ") + qs(account->username), true);
        add_line(QStringLiteral("Name: ") + qs(account->fullname));
        add_line(QStringLiteral("Role: ") + qs(account->role));
        add_line(QStringLiteral("Mobile: ") + qs(account->mobile));
    } else {
        add_line(QStringLiteral("No user log found for this batch."), false, true);
    }
    m_layout->addStretch(1);
}

// m_layout must be set before the first call. The label is returned so that the caller can name
// it.
QLabel* EntryLogWindow::add_line(const QString& text, bool bold, bool italic)
{
    auto* label = new QLabel(text, this);
    QFont f = label->font();
    f.setBold(bold);
    f.setItalic(italic);
    label->setFont(f);
    m_layout->addWidget(label);
    return label;
}

QWidget* show_log_popup(QWidget* parent, const Services& services, const QStringList& values)
{
    auto* w = new EntryLogWindow(parent, services, values);
    w->show();
    return w;
}

} // namespace zorvik::gui
