#pragma once
// The cloud start-up sequence with a report of each step, so that the caller
// (the GUI thread, before the login window exists) can keep a splash painted.
#include <functional>
#include <string>

namespace zorvik::cloud {

enum class StartupStep {
    checking_internet,
    connecting,
    downloading,
    starting_sync,
    starting_monitor,
    done,
};

using StartupProgress = std::function<void(StartupStep)>;

// initialize_with_firestore() with a callback before each step; the callback
// runs on the calling thread.
bool initialize_with_firestore(const StartupProgress& progress);

} // namespace zorvik::cloud
