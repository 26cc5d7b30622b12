#pragma once
// The local store as its operations reach it: the database file they open
// and the ports through which they report a change to the cloud. The
// program's start-up (src/app) builds the one it uses; a test builds its own
// around recording or fake ports.
#include "core/cloud_port.h"

#include <filesystem>

namespace zorvik {

struct Store {
    std::filesystem::path database;  // DB_NAME
    CloudPorts ports;                // a member left empty stands for a no-op port
};

} // namespace zorvik
