/*
 * Matches exact, case-sensitive role names; other text, including an empty role, gives false.
 */
#include "core/users/session.h"

namespace zorvik {

bool is_all_department_role(const std::string& role)
{
    return role == "admin" || role == "super_admin" || role == "incharge" || role == "super_incharge";
}

} // namespace zorvik
