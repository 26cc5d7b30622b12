#pragma once
// The two periodic jobs, as timers on the active cloud worker: auto-sync and
// the connectivity monitor. Without an active worker nothing starts.
#include <chrono>

namespace zorvik::cloud {

bool sync_all_to_firestore();
void start_auto_sync(std::chrono::milliseconds interval = std::chrono::seconds(15));
void stop_auto_sync();
void start_connectivity_monitor(std::chrono::milliseconds poll_interval = std::chrono::seconds(15));
void stop_connectivity_monitor();
// Stops both (program exit, tests); waits at most 5 seconds for a tick still running.
void stop_all_workers();

// True while the auto-sync timer (or the monitor's) is registered on the active worker.
bool auto_sync_running();
bool connectivity_monitor_running();

} // namespace zorvik::cloud
