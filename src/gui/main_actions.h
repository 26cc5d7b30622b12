#pragma once
// The main window's buttons as a table. Each feature lists its own rows in its
// own folder (a function <feature>_main_actions() returning an ActionList):
// text, colour, gate, what the button runs and its place in its row. One line
// in main_actions.cpp registers the feature; the window places each row's
// button in its row, ordered by place, and only when the row's gate allows.
#include "core/window_gates.h"
#include "gui/batches/batch_actions.h"
#include "gui/session_context.h"

#include <QString>

#include <functional>
#include <vector>

class QWidget;

namespace zorvik::gui {

// An action gets an ActionContext (gui/session_context.h) when its button is pressed.

enum class ActionRow {
    Dashboard,  // third row of the Dashboard area
    Buttons,    // the buttons row under the list
    Management, // the management row under the form
};

// Places run left to right in steps of ten, in the order the main window
// lays its rows out; a feature names its own places beside its rows. The one
// control of the main window itself, the department filter menu, sits here:
// the export buttons come before it and every other button of the row after.
inline constexpr int SlotDepartmentFilter = 30;

struct MainAction {
    ActionRow row = ActionRow::Buttons;
    int slot = 0; // place in the row, left to right
    QString object_name;
    QString text;
    const char* colour = "#1976d2";
    // Empty: shown to everyone.
    std::function<bool(const WindowGates&, const SessionInfo&)> shown;
    std::function<void(const ActionContext&)> run;
};

using ActionList = std::vector<MainAction>;

// Every registered feature's rows, joined.
ActionList main_actions();

} // namespace zorvik::gui
