#pragma once
// The local store as its operations reach it: the database file they open
// and the port through which they report a change to the cloud mirror. The
// program's start-up (src/app) builds the one it uses; a test builds its own
// around a recording port.
#include "core/mirror.h"

#include <filesystem>
#include <memory>

namespace zorvik {

struct Store {
    std::filesystem::path database;  // DB_NAME
    std::shared_ptr<Mirror> port;    // never null: make_null_mirror() when nothing listens

    Mirror& mirror() const { return *port; }
};

} // namespace zorvik
