/*
 * Changes cloud settings by replacement: replace_cloud() copies the current options, applies the
 * caller's edit, builds a new CloudServices, carries over the state that Keep selects, and
 * installs the result. The public helpers are mostly thin calls that differ in the edit and the
 * Keep flags; set_transport_timeouts() instead changes the options of the HTTP layer.
 */
#include "support/cloud_state.h"

#include "cloud/rest/http.h"

#include <memory>
#include <stdexcept>

namespace zorvik::test {

namespace {

struct Keep {
    bool run_state = true;
    bool secrets = true;
};

void replace_cloud(const std::function<void(cloud::CloudOptions&)>& edit, Keep keep)
{
    const auto old = cloud::current_cloud();
    cloud::CloudOptions options = old->options();
    edit(options);
    auto next = std::make_shared<cloud::CloudServices>(options);
    if (keep.run_state) {
        {
            // Each lock on the old state is released before the next is taken, so these copies
            // impose no lock order.
            std::lock_guard lock(old->instance_mutex);
            next->instance = old->instance;
        }
        {
            std::lock_guard lock(old->client_mutex);
            next->client = old->client;
        }
        next->online = old->online.load();
        std::lock_guard lock(old->init_mutex);
        next->pending_database_url = old->pending_database_url;
    }
    if (keep.secrets) {
        std::lock_guard lock(old->secret_keys.mutex);
        next->secret_keys.keys = old->secret_keys.keys;
        next->secret_keys.note_printed = old->secret_keys.note_printed;
    }
    next->whole_node_announced = old->whole_node_announced.load();
    // Installing comes last, so an exception thrown while building leaves the old state in place;
    // set_service_base_url() relies on this when it returns false.
    cloud::install_cloud_services(std::move(next));
}

} // namespace

void reset_cloud_state()
{
    replace_cloud(
        [](cloud::CloudOptions& o) {
            o.firebase_available = true;
            o.rtdb_available = true;
        },
        {false, true});
}

void reset_secret_store()
{
    replace_cloud([](cloud::CloudOptions&) {}, {true, false});
}

void set_cloud_availability(bool firebase, bool rtdb)
{
    replace_cloud(
        [=](cloud::CloudOptions& o) {
            o.firebase_available = firebase;
            o.rtdb_available = rtdb;
        },
        {});
}

bool set_service_base_url(const std::string& base_url)
{
    try {
        replace_cloud([&](cloud::CloudOptions& o) { o.service_base_url = base_url; }, {});
    } catch (const std::invalid_argument&) {
        return false;
    }
    return true;
}

void set_database_url_retry_interval(std::chrono::milliseconds interval)
{
    replace_cloud([=](cloud::CloudOptions& o) { o.database_url_retry_interval = interval; }, {});
}

void set_pending_query(std::optional<cloud::PendingQuery> forced)
{
    replace_cloud([=](cloud::CloudOptions& o) { o.pending_query = forced; }, {});
    // Must follow the replacement, which copies the old flag into the new state.
    cloud::current_cloud()->whole_node_announced = false;
}

void set_transport_timeouts(std::chrono::milliseconds connect, std::chrono::milliseconds total)
{
    // Starts from the current options so that the other transport settings survive.
    auto options = cloud::http::transport_options();
    options.connect_timeout = connect;
    options.total_timeout = total;
    cloud::http::set_transport_options(options);
}

} // namespace zorvik::test
