#include "cloud/startup_sequence.h"

#include "cloud/firebase_config.h"
#include "cloud/sync/sync.h"
#include "cloud/workers.h"
#include "core/console.h"

#include <chrono>
#include <exception>

namespace zorvik::cloud {

namespace {
constexpr std::chrono::seconds kInterval{15};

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
} // namespace

bool initialize_with_firestore(const StartupProgress& progress)
{
    if (!firebase_available()) {
        console_line("[Firebase] Firebase not available; using local SQLite only");
        report(progress, StartupStep::done);
        return false;
    }
    report(progress, StartupStep::checking_internet);
    set_online(check_internet());
    if (!is_online()) {
        console_line("[Firebase] No internet connection detected at startup; running in offline mode.");
    } else {
        report(progress, StartupStep::connecting);
        if (!init_firebase()) {
            console_line("[Firebase] Failed to initialize Firebase despite being online; continuing in offline mode");
            set_online(false);
        } else {
            report(progress, StartupStep::downloading);
            console_line("[Firebase] Downloading data from Firestore...");
            try {
                download_all_from_firestore();
                console_line("[Firebase] Data download completed");
            } catch (const std::exception& e) {
                console_line(std::string("[Firebase] Error downloading data: ") + e.what());
            } catch (...) {
                console_line("[Firebase] Error downloading data: unknown error");
            }
            report(progress, StartupStep::starting_sync);
            try {
                start_auto_sync(kInterval);
            } catch (...) {
            }
        }
    }
    report(progress, StartupStep::starting_monitor);
    try {
        start_connectivity_monitor(kInterval);
    } catch (...) {
    }
    report(progress, StartupStep::done);
    return true;
}

bool initialize_with_firestore() { return initialize_with_firestore(StartupProgress{}); }

} // namespace zorvik::cloud
