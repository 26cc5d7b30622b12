#pragma once
// The cloud side of the mirror port (core/mirror.h): each notification runs
// its upload, deletion or account call through async_sync, using the
// queue-backed operations where a failed upload must be retried.
#include "core/mirror.h"

namespace zorvik::cloud {

class CloudMirror final : public Mirror {
public:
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
};

// Installs the cloud mirror as the process's port; called once at start-up.
void install_cloud_mirror();

} // namespace zorvik::cloud
