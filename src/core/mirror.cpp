#include "core/mirror.h"

#include <mutex>

namespace zorvik {
namespace {

// The using lines keep the int64_t overloads of the base visible, which the overrides of the same
// names would otherwise hide.
class NullMirror final : public Mirror {
public:
    using Mirror::changed;
    using Mirror::deleted;
    void changed(Collection, const std::string&) override {}
    void deleted(Collection, const std::string&) override {}
    void user_status(const std::string&, int, const std::string&, const std::string&, int) override {}
    void create_auth_user(const std::string&, const std::string&, const std::string&,
                          const std::string&) override {}
    // False because no cloud has taken the mark.
    bool mark_user_deleted_now(const std::string&) override { return false; }
    void mark_user_deleted(const std::string&) override {}
    bool delete_user_now(const std::string&) override { return false; }
    void force_full_upload() override {}
};

std::mutex g_mutex;
std::shared_ptr<Mirror> g_mirror;

} // namespace

const char* collection_name(Collection c)
{
    switch (c) {
    case Collection::Entries: return "entries";
    case Collection::Shortage: return "shortage";
    case Collection::Users: return "users";
    case Collection::Departments: return "departments";
    case Collection::Patterns: return "patterns";
    case Collection::TransferLogs: return "transfer_logs";
    }
    // Reached only by a value outside the enum.
    return "";
}

std::shared_ptr<Mirror> make_null_mirror() { return std::make_shared<NullMirror>(); }

void install_mirror(std::shared_ptr<Mirror> m)
{
    std::lock_guard lock(g_mutex);
    g_mirror = std::move(m);
}

std::shared_ptr<Mirror> mirror()
{
    std::lock_guard lock(g_mutex);
    if (!g_mirror)
        g_mirror = std::make_shared<NullMirror>();
    return g_mirror;
}

} // namespace zorvik
