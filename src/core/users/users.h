#pragma once
// User account operations on the local database. Every change is told to the
// cloud through the record port (core/cloud_port.h) after its commit; only the
// first deletion mark of remove_user and the first cloud delete of
// delete_user_permanently wait for the cloud's answer.
#include "core/datetime.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvik {

struct Store;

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
AddUserOutcome add_user_checked(const Store& store, const std::string& username, const std::string& password,
                                const std::string& role, const std::string& fullname, const std::string& mobile,
                                const std::string& department = {}, const std::string& email = {},
                                int can_access_patterns = 0);
// true when added.
bool add_user(const Store& store, const std::string& username, const std::string& password, const std::string& role,
              const std::string& fullname, const std::string& mobile, const std::string& department = {},
              const std::string& email = {}, int can_access_patterns = 0);
// A readable refusal for a window ("" for Added).
std::string add_user_refusal_message(AddUserOutcome outcome, const std::string& username);

// A readable refusal for a user name that could never work, or "": a control
// character (tab, line feed, BEL, C1, the line and paragraph separators, the
// bidirectional controls such as U+202E), which cannot be typed at the login,
// breaks the name's list line or turns the text around it; blanks at either
// end (the login trims what is typed, so the account could never log in); or
// a name that can never be a cloud document ("a/b", ".", "..", "__x__").
std::string user_name_problem(const std::string& username);

// True when the name is in users or in archived_users: a new account must not take it.
bool username_taken(const std::string& username);

// Archives the account (never a super_admin one); reports nothing.
void remove_user(const Store& store, const std::string& username);

struct UserChange {
    enum class Kind {
        Done,
        Failed, // the database, or no such user
        // Refused: afterwards a day from today on would have no active
        // super_admin account, or the last super_admin account would go while
        // none is active today. `error` says which day(s).
        NoActiveSuperAdmin,
    };
    bool ok = false;
    std::string error; // the failure's or the refusal's text when !ok
    Kind kind = Kind::Failed;
};

// A super_admin account is active on a day when its row is in users, its name
// is not in archived_users, it is not suspended and that day is not within its
// leave (read as the login reads them). Demoting, suspending, sending on leave
// or deleting a super_admin account is refused (UserChange::Kind::
// NoActiveSuperAdmin) when it would add a day, today or later, without an
// active super_admin account; taking away a super_admin account is also
// refused while none would be active today. Without one, nobody could
// administer the workstation, and a start without any super_admin row hands
// it to whoever sits at it.

// Stores the hash of the trimmed password (the text the login hashes) and
// uploads the user. A password blank after trimming is refused.
UserChange set_user_password(const Store& store, const std::string& username, const std::string& password);

// The Edit User window's values.
struct UserEdit {
    std::string fullname, mobile, department; // stored trimmed
    std::string role;
    int suspended = 0;           // stored as 0 or 1
    int can_access_patterns = 0; // stored as 0 or 1
};
// Stores the edit, then uploads the user and merges its status (with pattern access).
UserChange update_user(const Store& store, const std::string& username, const UserEdit& edit);

// Deletes the name from users and archived_users, then deletes its cloud
// document: the first attempt waits for the answer, a failed one is started
// once more in the background. Fails when the database cannot be opened or
// committed, and refuses the last active super_admin account (see above).
UserChange delete_user_permanently(const Store& store, const std::string& username);

// The checked forms say why nothing changed; the plain ones answer false then.
UserChange suspend_user_checked(const Store& store, const std::string& username);
UserChange set_user_leave_checked(const Store& store, const std::string& username, const std::string& start,
                                  const std::string& end);
bool suspend_user(const Store& store, const std::string& username);
bool unsuspend_user(const Store& store, const std::string& username);
bool set_user_leave(const Store& store, const std::string& username, const std::string& start, const std::string& end);
// Set Leave of the user management window: set_user_leave_checked, and once
// it is done the user's upload once more, as the window has always asked.
UserChange set_user_leave_with_upload(const Store& store, const std::string& username, const std::string& start,
                                      const std::string& end);

// Force Sync Now: every row of every collection written again, in the
// background. Throws when the upload could not even be started.
void force_sync_now(const Store& store);

// False when suspended or today lies within the leave period; true otherwise,
// also for an unknown user and on any failure.
bool current_user_active(const std::string& username);

// Newest deleted_at first.
std::vector<ArchivedUser> get_archived_users();
bool restore_user(const Store& store, const std::string& username);

// "d/m/YYYY" (one or two digits for day and month) to "YYYY-MM-DD"; "" when not a real date.
std::string typed_date_to_iso(const std::string& text);

// The main window's end-of-leave pass: every suspended account whose leave_end
// lies before `today` is unsuspended and uploaded in the background. Returns
// the names changed; any failure ends the pass quietly.
std::vector<std::string> end_of_leave_pass(const Store& store, const Date& today);

} // namespace zorvik
