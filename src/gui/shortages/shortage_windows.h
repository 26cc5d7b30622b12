#pragma once
// The shortage windows: Add Shortage Entry, the Shortage Dashboard and its
// Edit Shortage window. Each is a non-modal child window deleted on close;
// the store operations are in core/shortages.h.
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace zorvik::gui {

// "Add Shortage": the Add Shortage Entry window for the logged-in user.
QWidget* show_shortage_entry(QWidget* parent, const QPixmap& logo, const QString& username, const QString& role);

// "Shortage Dashboard": the list the user may see, with search and the
// actions `role` may use.
QWidget* show_shortage_dashboard(QWidget* parent, const QPixmap& logo, const QString& username,
                                 const QString& role);

// What "Info / Share" calls (show_entry_info by default); tests replace it.
using EntryInfoOpener = std::function<QWidget*(QWidget* root, const QStringList& values, bool is_shortage)>;
void set_entry_info_opener_for_tests(EntryInfoOpener opener);

} // namespace zorvik::gui
