#pragma once
// A model-based check of the mirror: three simulated workstations (three
// application folders) against one stand-in cloud. Two run this program;
// the third uploads by the original rules (whole documents written blindly,
// no bookkeeping, AUTOINCREMENT ids, downloads where the cloud wins and
// nothing is deleted). A seeded random sequence of operations (add, edit a
// field, change the status, delete, go offline, come back, download,
// restart, full passes) runs with the stand-in's faults switched on at
// random. At the end every workstation syncs without faults and the model
// checks:
//   - every record a program workstation created and nobody deleted exists
//     on all three workstations and in the cloud, under one id;
//   - no record holds another record's content;
//   - every edit a program workstation made is present, superseded by a
//     later edit of the same field, or recorded as a same-field conflict;
//   - every deletion is applied on the program workstations and the cloud.
#include "support/standin_server.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zorvik::test {

struct SyncModelOptions {
    uint64_t seed = 1;
    int operations = 300;
    double fault_probability = 0.05;
    // The older program also rewrites every row it holds every pass; a record
    // deleted elsewhere then comes back (the accepted trade), so the
    // deletion check does not hold with it.
    bool legacy_full_passes = false;
};

struct SyncModelResult {
    bool ok = true;
    std::vector<std::string> failures; // what did not hold, with the seed
    int operations = 0;
    size_t faults = 0;
    int64_t conflicts = 0; // same-field conflicts recorded
    int records = 0;       // records created
};

// Runs one seed. `root` is an empty folder for the three application
// folders; `cloud` a started stand-in with the client initialised against it.
SyncModelResult run_sync_model(const SyncModelOptions& options, const std::filesystem::path& root, StandInCloud& cloud);

} // namespace zorvik::test
