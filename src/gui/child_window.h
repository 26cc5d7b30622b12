#pragma once
// The pieces every child window shares: a non-modal window that deletes
// itself on close, with object name, title, size, background and icon; the
// project's coloured button; the logo label; a refresh when a window closes.
#include <QPixmap>
#include <QSize>
#include <QString>

#include <functional>

class QLayout;
class QPushButton;
class QWidget;

namespace zorvik::gui {

struct ChildWindowLook {
    QString object_name;
    QString title;
    QSize size;
    QString background;   // "#rrggbb"; empty leaves the platform's
    QSize minimum = {};   // empty: none
};

// A top-level window owned by `parent` (closed with it), not modal, deleted on close.
QWidget* make_child_window(QWidget* parent, const ChildWindowLook& look);

// A button with white text on `colour` (a "#rrggbb" text).
QPushButton* make_button(QWidget* parent, const QString& text, const QString& object_name,
                         const char* colour);

// The style sheet of such a button: the colour painted as given (a border of
// its own keeps the platform style from drawing its gradient over it).
QString coloured_button_style(const QString& colour, const QString& padding);

// Adds the logo to `layout` when there is one.
void add_logo(QWidget* parent, QLayout* layout, const QPixmap& logo);

// The image "logo.png" (working folder, then APP_FOLDER) scaled to w by h; null when unreadable.
QPixmap load_logo(int w, int h);

// Calls `refresh` once `window` is gone (closed or destroyed with its parent).
void refresh_when_closed(QWidget* window, std::function<void()> refresh);

} // namespace zorvik::gui
