#pragma once
// The cloud state a test runs with. Each helper installs a CloudServices of
// the test's own; the ones that change an option keep what the run holds
// (instance, client, online flag, a database URL still looked for, the
// secret keys) so a test can switch a setting between its steps.
#include "cloud/cloud_services.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace zorvik::test {

// A restart of the cloud side: nothing of the run kept, both services
// available, the other options as they were.
void reset_cloud_state();
// The key cache and its one-time console note forgotten, the rest kept.
void reset_secret_store();

void set_cloud_availability(bool firebase, bool rtdb);
// False (and nothing changed) for a base URL the cloud state refuses.
bool set_service_base_url(const std::string& base_url);
void set_database_url_retry_interval(std::chrono::milliseconds interval);
// Also lets the whole-node fallback be announced again.
void set_pending_query(std::optional<cloud::PendingQuery> forced);

// Short time-outs keep fault tests fast.
void set_transport_timeouts(std::chrono::milliseconds connect, std::chrono::milliseconds total);

} // namespace zorvik::test
