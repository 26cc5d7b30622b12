#pragma once
// "Export to Excel" and "Export to PDF": ask for a file name through the UI
// seam, write the rows the list holds at that moment in a worker thread while
// a progress dialog with Cancel is shown, then confirm. Cancelling the file
// dialog or the progress ends silently and writes nothing.
#include "gui/reports/export_writer.h"

class QWidget;

namespace zorvik::gui {

class Ui;

// Places of the export buttons in the main window's buttons row (before the department filter).
inline constexpr int SlotExportExcel = 10, SlotExportPdf = 20;

class EntryListModel;

// The list's column identifiers ("User" even where it is headed "User (log)")
// and a copy of its rows in display order.
ExportTable export_snapshot(const EntryListModel& list);

// `progress` (may be empty) is called on the writer's thread at every progress point.
void export_excel(Ui& ui, QWidget* parent, const EntryListModel& list, ExportProgress progress = {});
void export_pdf(Ui& ui, QWidget* parent, const EntryListModel& list, ExportProgress progress = {});

} // namespace zorvik::gui
