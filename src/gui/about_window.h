#pragma once
// The About window: logo, program name and dedication, a Close button.
#include "gui/child_window.h"

class QWidget;

namespace zorvik::gui {

class AboutWindow : public ChildWindow {
    Q_OBJECT
public:
    explicit AboutWindow(QWidget* parent);
};

// Opens an About window over `parent` (several may be open); returns it, shown.
QWidget* show_about_window(QWidget* parent);

} // namespace zorvik::gui
