#pragma once
// A window that must have the transfer port's answer before it goes on waits
// here: the event loop keeps running (the windows paint, timers fire), the
// wait cursor shows, the window's controls are disabled, and after the
// port's answer bound the wait ends without an answer, which the window
// reports with cloud_no_answer_text().
#include "core/cloud_port.h"
#include "core/transfers/transfer_port.h"
#include "gui/transfers/busy_cursor.h"

#include <QEventLoop>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <optional>
#include <utility>

namespace zorvik::gui {

inline QString cloud_no_answer_text() { return QStringLiteral("The cloud did not answer in time. Try again."); }

// `start(receiver, answer)` makes one call of `port` with them. nullopt
// when no answer came within the port's bound; a later answer is dropped.
template <class T, class Start>
std::optional<Reply<T>> wait_for_cloud(QWidget* window, const TransferPort& port, Start&& start)
{
    BusyCursor busy;
    QPointer<QWidget> guard(window);
    const bool enabled = window && window->isEnabled();
    if (enabled)
        window->setEnabled(false);
    std::optional<Reply<T>> out;
    {
        QEventLoop loop;
        QTimer bound;
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
        bound.start(port.answer_bound());
        start(static_cast<QObject*>(&loop), Answer<T>([&out, &loop](Reply<T> r) {
                  out = std::move(r);
                  loop.quit();
              }));
        if (!out)
            loop.exec();
    }
    if (enabled && guard)
        guard->setEnabled(true);
    return out;
}

} // namespace zorvik::gui
