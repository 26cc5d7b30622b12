#pragma once
// The session facts every window reads: who is logged in (fixed while the
// main window lives) and, for an action, where it was started (the main
// window, its gates, the list's selection and its refresh). The main window
// builds them once at login; windows take them from here instead of keeping
// copies; what they call gets the user and role from them.
#include "core/window_gates.h"
#include "gui/services.h"

#include <QPixmap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

class QWidget;

namespace zorvik::gui {

struct SessionInfo {
    QString username;
    QString role;
    QString department; // the user's own department, '' for none
    bool all_departments = false;
    QPixmap logo; // the main window's logo; null when there is none
};

// One selected row of the batch list: its id and the twelve values exactly
// as the list shows them (list column order).
struct SelectedRow {
    int64_t id = 0;
    QStringList values;
};

// Called by a window once its change is done. The main window's reads the
// rows selected when the action started again (the changed rows themselves
// arrive through the store's feed); harmless once the main window is gone.
using Refresh = std::function<void()>;

// What an action of the main window gets when its button is pressed.
struct ActionContext {
    const Services* services = nullptr; // the main window's: what the opened window works with
    QWidget* window = nullptr;          // the main window: parent of what opens
    const SessionInfo* session = nullptr;
    const WindowGates* gates = nullptr;
    std::vector<SelectedRow> selected; // the list's selection at the press, in list order
    Refresh refresh;                   // the main window's follow-up; harmless once it is gone
};

// The session of a logged-in user as the main window keeps it; `gates` were
// decided for the same user and role.
SessionInfo make_session_info(const QString& username, const QString& role, const WindowGates& gates,
                              const QPixmap& logo);

} // namespace zorvik::gui
