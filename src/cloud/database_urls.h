#pragma once
// Realtime Database URL discovery: the candidate URLs tried, in order, when
// the default application instance is made.
#include <filesystem>
#include <string>
#include <vector>

namespace zorvik::cloud {

// Candidates from firebase.json beside the key file (configured URL, then the
// project's default-database host forms), then one from the key file's name.
// Empty when firebase.json exists but cannot be read or parsed.
std::vector<std::string> candidate_database_urls(const std::filesystem::path& key_file);

} // namespace zorvik::cloud
