#pragma once
// A mirror port that records every notification instead of reaching the cloud.
// Install it with RecordingMirror::install(); the previous port comes back when
// the returned guard ends.
#include "core/mirror.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zorvik::test {

class RecordingMirror final : public Mirror {
public:
    struct Call {
        std::string kind;        // "changed", "deleted", "user_status", "create_auth_user",
                                 // "mark_user_deleted_now", "mark_user_deleted", "delete_user_now",
                                 // "force_full_upload"
        std::string collection;  // for changed/deleted
        std::string key;         // id, user name or e-mail
        std::string detail;      // the other arguments, joined with '|'
    };

    using Mirror::changed;
    using Mirror::deleted;
    void changed(Collection c, const std::string& key) override { add({"changed", collection_name(c), key, {}}); }
    void deleted(Collection c, const std::string& key) override { add({"deleted", collection_name(c), key, {}}); }
    void user_status(const std::string& u, int s, const std::string& a, const std::string& b, int p) override
    {
        add({"user_status", "users", u, std::to_string(s) + "|" + a + "|" + b + "|" + std::to_string(p)});
    }
    void create_auth_user(const std::string& email, const std::string& password, const std::string& username,
                          const std::string& display) override
    {
        add({"create_auth_user", "", email, password + "|" + username + "|" + display});
    }
    bool mark_user_deleted_now(const std::string& u) override
    {
        add({"mark_user_deleted_now", "users", u, {}});
        return mark_now_answer;
    }
    void mark_user_deleted(const std::string& u) override { add({"mark_user_deleted", "users", u, {}}); }
    bool delete_user_now(const std::string& u) override
    {
        add({"delete_user_now", "users", u, {}});
        return delete_now_answer;
    }
    void force_full_upload() override { add({"force_full_upload", "", "", {}}); }

    std::vector<Call> calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    // Keys of the calls of one kind and collection, in order.
    std::vector<std::string> keys(const std::string& kind, Collection c) const
    {
        std::vector<std::string> out;
        for (const auto& call : calls())
            if (call.kind == kind && call.collection == collection_name(c))
                out.push_back(call.key);
        return out;
    }
    // The same for numeric ids (batches, shortages, patterns, transfer-log rows).
    std::vector<int64_t> ids(const std::string& kind, Collection c) const
    {
        std::vector<int64_t> out;
        for (const auto& key : keys(kind, c))
            out.push_back(std::stoll(key));
        return out;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_calls.clear();
    }

    bool mark_now_answer = true;
    bool delete_now_answer = true;

    // Puts the previous port back when it ends; a moved-from guard does nothing.
    class Guard {
    public:
        Guard(std::shared_ptr<RecordingMirror> m, std::shared_ptr<Mirror> prev)
            : mirror(std::move(m)), previous(std::move(prev))
        {
        }
        Guard(Guard&& other) noexcept
            : mirror(std::move(other.mirror)), previous(std::move(other.previous)), m_active(other.m_active)
        {
            other.m_active = false;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard()
        {
            if (m_active)
                install_mirror(previous);
        }
        RecordingMirror* operator->() const { return mirror.get(); }

        std::shared_ptr<RecordingMirror> mirror;
        std::shared_ptr<Mirror> previous;

    private:
        bool m_active = true;
    };
    [[nodiscard]] static Guard install()
    {
        auto m = std::make_shared<RecordingMirror>();
        Guard g(m, zorvik::mirror());
        install_mirror(m);
        return g;
    }

private:
    void add(Call c)
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(c));
    }
    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
};

} // namespace zorvik::test
