#pragma once
// The cloud library's state for one run: the application instance the client
// functions use, the published Firestore client, availability and the online
// flag, the database URL still being looked for, the secret store's key
// cache, and the settings a loopback test varies (service base URL, database
// URL retry interval, the pending-list query). The composition root builds
// one and installs it; a test installs its own with the options it needs.
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zorvik::cloud {

class CloudApp;
class FirestoreClient;
struct Credentials;

// Pending lists ask for the unverified records only; when the service has no
// index rule for that they read the whole node. Either way may be forced.
enum class PendingQuery { Indexed, WholeNode };

struct CloudOptions {
    // Whether Firestore and the Realtime Database may be used.
    bool firebase_available = true;
    bool rtdb_available = true;
    // All three services at this loopback base URL ("http://127.0.0.1:PORT")
    // in the emulator path forms, with real access tokens. Empty: the
    // production hosts (or the emulators the environment names).
    std::string service_base_url;
    // An instance made without a database URL is retried at most this often.
    std::chrono::milliseconds database_url_retry_interval{60000};
    std::optional<PendingQuery> pending_query;
};

class CloudServices {
public:
    // Throws std::invalid_argument for a service base URL that is not loopback http.
    explicit CloudServices(CloudOptions options = {});
    ~CloudServices();
    CloudServices(const CloudServices&) = delete;
    CloudServices& operator=(const CloudServices&) = delete;

    const CloudOptions& options() const { return m_options; }

    // The default application instance (client.h: create/get/delete/replace).
    std::mutex instance_mutex;
    std::shared_ptr<CloudApp> instance;

    // The published Firestore client: empty until the first successful
    // init_firebase; never cleared.
    std::mutex client_mutex;
    std::shared_ptr<FirestoreClient> client;
    std::atomic<bool> online{false};

    // Serialises creating, probing, deleting and replacing the instance.
    std::mutex init_mutex;
    // An instance made without a database URL because every probe met a lost
    // connection; it is replaced once a probe succeeds (under init_mutex).
    struct PendingDatabaseUrl {
        bool active = false;
        std::shared_ptr<Credentials> credentials;
        std::vector<std::string> candidates;
        std::chrono::steady_clock::time_point last_try{};
    };
    PendingDatabaseUrl pending_database_url;

    // The secret store's keys by file, and whether its console note was shown.
    struct SecretKeys {
        std::mutex mutex;
        std::map<std::filesystem::path, std::array<unsigned char, 32>> keys;
        bool note_printed = false;
    };
    SecretKeys secret_keys;

    // The pending lists' fallback to the whole node is announced once.
    std::atomic<bool> whole_node_announced{false};

private:
    CloudOptions m_options;
};

// The cloud state every cloud function works with: the one last installed,
// or one with default options until something is installed. Held while used,
// so installing another never pulls it from under a running call.
std::shared_ptr<CloudServices> current_cloud();
void install_cloud_services(std::shared_ptr<CloudServices> services);

} // namespace zorvik::cloud
