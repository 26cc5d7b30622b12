#pragma once
// The entry information window: a batch's or a shortage's details, the share
// text and its buttons, and (for batches) the transfer actions.
#include "gui/session_context.h"

#include <QStringList>

#include <functional>

class QWidget;

namespace zorvik::gui {

// show_entry_info(root, session, values, is_shortage): `values` is a list row
// exactly as shown (twelve values for a batch, eleven for a shortage); the
// transfers it starts are the session user's. Opens the window as a child of
// `root` and returns it; nothing is written by opening it.
QWidget* show_entry_info(QWidget* root, const SessionInfo& session, const QStringList& values,
                         bool is_shortage = false);
// The same; `refresh_main` refreshes the main window's list after "Resume Transfer".
QWidget* show_entry_info(QWidget* root, const SessionInfo& session, const QStringList& values, bool is_shortage,
                         std::function<void()> refresh_main);

} // namespace zorvik::gui
