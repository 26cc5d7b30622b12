#pragma once
// Program start-up: settings, APP_FOLDER, init_db, the first administrator,
// the cloud start-up sequence and the login window.
#include "core/startup_progress.h"

#include <functional>
#include <string>

namespace zorvik::gui {
class Ui;
}

namespace zorvik::cloud {
class CloudWorker;
}

namespace zorvik::app {

struct PrepareResult {
    bool ok = false;
    std::string error_text;            // the one error box shown when !ok
    bool needs_first_admin = false;    // the first-start dialog is shown
    std::string first_admin_reason;    // its opening line
    bool administrator_exists = false; // an account with role "admin" can work
    bool seed_name_taken = false;      // the configured name belongs to another account
};

// Whether start-up goes on to the login window after the first-start dialog
// (accepted: an account was created). Closing it ends the program only when
// no administrator exists at all.
bool go_on_after_first_admin_dialog(const PrepareResult& prepared, bool accepted);

// Creates APP_FOLDER and runs init_db; on failure the text names the path and
// the reason. A database written by a newer version is left untouched and
// refused with the text that says so.
PrepareResult prepare_local_database();

// The console line and the error box of a start that cannot go on
// (prepared.ok false), over `ui`; the program then ends.
void tell_start_refused(const PrepareResult& prepared, gui::Ui& ui);

// The first-start question read again from the database once the cloud
// start-up is over (its download may have brought a super_admin).
PrepareResult first_admin_after_cloud(PrepareResult prepared);

// What start-up shows between the local database and the login window.
struct StartupWindows {
    std::function<void()> start_cloud; // the cloud start-up sequence behind its splash
    // The first-start dialog with its opening line; true when it created an account.
    std::function<bool(const std::string& reason)> ask_first_admin;
};

// The cloud start-up, then the first-start dialog when it is still needed:
// a second workstation learns of the office's administrators before it is
// asked for one. False when the program ends here.
bool start_before_login(const PrepareResult& prepared, const StartupWindows& windows);

// The cloud's start-up sequence as the splash runs it, on `worker`: bounded by
// the setting startup_timeout_seconds, with the download's document count and
// the worker's queued step signals.
StartupRun cloud_startup_run(cloud::CloudWorker& worker);

// The whole program; returns the process exit status.
// Whether the command line asks for the version only ("--version"): the
// program then prints "Zorvik Production x.y.z" and exits 0.
bool asks_for_version(int argc, char** argv);

int run_application(int argc, char** argv);

} // namespace zorvik::app
