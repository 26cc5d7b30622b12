/*
 * Runs posted work on a single thread, one item at a time, from a queue guarded by m_mutex.
 * Callers add items and wake the thread through m_wake; run() takes the front item, executes it
 * with the mutex released, then announces the end through m_changed, on which the waiting
 * functions sleep. Timers share that queue: a due tick enters it as an item carrying only the
 * timer's id, and run() fetches its function when its turn comes. Shutdown closes the queue first,
 * then waits, then raises the abort flag, and joins last.
 */
#include "cloud/cloud_worker.h"

#include "core/console.h"
#include "core/db.h"
#include "cloud/firebase_config.h"
#include "cloud/rest/http.h"

#include <algorithm>
#include <exception>

namespace zorvik::cloud {

namespace {
// Unique across workers, so that a stale id never names a later worker's timer.
std::atomic<int> g_next_timer{1};
} // namespace

WorkerContext::WorkerContext() = default;
WorkerContext::~WorkerContext() = default;

db::Connection& WorkerContext::db()
{
    if (!m_db)
        m_db = std::make_unique<db::Connection>(db::Connection::open());
    return *m_db;
}

std::shared_ptr<FirestoreClient> WorkerContext::client() const { return db_client(); }

bool WorkerContext::stopping() const { return m_stopping && m_stopping->load(); }

CloudWorker::CloudWorker()
{
    m_thread = std::thread([this] { run(); });
    std::lock_guard lock(m_mutex);
    m_thread_id = m_thread.get_id();
}

CloudWorker::~CloudWorker()
{
    // The token goes first, so holders of the weak pointer see it expired before the wait for the
    // thread begins.
    m_lifetime.reset();
    shutdown(kShutdownBound);
}

void CloudWorker::enqueue(Item item)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_accepting)
            return;
        m_queue.push_back(std::move(item));
    }
    m_wake.notify_all();
}

void CloudWorker::post(Collection collection, RecordKey key, Work work)
{
    enqueue(Item{std::pair{collection, std::move(key)}, std::move(work), 0});
}

void CloudWorker::post_unordered(Work work) { enqueue(Item{std::nullopt, std::move(work), 0}); }

CloudWorker::TimerId CloudWorker::start_timer(std::chrono::milliseconds interval, Work tick)
{
    TimerId id = 0;
    {
        std::lock_guard lock(m_mutex);
        // Zero is free to mean "not started": ids begin at 1, and a zero in Item::timer marks
        // ordinary work.
        if (!m_accepting)
            return 0;
        id = g_next_timer++;
        // Due at once: queued now, so that a wait for idle sees it.
        m_timers.push_back(Timer{id, interval, std::chrono::steady_clock::now(), std::move(tick), true, std::nullopt});
        // The item has no work of its own; run() copies the tick in. The timer was stored with
        // queued set, so queue_due_ticks does not add a second item for it.
        m_queue.push_back(Item{std::nullopt, {}, id});
    }
    m_wake.notify_all();
    return id;
}

void CloudWorker::set_next_tick(TimerId id, std::chrono::milliseconds delay)
{
    std::lock_guard lock(m_mutex);
    for (auto& t : m_timers)
        if (t.id == id)
            t.next_delay = delay;
}

void CloudWorker::stop_timer(TimerId id)
{
    {
        std::lock_guard lock(m_mutex);
        // Erasing the timer while its tick runs is harmless to that tick, because run() executes a
        // copy of the function.
        std::erase_if(m_timers, [id](const Timer& t) { return t.id == id; });
        std::erase_if(m_queue, [id](const Item& item) { return item.timer == id; });
    }
    m_changed.notify_all();
}

bool CloudWorker::timer_active(TimerId id) const
{
    std::lock_guard lock(m_mutex);
    for (const auto& t : m_timers)
        if (t.id == id)
            return true;
    return false;
}

bool CloudWorker::wait_timer_idle(TimerId id, std::chrono::milliseconds timeout)
{
    if (on_worker_thread())
        return true;
    std::unique_lock lock(m_mutex);
    // Only a running tick counts, not one still in the queue, so stop the timer first when no
    // further tick may start.
    return m_changed.wait_for(lock, timeout, [&] { return m_current_timer != id || m_exited; });
}

bool CloudWorker::on_worker_thread() const { return std::this_thread::get_id() == m_thread_id; }

bool CloudWorker::wait_idle(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_exited || (!m_busy && m_queue.empty()); });
}

bool CloudWorker::run_and_wait(Work work, std::chrono::milliseconds timeout)
{
    // The worker cannot wait for an item behind the one it is running, so nested work runs inline.
    // It gets its own context, hence its own database connection, and an exception reaches the
    // caller, unlike on the queued path below.
    if (on_worker_thread()) {
        WorkerContext context;
        context.m_stopping = &m_stopping;
        work(context);
        return true;
    }
    struct Done {
        std::mutex mutex;
        std::condition_variable cv;
        bool ran = false;
    };
    // Shared by both sides because a timeout does not cancel the item: it may run after this
    // function has returned, so whatever the work captures must live that long too.
    auto done = std::make_shared<Done>();
    post_unordered([done, work = std::move(work)](WorkerContext& context) {
        try {
            work(context);
        } catch (...) {
        }
        std::lock_guard lock(done->mutex);
        done->ran = true;
        done->cv.notify_all();
    });
    std::unique_lock lock(done->mutex);
    return done->cv.wait_for(lock, timeout, [&] { return done->ran; });
}

bool CloudWorker::accepting() const
{
    std::lock_guard lock(m_mutex);
    return m_accepting;
}

bool CloudWorker::shutdown(std::chrono::milliseconds bound)
{
    // A thread cannot join itself, so a call from inside a work item changes nothing.
    if (on_worker_thread())
        return false;
    {
        std::lock_guard lock(m_mutex);
        // Closing, clearing and setting the stop flag under one lock means no item slips in after
        // the clear, and the worker cannot miss the wake between testing m_stopping and going to
        // sleep.
        m_accepting = false;
        m_timers.clear();
        // Dropped work is not lost: each change stays marked in the local
        // database (change marks, retry queues) and the next start sends it.
        m_queue.clear();
        m_stopping = true;
    }
    m_wake.notify_all();
    bool finished = true;
    {
        std::unique_lock lock(m_mutex);
        finished = m_changed.wait_for(lock, bound, [&] { return m_exited; });
    }
    if (!finished) {
        // The item in hand is abandoned: its requests fail at once, and what
        // it did not send stays marked.
        m_abort = true;
    }
    if (m_thread.joinable())
        m_thread.join();
    return finished;
}

void CloudWorker::run_item(Item& item, WorkerContext& context)
{
    // An exception leaving the thread's function would terminate the program, so a failed item is
    // logged and the loop goes on.
    try {
        item.work(context);
    } catch (const std::exception& e) {
        console_line(std::string("[Background Sync] Error: ") + e.what());
    } catch (...) {
        console_line("[Background Sync] Error: unknown error");
    }
}

std::optional<std::chrono::steady_clock::time_point> CloudWorker::queue_due_ticks()
{
    // Due ticks join the back of the queue, once each.
    const auto now = std::chrono::steady_clock::now();
    // Earliest due time among timers not yet queued, empty when there is none. With ticks due at
    // 90, 130 and 160 and the time now 100, the first is queued and 130 is returned.
    std::optional<std::chrono::steady_clock::time_point> next_due;
    for (auto& t : m_timers) {
        if (t.queued)
            continue;
        if (t.due <= now) {
            t.queued = true;
            m_queue.push_back(Item{std::nullopt, {}, t.id});
        } else if (!next_due || t.due < *next_due) {
            next_due = t.due;
        }
    }
    return next_due;
}

void CloudWorker::run()
{
    http::set_abort_flag_for_this_thread(&m_abort);
    WorkerContext context;
    context.m_stopping = &m_stopping;
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        const auto next_due = queue_due_ticks();
        if (m_queue.empty()) {
            if (next_due)
                m_wake.wait_until(lock, *next_due);
            else
                m_wake.wait(lock);
            continue;
        }
        Item item = std::move(m_queue.front());
        m_queue.pop_front();
        if (item.timer != 0) {
            auto it =
                std::find_if(m_timers.begin(), m_timers.end(), [&](const Timer& t) { return t.id == item.timer; });
            if (it == m_timers.end())
                continue; // stopped since it was queued
            // Copied rather than moved: the timer needs the function for its next tick.
            item.work = it->tick;
        }
        const TimerId ran = item.timer;
        m_busy = true;
        m_current_timer = ran;
        // Work may post items or start and stop timers, which take this same non-recursive mutex.
        lock.unlock();
        run_item(item, context);
        item = Item{}; // captured state goes on this thread, outside the lock
        lock.lock();
        m_busy = false;
        m_current_timer = 0;
        // The next tick comes an interval after this one ended.
        for (auto& t : m_timers) {
            if (t.id == ran) {
                t.queued = false;
                // With a 60 s interval, a tick that ends at second 5 is next due at second 65;
                // after set_next_tick with 10 s it is due at second 15, and the override is then
                // spent. Ordinary work has ran == 0 and matches no timer.
                t.due = std::chrono::steady_clock::now() + t.next_delay.value_or(t.interval);
                t.next_delay.reset();
            }
        }
        // Before waiters look: a tick that fell due meanwhile is work still to do.
        queue_due_ticks();
        m_changed.notify_all();
    }
    lock.unlock();
    // The connection is closed on the thread that used it.
    context.m_db.reset();
    http::set_abort_flag_for_this_thread(nullptr);
    lock.lock();
    m_exited = true;
    m_changed.notify_all();
}

} // namespace zorvik::cloud
