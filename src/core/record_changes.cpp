#include "core/record_changes.h"

#include <QMetaObject>

namespace zorvik {

void ChangeFeed::publish(RecordChanges changes)
{
    if (changes.empty())
        return;
    // Queued even on the feed's own thread, so that listeners run after the
    // publisher has returned.
    QMetaObject::invokeMethod(
        this, [this, c = std::move(changes)] { emit changed(c); }, Qt::QueuedConnection);
}

} // namespace zorvik
