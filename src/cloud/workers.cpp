#include "cloud/workers.h"

#include "core/console.h"
#include "core/paths.h"
#include "cloud/cloud_worker.h"
#include "cloud/department_cloud.h"
#include "cloud/firebase_config.h"
#include "cloud/startup_sequence.h"
#include "cloud/sync/sync.h"
#include "cloud/sync/sync_probe.h"
#include "cloud/user_cloud.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace zorvik::cloud {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kJoinTimeout{5000};

// Set when a periodic job is stopped: its tick running now stops at its
// next step.
class StopEvent {
public:
    void set() { m_set = true; }
    bool is_set() const { return m_set.load(); }

private:
    std::atomic<bool> m_set{false};
};

// A periodic job on the cloud worker: its timer and its stop event.
struct Slot {
    CloudWorker* worker = nullptr;
    std::weak_ptr<const void> worker_lifetime;
    CloudWorker::TimerId timer = 0;
    std::shared_ptr<StopEvent> stop;
};

struct State {
    std::mutex mutex;
    Slot auto_sync; // the auto-sync loop and its stop event
    Slot monitor;   // the connectivity monitor and its stop event
    bool shutting_down = false;
    // Every start of auto-sync follows a full download (start-up or restore).
    bool auto_sync_ever_started = false;
};

State& state()
{
    static State s;
    return s;
}

// Whether the last full pass on this thread wrote every collection.
thread_local bool t_last_pass_complete = false;

std::string whole_seconds(milliseconds d)
{
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

std::string error_text(const std::exception_ptr& p)
{
    try {
        std::rethrow_exception(p);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// The worker the slot's job runs on; none once that worker has begun to go
// (it takes its timers along).
CloudWorker* worker_of(const Slot& slot) { return slot.worker_lifetime.expired() ? nullptr : slot.worker; }

bool slot_live(const Slot& slot)
{
    CloudWorker* worker = worker_of(slot);
    return worker && worker->timer_active(slot.timer);
}

// Puts `tick` on the worker as a timer registered in slot. The start line is
// printed before the first tick so that it precedes the tick's own lines.
bool start_worker(CloudWorker& on, Slot& slot, const std::string& started_line, milliseconds interval,
                  std::function<void(const std::shared_ptr<StopEvent>&, CloudWorker&, CloudWorker::TimerId)> tick)
{
    CloudWorker* worker = &on;
    if (!worker->accepting())
        return false;
    auto ev = std::make_shared<StopEvent>();
    console_line(started_line);
    // The id is known only once the timer exists; the first tick may already wait for it.
    auto id_box = std::make_shared<std::atomic<CloudWorker::TimerId>>(0);
    const CloudWorker::TimerId id = worker->start_timer(interval, [ev, worker, id_box, tick](WorkerContext&) {
        if (ev->is_set())
            return;
        try {
            tick(ev, *worker, id_box->load());
        } catch (...) {
            // A tick never lets a failure end the worker.
        }
    });
    if (id == 0)
        return false;
    *id_box = id;
    slot = Slot{worker, worker->lifetime(), id, ev};
    return true;
}

// Sets the slot's event and removes its timer; from another thread, waits up
// to the join time for a tick still running. Clears the slot if nobody
// replaced it meanwhile.
void stop_worker(Slot State::*which, milliseconds join_timeout)
{
    State& s = state();
    Slot slot;
    {
        std::lock_guard lock(s.mutex);
        slot = s.*which;
    }
    if (slot.stop)
        slot.stop->set();
    if (CloudWorker* worker = worker_of(slot)) {
        worker->stop_timer(slot.timer);
        worker->wait_timer_idle(slot.timer, join_timeout);
    }
    std::lock_guard lock(s.mutex);
    if ((s.*which).timer == slot.timer && (s.*which).stop == slot.stop)
        s.*which = Slot{};
}

void run_queue_pass(int (*pass)(int))
{
    try {
        pass(20);
    } catch (...) {
    }
}

// The occasional full listing of batches and shortages and whole-table
// pass, on this thread so that it never holds the start-up or a window. One
// that failed waits an hour: each attempt reads every document.
void reconcile_when_due(const std::shared_ptr<StopEvent>& ev)
{
    static std::atomic<std::chrono::steady_clock::rep> next_try{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    if (now < next_try.load() || !full_reconciliation_due())
        return;
    bool complete = false;
    try {
        complete = reconcile_with_firestore([&ev] { return !ev->is_set(); });
        // And every row against its bookkeeping: changes no trigger saw
        // (a column added, a newer layout) go up too.
        if (complete && !ev->is_set())
            complete = reconcile_all_collections();
    } catch (...) {
        console_line("[Firebase] Auto-sync error: " + error_text(std::current_exception()));
    }
    if (!complete && !ev->is_set())
        next_try = (std::chrono::steady_clock::now() + std::chrono::hours(1)).time_since_epoch().count();
}

void auto_sync_tick(const std::shared_ptr<StopEvent>& ev, ChangeFeed* changes, WritersClockQueries* clock_queries)
{
    if (is_firebase_ready())
        reconcile_when_due(ev);
    if (is_firebase_ready() && !ev->is_set()) {
        // What other workstations wrote since the last pass, before this
        // one's uploads: a merged row then goes up in the same pass. A stop
        // meanwhile still lets the rest of the pass run, as before.
        try {
            download_all_from_firestore(DownloadPass{changes, true, clock_queries});
        } catch (...) {
            console_line("[Firebase] Auto-sync error: " + error_text(std::current_exception()));
        }
        bool pass_ran = true;
        try {
            sync_all_to_firestore();
        } catch (...) {
            console_line("[Firebase] Auto-sync error: " + error_text(std::current_exception()));
            pass_ran = false;
        }
        if (pass_ran) {
            run_queue_pass(&process_pending_entry_sync_once);
            run_queue_pass(&process_pending_pattern_sync_once);
            run_queue_pass(&process_pending_pattern_delete_once);
            run_queue_pass(&process_pending_department_delete_once);
        }
    }
}

bool key_file_exists()
{
    std::error_code ec;
    return std::filesystem::exists(firebase_key_path(), ec);
}

// Download, full pass and a fresh auto-sync after the cloud came back.
// True when the restore read and wrote everything.
bool restore_sync(const std::shared_ptr<StopEvent>& ev, milliseconds poll_interval, CloudWorker& worker)
{
    try {
        const bool downloaded =
            download_all_from_firestore(DownloadPass{worker.change_feed().get()}) && last_download_was_complete();
        const bool uploaded = sync_all_to_firestore() && t_last_pass_complete;
        if (!ev->is_set())
            start_auto_sync(worker, poll_interval);
        set_online(true);
        console_line("[Firebase] Connection restored; synced local data and resumed auto-sync");
        if (!downloaded || !uploaded)
            console_line(std::string("[Firebase] Restore incomplete:") +
                         (downloaded ? "" : " the download did not read every collection;") +
                         (uploaded ? "" : " the upload pass did not write every collection;") +
                         " auto-sync retries the uploads");
        return downloaded && uploaded;
    } catch (...) {
        console_line("[Firebase] Error syncing after reconnect: " + error_text(std::current_exception()));
    }
    return false;
}

// Restores that keep failing while the probe succeeds (a cloud answering 503)
// are spaced out, doubling up to a few minutes, instead of a whole restore
// every poll.
class RestoreBackoff {
public:
    explicit RestoreBackoff(milliseconds poll) : m_poll(poll) {}
    bool may_try() const { return std::chrono::steady_clock::now() >= m_next; }
    void record(bool complete)
    {
        if (complete) {
            if (m_delay.count() > 0)
                console_line("[Firebase] Cloud answering again; reconnection back-off ended");
            m_delay = milliseconds(0);
            m_next = {};
            return;
        }
        m_delay =
            m_delay.count() == 0 ? std::max(m_poll * 2, milliseconds(1)) : std::min(m_delay * 2, kMaxRestoreBackoff);
        m_delay = std::min(m_delay, kMaxRestoreBackoff);
        m_next = std::chrono::steady_clock::now() + m_delay;
        if (!m_announced) {
            m_announced = true;
            console_line("[Firebase] Cloud keeps failing after reconnecting; further attempts back off "
                         "(doubling, up to " +
                         whole_seconds(kMaxRestoreBackoff) + "s)");
        }
    }

private:
    static constexpr milliseconds kMaxRestoreBackoff{std::chrono::minutes(5)};
    milliseconds m_poll;
    milliseconds m_delay{0};
    std::chrono::steady_clock::time_point m_next{};
    bool m_announced = false;
};

bool auto_sync_was_started()
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.auto_sync_ever_started;
}

void connectivity_tick(const std::shared_ptr<StopEvent>& ev, milliseconds poll_interval, RestoreBackoff& backoff,
                       CloudWorker& worker, CloudWorker::TimerId self)
{
    // A start-up run on another thread still holds the initialisation or a
    // download; the monitor looks again shortly and takes over once it has ended.
    if (startup_sequence_in_flight()) {
        worker.set_next_tick(self, std::min(poll_interval, milliseconds(500)));
        return;
    }
    try {
        const bool reachable = check_internet();
        if (reachable && !is_firebase_ready()) {
            try {
                if (backoff.may_try()) {
                    if (key_file_exists())
                        init_firebase();
                    if (is_firebase_ready())
                        backoff.record(restore_sync(ev, poll_interval, worker));
                }
            } catch (...) {
                console_line("[Firebase] Connectivity monitor init error: " + error_text(std::current_exception()));
            }
        } else if (!reachable && is_online()) {
            set_online(false);
            stop_auto_sync();
            console_line("[Firebase] Internet lost; auto-sync paused");
        } else if (reachable && !auto_sync_running() && !ev->is_set() && backoff.may_try()) {
            // Ready without a running auto-sync: an upload's connection-loss
            // rule stopped it and a later initialisation brought the client
            // back, so the probe never saw a change. Resume at once instead
            // of waiting for the probe to fail and succeed.
            if (auto_sync_was_started()) {
                start_auto_sync(worker, poll_interval);
                console_line("[Firebase] Cloud ready again; resumed auto-sync");
            } else {
                // Initialised outside the monitor before any download this run.
                backoff.record(restore_sync(ev, poll_interval, worker));
            }
        }
    } catch (...) {
        console_line("[Firebase] Connectivity monitor error: " + error_text(std::current_exception()));
    }
}

} // namespace

bool sync_all_to_firestore()
{
    if (!is_firebase_ready())
        return false;
    try {
        t_last_pass_complete = false;
        try {
            process_pending_user_ops();
        } catch (...) {
        }
        // Documents the cloud lost are marked first, so this pass writes them again.
        const LostDocuments lost = find_documents_lost_by_the_cloud();
        bool complete = sync_entries_to_firestore();
        complete = sync_shortage_to_firestore() && complete;
        complete = sync_users_to_firestore() && complete;
        try {
            complete = sync_patterns_to_firestore() && complete;
        } catch (...) {
            complete = false;
        }
        try {
            complete = sync_departments_to_firestore() && complete;
        } catch (...) {
            complete = false;
        }
        // Transfer logs have no upload of their own in the pass.
        if (lost.in(TRANSFER_LOGS_COLLECTION))
            complete = sync_transfer_log_to_firestore() && complete;
        complete = sync_append_only_kinds() && complete;
        t_last_pass_complete = complete;
        console_line("[Firebase] Full sync completed");
        return true;
    } catch (...) {
        console_line("[Firebase] Error during full sync: " + error_text(std::current_exception()));
        return false;
    }
}

void start_auto_sync(CloudWorker& worker, milliseconds interval)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.shutting_down)
        return;
    if (slot_live(s.auto_sync))
        return;
    if (start_worker(worker, s.auto_sync, "[Firebase] Auto-sync started (every " + whole_seconds(interval) + "s)",
                     interval,
                     [clocks = std::make_shared<WritersClockQueries>()](const std::shared_ptr<StopEvent>& ev,
                                                                        CloudWorker& on, CloudWorker::TimerId) {
                         auto_sync_tick(ev, on.change_feed().get(), clocks.get());
                     }))
        s.auto_sync_ever_started = true;
}

void stop_auto_sync()
{
    stop_worker(&State::auto_sync, kJoinTimeout);
    console_line("[Firebase] Auto-sync stopped");
}

void start_connectivity_monitor(CloudWorker& worker, milliseconds poll_interval)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.shutting_down)
        return;
    if (slot_live(s.monitor))
        return;
    auto backoff = std::make_shared<RestoreBackoff>(poll_interval);
    start_worker(
        worker, s.monitor, "[Firebase] Connectivity monitor started (every " + whole_seconds(poll_interval) + "s)",
        poll_interval,
        [poll_interval, backoff](const std::shared_ptr<StopEvent>& ev, CloudWorker& on, CloudWorker::TimerId self) {
            connectivity_tick(ev, poll_interval, *backoff, on, self);
        });
}

void stop_connectivity_monitor() { stop_worker(&State::monitor, kJoinTimeout); }

void stop_all_workers()
{
    State& s = state();
    Slot a, m;
    {
        std::lock_guard lock(s.mutex);
        s.shutting_down = true;
        a = s.auto_sync;
        m = s.monitor;
    }
    // Both stop at once; one shared deadline keeps the exit within the join time.
    for (const Slot* slot : {&m, &a}) {
        if (slot->stop)
            slot->stop->set();
        if (CloudWorker* worker = worker_of(*slot))
            worker->stop_timer(slot->timer);
    }
    const auto deadline = std::chrono::steady_clock::now() + kJoinTimeout;
    auto remaining = [&] {
        return std::max(milliseconds(0),
                        std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now()));
    };
    for (const Slot* slot : {&m, &a})
        if (CloudWorker* worker = worker_of(*slot))
            worker->wait_timer_idle(slot->timer, remaining());
    std::lock_guard lock(s.mutex);
    if (s.monitor.timer == m.timer)
        s.monitor = Slot{};
    if (s.auto_sync.timer == a.timer)
        s.auto_sync = Slot{};
    s.shutting_down = false;
    s.auto_sync_ever_started = false;
}

bool auto_sync_running()
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    return slot_live(s.auto_sync);
}

bool connectivity_monitor_running()
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    return slot_live(s.monitor);
}

} // namespace zorvik::cloud
