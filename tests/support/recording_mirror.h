#pragma once
// Record and account ports that record every call instead of reaching the
// cloud. A test puts it into the Store it hands to the operations
// (TestEnv's store has one).
#include "core/cloud_port.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zorvik::test {

class RecordingMirror final : public RecordPort, public AccountPort {
public:
    struct Call {
        std::string kind;                // "changed", "deleted", "all_departments_changed", "user_status",
                                         // "create_auth_user", "mark_user_deleted_now", "mark_user_deleted",
                                         // "delete_user_now",
                                         // "force_full_upload"
        std::string collection;          // for changed/deleted
        std::string key;                 // the id written out, a user name or e-mail
        std::string detail;              // the other arguments, joined with '|'
        std::optional<RecordKey> record; // for changed/deleted: the key as given
    };

    void changed(Collection c, const RecordKey& key) override
    {
        add({"changed", collection_name(c), text(key), {}, key});
    }
    void deleted(Collection c, const RecordKey& key) override
    {
        add({"deleted", collection_name(c), text(key), {}, key});
    }
    void all_departments_changed() override { add({"all_departments_changed", "departments", "", {}, {}}); }
    void user_status(const std::string& u, int s, const std::string& a, const std::string& b, int p) override
    {
        add({"user_status", "users", u, std::to_string(s) + "|" + a + "|" + b + "|" + std::to_string(p), {}});
    }
    void force_full_upload() override { add({"force_full_upload", "", "", {}, {}}); }

    void create_account(const std::string& email, const std::string& password, const std::string& username,
                        const std::string& display) override
    {
        add({"create_auth_user", "", email, password + "|" + username + "|" + display, {}});
    }
    bool mark_deleted_now(const std::string& u) override
    {
        add({"mark_user_deleted_now", "users", u, {}, {}});
        return mark_now_answer;
    }
    void mark_deleted(const std::string& u) override { add({"mark_user_deleted", "users", u, {}, {}}); }
    bool delete_now(const std::string& u) override
    {
        add({"delete_user_now", "users", u, {}, {}});
        return delete_now_answer;
    }

    std::vector<Call> calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    // Keys of the calls of one kind and collection, in order (ids written out).
    std::vector<std::string> keys(const std::string& kind, Collection c) const
    {
        std::vector<std::string> out;
        for (const auto& call : calls())
            if (call.kind == kind && call.collection == collection_name(c))
                out.push_back(call.key);
        return out;
    }
    // The ids of such calls (batches, shortages, patterns, transfer-log rows);
    // a name given for one of them is a fault and shows as -1.
    std::vector<int64_t> ids(const std::string& kind, Collection c) const
    {
        std::vector<int64_t> out;
        for (const auto& call : calls())
            if (call.kind == kind && call.collection == collection_name(c))
                out.push_back(call.record && call.record->id() ? *call.record->id() : -1);
        return out;
    }
    // How many calls of one kind were made.
    std::size_t count(const std::string& kind) const
    {
        std::size_t n = 0;
        for (const auto& call : calls())
            n += call.kind == kind ? 1 : 0;
        return n;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_calls.clear();
    }

    bool mark_now_answer = true;
    bool delete_now_answer = true;

private:
    static std::string text(const RecordKey& key) { return key.id() ? std::to_string(*key.id()) : *key.name(); }
    void add(Call c)
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(c));
    }
    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
};

} // namespace zorvik::test
