#include "core/record_changes.h"

#include <QCoreApplication>
#include <QEvent>

#include <memory>

namespace zorvik {

namespace {
const QEvent::Type kChangesEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
}

void ChangeFeed::publish(RecordChanges changes)
{
    if (changes.empty())
        return;
    // The rows travel under the feed's own mutex, not inside the posted
    // event: the event only wakes the feed's thread, which takes every list
    // published meanwhile, in order.
    // The event is made before the lock, so that the feed's thread, which
    // locks before reading it, is ordered after its making.
    auto wake = std::make_unique<QEvent>(kChangesEvent);
    {
        std::lock_guard lock(m_mutex);
        if (!m_pending.empty())
            wake.reset(); // an event already on its way takes these too
        m_pending.insert(m_pending.end(), std::make_move_iterator(changes.begin()),
                         std::make_move_iterator(changes.end()));
    }
    if (wake)
        QCoreApplication::postEvent(this, wake.release());
}

bool ChangeFeed::event(QEvent* e)
{
    // The lock comes first: it orders this thread after the publisher's.
    RecordChanges ready;
    {
        std::lock_guard lock(m_mutex);
        if (e->type() == kChangesEvent)
            ready.swap(m_pending);
    }
    if (e->type() != kChangesEvent)
        return QObject::event(e);
    if (!ready.empty())
        emit changed(ready);
    return true;
}

} // namespace zorvik
