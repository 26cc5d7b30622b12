#include "core/async_sync.h"

#include "core/console.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace zorvik {
namespace {

// Shared with every thread so that the counter outlives main()'s statics if
// a thread is still running when the process leaves.
struct Tracker {
    std::mutex mutex;
    std::condition_variable done;
    int running = 0;
};

std::shared_ptr<Tracker> tracker()
{
    static auto* t = new std::shared_ptr<Tracker>(std::make_shared<Tracker>());
    return *t;
}

} // namespace

void async_sync(std::function<void()> call)
{
    auto t = tracker();
    {
        std::lock_guard lock(t->mutex);
        ++t->running;
    }
    try {
        std::thread([t, call = std::move(call)] {
            try {
                call();
            } catch (const std::exception& e) {
                console_line(std::string("[Background Sync] Error: ") + e.what());
            } catch (...) {
                console_line("[Background Sync] Error: unknown error");
            }
            std::lock_guard lock(t->mutex);
            --t->running;
            t->done.notify_all();
        }).detach();
    } catch (const std::exception& e) {
        // No thread could be started: the call is dropped, as a failed upload is.
        console_line(std::string("[Background Sync] Error: ") + e.what());
        std::lock_guard lock(t->mutex);
        --t->running;
    }
}

bool wait_for_background_syncs(std::chrono::milliseconds timeout)
{
    auto t = tracker();
    std::unique_lock lock(t->mutex);
    return t->done.wait_for(lock, timeout, [&] { return t->running == 0; });
}

} // namespace zorvik
