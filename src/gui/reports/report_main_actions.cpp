// The export buttons of the main window, for every role.
#include "gui/main_actions.h"
#include "gui/main_window.h"
#include "gui/reports/export_actions.h"

namespace zorvik::gui {
namespace {

// The list of the main window the button sits in.
const EntryListModel* list_of(const ActionContext& c)
{
    auto* mw = qobject_cast<MainWindow*>(c.window);
    return mw ? mw->model() : nullptr;
}

} // namespace

ActionList report_main_actions()
{
    return {
        {ActionRow::Buttons, SlotExportExcel, QStringLiteral("exportExcelButton"), QStringLiteral("Export to Excel"),
         "#2e7d32", {},
         [](const ActionContext& c) {
             if (const auto* list = list_of(c))
                 export_excel(c.window, *list);
         }},
        {ActionRow::Buttons, SlotExportPdf, QStringLiteral("exportPdfButton"), QStringLiteral("Export to PDF"),
         "#c62828", {},
         [](const ActionContext& c) {
             if (const auto* list = list_of(c))
                 export_pdf(c.window, *list);
         }},
    };
}

} // namespace zorvik::gui
