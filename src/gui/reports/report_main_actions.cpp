// The export buttons, "Print Ticket" and "Production" of the main window,
// for every role (a ticket only shows a batch, which a viewer may do; every
// role sees the counters "Production" goes with).
#include "gui/main_actions.h"
#include "gui/main_window.h"
#include "gui/reports/export_actions.h"
#include "gui/reports/production_window.h"
#include "gui/reports/ticket_print.h"
#include "gui/reports/ticket_texts.h"

namespace zorvik::gui {
namespace {

// The main window the button sits in.
const MainWindow* main_of(const ActionContext& c) { return qobject_cast<const MainWindow*>(c.window); }

} // namespace

ActionList report_main_actions()
{
    return {
        {ActionRow::Buttons,
         SlotExportExcel,
         QStringLiteral("exportExcelButton"),
         QStringLiteral("Export to Excel"),
         "#2e7d32",
         {},
         [](const ActionContext& c) {
             if (const auto* w = main_of(c); w && w->model())
                 export_excel(c.services->ui, c.window, *w->model(), w->options().export_progress);
         }},
        {ActionRow::Buttons,
         SlotExportPdf,
         QStringLiteral("exportPdfButton"),
         QStringLiteral("Export to PDF"),
         "#c62828",
         {},
         [](const ActionContext& c) {
             if (const auto* w = main_of(c); w && w->model())
                 export_pdf(c.services->ui, c.window, *w->model(), w->options().export_progress);
         }},
        {ActionRow::Buttons,
         SlotPrintTicket,
         QStringLiteral("printTicketButton"),
         texts::print_ticket_button(),
         "#37474f",
         {},
         [](const ActionContext& c) { print_ticket(c); }},
        {ActionRow::Dashboard,
         SlotProduction,
         QStringLiteral("productionButton"),
         QStringLiteral("Production"),
         "#00838f",
         {},
         [](const ActionContext& c) { (new ProductionWindow(c.window, *c.services, *c.session))->show(); }},
    };
}

} // namespace zorvik::gui
