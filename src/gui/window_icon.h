#pragma once
class QWidget;

namespace zorvik::gui {

// Gives a window its icon from the first source that works: "icon.ico",
// "logo.ico", the same two in APP_FOLDER, then "logo.png" (APP_FOLDER first).
// Never reports anything.
void set_window_icon(QWidget* window);

} // namespace zorvik::gui
