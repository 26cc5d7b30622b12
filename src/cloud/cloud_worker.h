#pragma once
// The one thread that does the program's cloud work: every upload, deletion
// and account call a local change asks for, the periodic passes (auto-sync,
// connectivity monitor) as timers, and the start-up run.
//
// A plain thread with its own queue and timers rather than a QThread event
// loop: the queue's order is the upload order of a record, and the exit needs
// a bounded stop (no more work taken, the current item given a bound, the
// rest left to the change marks) that Qt's event queue does not offer. The
// object itself is a QObject living on the thread that made it, so results
// reach the GUI as queued signals.
//
// Order: one FIFO queue, so work runs in the order it was posted, for one
// record and across records alike. A timer's tick joins the back of the queue
// when it is due, so a flood of notices delays a pass but never starves it.
#include "core/cloud_port.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zorvik::db {
class Connection;
}

namespace zorvik::cloud {

class FirestoreClient;

// What a piece of work gets on the worker thread.
class WorkerContext {
public:
    WorkerContext();
    ~WorkerContext();
    WorkerContext(const WorkerContext&) = delete;
    WorkerContext& operator=(const WorkerContext&) = delete;

    // The worker's own connection to the local database, opened on first use
    // (and again after a failed open).
    db::Connection& db();
    // The Firestore client published by the initialisation (empty before the
    // first one). Its requests go out on this thread's own transport handle.
    std::shared_ptr<FirestoreClient> client() const;
    // True once the worker is leaving: long work stops at its next step.
    bool stopping() const;

private:
    friend class CloudWorker;
    std::unique_ptr<db::Connection> m_db;
    const std::atomic<bool>* m_stopping = nullptr;
};

class CloudWorker : public QObject {
    Q_OBJECT
public:
    using Work = std::function<void(WorkerContext&)>;
    using TimerId = int;

    // At exit the item in hand gets this long before its requests are aborted.
    static constexpr std::chrono::milliseconds kShutdownBound{5000};

    CloudWorker();
    // Shuts down within kShutdownBound (plus the abort of a request in flight).
    ~CloudWorker() override;
    CloudWorker(const CloudWorker&) = delete;
    CloudWorker& operator=(const CloudWorker&) = delete;

    // Work for one record, run after everything posted before it. Ignored
    // once the worker is shutting down (the change marks carry it).
    void post(Collection collection, RecordKey key, Work work);
    // Work that belongs to no record (a whole pass, the start-up run).
    void post_unordered(Work work);

    // Hands a result to `receiver` on the receiver's thread (queued); nothing
    // happens when the receiver is gone by then.
    template <class T>
    static void deliver(QObject* receiver, T value, std::function<void(const T&)> use)
    {
        QPointer<QObject> guard(receiver);
        QMetaObject::invokeMethod(
            receiver,
            [guard, value = std::move(value), use = std::move(use)] {
                if (guard)
                    use(value);
            },
            Qt::QueuedConnection);
    }

    // A tick that runs on the worker every `interval`, the first one at once.
    TimerId start_timer(std::chrono::milliseconds interval, Work tick);
    // The tick after the one running now comes after `delay` instead of the interval.
    void set_next_tick(TimerId id, std::chrono::milliseconds delay);
    // The timer ticks no more; a tick already running finishes.
    void stop_timer(TimerId id);
    bool timer_active(TimerId id) const;
    // Waits until no tick of `id` runs (at once on the worker thread itself).
    bool wait_timer_idle(TimerId id, std::chrono::milliseconds timeout);

    bool on_worker_thread() const;
    // Waits until the queue is empty (due ticks included) and nothing runs;
    // true when it got there.
    bool wait_idle(std::chrono::milliseconds timeout);
    // Runs `work` on the worker and waits for it (at most `timeout`); true
    // when it ran. On the worker thread itself it runs at once.
    bool run_and_wait(Work work, std::chrono::milliseconds timeout);

    // Takes no more work, drops the timers and what is queued, gives the item
    // in hand `bound` to finish, then aborts its requests and joins the thread.
    // True when the item finished within the bound (or there was none).
    bool shutdown(std::chrono::milliseconds bound = kShutdownBound);
    bool accepting() const;

    // Expires when the worker starts to go, so that one who kept the worker's
    // address (a periodic job's record of where it runs) can tell.
    std::weak_ptr<const void> lifetime() const { return m_lifetime; }

signals:
    // The start-up run's progress (a cloud::StartupStep) and its end.
    void startup_step(int step);
    void startup_finished(bool result);

private:
    struct Item {
        std::optional<std::pair<Collection, RecordKey>> record;
        Work work;
        TimerId timer = 0;
    };
    struct Timer {
        TimerId id = 0;
        std::chrono::milliseconds interval{0};
        std::chrono::steady_clock::time_point due;
        Work tick;
        bool queued = false;
        std::optional<std::chrono::milliseconds> next_delay;
    };

    void enqueue(Item item);
    void run();
    // With the mutex held: queues the ticks that are due; the next due time.
    std::optional<std::chrono::steady_clock::time_point> queue_due_ticks();
    void run_item(Item& item, WorkerContext& context);

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;    // the worker: new work, a timer, the stop
    std::condition_variable m_changed; // waiters: an item ended, the thread left
    std::deque<Item> m_queue;
    std::vector<Timer> m_timers;
    bool m_accepting = true;
    bool m_busy = false;
    TimerId m_current_timer = 0;
    bool m_exited = false;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_abort{false};
    std::thread m_thread;
    std::thread::id m_thread_id;
    std::shared_ptr<const void> m_lifetime = std::make_shared<int>(0);
};

} // namespace zorvik::cloud
