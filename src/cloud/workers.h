#pragma once
// The two periodic jobs, as timers on the cloud worker they are started on:
// auto-sync and the connectivity monitor. The stops and the questions find
// the worker a job runs on themselves (a worker that went took its jobs along).
#include <chrono>

namespace zorvik::cloud {

class CloudWorker;

bool sync_all_to_firestore();
void start_auto_sync(CloudWorker& worker, std::chrono::milliseconds interval = std::chrono::seconds(15));
void stop_auto_sync();
void start_connectivity_monitor(CloudWorker& worker,
                                std::chrono::milliseconds poll_interval = std::chrono::seconds(15));
void stop_connectivity_monitor();
// Stops both (program exit, tests); waits at most 5 seconds for a tick still running.
void stop_all_workers();

// True while the auto-sync timer (or the monitor's) is registered on its worker.
bool auto_sync_running();
bool connectivity_monitor_running();

} // namespace zorvik::cloud
