#pragma once
// The application instance behind the client functions of client.h, and the
// service endpoints it resolves (production hosts, emulators, the loopback
// base URL of the cloud state's options).
#include "cloud/rest/client.h"
#include "cloud/rest/credentials.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace zorvik::cloud {

class CloudApp {
public:
    CloudApp(std::shared_ptr<Credentials> credentials, std::string database_url, std::string project_id);

    const std::shared_ptr<Credentials>& credentials() const { return m_credentials; }
    const std::string& database_url() const { return m_database_url; } // empty: no Realtime Database
    const std::string& project_id() const { return m_project_id; }

private:
    std::shared_ptr<Credentials> m_credentials;
    std::string m_database_url;
    std::string m_project_id;
};

// A stand-alone instance (not the default one); fails for an unusable
// database URL or when no project id is known.
Result<std::shared_ptr<CloudApp>> make_cloud_app(std::shared_ptr<Credentials> credentials,
                                                 const std::string& database_url);

// Swaps the default instance for one with another database URL in one step,
// so concurrent readers never see none.
Status replace_default_instance(std::shared_ptr<Credentials> credentials, const std::string& database_url);

// Realtime Database read through a given instance, with optional time-outs.
Result<nlohmann::json> rtdb_read_with(const CloudApp& app, const std::string& path, bool shallow,
                                      std::optional<std::chrono::milliseconds> connect_timeout = {},
                                      std::optional<std::chrono::milliseconds> total_timeout = {});

// "ns" of a database URL: its first DNS label.
std::string database_namespace(const std::string& database_url);

} // namespace zorvik::cloud
