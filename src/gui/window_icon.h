#pragma once
class QWidget;

namespace zorvik::gui {

// Gives a window its icon from the first source that works: "icon.ico",
// "logo.ico", the same two in the application folder, then "logo.png" (that folder first).
// Never reports anything.
void set_window_icon(QWidget* window);

} // namespace zorvik::gui
