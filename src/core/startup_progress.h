#pragma once
// What the start-up splash shows while the cloud start-up sequence runs: the
// step, the time left of its bound and the documents downloaded so far. The
// cloud side fills a StartupRun (app/startup.cpp wires it); the splash only
// knows this.
#include <chrono>
#include <cstddef>
#include <functional>

class QObject;

namespace zorvik {

enum class StartupStep {
    checking_internet,
    connecting,
    downloading,
    starting_sync,
    starting_monitor,
    done,
};

// Called on the waiting thread about every 100 ms while the sequence runs.
using StartupWaiting = std::function<void(StartupStep step, std::chrono::milliseconds left)>;

struct StartupRun {
    std::chrono::milliseconds bound{0};
    // Runs the sequence for at most `bound`; false only when the cloud client is not available.
    std::function<bool(std::chrono::milliseconds bound, const StartupWaiting& waiting)> run;
    // Documents of the start-up download stored so far.
    std::function<std::size_t()> documents_downloaded;
    // Has `use` called on `receiver`'s thread (queued) with each step the run
    // reports; empty when the run reports only through `waiting`.
    std::function<void(QObject* receiver, std::function<void(StartupStep)> use)> follow_steps;
};

} // namespace zorvik
