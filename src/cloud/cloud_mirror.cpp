#include "cloud/cloud_mirror.h"

#include "cloud/department_cloud.h"
#include "cloud/sync/sync.h"
#include "cloud/user_cloud.h"
#include "cloud/workers.h"
#include "core/async_sync.h"

#include <charconv>
#include <optional>

static_assert(zorvik::kPatternAccessNotSent == zorvik::cloud::PATTERN_ACCESS_ABSENT);

namespace zorvik::cloud {
namespace {

std::optional<int64_t> as_id(const std::string& key)
{
    int64_t v = 0;
    const char* end = key.data() + key.size();
    auto [p, ec] = std::from_chars(key.data(), end, v);
    if (ec != std::errc() || p != end)
        return std::nullopt;
    return v;
}

} // namespace

void CloudMirror::changed(Collection c, const std::string& key)
{
    switch (c) {
    case Collection::Users:
        async_sync([key] { sync_users_to_firestore(key); });
        return;
    case Collection::Departments:
        async_sync([key] { sync_departments_to_firestore(key); });
        return;
    default:
        break;
    }
    const auto id = as_id(key);
    if (!id)
        return;
    switch (c) {
    case Collection::Entries: async_sync([id] { sync_entry_with_enqueue(*id); }); break;
    case Collection::Shortage: async_sync([id] { sync_shortage_to_firestore(*id); }); break;
    case Collection::Patterns: async_sync([id] { sync_pattern_with_enqueue(*id); }); break;
    case Collection::TransferLogs: async_sync([id] { sync_transfer_log_to_firestore(*id); }); break;
    default: break;
    }
}

void CloudMirror::deleted(Collection c, const std::string& key)
{
    if (c == Collection::Users) {
        async_sync([key] { delete_user_in_firestore(key); });
        return;
    }
    if (c == Collection::Departments) {
        async_sync([key] { delete_department_in_firestore(key); });
        return;
    }
    const auto id = as_id(key);
    if (!id)
        return;
    switch (c) {
    case Collection::Entries: async_sync([id] { delete_entry_in_firestore(*id); }); break;
    case Collection::Shortage: async_sync([id] { delete_shortage_in_firestore(*id); }); break;
    case Collection::Patterns: async_sync([id] { delete_pattern_from_firestore(*id); }); break;
    default: break;
    }
}

void CloudMirror::user_status(const std::string& username, int suspended, const std::string& leave_start,
                              const std::string& leave_end, int can_access_patterns)
{
    async_sync([=] {
        set_user_status_in_firestore(username, suspended, leave_start, leave_end, can_access_patterns);
    });
}

void CloudMirror::create_auth_user(const std::string& email, const std::string& password,
                                   const std::string& username, const std::string& display_name)
{
    async_sync([=] { create_firebase_auth_user(email, password, username, display_name); });
}

bool CloudMirror::mark_user_deleted_now(const std::string& username)
{
    return mark_user_deleted_in_firestore(username);
}

void CloudMirror::mark_user_deleted(const std::string& username)
{
    async_sync([username] { mark_user_deleted_in_firestore(username); });
}

bool CloudMirror::delete_user_now(const std::string& username)
{
    return delete_user_in_firestore(username);
}

void CloudMirror::force_full_upload()
{
    async_sync([] { sync_all_to_firestore(); });
}

void install_cloud_mirror() { install_mirror(std::make_shared<CloudMirror>()); }

} // namespace zorvik::cloud
