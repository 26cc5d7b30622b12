#pragma once
// Program start-up: settings, APP_FOLDER, init_db, the first administrator,
// the cloud start-up sequence and the login window.
#include <string>

namespace zorvik::app {

struct PrepareResult {
    bool ok = false;
    std::string error_text; // the one error box shown when !ok
};

// Creates APP_FOLDER and runs init_db; on failure the text names the path and
// the reason.
PrepareResult prepare_local_database();

// The whole program; returns the process exit status.
int run_application(int argc, char** argv);

} // namespace zorvik::app
