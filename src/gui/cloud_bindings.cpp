#include "gui/cloud_bindings.h"

#include "cloud/sync/sync.h"
#include "cloud/user_cloud.h"
#include "core/user_cloud_calls.h"

static_assert(zorvik::kPatternAccessNotSent == zorvik::cloud::PATTERN_ACCESS_ABSENT);

namespace zorvik::gui {

void bind_cloud_calls()
{
    UserCloudCalls calls;
    calls.sync_user = [](const std::string& username) {
        return cloud::sync_users_to_firestore(username);
    };
    calls.set_status = [](const std::string& username, int suspended, const std::string& start,
                          const std::string& end, int patterns) {
        return cloud::set_user_status_in_firestore(username, suspended, start, end, patterns);
    };
    calls.mark_deleted = [](const std::string& username) {
        return cloud::mark_user_deleted_in_firestore(username);
    };
    calls.create_auth_user = [](const std::string& email, const std::string& password,
                                const std::string& username, const std::string& display_name) {
        return cloud::create_firebase_auth_user(email, password, username, display_name);
    };
    set_user_cloud_calls(std::move(calls));
}

} // namespace zorvik::gui
