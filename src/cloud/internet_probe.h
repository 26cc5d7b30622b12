#pragma once
// The internet probe: a TCP connect to the configured numeric probe address.
#include <chrono>

namespace zorvik::cloud {

// TCP connect to the configured probe address (port 53 unless given), 2 s.
// No probe address configured: false, nothing probed.
bool check_internet();

} // namespace zorvik::cloud
