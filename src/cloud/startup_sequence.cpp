#include "cloud/startup_sequence.h"

#include "core/console.h"
#include "core/db.h"
#include "core/settings.h"
#include "cloud/cloud_worker.h"
#include "cloud/firebase_config.h"
#include "cloud/sync/sync.h"
#include "cloud/workers.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace zorvik::cloud {

namespace {
constexpr std::chrono::seconds kInterval{15};

std::atomic<int> g_in_flight{0};

// Shared by the caller and the run on the worker; the run may outlive the
// caller's wait, so it holds its own reference.
struct Run {
    std::mutex mutex;
    std::condition_variable cv;
    StartupStep step = StartupStep::checking_internet;
    bool finished = false;
    bool result = true;
    std::atomic<bool> abandoned{false};
};

// A workstation without a super_admin asks for a first administrator once
// start-up is over; the office may have one in the cloud already.
bool local_super_admin_exists()
{
    try {
        db::Connection c = db::Connection::open();
        return !c.scalar("SELECT 1 FROM users WHERE role = 'super_admin' LIMIT 1").is_null();
    } catch (const std::exception&) {
        return true; // unreadable here: nothing to gain from an early read
    }
}

void report(const StartupProgress& progress, StartupStep step)
{
    if (!progress)
        return;
    try {
        progress(step);
    } catch (...) {
        // A display problem never stops the start-up.
    }
}

// The steps; `go_on` is asked before each step that starts something, so an
// abandoned sequence stops at the next step.
bool run_sequence(CloudWorker& worker, const StartupProgress& progress, const std::function<bool()>& go_on)
{
    if (!firebase_available()) {
        console_line("[Firebase] Firebase not available; using local SQLite only");
        report(progress, StartupStep::done);
        return false;
    }
    report(progress, StartupStep::checking_internet);
    const bool reachable = check_internet();
    if (!go_on())
        return true;
    set_online(reachable);
    if (!is_online()) {
        console_line("[Firebase] No internet connection detected at startup; running in offline mode.");
    } else {
        report(progress, StartupStep::connecting);
        const bool ready = init_firebase();
        if (!go_on())
            return true;
        if (!ready) {
            console_line("[Firebase] Failed to initialize Firebase despite being online; continuing in offline mode");
            set_online(false);
        } else {
            report(progress, StartupStep::downloading);
            console_line("[Firebase] Downloading data from Firestore...");
            try {
                // The accounts are few and come before years of batches, so
                // that the first-start question sees the office's administrators
                // even when the rest of the download outlasts the start-up bound.
                if (!local_super_admin_exists()) {
                    download_users_from_firestore();
                    if (!go_on())
                        return true;
                }
                // An incomplete download says so on its own line beside this one.
                download_all_from_firestore();
                console_line("[Firebase] Data download completed");
            } catch (const std::exception& e) {
                console_line(std::string("[Firebase] Error downloading data: ") + e.what());
            } catch (...) {
                console_line("[Firebase] Error downloading data: unknown error");
            }
            if (!go_on())
                return true;
            report(progress, StartupStep::starting_sync);
            try {
                start_auto_sync(worker, kInterval);
            } catch (...) {
            }
        }
    }
    if (!go_on())
        return true;
    report(progress, StartupStep::starting_monitor);
    try {
        start_connectivity_monitor(worker, kInterval);
    } catch (...) {
    }
    report(progress, StartupStep::done);
    return true;
}

struct InFlight {
    InFlight() { ++g_in_flight; }
    ~InFlight() { --g_in_flight; }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
};
} // namespace

bool initialize_with_firestore(CloudWorker& worker, const StartupProgress& progress)
{
    InFlight busy;
    return run_sequence(worker, progress, [] { return true; });
}

bool startup_sequence_in_flight() { return g_in_flight.load() > 0; }

std::chrono::milliseconds startup_bound() { return std::chrono::seconds(settings().startup_timeout_seconds); }

bool initialize_with_firestore_bounded(CloudWorker& on, std::chrono::milliseconds bound, const StartupWaiting& waiting)
{
    CloudWorker* worker = &on;
    if (!worker->accepting())
        return initialize_with_firestore(on);
    auto run = std::make_shared<Run>();
    ++g_in_flight;
    // Progress and the end also go out as the worker's queued signals, for a
    // receiver on the GUI thread.
    worker->post_unordered([run, worker](WorkerContext&) {
        bool result = true;
        try {
            result = run_sequence(
                *worker,
                [run, worker](StartupStep step) {
                    {
                        std::lock_guard lock(run->mutex);
                        run->step = step;
                    }
                    emit worker->startup_step(static_cast<int>(step));
                },
                [run] { return !run->abandoned.load(); });
        } catch (...) {
        }
        // Posted before the caller can return, so a receiver that takes its
        // events after the wait finds the end there.
        emit worker->startup_finished(result);
        {
            std::lock_guard lock(run->mutex);
            run->finished = true;
            run->result = result;
        }
        --g_in_flight;
        run->cv.notify_all();
    });

    // The bound holds whatever arrives: a download still delivering goes on
    // in the background, and the monitor takes over once it has ended.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::unique_lock lock(run->mutex);
    while (!run->finished) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        if (waiting) {
            const StartupStep step = run->step;
            lock.unlock();
            try {
                waiting(step, left);
            } catch (...) {
            }
            lock.lock();
        }
        run->cv.wait_for(lock, std::min(left, std::chrono::milliseconds(100)), [&run] { return run->finished; });
    }
    if (run->finished)
        return run->result;
    run->abandoned = true;
    const StartupStep step = run->step;
    lock.unlock();

    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(bound).count();
    console_line("[Firebase] Start-up did not finish within " + std::to_string(secs) + "s (" +
                 (step == StartupStep::downloading ? std::string("downloading") : std::string("connecting")) +
                 "); continuing in offline mode, the connectivity monitor takes over");
    set_online(false);
    try {
        start_connectivity_monitor(on, kInterval);
    } catch (...) {
    }
    return true;
}

} // namespace zorvik::cloud
