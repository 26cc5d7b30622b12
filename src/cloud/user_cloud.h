#pragma once
// The cloud side of user accounts: deletion marks, permanent deletion,
// status merges, Authentication accounts and their retry queue.
#include <string>

namespace zorvik::cloud {

bool mark_user_deleted_in_firestore(const std::string& username);
bool delete_user_in_firestore(const std::string& username);
bool set_user_status_in_firestore(const std::string& username, int suspended,
                                  const std::string& leave_start, const std::string& leave_end,
                                  int can_access_patterns);
bool create_firebase_auth_user(const std::string& email, const std::string& password,
                               const std::string& username, const std::string& display_name);
bool process_pending_user_ops();

} // namespace zorvik::cloud
