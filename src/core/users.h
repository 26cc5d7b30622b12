#pragma once
// User account operations on the local database. Every change is told to the
// cloud through the mirror port (core/mirror.h) after its commit; only the
// first deletion mark of remove_user and the first cloud delete of
// delete_user_permanently wait for the cloud's answer.
#include "core/datetime.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvik {

// One line of get_all_users.
struct UserListRow {
    std::string username, role, fullname, mobile, department;
    int64_t suspended = 0;
    std::string leave_start, leave_end;
};

// get_user_info: user name, role, full name, mobile, e-mail, department,
// suspended, leave start, leave end, pattern access.
struct UserRecord {
    std::string username, role, fullname, mobile, email, department;
    int64_t suspended = 0;
    std::string leave_start, leave_end;
    int64_t can_access_patterns = 0;
};

struct ArchivedUser {
    std::string username, role, fullname, mobile, department, deleted_at;
};

std::vector<UserListRow> get_all_users();
std::optional<UserRecord> get_user_info(const std::string& username);

enum class AddUserOutcome {
    Added,
    NameExists,    // a row with this name is in users
    NameArchived,  // the name belongs to an archived user (restore it instead)
    EmptyPassword, // nothing left after trimming
    NameUnusable,  // see user_name_problem
    Failed,        // the database could not be written
};

// The password is stored trimmed, as the login trims what is typed.
AddUserOutcome add_user_checked(const std::string& username, const std::string& password,
                                const std::string& role, const std::string& fullname,
                                const std::string& mobile, const std::string& department = {},
                                const std::string& email = {}, int can_access_patterns = 0);
// true when added.
bool add_user(const std::string& username, const std::string& password, const std::string& role,
              const std::string& fullname, const std::string& mobile,
              const std::string& department = {}, const std::string& email = {},
              int can_access_patterns = 0);
// A readable refusal for a window ("" for Added).
std::string add_user_refusal_message(AddUserOutcome outcome, const std::string& username);

// A readable refusal for a user name that could never work, or "": blanks at
// either end (the login trims what is typed, so the account could never log
// in) or a name that can never be a cloud document ("a/b", ".", "..", "__x__").
std::string user_name_problem(const std::string& username);

// True when the name is in users or in archived_users: a new account must not take it.
bool username_taken(const std::string& username);

// Archives the account (never a super_admin one); reports nothing.
void remove_user(const std::string& username);

struct UserChange {
    bool ok = false;
    std::string error; // the failure's text when !ok
};

// Stores the hash of the trimmed password (the text the login hashes) and
// uploads the user. A password blank after trimming is refused.
UserChange set_user_password(const std::string& username, const std::string& password);

// The Edit User window's values.
struct UserEdit {
    std::string fullname, mobile, department; // stored trimmed
    std::string role;
    int suspended = 0;           // stored as 0 or 1
    int can_access_patterns = 0; // stored as 0 or 1
};
// Stores the edit, then uploads the user and merges its status (with pattern access).
UserChange update_user(const std::string& username, const UserEdit& edit);

// Deletes the name from users and archived_users, then deletes its cloud
// document: the first attempt waits for the answer, a failed one is started
// once more in the background. Fails only when the database cannot be
// opened or committed.
UserChange delete_user_permanently(const std::string& username);

bool suspend_user(const std::string& username);
bool unsuspend_user(const std::string& username);
bool set_user_leave(const std::string& username, const std::string& start, const std::string& end);

// False when suspended or today lies within the leave period; true otherwise,
// also for an unknown user and on any failure.
bool current_user_active(const std::string& username);

// Newest deleted_at first.
std::vector<ArchivedUser> get_archived_users();
bool restore_user(const std::string& username);

std::string _parse_listbox_username(const std::string& text);
// "d/m/YYYY" (one or two digits for day and month) to "YYYY-MM-DD"; "" when not a real date.
std::string _ddmmyyyy_to_iso(const std::string& text);

// The main window's end-of-leave pass: every suspended account whose leave_end
// lies before `today` is unsuspended and uploaded in the background. Returns
// the names changed; any failure ends the pass quietly.
std::vector<std::string> end_of_leave_pass(const Date& today);

} // namespace zorvik
