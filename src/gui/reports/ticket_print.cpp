/*
 * Turns the selected batches into A6 ticket pages and either prints them or saves them as one PDF.
 * ticket_page lays a ticket out as plain data (texts in boxes, rules, QR modules) in points from
 * the top left corner; paint_ticket and draw_pdf_page only draw that data, so a change of layout
 * reaches both outputs. Texts are fitted with libharu's Helvetica widths, and the painter
 * condenses whatever its own font makes wider. print_ticket reads the batches, builds every page
 * before it asks whether to print or save, and shows the outcome through the Ui.
 */
#include "gui/reports/ticket_print.h"

#include "core/datetime.h"
#include "gui/qt_text.h"
#include "gui/reports/export_writer.h"
#include "gui/reports/pdf_errors.h"
#include "gui/reports/ticket_texts.h"
#include "gui/ui_seam.h"

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QPageSize>
#include <QPainter>
#include <QPen>
#include <QSaveFile>

#include <hpdf.h>
#include <qrencode.h>

#include <array>
#include <cstdio>
#include <memory>

namespace zorvik::gui {
namespace {

constexpr float kMargin = 16;
constexpr float kQrSide = 120;
// Already below kLeast, so fit does not shrink a label; one that is too wide is shortened at once.
constexpr float kLabelSize = 7.5f;
constexpr float kLeast = 8;       // values shrink to this before they are shortened
constexpr float kBaseline = 0.8f; // of the size, below a text's top
const char* const kEllipsisUtf8 = "\xE2\x80\xA6";

// Glyph widths of a standard font in WinAnsi, per byte, in 1/1000 of the size.
std::array<float, 256> load_widths(const char* font_name)
{
    std::array<float, 256> w{};
    // libharu gives out fonts only through a document, so a temporary one is made just for
    // measuring. Entries stay 0 where no width could be read.
    HPDF_Doc doc = HPDF_New(nullptr, nullptr);
    if (!doc)
        return w;
    if (HPDF_Font font = HPDF_GetFont(doc, font_name, "WinAnsiEncoding"))
        for (int b = 1; b < 256; ++b) {
            const auto c = static_cast<HPDF_BYTE>(b);
            w[static_cast<size_t>(b)] = static_cast<float>(HPDF_Font_TextWidth(font, &c, 1).width);
        }
    HPDF_Free(doc);
    return w;
}

float text_width(const std::string& text, float size, bool bold)
{
    // Each table is loaded once, on the first call. The text is measured in the bytes that will be
    // drawn, so a character replaced by "?" counts with the width of "?". Six digits of 556 units
    // at size 10 make 3336 * 10 / 1000 = 33.36 points.
    static const std::array<float, 256> regular = load_widths("Helvetica");
    static const std::array<float, 256> heavy = load_widths("Helvetica-Bold");
    const auto& w = bold ? heavy : regular;
    float units = 0;
    for (char c : pdf_cell_text(text))
        units += w[static_cast<unsigned char>(c)];
    return units * size / 1000;
}

// The text at the largest size from `size` down to kLeast that fits the
// width, shortened to end in "…" when even kLeast is too large.
TicketText fit(float x, float top, float width, float size, bool bold, const std::string& raw)
{
    QString t = qs(raw);
    for (QChar& ch : t)
        if (ch.unicode() < 0x20 || ch.unicode() == 0x7F)
            ch = QLatin1Char(' ');
    std::string s = utf8(t);
    TicketText out;
    // The box keeps the height of the size asked for, even when the text ends up smaller; both
    // drawing functions place the baseline from the box's top and the final size.
    out.box = QRectF(x, top, width, size);
    out.bold = bold;
    float sz = size;
    while (sz > kLeast && text_width(s, sz, bold) > width)
        sz -= 0.5f;
    if (text_width(s, sz, bold) > width) {
        // Shortening works on code points, so a character outside the basic plane is not cut in
        // half. Each turn drops one character and the spaces before it, so that the ellipsis
        // follows a letter: "Dark blue" can become "Dark…" but not "Dark …". With nothing left the
        // ellipsis stands alone, whether it fits or not, which ends the loop.
        QList<uint> points = t.toUcs4();
        for (;;) {
            if (!points.isEmpty())
                points.removeLast();
            while (!points.isEmpty() && points.last() == ' ')
                points.removeLast();
            s = utf8(QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), points.size())) +
                kEllipsisUtf8;
            if (points.isEmpty() || text_width(s, sz, bold) <= width)
                break;
        }
    }
    out.size = sz;
    out.text = std::move(s);
    return out;
}

void add_qr(TicketPage& page, const std::string& code, const QRectF& box)
{
    page.qr_box = box;
    std::unique_ptr<QRcode, decltype(&QRcode_free)> qr(
        QRcode_encodeData(static_cast<int>(code.size()), reinterpret_cast<const unsigned char*>(code.data()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    // Without a symbol the page gets no modules, and for_each_qr_run then draws nothing; the rest
    // of the ticket is still laid out.
    if (!qr || qr->width <= 0)
        return;
    page.qr_width = qr->width;
    page.qr_dark.resize(static_cast<size_t>(qr->width) * static_cast<size_t>(qr->width));
    for (size_t i = 0; i < page.qr_dark.size(); ++i)
        page.qr_dark[i] = (qr->data[i] & 1) != 0;
}

// Each row's dark modules as runs: (row, first column, length), in points.
template <class F>
void for_each_qr_run(const TicketPage& page, F&& f)
{
    const int n = page.qr_width;
    if (n <= 0)
        return;
    // The box includes the quiet zone on both sides, so a module is the box's width divided by the
    // symbol's modules plus twice the margin, and the first module starts one margin in.
    const double module = page.qr_box.width() / (n + 2 * kTicketQrQuietModules);
    const double x0 = page.qr_box.left() + kTicketQrQuietModules * module;
    const double y0 = page.qr_box.top() + kTicketQrQuietModules * module;
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n;) {
            if (!page.qr_dark[static_cast<size_t>(r * n + c)]) {
                ++c;
                continue;
            }
            // Neighbouring dark modules become one rectangle: a row of dark, dark, light, dark
            // gives two, of lengths 2 and 1. This means fewer shapes and no hairline seams within
            // a run.
            int end = c;
            while (end < n && page.qr_dark[static_cast<size_t>(r * n + end)])
                ++end;
            f(QRectF(x0 + c * module, y0 + r * module, (end - c) * module, module));
            c = end;
        }
}

struct PdfDoc {
    HPDF_Doc doc = nullptr;
    ~PdfDoc()
    {
        if (doc)
            HPDF_Free(doc);
    }
};

// Page data counts y downwards from the top, PDF upwards from the bottom, hence H - y throughout;
// a rectangle is given by its lower left corner, so its bottom edge is the one converted. Once a
// call fails, ok skips the drawing calls that follow, and the caller takes the reason from the
// error handler's record.
bool draw_pdf_page(HPDF_Doc doc, HPDF_Font regular, HPDF_Font bold, const TicketPage& p)
{
    HPDF_Page page = HPDF_AddPage(doc);
    if (!page || HPDF_Page_SetWidth(page, kTicketPageWidth) != HPDF_OK ||
        HPDF_Page_SetHeight(page, kTicketPageHeight) != HPDF_OK)
        return false;
    const float H = kTicketPageHeight;
    bool ok = HPDF_Page_SetLineWidth(page, 0.8f) == HPDF_OK && HPDF_Page_SetGrayStroke(page, 0.55f) == HPDF_OK;
    for (const QLineF& l : p.rules)
        ok = ok && HPDF_Page_MoveTo(page, static_cast<float>(l.x1()), H - static_cast<float>(l.y1())) == HPDF_OK &&
             HPDF_Page_LineTo(page, static_cast<float>(l.x2()), H - static_cast<float>(l.y2())) == HPDF_OK &&
             HPDF_Page_Stroke(page) == HPDF_OK;
    ok = ok && HPDF_Page_SetGrayFill(page, 0) == HPDF_OK;
    bool any = false;
    for_each_qr_run(p, [&](const QRectF& r) {
        ok = ok && HPDF_Page_Rectangle(page, static_cast<float>(r.left()), H - static_cast<float>(r.bottom()),
                                       static_cast<float>(r.width()), static_cast<float>(r.height())) == HPDF_OK;
        any = true;
    });
    // The rectangles form one path that is filled once. libharu rejects a fill when no path is
    // open, so a page without modules must skip it.
    if (any)
        ok = ok && HPDF_Page_Fill(page) == HPDF_OK;
    ok = ok && HPDF_Page_BeginText(page) == HPDF_OK;
    for (const TicketText& t : p.texts) {
        const std::string drawn = pdf_cell_text(t.text);
        ok = ok && HPDF_Page_SetFontAndSize(page, t.bold ? bold : regular, t.size) == HPDF_OK &&
             HPDF_Page_SetGrayFill(page, t.label ? 0.35f : 0) == HPDF_OK &&
             HPDF_Page_TextOut(page, static_cast<float>(t.box.left()),
                               H - static_cast<float>(t.box.top()) - kBaseline * t.size, drawn.c_str()) == HPDF_OK;
    }
    return ok && HPDF_Page_EndText(page) == HPDF_OK;
}

QByteArray saved_stream(HPDF_Doc doc)
{
    QByteArray out;
    if (HPDF_SaveToStream(doc) != HPDF_OK || HPDF_ResetStream(doc) != HPDF_OK)
        return out;
    std::array<HPDF_BYTE, 1 << 16> buf{};
    for (;;) {
        // The size goes in as the room in the buffer and comes back as the bytes read, so it is
        // set anew for each read. The last read can deliver bytes together with the end-of-stream
        // status, so they are appended before the status is looked at. An empty result means
        // failure.
        auto size = static_cast<HPDF_UINT32>(buf.size());
        const HPDF_STATUS st = HPDF_ReadFromStream(doc, buf.data(), &size);
        out.append(reinterpret_cast<const char*>(buf.data()), static_cast<qsizetype>(size));
        if (st == HPDF_STREAM_EOF)
            return out;
        if (st != HPDF_OK)
            return {};
    }
}

QString suggested_name(const std::vector<Ticket>& tickets)
{
    // Needs at least one ticket. Batches 12, 15 and 19 give "tickets-12-to-19.pdf", from the first
    // and last in the order read.
    if (tickets.size() == 1)
        return QStringLiteral("ticket-%1.pdf").arg(tickets.front().id);
    return QStringLiteral("tickets-%1-to-%2.pdf").arg(tickets.front().id).arg(tickets.back().id);
}

} // namespace

TicketPage ticket_page(const Ticket& t, const std::string& footer)
{
    TicketPage p;
    const float W = kTicketPageWidth;
    // With margins of 16 and a code 120 wide this is W - 162, so the texts end 10 points before
    // the code begins.
    const float left = W - 2 * kMargin - kQrSide - 10; // beside the code
    const float full = W - 2 * kMargin;
    const float half = (full - 12) / 2;
    auto label = [&](float x, float top, float width, const char* text) {
        TicketText l = fit(x, top, width, kLabelSize, false, text);
        l.label = true;
        p.texts.push_back(std::move(l));
    };
    auto value = [&](float x, float top, float width, float size, const std::string& text) {
        p.texts.push_back(fit(x, top, width, size, true, text));
    };

    value(kMargin, kMargin, left, 9, "Zorvik Production");
    label(kMargin, 34, left, "Batch");
    value(kMargin, 43, left, 28, "#" + std::to_string(t.id));
    label(kMargin, 76, left, "Ref");
    value(kMargin, 85, left, 16, t.ref);
    label(kMargin, 106, left, "Status");
    value(kMargin, 115, left, 16, t.status);
    add_qr(p, t.code, QRectF(W - kMargin - kQrSide, kMargin, kQrSide, kQrSide));
    p.rules.emplace_back(kMargin, 144, W - kMargin, 144);

    // Label over value; each row as tall as its value's type plus room.
    float y = 152;
    // Draws at the running y and moves it on by the value's size plus 18. The article takes y from
    // 152 to 192, and the five rows of size 18 take it to 372, so the footer starts at 391. A new
    // row or a larger type pushes the footer down and must still fit the page height.
    auto row = [&](float size, const char* l1, const std::string& v1, const char* l2 = nullptr,
                   const std::string& v2 = {}) {
        const float width = l2 ? half : full;
        label(kMargin, y, width, l1);
        value(kMargin, y + 9, width, size, v1);
        if (l2) {
            label(kMargin + half + 12, y, half, l2);
            value(kMargin + half + 12, y + 9, half, size, v2);
        }
        y += 9 + size + 9;
    };
    row(22, "Article", t.article);
    row(18, "Card", t.card, "Color", t.color);
    row(18, "Size", t.size, "Qty", t.qty);
    row(18, "Component", t.component, "Print", t.print_opt);
    row(18, "Department", t.department);
    row(18, "Date", t.date);
    p.rules.emplace_back(kMargin, y + 4, W - kMargin, y + 4);
    label(kMargin, y + 10, full, t.code.c_str());
    label(kMargin, y + 19, full, footer.c_str());
    return p;
}

bool paint_ticket(QPainter& painter, const TicketPage& page)
{
    // Draws in page points without scaling to the device, so the painter must arrive already
    // scaled. Smoothing is off for the rules and the code to keep the edges of the modules sharp.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(QColor(140, 140, 140), 0.8));
    for (const QLineF& l : page.rules)
        painter.drawLine(l);
    for_each_qr_run(page, [&](const QRectF& r) { painter.fillRect(r, Qt::black); });

    painter.setRenderHint(QPainter::TextAntialiasing, true);
    // Type drawn 100 pixels high and scaled to its size keeps fractional sizes
    // exact on any device; a font wider than Helvetica is condensed to its box.
    for (const TicketText& t : page.texts) {
        QFont f(QStringLiteral("Helvetica"));
        f.setStyleHint(QFont::Helvetica);
        f.setPixelSize(100);
        f.setBold(t.bold);
        const QString text = qs(t.text);
        // Scales from the 100 pixel type to the ticket's size. In a box 90 wide at size 18, k is
        // 0.18 and the room is 500; a text that measures 625 is squeezed to 0.8 of its width, its
        // height unchanged.
        const double k = t.size / 100.0;
        const double wide = QFontMetricsF(f, painter.device()).horizontalAdvance(text);
        const double room = t.box.width() / k;
        const double squeeze = wide > room && wide > 0 ? room / wide : 1.0;
        painter.save();
        painter.translate(t.box.left(), t.box.top() + kBaseline * t.size);
        painter.scale(k * squeeze, k);
        painter.setFont(f);
        painter.setPen(t.label ? QColor(89, 89, 89) : QColor(Qt::black));
        painter.drawText(QPointF(0, 0), text);
        painter.restore();
    }
    painter.restore();
    return true;
}

std::string write_ticket_pdf(const std::vector<TicketPage>& pages, const QString& path)
{
    // Declared before the document and so destroyed after it, because the document keeps a pointer
    // to it for the error handler.
    PdfError perr;
    PdfDoc pdf;
    pdf.doc = HPDF_New(on_pdf_error, &perr);
    if (!pdf.doc)
        return "the PDF document could not be created";
    HPDF_SetCompressionMode(pdf.doc, HPDF_COMP_ALL);
    HPDF_Font regular = HPDF_GetFont(pdf.doc, "Helvetica", "WinAnsiEncoding");
    HPDF_Font bold = HPDF_GetFont(pdf.doc, "Helvetica-Bold", "WinAnsiEncoding");
    if (!regular || !bold)
        return pdf_error_text(perr);
    for (const TicketPage& p : pages)
        if (!draw_pdf_page(pdf.doc, regular, bold, p))
            return pdf_error_text(perr);
    // The whole PDF is built in memory before the target is opened, so a library error leaves an
    // existing file untouched. QSaveFile then replaces that file only on commit.
    const QByteArray bytes = saved_stream(pdf.doc);
    if (bytes.isEmpty())
        return pdf_error_text(perr);

    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return utf8(out.errorString());
    if (out.write(bytes) != bytes.size()) {
        const std::string e = utf8(out.errorString());
        out.cancelWriting();
        return e;
    }
    if (!out.commit())
        return utf8(out.errorString());
    return {};
}

void print_ticket(const ActionContext& c)
{
    Ui& ui = c.services->ui;
    const QString title = texts::print_ticket_title();
    if (c.selected.empty()) {
        ui.information(c.window, texts::select_entry_title(), texts::select_batch_for_ticket());
        return;
    }
    std::vector<int64_t> ids;
    for (const SelectedRow& r : c.selected)
        ids.push_back(r.id);
    // Read afresh: the ticket shows the batch as it is now, with its department.
    const TicketRead read = read_tickets(ids);
    if (!read.error.empty()) {
        ui.error(c.window, title, texts::tickets_not_read(qs(read.error)));
        return;
    }
    // One vanished batch stops the whole job, and the list is refreshed so that it no longer
    // offers the row.
    if (!read.missing.empty()) {
        ui.error(c.window, title, texts::tickets_batch_gone(read.missing));
        if (c.refresh)
            c.refresh();
        return;
    }
    // Made once for all pages, before the question, so every ticket carries the same time.
    const std::string footer = "Printed " + now_datetime12() + " by " + utf8(c.session->username);
    std::vector<TicketPage> pages;
    for (const Ticket& t : read.tickets)
        pages.push_back(ticket_page(t, footer));

    const auto choice = ui.choose(c.window, title, texts::print_ticket_question(ids),
                                  {texts::print_ticket_choice_print(), texts::print_ticket_choice_save()});
    if (!choice)
        return;
    if (*choice == 0) {
        PrintJob job;
        job.document_name = QStringLiteral("Zorvik ") + suggested_name(read.tickets).chopped(4);
        job.page_size = QPageSize(QPageSize::A6);
        job.pages = static_cast<int>(pages.size());
        // Holds pages by reference, so the job must not be painted after this function returns.
        // Page numbers count from 0, and one out of range returns false.
        job.paint = [&pages](QPainter& p, int page) {
            return page >= 0 && page < static_cast<int>(pages.size()) && paint_ticket(p, pages[page]);
        };
        const PrintOutcome out = ui.print(c.window, job);
        if (out.kind == PrintOutcome::Kind::Failed)
            ui.error(c.window, title, texts::ticket_not_printed(out.error));
        return;
    }
    const auto file = ui.save_file(c.window, title, QStringLiteral("pdf"), QStringLiteral("PDF files (*.pdf)"),
                                   suggested_name(read.tickets));
    if (!file || file->isEmpty())
        return;
    const std::string error = write_ticket_pdf(pages, *file);
    if (!error.empty()) {
        ui.error(c.window, title, texts::ticket_not_saved(*file, qs(error)));
        return;
    }
    ui.information(c.window, title, texts::ticket_saved(static_cast<int>(pages.size()), *file));
}

} // namespace zorvik::gui
