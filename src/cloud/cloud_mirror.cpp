#include "cloud/cloud_mirror.h"

#include "cloud/cloud_worker.h"
#include "cloud/department_cloud.h"
#include "cloud/firebase_config.h"
#include "cloud/sync/sync.h"
#include "cloud/transfers/cloud_transfer_port.h"
#include "cloud/user_cloud.h"
#include "cloud/workers.h"
#include "core/console.h"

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
            m_worker.post(c, key, [n = *name](WorkerContext&) { sync_users_to_firestore(n); });
        else
            m_worker.post(c, key, [n = *name](WorkerContext&) { sync_departments_to_firestore(n); });
        return;
    }
    const int64_t* id = key.id();
    if (!id)
        return;
    switch (c) {
    case Collection::Entries: m_worker.post(c, key, [i = *id](WorkerContext&) { sync_entry_with_enqueue(i); }); break;
    case Collection::Shortage: m_worker.post(c, key, [i = *id](WorkerContext&) { sync_shortage_to_firestore(i); }); break;
    case Collection::Patterns: m_worker.post(c, key, [i = *id](WorkerContext&) { sync_pattern_with_enqueue(i); }); break;
    case Collection::TransferLogs: m_worker.post(c, key, [i = *id](WorkerContext&) { sync_transfer_log_to_firestore(i); }); break;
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
            m_worker.post(c, key, [n = *name](WorkerContext&) { delete_user_in_firestore(n); });
        else
            m_worker.post(c, key, [n = *name](WorkerContext&) { delete_department_in_firestore(n); });
        return;
    }
    const int64_t* id = key.id();
    if (!id)
        return;
    switch (c) {
    case Collection::Entries: m_worker.post(c, key, [i = *id](WorkerContext&) { delete_entry_in_firestore(i); }); break;
    case Collection::Shortage: m_worker.post(c, key, [i = *id](WorkerContext&) { delete_shortage_in_firestore(i); }); break;
    case Collection::Patterns: m_worker.post(c, key, [i = *id](WorkerContext&) { delete_pattern_from_firestore(i); }); break;
    default: break;
    }
}

void CloudRecordPort::all_departments_changed()
{
    m_worker.post_unordered([](WorkerContext&) { sync_departments_to_firestore(std::nullopt); });
}

void CloudRecordPort::user_status(const std::string& username, int suspended, const std::string& leave_start,
                                  const std::string& leave_end, int can_access_patterns)
{
    m_worker.post(Collection::Users, username, [=](WorkerContext&) {
        set_user_status_in_firestore(username, suspended, leave_start, leave_end, can_access_patterns);
    });
}

void CloudRecordPort::force_full_upload()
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

void CloudAccountPort::create_account(const std::string& email, const std::string& password,
                                      const std::string& username, const std::string& display_name)
{
    m_worker.post(Collection::Users, username, [=](WorkerContext&) {
        create_firebase_auth_user(email, password, username, display_name);
    });
}

bool CloudAccountPort::mark_deleted_now(const std::string& username) { return mark_user_deleted_in_firestore(username); }

void CloudAccountPort::mark_deleted(const std::string& username)
{
    m_worker.post(Collection::Users, username, [username](WorkerContext&) { mark_user_deleted_in_firestore(username); });
}

bool CloudAccountPort::delete_now(const std::string& username) { return delete_user_in_firestore(username); }

CloudPorts cloud_ports(CloudWorker& worker)
{
    return {std::make_shared<CloudRecordPort>(worker), std::make_shared<CloudAccountPort>(worker),
            make_cloud_transfer_port(worker)};
}

void install_cloud_ports(CloudWorker& worker) { install_ports(cloud_ports(worker)); }

} // namespace zorvik::cloud
