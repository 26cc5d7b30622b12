#pragma once
// The departments: the names users carry and the departments table.
#include <string>
#include <vector>

namespace zorvik {

// Sorted (byte order), distinct, non-empty names of users.department and
// departments.name; a missing departments table gives the users' names alone.
std::vector<std::string> get_departments();

} // namespace zorvik
