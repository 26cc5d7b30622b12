#include "cloud/cloud_mirror.h"

#include "cloud/department_cloud.h"
#include "cloud/firebase_config.h"
#include "cloud/sync/sync.h"
#include "cloud/transfers/cloud_transfer_port.h"
#include "cloud/user_cloud.h"
#include "cloud/workers.h"
#include "core/async_sync.h"
#include "core/console.h"
#include "core/store.h"

static_assert(zorvik::kPatternAccessNotSent == zorvik::cloud::PATTERN_ACCESS_ABSENT);

namespace zorvik::cloud {
namespace {

// A name key names a record only when it is not empty: an empty name would
// stand for the whole collection in the uploads below.
const std::string* record_name(const RecordKey& key)
{
    const std::string* n = key.name();
    return n && !n->empty() ? n : nullptr;
}

} // namespace

void CloudRecordPort::changed(Collection c, const RecordKey& key)
{
    if (c == Collection::Users || c == Collection::Departments) {
        const std::string* name = record_name(key);
        if (!name)
            return;
        if (c == Collection::Users)
            async_sync([n = *name] { sync_users_to_firestore(n); });
        else
            async_sync([n = *name] { sync_departments_to_firestore(n); });
        return;
    }
    const int64_t* id = key.id();
    if (!id)
        return;
    switch (c) {
    case Collection::Entries: async_sync([i = *id] { sync_entry_with_enqueue(i); }); break;
    case Collection::Shortage: async_sync([i = *id] { sync_shortage_to_firestore(i); }); break;
    case Collection::Patterns: async_sync([i = *id] { sync_pattern_with_enqueue(i); }); break;
    case Collection::TransferLogs: async_sync([i = *id] { sync_transfer_log_to_firestore(i); }); break;
    default: break;
    }
}

void CloudRecordPort::deleted(Collection c, const RecordKey& key)
{
    if (c == Collection::Users || c == Collection::Departments) {
        const std::string* name = record_name(key);
        if (!name)
            return;
        if (c == Collection::Users)
            async_sync([n = *name] { delete_user_in_firestore(n); });
        else
            async_sync([n = *name] { delete_department_in_firestore(n); });
        return;
    }
    const int64_t* id = key.id();
    if (!id)
        return;
    switch (c) {
    case Collection::Entries: async_sync([i = *id] { delete_entry_in_firestore(i); }); break;
    case Collection::Shortage: async_sync([i = *id] { delete_shortage_in_firestore(i); }); break;
    case Collection::Patterns: async_sync([i = *id] { delete_pattern_from_firestore(i); }); break;
    default: break;
    }
}

void CloudRecordPort::all_departments_changed()
{
    async_sync([] { sync_departments_to_firestore(std::nullopt); });
}

void CloudRecordPort::user_status(const std::string& username, int suspended, const std::string& leave_start,
                                  const std::string& leave_end, int can_access_patterns)
{
    async_sync([=] {
        set_user_status_in_firestore(username, suspended, leave_start, leave_end, can_access_patterns);
    });
}

void CloudRecordPort::force_full_upload()
{
    // Every row of every collection is written again and recorded afresh
    // (still compare-and-set), whatever the change detection says: the way
    // to refill a cloud that lost documents. Each collection prints its
    // "Synced" line as it finishes.
    async_sync([] {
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

void CloudAccountPort::create_account(const std::string& email, const std::string& password,
                                      const std::string& username, const std::string& display_name)
{
    async_sync([=] { create_firebase_auth_user(email, password, username, display_name); });
}

bool CloudAccountPort::mark_deleted_now(const std::string& username) { return mark_user_deleted_in_firestore(username); }

void CloudAccountPort::mark_deleted(const std::string& username)
{
    async_sync([username] { mark_user_deleted_in_firestore(username); });
}

bool CloudAccountPort::delete_now(const std::string& username) { return delete_user_in_firestore(username); }

CloudPorts cloud_ports(const std::filesystem::path& database)
{
    CloudPorts p{std::make_shared<CloudRecordPort>(), std::make_shared<CloudAccountPort>(), nullptr};
    p.transfers = make_cloud_transfer_port(Store{database, p});
    return p;
}

} // namespace zorvik::cloud
