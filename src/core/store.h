#pragma once
// The local store as its operations reach it: the database file they open
// and the ports through which they report a change to the cloud. The
// program's start-up (src/app) builds the one it uses; a test builds its own
// around recording or fake ports.
#include "core/cloud_port.h"
#include "core/record_changes.h"

#include <filesystem>
#include <memory>

namespace zorvik {

struct Store {
    std::filesystem::path database; // DB_NAME
    CloudPorts ports;               // a member left empty stands for a no-op port
    // The views' feed of changed rows; null when nothing follows them.
    std::shared_ptr<ChangeFeed> changes = {};

    // Never null. A shared pointer, so that an answer arriving later still
    // holds the port.
    std::shared_ptr<RecordPort> records() const { return filled(ports).records; }
    std::shared_ptr<AccountPort> accounts() const { return filled(ports).accounts; }
    std::shared_ptr<TransferPort> transfers() const { return filled(ports).transfers; }

    // After the commit: tells the open views which rows changed.
    void publish(RecordChanges c) const
    {
        if (changes)
            changes->publish(std::move(c));
    }
    void publish(RecordChange c) const { publish(RecordChanges{std::move(c)}); }
};

} // namespace zorvik
