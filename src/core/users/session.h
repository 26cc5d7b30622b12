#pragma once
// The logged-in user and role for the whole process: set first when the main
// window opens and left in place after logout. Read by the batch, machine,
// transfer, user, shortage and pattern windows.
#include <string>

namespace zorvik {

std::string current_user();
std::string current_role();
void set_current_user(const std::string& username, const std::string& role);

// admin, super_admin, incharge, super_incharge: see every department's batches.
bool is_all_department_role(const std::string& role);

} // namespace zorvik
