#pragma once
// The text forms of the user management window's lists and status lines.
#include "core/users/users.h"

#include <string>
#include <vector>

namespace zorvik::gui {

// The nine roles the window assigns, in menu order.
const std::vector<std::string>& assignable_roles();

// "Suspended", "On Leave dd/mm/YYYY to dd/mm/YYYY", "On Leave" or "Active";
// today's date plays no part.
std::string user_list_status(int64_t suspended, const std::string& leave_start, const std::string& leave_end);
// "{user} ({role}) - {department} [{status}]"
std::string user_list_line(const UserListRow& u);
// "{user} ({role}) - {department} [deleted: {deleted_at}]"
std::string archived_list_line(const ArchivedUser& a);
// The user name a line of either list starts with: the text before " (", or
// a line without one up to its first blank.
std::string username_from_list_line(const std::string& line);

enum class StatusColour { Red, Orange, Green };
struct DetailsStatus {
    std::string text;
    StatusColour colour = StatusColour::Green;
};
// The details window's status line.
DetailsStatus details_status(const UserRecord& u);

} // namespace zorvik::gui
