#pragma once
// The pieces every child window shares: a non-modal window that deletes
// itself on close, with object name, title, size, background and icon; the
// project's coloured button; the logo label; a refresh when a window closes.
#include "gui/services.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPixmap>
#include <QSize>
#include <QString>

#include <functional>
#include <initializer_list>

class QLayout;
class QLineEdit;
class QPushButton;
class QWidget;

namespace zorvik::gui {

struct ChildWindowLook {
    QString object_name;
    QString title;
    QSize size;
    QString background;     // "#rrggbb"; empty leaves the platform's
    QSize minimum = {};     // empty: none
    QString icon_file = {}; // empty: set_window_icon's sources; else only this file
};

class Ui;

// Object name, title, size, minimum size, background and icon: the look every
// window of the program takes from one place.
void apply_window_look(QWidget* w, const ChildWindowLook& look);

// The base of every window after login: a top-level window owned by `parent`
// (closed with it), not modal, deleted on close, with its look applied. A
// window shows its boxes, prompts and file dialogs through ui(), the seam of
// the services it was given.
class ChildWindow : public QWidget {
    Q_OBJECT
public:
    ChildWindow(QWidget* parent, const Services& services, const ChildWindowLook& look);

    // What the windows it opens are given.
    const Services& services() const { return m_services; }

protected:
    Ui& ui() const;

private:
    const Services& m_services;
};

// The same for a modal dialog that answers accepted or rejected; it stays
// alive until its owner deletes it, so its answer can be read after exec().
class ChildDialog : public QDialog {
    Q_OBJECT
public:
    ChildDialog(QWidget* parent, const Services& services, const ChildWindowLook& look);

    const Services& services() const { return m_services; }

protected:
    Ui& ui() const;

private:
    const Services& m_services;
};


// A button with white text on `colour` (a "#rrggbb" text).
QPushButton* make_button(QWidget* parent, const QString& text, const QString& object_name, const char* colour);

// The style sheet of such a button: the colour painted as given (a border of
// its own keeps the platform style from drawing its gradient over it).
QString coloured_button_style(const QString& colour, const QString& padding);

// Adds the logo to `layout` when there is one.
void add_logo(QWidget* parent, QLayout* layout, const QPixmap& logo);

// The image "logo.png" (working folder, then the application folder) scaled to w by h; null when unreadable.
QPixmap load_logo(int w, int h);

// Calls `refresh` once `window` is gone (closed or destroyed with its parent).
void refresh_when_closed(QWidget* window, std::function<void()> refresh);

// ---- Long texts -------------------------------------------------------------

// The longest text any field of any window takes, in characters (code
// points): far inside what a SQLite column and a cloud document hold, and the
// same everywhere, so a record saved in one window can be edited in another.
inline constexpr int kMaxFieldChars = 1000;

// Characters (code points) of a text, as kMaxFieldChars counts them.
int field_chars(const QString& text);

// Lifts Qt's own limit of a field (32,767 UTF-16 units, which cuts pasted
// text without a word): the text stays whole and the save refuses it.
void keep_text_whole(QLineEdit* edit);

// A field as a save names it in its message, and what it holds.
struct FieldText {
    QString label;
    QString text;
};

// When a field holds more than kMaxFieldChars, shows the one message for it
// over `over` ("{label} is too long: at most 1000 characters are kept.
// Nothing was saved.") and answers true; the save then stores nothing.
bool refuse_overlong(Ui& ui, QWidget* over, std::initializer_list<FieldText> fields);

// The same for a search text ("Search" box); the list stays as it was.
bool refuse_overlong_search(Ui& ui, QWidget* over, const QString& text);

// A drop-down that never widens its window for a long item: the shown text
// and the open list end in "…" at the window's width, the whole text shows
// in a tooltip; an editable one keeps typed text whole (see keep_text_whole).
class ElidingMenu : public QComboBox {
public:
    explicit ElidingMenu(QWidget* parent = nullptr, bool editable = false);
    void showPopup() override;

protected:
    void paintEvent(QPaintEvent* e) override;
};

QComboBox* make_menu(QWidget* parent, const QString& object_name, bool editable = false);

// A label that ends in "…" where its room ends instead of widening the
// window; the whole text shows in its tooltip. Up to `keep_chars` characters
// it keeps its text whole, so in a row that is too narrow the long labels
// give way and the short ones stay readable.
class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr, int keep_chars = 16);
    void setText(const QString& text); // keeps the tooltip with the text
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    int m_keep_chars;
};

} // namespace zorvik::gui
