#pragma once
// The cloud start-up sequence with a report of each step, so that the caller
// (the GUI thread, before the login window exists) can keep a splash painted.
#include "core/startup_progress.h"

#include <chrono>
#include <functional>
#include <string>

namespace zorvik::cloud {

class CloudWorker;

using StartupStep = zorvik::StartupStep;

using StartupProgress = std::function<void(StartupStep)>;

// The start-up sequence (probe, initialisation, download, auto-sync, monitor),
// run on the calling thread; the periodic jobs go on `worker`. Returns false
// only when the cloud client is not available. Without a super_admin in the
// local database the cloud's accounts are read before the rest of the
// download. `progress` is called before each step, on the calling thread.
bool initialize_with_firestore(CloudWorker& worker, const StartupProgress& progress = {});

// What the caller sees while a bounded start-up waits.
using StartupWaiting = zorvik::StartupWaiting;

// The sequence on the cloud worker (its steps also come out as the
// worker's startup_step signals), waited for at most `bound`, whatever
// arrives meanwhile. The calling thread calls `waiting` about every 100 ms
// (the GUI keeps its splash painted there). When the bound passes, the
// program goes on offline: one console line, the online flag cleared, the
// connectivity monitor started here; a download still running goes on in
// the background (it never calls `waiting`), the abandoned sequence starts
// nothing more, and the monitor takes over once it has ended.
bool initialize_with_firestore_bounded(CloudWorker& worker, std::chrono::milliseconds bound,
                                       const StartupWaiting& waiting = {});

// True while a start-up sequence (also an abandoned one) is still running;
// the monitor leaves the cloud alone meanwhile.
bool startup_sequence_in_flight();

// The bound used by the program: the setting startup_timeout_seconds
// (default 20 s).
std::chrono::milliseconds startup_bound();

} // namespace zorvik::cloud
