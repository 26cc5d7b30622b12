#pragma once
// The About window: logo, program name and dedication, a Close button.
#include "gui/child_window.h"

class QWidget;

namespace zorvik::gui {

class AboutWindow : public ChildWindow {
    Q_OBJECT
public:
    AboutWindow(QWidget* parent, const Services& services);
};

// Opens an About window over `parent` (several may be open); returns it, shown.
QWidget* show_about_window(QWidget* parent, const Services& services);

} // namespace zorvik::gui
