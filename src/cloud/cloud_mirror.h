#pragma once
// The cloud side of the record and account ports (core/cloud_port.h): each
// notice runs its upload, deletion or account call through async_sync, using
// the queue-backed operations where a failed upload must be retried.
#include "core/cloud_port.h"

#include <filesystem>

namespace zorvik::cloud {

class CloudRecordPort final : public RecordPort {
public:
    void changed(Collection c, const RecordKey& key) override;
    void deleted(Collection c, const RecordKey& key) override;
    void all_departments_changed() override;
    void user_status(const std::string& username, int suspended, const std::string& leave_start,
                     const std::string& leave_end, int can_access_patterns) override;
    void force_full_upload() override;
};

class CloudAccountPort final : public AccountPort {
public:
    void create_account(const std::string& email, const std::string& password, const std::string& username,
                        const std::string& display_name) override;
    bool mark_deleted_now(const std::string& username) override;
    void mark_deleted(const std::string& username) override;
    bool delete_now(const std::string& username) override;
};

// The three cloud ports (records, accounts, transfers) of the store kept in
// `database`; the transfer port reports through the other two.
CloudPorts cloud_ports(const std::filesystem::path& database);

} // namespace zorvik::cloud
