#pragma once
// The session a window test hands to the window it opens: the user and role
// the fixture logged in.
#include "gui/session_context.h"

#include <QString>

#include <string>

namespace zorvik::test {

inline gui::SessionInfo session_of(const std::string& username, const std::string& role)
{
    gui::SessionInfo s;
    s.username = QString::fromStdString(username);
    s.role = QString::fromStdString(role);
    return s;
}

} // namespace zorvik::test
