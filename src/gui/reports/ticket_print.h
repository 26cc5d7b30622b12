#pragma once
// "Print Ticket": one A6 page per selected batch, with its values in large
// type and a QR code of its ticket code (core/batches/ticket.h), saved as a
// PDF (libharu, Helvetica) or printed through the UI seam's print dialog. A
// page is laid out once, as data; the PDF writer and the printer's painter
// draw the same layout.
#include "core/batches/ticket.h"
#include "gui/session_context.h"

#include <QLineF>
#include <QRectF>
#include <QString>

#include <string>
#include <vector>

class QPainter;

namespace zorvik::gui {

// Place in the main window's buttons row: beside "Info / Share", the other
// action on the selected batch that everyone may use.
inline constexpr int SlotPrintTicket = 135;

// A6 portrait, in points.
inline constexpr float kTicketPageWidth = 297.638f;
inline constexpr float kTicketPageHeight = 419.528f;
// Modules of white around the symbol: printed codes want the full four.
inline constexpr int kTicketQrQuietModules = 4;

struct TicketText {
    QRectF box;     // points from the page's top left; the text's baseline lies at box.top() + 0.8 * size
    float size = 0; // points, fitted to the box with Helvetica's metrics
    bool bold = false;
    bool label = false; // a field's name, drawn grey
    std::string text;   // UTF-8; ends in "…" when even the smallest size could not hold it
};

struct TicketPage {
    std::vector<TicketText> texts;
    std::vector<QLineF> rules;
    QRectF qr_box;             // the symbol with its quiet zone, a square
    int qr_width = 0;          // modules per side without the quiet zone; 0 when encoding failed
    std::vector<bool> qr_dark; // row by row, qr_width * qr_width
};

// The page of one ticket; `footer` is the small line at its foot.
TicketPage ticket_page(const Ticket& ticket, const std::string& footer);

// Draws the page with the painter in points from the page's top left.
bool paint_ticket(QPainter& painter, const TicketPage& page);

// Writes one page per ticket to `path` (through a temporary file, so a
// failure leaves what was there). Empty on success, else the reason.
std::string write_ticket_pdf(const std::vector<TicketPage>& pages, const QString& path);

// The button's action: the selection's tickets, read afresh, printed or saved.
void print_ticket(const ActionContext& context);

} // namespace zorvik::gui
