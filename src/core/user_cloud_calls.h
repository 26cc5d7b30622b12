#pragma once
// The cloud calls made by the account operations of core/users.h.
//
// The core library sits below the cloud library, so it cannot name the cloud
// functions itself; the GUI layer binds them (gui/cloud_bindings.h) before any
// account operation runs, and tests bind recording fakes. An unbound call is
// skipped: the local change stands and the periodic full upload carries it.
#include "core/mirror.h"

#include <functional>
#include <string>

namespace zorvik {

struct UserCloudCalls {
    // sync_users_to_firestore(username)
    std::function<bool(const std::string& username)> sync_user;
    // set_user_status_in_firestore(username, suspended, leave_start, leave_end, can_access_patterns)
    std::function<bool(const std::string& username, int suspended, const std::string& leave_start,
                       const std::string& leave_end, int can_access_patterns)>
        set_status;
    // mark_user_deleted_in_firestore(username)
    std::function<bool(const std::string& username)> mark_deleted;
    // create_firebase_auth_user(email, password, username, display_name)
    std::function<bool(const std::string& email, const std::string& password,
                       const std::string& username, const std::string& display_name)>
        create_auth_user;
};

// Thread-safe; replaces every call at once.
void set_user_cloud_calls(UserCloudCalls calls);
UserCloudCalls user_cloud_calls();

} // namespace zorvik
