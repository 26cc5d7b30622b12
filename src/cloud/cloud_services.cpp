/*
 * Keeps one process-wide slot for the current cloud state, guarded by a mutex, and hands out
 * shared ownership of it, creating one with default options on the first request. Construction
 * refuses a service base URL that fails the loopback check and strips its trailing slashes;
 * destruction overwrites the cached keys.
 */
#include "cloud/cloud_services.h"

#include "cloud/rest/http.h"

#include <stdexcept>

namespace zorvik::cloud {

namespace {

std::mutex g_current_mutex;

std::shared_ptr<CloudServices>& current_slot()
{
    // Never destroyed: a background pass may still reach the cloud at exit.
    static auto* slot = new std::shared_ptr<CloudServices>();
    return *slot;
}

} // namespace

CloudServices::CloudServices(CloudOptions options) : m_options(std::move(options))
{
    auto& base = m_options.service_base_url;
    if (!base.empty() && !http::is_loopback_http_url(base))
        throw std::invalid_argument("the service base URL must be loopback http: " + base);
    while (!base.empty() && base.back() == '/')
        base.pop_back();
}

CloudServices::~CloudServices()
{
    for (auto& [path, key] : secret_keys.keys) {
        // Volatile writes keep the compiler from dropping an overwrite of memory that is about to
        // be freed.
        volatile unsigned char* p = key.data();
        for (size_t i = 0; i < key.size(); ++i)
            p[i] = 0;
    }
}

std::shared_ptr<CloudServices> current_cloud()
{
    std::lock_guard lock(g_current_mutex);
    auto& slot = current_slot();
    if (!slot)
        slot = std::make_shared<CloudServices>();
    return slot;
}

void install_cloud_services(std::shared_ptr<CloudServices> services)
{
    std::lock_guard lock(g_current_mutex);
    current_slot() = std::move(services);
}

} // namespace zorvik::cloud
