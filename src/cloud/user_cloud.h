#pragma once
// The cloud side of user accounts: deletion marks, permanent deletion,
// status merges, Authentication accounts and their retry queue.
#include "cloud/rest/values.h"

#include <string>

namespace zorvik::cloud {

// Passed as can_access_patterns: the merge leaves the document's pattern access alone.
inline constexpr int PATTERN_ACCESS_ABSENT = -1;

bool mark_user_deleted_in_firestore(const std::string& username);
bool delete_user_in_firestore(const std::string& username);
// A negative can_access_patterns (PATTERN_ACCESS_ABSENT) is not written.
bool set_user_status_in_firestore(const std::string& username, int suspended, const std::string& leave_start,
                                  const std::string& leave_end, int can_access_patterns);
// The same without pattern access.
bool set_user_status_in_firestore(const std::string& username, int suspended = 0, const std::string& leave_start = {},
                                  const std::string& leave_end = {});
bool create_firebase_auth_user(const std::string& email, const std::string& password, const std::string& username = {},
                               const std::string& display_name = {});
bool process_pending_user_ops();

// Queues one operation; the payload is JSON text or empty.
Status enqueue_pending_user_op(const std::string& username, const std::string& op, const std::string& payload);

} // namespace zorvik::cloud
