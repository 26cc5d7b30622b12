/*
 * Turns local changes to records and accounts into work for the cloud. Most calls hand a job to
 * the shared CloudWorker, while the two account calls ending in _now do the cloud write on the
 * caller's thread and return its outcome. cloud_ports builds the record, account and transfer
 * ports over one worker, which has to outlive them.
 */
#include "cloud/cloud_mirror.h"

#include "core/console.h"
#include "core/store.h"
#include "cloud/cloud_worker.h"
#include "cloud/department_cloud.h"
#include "cloud/firebase_config.h"
#include "cloud/sync/record_kind.h"
#include "cloud/sync/sync.h"
#include "cloud/transfers/cloud_transfer_port.h"
#include "cloud/user_cloud.h"
#include "cloud/workers.h"

// user_status passes can_access_patterns on untranslated, so both layers must use the same number
// for "not sent". If one changes alone, the build stops here.
static_assert(zorvik::kPatternAccessNotSent == zorvik::cloud::PATTERN_ACCESS_ABSENT);

namespace zorvik::cloud {

// The kind of the notice says what runs; a kind without a hook for a
// deletion has its deletions carried otherwise.
void CloudRecordPort::changed(Collection c, const RecordKey& key)
{
    // A collection without a kind or hook posts nothing. The job holds a copy of the key, since
    // the caller's may be gone when it runs, but only a pointer to the kind, which must therefore
    // stay valid until then.
    if (const CollectionKind* k = kind_for_notice(c); k && k->changed_here)
        m_worker.post(c, key, [k, key](WorkerContext&) { k->changed_here(key); });
}

void CloudRecordPort::deleted(Collection c, const RecordKey& key)
{
    if (const CollectionKind* k = kind_for_notice(c); k && k->deleted_here)
        m_worker.post(c, key, [k, key](WorkerContext&) { k->deleted_here(key); });
}

void CloudRecordPort::all_departments_changed()
{
    m_worker.post_unordered([](WorkerContext&) { sync_departments_to_firestore(std::nullopt); });
}

void CloudRecordPort::user_status(const std::string& username, int suspended, const std::string& leave_start,
                                  const std::string& leave_end, int can_access_patterns)
{
    // Posted under the user name, as create_account and mark_deleted are, with all arguments
    // copied into the job.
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
        // Readiness is checked when the job runs, not when it is posted; if the cloud is not
        // ready, nothing is written or printed.
        if (!is_firebase_ready())
            return;
        console_line("[Firebase] Force sync: writing every record again");
        // Pending user operations go before the upload, and an exception from them is dropped so
        // that the upload still runs.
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
    m_worker.post(Collection::Users, username,
                  [=](WorkerContext&) { create_firebase_auth_user(email, password, username, display_name); });
}

bool CloudAccountPort::mark_deleted_now(const std::string& username)
{
    return mark_user_deleted_in_firestore(username);
}

void CloudAccountPort::mark_deleted(const std::string& username)
{
    m_worker.post(Collection::Users, username,
                  [username](WorkerContext&) { mark_user_deleted_in_firestore(username); });
}

bool CloudAccountPort::delete_now(const std::string& username) { return delete_user_in_firestore(username); }

CloudPorts cloud_ports(CloudWorker& worker, const std::filesystem::path& database)
{
    CloudPorts p{std::make_shared<CloudRecordPort>(worker), std::make_shared<CloudAccountPort>(worker), nullptr};
    // The store is built while p.transfers is still null, so the transfer port's own store is
    // given the record and account ports but no transfer port.
    p.transfers = make_cloud_transfer_port(worker, Store{database, p});
    return p;
}

} // namespace zorvik::cloud
