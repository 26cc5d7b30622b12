#pragma once
// Which controls of the main window a user gets: decided once, when the
// window is built, from the role, the account's department and pattern flag.
#include <string>

namespace zorvik {

struct WindowGates {
    std::string department;       // the user's own department, "" for none
    bool all_departments = false; // User column "User (log)", department filter and form menu
    bool pattern = false;         // "Pattern"
    bool receive_codes = false;   // "Show Receive Code", "Generate Receive Code", "Pending Transfers"
    bool tracking = false;        // "Track Batch/Ref", "Transfer Log"
    bool user_management = false; // "User Management"
    bool management_row = false;  // "Edit Entry", "Delete Entry", "Mark Status", "Show Log"
    // Shown to everyone: exports, machine stop/run, "Update Status", "Info / Share", the form.
};

// Reads the account (a failure counts as no department and pattern flag 0)
// and the patterns of its department (a failure counts as none).
WindowGates decide_window_gates(const std::string& username, const std::string& role);

// Role compared after lower-casing and turning spaces into underscores.
bool user_management_role(const std::string& role);

} // namespace zorvik
