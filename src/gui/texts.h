#pragma once
// Exact texts shown by more than one window.
#include <QString>

namespace zorvik::gui::texts {

inline QString entry_gone() { return QStringLiteral("This entry no longer exists."); }
inline QString error_title() { return QStringLiteral("Error"); }
inline QString success_title() { return QStringLiteral("Success"); }
// A GUI action that could not get the database: nothing was changed or started.
inline QString database_busy_title() { return QStringLiteral("Database Busy"); }
inline QString database_busy_status()
{
    return QStringLiteral("The database is in use elsewhere, so the status was not changed. "
                          "Try again in a moment.");
}
inline QString permission_denied_title() { return QStringLiteral("Permission Denied"); }

} // namespace zorvik::gui::texts
