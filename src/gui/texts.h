#pragma once
// Exact texts shown by more than one window.
#include <QString>

namespace zorvik::gui::texts {

inline QString entry_gone() { return QStringLiteral("This entry no longer exists."); }
inline QString error_title() { return QStringLiteral("Error"); }
inline QString success_title() { return QStringLiteral("Success"); }
inline QString permission_denied_title() { return QStringLiteral("Permission Denied"); }
inline QString suspended_or_on_leave()
{
    return QStringLiteral("You are suspended or on leave and cannot perform this action.");
}

} // namespace zorvik::gui::texts
