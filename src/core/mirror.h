#pragma once
// The one port through which the store operations tell the cloud mirror about
// a local change. The core sits below the cloud library, so it only knows this
// interface; start-up installs the cloud implementation (cloud/cloud_mirror.h)
// and tests install a recording fake (tests/support/recording_mirror.h).
//
// Every notification is made after the local commit and returns at once: the
// implementation hands the cloud work to a background thread. The one
// exception is mark_user_deleted_now(), whose first attempt blocks by design.
// Without an installed mirror every call is a no-op: the local change stands
// and the periodic full pass carries it.
#include <cstdint>
#include <memory>
#include <string>

namespace zorvik {

// The mirrored collections (Firestore collection names in cloud/sync).
enum class Collection { Entries, Shortage, Users, Departments, Patterns, TransferLogs };

const char* collection_name(Collection c);

// Passed as can_access_patterns when a status merge leaves pattern access alone.
inline constexpr int kPatternAccessNotSent = -1;

class Mirror {
public:
    virtual ~Mirror() = default;

    // A record was added or changed here. `key` is the id (as text) or, for
    // users and departments, the name.
    virtual void changed(Collection c, const std::string& key) = 0;
    // A record was deleted here by a person.
    virtual void deleted(Collection c, const std::string& key) = 0;

    // Account operations.
    virtual void user_status(const std::string& username, int suspended,
                             const std::string& leave_start, const std::string& leave_end,
                             int can_access_patterns) = 0;
    virtual void create_auth_user(const std::string& email, const std::string& password,
                                  const std::string& username, const std::string& display_name) = 0;
    // The first deletion mark of a removed user: blocks until the cloud answers.
    virtual bool mark_user_deleted_now(const std::string& username) = 0;
    // The same mark once more, in the background.
    virtual void mark_user_deleted(const std::string& username) = 0;
    // The first attempt of a permanent deletion's cloud delete: blocks until
    // the cloud answers. deleted(Collection::Users, name) is the retry.
    virtual bool delete_user_now(const std::string& username) = 0;

    // Force Sync Now: rewrites every row of every collection.
    virtual void force_full_upload() = 0;

    void changed(Collection c, int64_t id) { changed(c, std::to_string(id)); }
    void deleted(Collection c, int64_t id) { deleted(c, std::to_string(id)); }
};

// A port that drops every notification: the local change stands and the
// periodic full pass carries it.
std::shared_ptr<Mirror> make_null_mirror();

// Thread-safe. nullptr restores the no-op mirror.
void install_mirror(std::shared_ptr<Mirror> m);
// The installed mirror (a no-op one when none is installed); the reference
// stays valid for the caller's statement even if another is installed meanwhile.
std::shared_ptr<Mirror> mirror();

} // namespace zorvik
