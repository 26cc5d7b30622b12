#pragma once
// Which local rows changed, so that open views can follow them without
// reading their whole list again. Store operations publish after their
// commit (a change made here); the mirror's downloads publish the rows they
// merged (a change made on another workstation). Listeners are called on
// their own thread (a queued call), never inside the publisher's transaction.
#include "core/cloud_port.h"

#include <QObject>

#include <memory>
#include <mutex>
#include <vector>

namespace zorvik {

struct RecordChange {
    enum class Kind { Changed, Deleted };
    Collection collection;
    RecordKey key;
    Kind kind = Kind::Changed;
    bool remote = false; // merged from the cloud: another workstation's change
};

using RecordChanges = std::vector<RecordChange>;

class ChangeFeed : public QObject {
    Q_OBJECT
public:
    // From any thread; empty lists are dropped.
    void publish(RecordChanges changes);
    void publish(RecordChange change) { publish(RecordChanges{std::move(change)}); }

protected:
    bool event(QEvent* e) override;

signals:
    // Always delivered queued, also to a listener on the publisher's thread:
    // a view never runs inside the operation that changed its rows.
    void changed(const zorvik::RecordChanges& changes);

private:
    std::mutex m_mutex;
    RecordChanges m_pending; // published, not yet delivered
};

} // namespace zorvik

Q_DECLARE_METATYPE(zorvik::RecordChanges)
