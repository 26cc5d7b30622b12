#pragma once
// Hands a cloud call to a short-lived background thread so that a window
// never waits on the network. A failure (exception or false is the callee's
// business) prints "[Background Sync] Error: {e}".
//
// The threads are tracked so that the program can leave while some still run:
// wait_for_background_syncs() gives them a bounded time, then the process
// exits without touching them again.
#include <chrono>
#include <functional>

namespace zorvik {

void async_sync(std::function<void()> call);

// Waits until every started call has ended or the time is up; true when none is left.
bool wait_for_background_syncs(std::chrono::milliseconds timeout);

} // namespace zorvik
