/*
 * Turns user records into the text shown in lists and in the details window, and gets the user
 * name back out of such a line. The list builders and username_from_list_line depend on one shared
 * layout: the name comes first, followed by " (". Changing that layout in one place breaks the
 * window's row selection, which knows a user only by the row's text.
 */
#include "gui/users/user_lines.h"

#include "core/datetime.h"

#include <optional>

namespace zorvik::gui {
namespace {

std::optional<std::string> iso_to_dmy(const std::string& iso)
{
    auto d = parse_date(iso);
    if (!d)
        return std::nullopt;
    return format_ddmmyyyy(*d);
}

} // namespace

const std::vector<std::string>& assignable_roles()
{
    static const std::vector<std::string> roles{
        "operator",       "designer",   "helper", "viewer", "admin", "incharge", "department_incharge",
        "super_incharge", "super_admin"};
    return roles;
}

std::string user_list_status(int64_t suspended, const std::string& leave_start, const std::string& leave_end)
{
    // Suspension is tested first and so hides a leave that is also set.
    if (suspended != 0)
        return "Suspended";
    if (!leave_start.empty() && !leave_end.empty()) {
        auto s = iso_to_dmy(leave_start);
        auto e = iso_to_dmy(leave_end);
        // One unreadable date drops both from the text, but the user still counts as on leave.
        if (s && e)
            return "On Leave " + *s + " to " + *e;
        return "On Leave";
    }
    return "Active";
}

std::string user_list_line(const UserListRow& u)
{
    return u.username + " (" + u.role + ") - " + u.department + " [" +
           user_list_status(u.suspended, u.leave_start, u.leave_end) + "]";
}

std::string archived_list_line(const ArchivedUser& a)
{
    return a.username + " (" + a.role + ") - " + a.department + " [deleted: " + a.deleted_at + "]";
}

std::string username_from_list_line(const std::string& line)
{
    if (line.empty())
        return {};
    const auto paren = line.find(" (");
    if (paren != std::string::npos)
        return line.substr(0, paren);
    const char* ws = " \t\r\n\f\v";
    // For "  bob x", b is 2 and e is 5, which gives "bob"; a line of blanks comes back unchanged.
    const auto b = line.find_first_not_of(ws);
    if (b == std::string::npos)
        return line;
    const auto e = line.find_first_of(ws, b);
    return line.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

DetailsStatus details_status(const UserRecord& u)
{
    if (u.suspended != 0)
        return {"Status: Suspended", StatusColour::Red};
    if (!u.leave_start.empty() && !u.leave_end.empty()) {
        auto s = iso_to_dmy(u.leave_start);
        auto e = iso_to_dmy(u.leave_end);
        if (s && e)
            return {"Status: On Leave (" + *s + " to " + *e + ")", StatusColour::Orange};
        return {"Status: On Leave", StatusColour::Orange};
    }
    return {"Status: Active", StatusColour::Green};
}

} // namespace zorvik::gui
