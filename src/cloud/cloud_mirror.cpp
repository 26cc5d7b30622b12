#include "cloud/cloud_mirror.h"

#include "cloud/cloud_worker.h"
#include "cloud/department_cloud.h"
#include "cloud/sync/sync.h"
#include "cloud/user_cloud.h"
#include "cloud/workers.h"
#include "cloud/firebase_config.h"
#include "core/console.h"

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
        m_worker.post({c, key}, [key](WorkerContext&) { sync_users_to_firestore(key); });
        return;
    case Collection::Departments:
        m_worker.post({c, key}, [key](WorkerContext&) { sync_departments_to_firestore(key); });
        return;
    default:
        break;
    }
    const auto id = as_id(key);
    if (!id)
        return;
    switch (c) {
    case Collection::Entries: m_worker.post({c, key}, [id](WorkerContext&) { sync_entry_with_enqueue(*id); }); break;
    case Collection::Shortage: m_worker.post({c, key}, [id](WorkerContext&) { sync_shortage_to_firestore(*id); }); break;
    case Collection::Patterns: m_worker.post({c, key}, [id](WorkerContext&) { sync_pattern_with_enqueue(*id); }); break;
    case Collection::TransferLogs: m_worker.post({c, key}, [id](WorkerContext&) { sync_transfer_log_to_firestore(*id); }); break;
    default: break;
    }
}

void CloudMirror::deleted(Collection c, const std::string& key)
{
    if (c == Collection::Users) {
        m_worker.post({c, key}, [key](WorkerContext&) { delete_user_in_firestore(key); });
        return;
    }
    if (c == Collection::Departments) {
        m_worker.post({c, key}, [key](WorkerContext&) { delete_department_in_firestore(key); });
        return;
    }
    const auto id = as_id(key);
    if (!id)
        return;
    switch (c) {
    case Collection::Entries: m_worker.post({c, key}, [id](WorkerContext&) { delete_entry_in_firestore(*id); }); break;
    case Collection::Shortage: m_worker.post({c, key}, [id](WorkerContext&) { delete_shortage_in_firestore(*id); }); break;
    case Collection::Patterns: m_worker.post({c, key}, [id](WorkerContext&) { delete_pattern_from_firestore(*id); }); break;
    default: break;
    }
}

void CloudMirror::user_status(const std::string& username, int suspended, const std::string& leave_start,
                              const std::string& leave_end, int can_access_patterns)
{
    m_worker.post({Collection::Users, username}, [=](WorkerContext&) {
        set_user_status_in_firestore(username, suspended, leave_start, leave_end, can_access_patterns);
    });
}

void CloudMirror::create_auth_user(const std::string& email, const std::string& password,
                                   const std::string& username, const std::string& display_name)
{
    m_worker.post({Collection::Users, username}, [=](WorkerContext&) {
        create_firebase_auth_user(email, password, username, display_name);
    });
}

bool CloudMirror::mark_user_deleted_now(const std::string& username)
{
    return mark_user_deleted_in_firestore(username);
}

void CloudMirror::mark_user_deleted(const std::string& username)
{
    m_worker.post({Collection::Users, username}, [username](WorkerContext&) { mark_user_deleted_in_firestore(username); });
}

bool CloudMirror::delete_user_now(const std::string& username)
{
    return delete_user_in_firestore(username);
}

void CloudMirror::force_full_upload()
{
    // Every row of every collection is written again and recorded afresh
    // (still compare-and-set), whatever the change detection says: the way
    // to refill a cloud that lost documents. Each collection prints its
    // "Synced" line as it finishes.
    m_worker.post_unordered([](WorkerContext&) {
        if (!is_firebase_ready())
            return;
        console_line("[Firebase] Force sync: writing every record again");
        try {
            process_pending_user_ops();
        } catch (...) {
        }
        force_upload_all_collections();
        console_line("[Firebase] Full sync completed");
    });
}

void install_cloud_mirror(CloudWorker& worker) { install_mirror(std::make_shared<CloudMirror>(worker)); }

} // namespace zorvik::cloud
