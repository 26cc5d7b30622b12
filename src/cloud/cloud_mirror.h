#pragma once
// The cloud side of the record and account ports (core/cloud_port.h): each
// notice posts its upload, deletion or account call onto the cloud worker,
// keyed by its record, using the queue-backed operations where a failed
// upload must be retried.
#include "core/cloud_port.h"
#include "core/record_changes.h"

#include <filesystem>
#include <memory>

namespace zorvik::cloud {

class CloudWorker;

class CloudRecordPort final : public RecordPort {
public:
    explicit CloudRecordPort(CloudWorker& worker) : m_worker(worker) {}
    void changed(Collection c, const RecordKey& key) override;
    void deleted(Collection c, const RecordKey& key) override;
    void all_departments_changed() override;
    void user_status(const std::string& username, int suspended, const std::string& leave_start,
                     const std::string& leave_end, int can_access_patterns) override;
    void force_full_upload() override;

private:
    CloudWorker& m_worker;
};

class CloudAccountPort final : public AccountPort {
public:
    explicit CloudAccountPort(CloudWorker& worker) : m_worker(worker) {}
    void create_account(const std::string& email, const std::string& password, const std::string& username,
                        const std::string& display_name) override;
    bool mark_deleted_now(const std::string& username) override;
    void mark_deleted(const std::string& username) override;
    bool delete_now(const std::string& username) override;

private:
    CloudWorker& m_worker;
};

// The three cloud ports (records, accounts, transfers) of the store kept in
// `database`, posting onto `worker`; the transfer port reports through the
// other two, and publishes the rows a verification made here to `changes`.
// The worker outlives the ports' use.
CloudPorts cloud_ports(CloudWorker& worker, const std::filesystem::path& database,
                       std::shared_ptr<ChangeFeed> changes = nullptr);

} // namespace zorvik::cloud
