/*
 * Shows what is left of the wait after wrong codes, as a box or as a label that updates itself.
 * Both ask code_wait_now() afresh each time, so no count is kept here that could drift from the
 * real one.
 */
#include "gui/transfers/code_wait.h"

#include "core/db.h"
#include "core/transfers/code_attempts.h"
#include "gui/qt_text.h"
#include "gui/ui_seam.h"

#include <QBoxLayout>
#include <QLabel>
#include <QTimer>

namespace zorvik::gui {

std::chrono::seconds code_wait_now()
{
    try {
        return code_wait_remaining();
    } catch (const db::DbError&) {
        return std::chrono::seconds(0);
    }
}

QString code_wait_message(std::chrono::seconds left) { return qs(code_wait_text(left)); }

bool refuse_during_code_wait(Ui& ui, QWidget* parent)
{
    const auto left = code_wait_now();
    if (left.count() == 0)
        return false;
    ui.error(parent, code_wait_title(), code_wait_message(left));
    return true;
}

QLabel* add_code_wait_label(QWidget* window, QBoxLayout* layout)
{
    auto* label = new QLabel(window);
    label->setObjectName(QStringLiteral("codeWaitLabel"));
    label->setStyleSheet(QStringLiteral("color: #c62828; font-weight: bold;"));
    label->setWordWrap(true);
    label->hide();
    // A child of the label, so it is deleted with it and never fires on a dead pointer.
    auto* timer = new QTimer(label);
    timer->setObjectName(QStringLiteral("codeWaitTimer"));
    timer->setInterval(1000);
    QObject::connect(timer, &QTimer::timeout, label, [label] { update_code_wait_label(label); });
    layout->addWidget(label);
    // The timer is not started above; this call shows the label and starts it if a wait is already
    // running.
    update_code_wait_label(label);
    return label;
}

void update_code_wait_label(QLabel* label)
{
    if (!label)
        return;
    auto* timer = label->findChild<QTimer*>(QStringLiteral("codeWaitTimer"));
    const auto left = code_wait_now();
    // The stopped timer will not notice a new wait, so callers update the label after each code
    // check.
    if (left.count() == 0) {
        label->hide();
        label->clear();
        if (timer)
            timer->stop();
        return;
    }
    label->setText(code_wait_message(left));
    label->show();
    if (timer && !timer->isActive())
        timer->start();
}

} // namespace zorvik::gui
