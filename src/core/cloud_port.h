#pragma once
// The ports through which the core reaches the cloud. The core sits below the
// cloud library, so it only knows these interfaces; the composition root
// (src/app/services.h) puts the cloud's implementations (cloud/cloud_mirror.h,
// cloud/transfers/) into the Store (core/store.h) and tests put fakes there
// (tests/support/recording_mirror.h, fake_transfer_port.h).
//
// Three narrow interfaces:
// - RecordPort: notices that a local record changed, after the local commit.
//   Every notice returns at once; the implementation hands the cloud work to
//   a background thread.
// - AccountPort: the cloud accounts (the only calls that carry a password),
//   the deletion marks and the permanent deletion.
// - TransferPort (core/transfers/transfer_port.h): the Realtime Database
//   operations of the transfer windows, asynchronous with typed answers.
// Without a port every call is a no-op (or answers "unavailable"):
// the local change stands and the periodic full pass carries it.
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

namespace zorvik {

// The mirrored collections (Firestore collection names in cloud/sync).
enum class Collection { Entries, Shortage, Users, Departments, Patterns, TransferLogs };

const char* collection_name(Collection c);

// Passed as can_access_patterns when a status merge leaves pattern access alone.
inline constexpr int kPatternAccessNotSent = -1;

// Which record a notice is about: the id of a batch, shortage, pattern or
// transfer-log row, or the name of a user or department.
class RecordKey {
public:
    RecordKey(int64_t id) : m_key(id) {}                      // NOLINT(google-explicit-constructor)
    RecordKey(std::string name) : m_key(std::move(name)) {}   // NOLINT(google-explicit-constructor)
    RecordKey(const char* name) : m_key(std::string(name)) {} // NOLINT(google-explicit-constructor)

    bool is_id() const { return std::holds_alternative<int64_t>(m_key); }
    // nullptr when the key is of the other kind.
    const int64_t* id() const { return std::get_if<int64_t>(&m_key); }
    const std::string* name() const { return std::get_if<std::string>(&m_key); }

    bool operator==(const RecordKey&) const = default;

private:
    std::variant<int64_t, std::string> m_key;
};

class RecordPort {
public:
    virtual ~RecordPort() = default;

    // A record was added or changed here.
    virtual void changed(Collection c, const RecordKey& key) = 0;
    // A record was deleted here by a person.
    virtual void deleted(Collection c, const RecordKey& key) = 0;
    // Every department's document (its counters follow the shortages).
    virtual void all_departments_changed() = 0;
    // A user's suspension, leave and pattern access, merged into the user's document.
    virtual void user_status(const std::string& username, int suspended, const std::string& leave_start,
                             const std::string& leave_end, int can_access_patterns) = 0;
    // Force Sync Now: rewrites every row of every collection.
    virtual void force_full_upload() = 0;
};

class AccountPort {
public:
    virtual ~AccountPort() = default;

    // A sign-in account for a user added with an e-mail address; in the background.
    virtual void create_account(const std::string& email, const std::string& password, const std::string& username,
                                const std::string& display_name) = 0;
    // The first deletion mark of a removed user: blocks until the cloud answers.
    virtual bool mark_deleted_now(const std::string& username) = 0;
    // The same mark once more, in the background.
    virtual void mark_deleted(const std::string& username) = 0;
    // The first attempt of a permanent deletion's cloud delete: blocks until
    // the cloud answers. RecordPort::deleted(Collection::Users, name) is the retry.
    virtual bool delete_now(const std::string& username) = 0;
};

class TransferPort;

// The ports one store reports through. A member left empty stands for a
// no-op port.
struct CloudPorts {
    std::shared_ptr<RecordPort> records;
    std::shared_ptr<AccountPort> accounts;
    std::shared_ptr<TransferPort> transfers;
};

// The same ports with the empty members filled by no-op ones (the transfer
// one answers "unavailable").
CloudPorts filled(CloudPorts ports);

} // namespace zorvik
