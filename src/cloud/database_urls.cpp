#include "cloud/database_urls.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace zorvik::cloud {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// The region used for the regional form of the default database host.
constexpr const char* kRegionalDatabaseRegion = "europe-west1";

bool valid_project_label(const std::string& p)
{
    if (p.empty() || p.size() > 63)
        return false;
    for (unsigned char c : p)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
            return false;
    return true;
}

} // namespace

// Candidate database URLs in trial order; empty when firebase.json exists
// but cannot be read or parsed.
std::vector<std::string> candidate_database_urls(const fs::path& key_file)
{
    std::vector<std::string> out;
    const fs::path config = key_file.parent_path() / "firebase.json";
    const std::string key_name_form = "https://" + key_file.stem().string() + ".firebaseio.com";
    std::error_code ec;
    if (!fs::exists(config, ec))
        return {key_name_form};
    std::ifstream in(config, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    json cfg = json::parse(ss.str(), nullptr, false);
    if (cfg.is_discarded() || !cfg.is_object())
        return {};
    auto text_of = [&](const char* name) {
        auto it = cfg.find(name);
        return (it != cfg.end() && it->is_string()) ? it->get<std::string>() : std::string();
    };
    std::string configured = text_of("databaseURL");
    if (configured.empty())
        configured = text_of("databaseUrl");
    if (!configured.empty())
        out.push_back(configured);
    const std::string project = text_of("projectId");
    // Project ids are DNS labels; anything else would put other hosts in the URL.
    if (valid_project_label(project)) {
        out.push_back("https://" + project + ".firebaseio.com");
        out.push_back("https://" + project + "-default-rtdb.firebaseio.com");
        out.push_back("https://" + project + "-default-rtdb." + kRegionalDatabaseRegion + ".firebasedatabase.app");
    }
    out.push_back(key_name_form);
    return out;
}

} // namespace zorvik::cloud
