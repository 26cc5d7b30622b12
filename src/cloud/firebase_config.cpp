#include "cloud/firebase_config.h"

#include "cloud/rest/client.h"
#include "cloud/cloud_app.h"
#include "cloud/database_urls.h"
#include "cloud/internet_probe.h"
#include "core/console.h"
#include "core/paths.h"
#include "core/settings.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>
#include <stdexcept>

namespace zorvik::cloud {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Candidate probes wait less than ordinary calls: init_firebase may run on the GUI thread.
constexpr auto kCandidateConnectTimeout = std::chrono::seconds(5);
constexpr auto kCandidateTotalTimeout = std::chrono::seconds(10);

std::atomic<bool> g_firebase_available{true};
std::atomic<bool> g_rtdb_available{true};
std::atomic<bool> g_online{false};

#if defined(__cpp_lib_atomic_shared_ptr)
std::atomic<std::shared_ptr<FirestoreClient>> g_client;
void publish_client(std::shared_ptr<FirestoreClient> c) { g_client.store(std::move(c)); }
std::shared_ptr<FirestoreClient> published_client() { return g_client.load(); }
#else
std::mutex g_client_mutex;
std::shared_ptr<FirestoreClient> g_client;
void publish_client(std::shared_ptr<FirestoreClient> c)
{
    std::lock_guard lock(g_client_mutex);
    g_client = std::move(c);
}
std::shared_ptr<FirestoreClient> published_client()
{
    std::lock_guard lock(g_client_mutex);
    return g_client;
}
#endif

// Serialises creating, probing, deleting and replacing the instance.
std::mutex g_init_mutex;
// An instance made without a database URL because every probe met a lost
// connection; it is replaced once a probe succeeds (guarded by g_init_mutex).
struct PendingDatabaseUrl {
    bool active = false;
    std::shared_ptr<Credentials> credentials;
    std::vector<std::string> candidates;
    std::chrono::steady_clock::time_point last_try{};
};
PendingDatabaseUrl g_pending;
std::atomic<int64_t> g_retry_interval_ms{60000};

Result<nlohmann::json> probe_candidate(const CloudApp& app)
{
    return rtdb_read_with(app, "/", true, kCandidateConnectTimeout, kCandidateTotalTimeout);
}

// Under g_init_mutex: try once more to find the database of an instance
// made without one while the network was down.
void retry_database_url()
{
    if (!g_pending.active || !rtdb_available())
        return;
    const auto now = std::chrono::steady_clock::now();
    if (g_pending.last_try.time_since_epoch().count() != 0 &&
        now - g_pending.last_try < std::chrono::milliseconds(g_retry_interval_ms.load()))
        return;
    g_pending.last_try = now;
    if (!check_internet())
        return;
    bool connection_failure = false;
    for (const auto& url : g_pending.candidates) {
        if (url.empty())
            continue;
        auto app = make_cloud_app(g_pending.credentials, url);
        if (!app)
            continue;
        auto r = probe_candidate(*app.value);
        if (r) {
            if (replace_default_instance(g_pending.credentials, url))
                g_pending = {};
            return;
        }
        connection_failure = connection_failure || is_connection_error(r.error);
    }
    // Every candidate answered and refused: no database to wait for.
    if (!connection_failure)
        g_pending = {};
}

} // namespace

bool firebase_available() { return g_firebase_available.load(); }
bool rtdb_available() { return g_rtdb_available.load(); }

void set_availability_for_tests(bool firebase, bool rtdb)
{
    g_firebase_available = firebase;
    g_rtdb_available = rtdb;
}

bool is_online() { return g_online.load(); }
void set_online(bool online) { g_online.store(online); }

std::shared_ptr<FirestoreClient> db_client() { return published_client(); }

bool init_firebase()
{
    if (!firebase_available())
        return false;
    const fs::path key = firebase_key_path();
    std::error_code ec;
    if (!fs::exists(key, ec)) {
        console_line("[Firebase] Credentials file not found: " + path_text(key));
        return false;
    }
    // With an instance, initialising only re-creates the client; while the
    // probe fails that would announce a success that every call then belies
    // (an offline save). Without a probe address the call goes on as before.
    if (instance_exists() && !settings().probe_address.empty() && !check_internet()) {
        g_online = false;
        return false;
    }
    try {
        std::shared_ptr<CloudApp> app;
        {
            std::lock_guard lock(g_init_mutex);
            if (!instance_exists()) {
                auto creds = load_credentials(key);
                if (!creds)
                    throw std::runtime_error(creds.error);
                const auto candidates = candidate_database_urls(key);
                bool accepted = false;
                bool connection_failure = false;
                for (const auto& url : candidates) {
                    if (url.empty())
                        continue;
                    if (!create_default_instance(creds.value, url)) {
                        delete_default_instance();
                        continue;
                    }
                    if (!rtdb_available()) {
                        accepted = true;
                        break;
                    }
                    auto current = get_default_instance();
                    auto probe = current ? probe_candidate(*current) : Result<json>::failure("no instance");
                    if (probe) {
                        accepted = true;
                        break;
                    }
                    connection_failure = connection_failure || is_connection_error(probe.error);
                    delete_default_instance();
                }
                g_pending = {};
                if (!accepted && !instance_exists()) {
                    auto st = create_default_instance(creds.value, "");
                    if (!st)
                        throw std::runtime_error(st.error);
                    if (rtdb_available() && connection_failure) {
                        g_pending.active = true;
                        g_pending.credentials = creds.value;
                        g_pending.candidates = candidates;
                        g_pending.last_try = std::chrono::steady_clock::now();
                    }
                }
            } else {
                retry_database_url();
            }
            app = get_default_instance();
        }
        if (!app)
            throw std::runtime_error("no application instance");
        publish_client(std::make_shared<FirestoreClient>(app));
        g_online = true;
        console_line("[Firebase] Successfully initialized Firestore");
        return true;
    } catch (const std::exception& e) {
        console_line(std::string("[Firebase] Error initializing Firestore: ") + e.what());
        g_online = false;
        return false;
    }
}

bool is_firebase_ready() { return published_client() != nullptr && g_online.load(); }

void set_database_url_retry_interval_for_tests(std::chrono::milliseconds interval)
{
    g_retry_interval_ms = interval.count();
}

bool database_url_pending()
{
    std::lock_guard lock(g_init_mutex);
    return g_pending.active;
}

void reset_cloud_state_for_tests()
{
    std::lock_guard lock(g_init_mutex);
    delete_default_instance();
    publish_client(nullptr);
    g_online = false;
    g_pending = {};
    g_firebase_available = true;
    g_rtdb_available = true;
}

} // namespace zorvik::cloud
