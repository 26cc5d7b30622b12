#pragma once
// The main window's buttons as a table. Each feature lists its own rows in its
// own file (a function returning an ActionList) and main_actions.cpp joins the
// lists; the window places each row's button in its row, ordered by slot, and
// only when the row's gate allows.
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
    Dashboard,   // third row of the Dashboard area
    Buttons,     // the buttons row under the list
    Management,  // the management row under the form
};

// Left-to-right places. The department filter menu sits at DepartmentFilter.
enum ActionSlot : int {
    // Dashboard
    SlotAddShortage = 10, SlotShortageDashboard = 20,
    // Buttons row
    SlotExportExcel = 10, SlotExportPdf = 20, SlotDepartmentFilter = 30, SlotMachineStop = 40,
    SlotMachineRun = 50, SlotPattern = 60, SlotShowReceiveCode = 70, SlotGenerateReceiveCode = 80,
    SlotPendingTransfers = 90, SlotTrackBatch = 100, SlotTransferLog = 110, SlotUpdateStatus = 120,
    SlotInfoShare = 130, SlotUserManagement = 140,
    // Management row
    SlotEditEntry = 10, SlotDeleteEntry = 20, SlotMarkStatus = 30, SlotShowLog = 40,
};

struct MainAction {
    ActionRow row = ActionRow::Buttons;
    int slot = 0;
    QString object_name;
    QString text;
    const char* colour = "#1976d2";
    // Empty: shown to everyone.
    std::function<bool(const WindowGates&, const SessionInfo&)> shown;
    std::function<void(const ActionContext&)> run;
};

using ActionList = std::vector<MainAction>;

// Every feature's rows, joined.
ActionList main_actions();

} // namespace zorvik::gui
