#include "core/users/session.h"

#include <mutex>

namespace zorvik {
namespace {
std::mutex g_mutex;
std::string g_user;
std::string g_role;
} // namespace

std::string current_user()
{
    std::lock_guard lock(g_mutex);
    return g_user;
}

std::string current_role()
{
    std::lock_guard lock(g_mutex);
    return g_role;
}

void set_current_user(const std::string& username, const std::string& role)
{
    std::lock_guard lock(g_mutex);
    g_user = username;
    g_role = role;
}

bool is_all_department_role(const std::string& role)
{
    return role == "admin" || role == "super_admin" || role == "incharge" ||
           role == "super_incharge";
}

} // namespace zorvik
