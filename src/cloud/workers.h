#pragma once
// The two background threads: periodic auto-sync and the connectivity monitor.
#include <chrono>

namespace zorvik::cloud {

bool sync_all_to_firestore();
void start_auto_sync(std::chrono::milliseconds interval = std::chrono::seconds(15));
void stop_auto_sync();
void start_connectivity_monitor(std::chrono::milliseconds poll_interval = std::chrono::seconds(15));
void stop_connectivity_monitor();
// Stops both threads (program exit, tests); returns within the 5-second joins.
void stop_all_workers();

// True while an auto-sync thread (or the monitor) is registered and running.
bool auto_sync_running();
bool connectivity_monitor_running();

// Thread bodies; each runs on the stop event current when it is called and
// returns at once when there is none.
void auto_sync_loop(std::chrono::milliseconds interval);
void connectivity_loop(std::chrono::milliseconds poll_interval);

} // namespace zorvik::cloud
