#pragma once
// The cloud side of the mirror port (core/mirror.h): each notification posts
// its upload, deletion or account call onto the cloud worker, keyed by its
// record, using the queue-backed operations where a failed upload must be
// retried.
#include "core/mirror.h"

namespace zorvik::cloud {

class CloudWorker;

class CloudMirror final : public Mirror {
public:
    explicit CloudMirror(CloudWorker& worker) : m_worker(worker) {}

    using Mirror::changed;
    using Mirror::deleted;
    void changed(Collection c, const std::string& key) override;
    void deleted(Collection c, const std::string& key) override;
    void user_status(const std::string& username, int suspended, const std::string& leave_start,
                     const std::string& leave_end, int can_access_patterns) override;
    void create_auth_user(const std::string& email, const std::string& password,
                          const std::string& username, const std::string& display_name) override;
    bool mark_user_deleted_now(const std::string& username) override;
    void mark_user_deleted(const std::string& username) override;
    bool delete_user_now(const std::string& username) override;
    void force_full_upload() override;

private:
    CloudWorker& m_worker;
};

// Installs the cloud mirror, posting onto `worker`, as the process's port;
// called once at start-up. The worker outlives the port's use.
void install_cloud_mirror(CloudWorker& worker);

} // namespace zorvik::cloud
