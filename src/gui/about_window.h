#pragma once
class QWidget;

namespace zorvik::gui {

// The About window: logo, program name and dedication, a Close button. A child
// window of `parent`; returns it, shown.
QWidget* show_about_window(QWidget* parent);

} // namespace zorvik::gui
