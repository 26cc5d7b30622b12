#pragma once
// Conversions between the core's UTF-8 std::string and Qt's QString.
#include <QString>

#include <string>

namespace zorvik::gui {

inline QString qs(const std::string& s) { return QString::fromStdString(s); }
inline std::string utf8(const QString& s) { return s.toStdString(); }

} // namespace zorvik::gui
