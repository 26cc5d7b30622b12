#pragma once
// The departments: the names users carry and the departments table.
//
// A rename or deletion touches departments and users only; batches,
// shortages and patterns keep the name they were recorded with. The cloud
// hears of every change through the record port after the commit; the old
// name's document is deleted so that the next download does not bring it back.
#include <string>
#include <vector>

namespace zorvik {

struct Store;

// Sorted (byte order), distinct, non-empty names of users.department and
// departments.name; a missing departments table gives the users' names alone.
std::vector<std::string> get_departments();

// Creates the table when missing and adds every distinct non-empty
// users.department (names present are kept). Tells the cloud nothing.
bool prepare_departments_table();

// departments.name sorted by name; empty on any failure.
std::vector<std::string> list_department_names();

// A readable refusal for a name that can never become a cloud document, or "".
std::string department_name_problem(const std::string& name);

struct DepartmentResult {
    bool ok = false;
    std::string error; // the failure's text when !ok
};

// Inserts the name (an existing one is kept as it is).
DepartmentResult add_department(const Store& store, const std::string& name);
// Renames the row and moves every user of `old_name` to `new_name`, in one
// transaction; a name already present is refused by the primary key and
// nothing changes.
DepartmentResult rename_department(const Store& store, const std::string& old_name, const std::string& new_name);
// Deletes the row and clears users.department of its users.
DepartmentResult delete_department(const Store& store, const std::string& name);

} // namespace zorvik
