#include "gui/batches/entry_log_window.h"

#include "core/batches/entries.h"
#include "gui/batches/batch_common.h"

#include <QFont>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace zorvik::gui {
namespace {

QLabel* add_line(QWidget* w, QVBoxLayout* layout, const QString& text, bool bold = false,
                 bool italic = false)
{
    auto* label = new QLabel(text, w);
    QFont f = label->font();
    f.setBold(bold);
    f.setItalic(italic);
    label->setFont(f);
    layout->addWidget(label);
    return label;
}

} // namespace

QWidget* show_log_popup(QWidget* parent, const QStringList& values)
{
    auto value = [&](int i) { return i < values.size() ? values.at(i) : QString(); };

    auto* w = new QWidget(parent, Qt::Window);
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->setObjectName(QStringLiteral("batchLogWindow"));
    w->setWindowTitle(QStringLiteral("Batch Log"));
    w->resize(320, 230);
    auto* layout = new QVBoxLayout(w);
    add_line(w, layout, QStringLiteral("Batch Log Information"), true)
        ->setObjectName(QStringLiteral("logHeading"));
    add_line(w, layout, QStringLiteral("Batch ID: ") + value(kColId));
    add_line(w, layout, QStringLiteral("Article: ") + value(kColArticle));

    const auto account = entry_log_account(utf8(value(kColUser)));
    if (account) {
        add_line(w, layout, QStringLiteral("Created/Updated by: ") + qs(account->username), true);
        add_line(w, layout, QStringLiteral("Name: ") + qs(account->fullname));
        add_line(w, layout, QStringLiteral("Role: ") + qs(account->role));
        add_line(w, layout, QStringLiteral("Mobile: ") + qs(account->mobile));
    } else {
        add_line(w, layout, QStringLiteral("No user log found for this batch."), false, true);
    }
    layout->addStretch(1);
    w->show();
    return w;
}

} // namespace zorvik::gui
