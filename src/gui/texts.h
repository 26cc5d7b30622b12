#pragma once
// Exact texts shown by windows of more than one feature. A text of one
// feature lives in that feature's folder (gui/batches/batch_texts.h).
#include <QString>

namespace zorvik::gui::texts {

// Titles
inline QString error_title() { return QStringLiteral("Error"); }
inline QString success_title() { return QStringLiteral("Success"); }
inline QString permission_denied_title() { return QStringLiteral("Permission Denied"); }
// A GUI action that could not get the database: nothing was changed or started.
inline QString database_busy_title() { return QStringLiteral("Database Busy"); }

// Messages
// A field longer than the limit: refused whole, never cut.
inline QString field_too_long(const QString& field, int limit)
{
    return QStringLiteral("%1 is too long: at most %2 characters are kept. Nothing was saved.").arg(field).arg(limit);
}
inline QString suspended_or_on_leave()
{
    return QStringLiteral("You are suspended or on leave and cannot perform this action.");
}

} // namespace zorvik::gui::texts
