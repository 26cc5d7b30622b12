/*
 * Brings up the default application instance and publishes a Firestore client made from it, which
 * the rest of the cloud code reads through db_client(). The first initialisation walks the
 * candidate database URLs and keeps the first one that answers a probe; if none does, the instance
 * is made without a URL and may be marked for another search. Later calls reuse the instance,
 * resume that search when it is due, and publish a fresh client. Readiness needs both a published
 * client and the online flag.
 */
#include "cloud/firebase_config.h"

#include "core/console.h"
#include "core/paths.h"
#include "core/settings.h"
#include "cloud/cloud_app.h"
#include "cloud/cloud_services.h"
#include "cloud/database_urls.h"
#include "cloud/internet_probe.h"
#include "cloud/rest/client.h"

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

void publish_client(CloudServices& cloud, std::shared_ptr<FirestoreClient> c)
{
    std::lock_guard lock(cloud.client_mutex);
    cloud.client = std::move(c);
}
std::shared_ptr<FirestoreClient> published_client(CloudServices& cloud)
{
    // Returns a shared copy, so a caller's client stays alive when a later initialisation
    // publishes another.
    std::lock_guard lock(cloud.client_mutex);
    return cloud.client;
}

Result<nlohmann::json> probe_candidate(const CloudApp& app)
{
    return rtdb_read_with(app, "/", true, kCandidateConnectTimeout, kCandidateTotalTimeout);
}

// Under the init mutex: try once more to find the database of an instance
// made without one while the network was down.
void retry_database_url(CloudServices& cloud)
{
    auto& pending = cloud.pending_database_url;
    if (!pending.active || !cloud.options().rtdb_available)
        return;
    const auto now = std::chrono::steady_clock::now();
    // A zero time stamp means no try yet. With an interval of 60000 ms, a call 40 s after the last
    // try returns here, and one after 61 s goes on.
    if (pending.last_try.time_since_epoch().count() != 0 &&
        now - pending.last_try < cloud.options().database_url_retry_interval)
        return;
    // Stamped before the internet check, so a try that finds no network also uses up the interval.
    pending.last_try = now;
    if (!check_internet())
        return;
    bool connection_failure = false;
    for (const auto& url : pending.candidates) {
        if (url.empty())
            continue;
        // Probes go through a separate instance; the default one stays in place until a candidate
        // has answered.
        auto app = make_cloud_app(pending.credentials, url);
        if (!app)
            continue;
        auto r = probe_candidate(*app.value);
        if (r) {
            // If the replacement fails, the pending state is kept and a later call searches again.
            if (replace_default_instance(pending.credentials, url))
                pending = {};
            return;
        }
        connection_failure = connection_failure || is_connection_error(r.error);
    }
    // Every candidate answered and refused: no database to wait for.
    if (!connection_failure)
        pending = {};
}

} // namespace

bool firebase_available() { return current_cloud()->options().firebase_available; }
bool rtdb_available() { return current_cloud()->options().rtdb_available; }

bool is_online() { return current_cloud()->online.load(); }
void set_online(bool online) { current_cloud()->online.store(online); }

std::shared_ptr<FirestoreClient> db_client() { return published_client(*current_cloud()); }

bool init_firebase()
{
    const auto cloud = current_cloud();
    auto& online = cloud->online;
    auto& pending = cloud->pending_database_url;
    if (!cloud->options().firebase_available)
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
        online = false;
        return false;
    }
    try {
        std::shared_ptr<CloudApp> app;
        {
            // Held through the whole search, so a second caller waits and then finds the instance
            // instead of creating its own.
            std::lock_guard lock(cloud->init_mutex);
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
                        // Clears the default slot before the next candidate tries to fill it.
                        delete_default_instance();
                        continue;
                    }
                    // With the Realtime Database switched off there is nothing to probe, so the
                    // first URL that yields an instance is taken.
                    if (!cloud->options().rtdb_available) {
                        accepted = true;
                        break;
                    }
                    auto current = get_default_instance();
                    auto probe = current ? probe_candidate(*current) : Result<json>::failure("no instance");
                    if (probe) {
                        accepted = true;
                        break;
                    }
                    // One lost connection is enough to keep the search open: if three candidates
                    // refuse and one cannot be reached, that one may still be the database.
                    connection_failure = connection_failure || is_connection_error(probe.error);
                    delete_default_instance();
                }
                pending = {};
                // Firestore can be used without a database URL, so running out of candidates is
                // not a failure of the initialisation.
                if (!accepted && !instance_exists()) {
                    auto st = create_default_instance(creds.value, "");
                    if (!st)
                        throw std::runtime_error(st.error);
                    if (cloud->options().rtdb_available && connection_failure) {
                        pending.active = true;
                        pending.credentials = creds.value;
                        pending.candidates = candidates;
                        // Counts as the first try, so the next search waits a full interval.
                        pending.last_try = std::chrono::steady_clock::now();
                    }
                }
            } else {
                retry_database_url(*cloud);
            }
            app = get_default_instance();
        }
        if (!app)
            throw std::runtime_error("no application instance");
        // The client is published before the flag is raised, so on a first initialisation nobody
        // sees online set without a client.
        publish_client(*cloud, std::make_shared<FirestoreClient>(app));
        online = true;
        console_line("[Firebase] Successfully initialized Firestore");
        return true;
    } catch (const std::exception& e) {
        console_line(std::string("[Firebase] Error initializing Firestore: ") + e.what());
        // The client published earlier stays in place; the flag alone makes is_firebase_ready()
        // answer false.
        online = false;
        return false;
    }
}

bool is_firebase_ready()
{
    const auto cloud = current_cloud();
    return published_client(*cloud) != nullptr && cloud->online.load();
}

bool database_url_pending()
{
    const auto cloud = current_cloud();
    // Waits for an initialisation in progress, network probes included, and must not be called
    // with init_mutex already held.
    std::lock_guard lock(cloud->init_mutex);
    return cloud->pending_database_url.active;
}

} // namespace zorvik::cloud
