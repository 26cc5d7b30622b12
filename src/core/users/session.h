#pragma once
// Role facts of a session. Who is logged in is not kept here: the windows
// read it from their SessionInfo and pass it to the operations they call.
#include <string>

namespace zorvik {

// admin, super_admin, incharge, super_incharge: see every department's batches.
bool is_all_department_role(const std::string& role);

} // namespace zorvik
