#include "gui/reports/export_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <hpdf.h>
#include <xlsxwriter.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

namespace zorvik::gui {
namespace {

constexpr size_t kCheckEvery = 256;  // rows between progress points
constexpr size_t kBlockRows = 4096;  // rows read at a time (a multiple of kCheckEvery)
constexpr const char* kPdfTitle = "Zorvik Production Management Export";

std::mutex g_hook_mutex;
std::function<void(size_t)> g_checkpoint;

// Reports progress; true when the export should stop.
bool checkpoint(ExportControl* control, size_t rows_done)
{
    std::function<void(size_t)> hook;
    {
        std::lock_guard lock(g_hook_mutex);
        hook = g_checkpoint;
    }
    if (hook)
        hook(rows_done);
    if (!control)
        return false;
    control->rows_done.store(rows_done, std::memory_order_relaxed);
    return control->cancel.load(std::memory_order_relaxed);
}

std::filesystem::path fs_path(const QString& s)
{
#ifdef _WIN32
    return std::filesystem::path(s.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(s).toStdString());
#endif
}

// A temporary file beside the target; renamed over it by commit(), removed
// otherwise.
class StagedFile {
public:
    explicit StagedFile(const QString& target) : m_target(target) {}
    ~StagedFile()
    {
        if (!m_temp.isEmpty() && !m_committed)
            QFile::remove(m_temp);
    }
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Creates the (empty) temporary file; its name, or nullopt with `error` set.
    // Made like any new file (permissions from the umask; a replaced file's
    // own permissions), not private the way QTemporaryFile makes its files.
    std::optional<QString> create(std::string& error)
    {
        const QFileInfo info(m_target);
        const QDir folder = info.absoluteDir();
        QFile tmp;
        for (int attempt = 0; attempt < 16; ++attempt) {
            tmp.setFileName(folder.filePath(QStringLiteral(".%1.%2.part")
                                                .arg(info.fileName())
                                                .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'))));
            if (tmp.open(QIODevice::WriteOnly | QIODevice::NewOnly))
                break;
            if (!tmp.exists())
                break; // not a name clash: the folder refuses
        }
        if (!tmp.isOpen()) {
            error = "cannot create a file in " + QDir::toNativeSeparators(info.absolutePath()).toStdString() +
                    ": " + tmp.errorString().toStdString();
            return std::nullopt;
        }
        m_temp = tmp.fileName();
        tmp.close();
        if (info.isFile())
            QFile::setPermissions(m_temp, QFile::permissions(m_target));
        return m_temp;
    }
    // Replaces the target by the finished file.
    bool commit(std::string& error)
    {
        std::error_code ec;
        std::filesystem::rename(fs_path(m_temp), fs_path(m_target), ec);
        if (ec) {
            error = "cannot replace " + QDir::toNativeSeparators(m_target).toStdString() + ": " + ec.message();
            return false;
        }
        m_committed = true;
        return true;
    }

private:
    QString m_target;
    QString m_temp;
    bool m_committed = false;
};

class MemoryRows final : public ExportRows {
public:
    explicit MemoryRows(EntryRows rows) : m_rows(std::move(rows)) {}
    size_t size() const override { return m_rows.size(); }
    const EntryRows& read(size_t first, size_t, EntryRows&, size_t& at) const override
    {
        at = first;
        return m_rows;
    }

private:
    EntryRows m_rows;
};

// Calls `row(block, index)` for every row in order, a block at a time, with a
// progress point every kCheckEvery rows; false when asked to stop (or when
// `row` answers false). The next block is read on a thread of its own while
// the current one is written, so reading the database overlaps the writing.
template <class Row>
bool for_each_row(const ExportTable& table, ExportControl* control, Row&& row)
{
    const size_t total = table.size();
    if (total == 0)
        return true;
    struct Block {
        EntryRows buffer;
        const EntryRows* rows = nullptr;
        size_t at = 0;
    };
    std::array<Block, 2> blocks;
    auto fetch = [&table, total](Block& b, size_t first) {
        b.rows = &table.rows->read(first, std::min(kBlockRows, total - first), b.buffer, b.at);
    };
    fetch(blocks[0], 0);
    size_t current = 0;
    for (size_t first = 0; first < total; first += kBlockRows) {
        Block& b = blocks[current];
        Block& following = blocks[current ^ 1];
        const size_t next_first = first + kBlockRows;
        // Waits for the read ahead on every way out (a future of std::async does).
        std::future<void> ahead;
        if (next_first < total)
            ahead = std::async(std::launch::async, [&fetch, &following, next_first] { fetch(following, next_first); });
        const size_t n = std::min(kBlockRows, total - first);
        for (size_t i = 0; i < n; ++i) {
            if (i % kCheckEvery == 0 && checkpoint(control, first + i))
                return false;
            if (!row(*b.rows, b.at + i))
                return false;
        }
        if (ahead.valid())
            ahead.get();
        current ^= 1;
    }
    return true;
}

ExportResult failed(std::string why) { return {ExportResult::Kind::Failed, std::move(why)}; }
ExportResult cancelled() { return {ExportResult::Kind::Cancelled, {}}; }
ExportResult written() { return {ExportResult::Kind::Written, {}}; }

// --- UTF-8 to WinAnsi ------------------------------------------------------

// Code point at `i` (advanced past it); U+FFFD for a malformed sequence.
char32_t next_code_point(std::string_view s, size_t& i)
{
    const auto b = static_cast<unsigned char>(s[i++]);
    if (b < 0x80)
        return b;
    int extra = 0;
    char32_t cp = 0;
    if ((b & 0xE0) == 0xC0) {
        extra = 1;
        cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        extra = 2;
        cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        extra = 3;
        cp = b & 0x07;
    } else {
        return 0xFFFD;
    }
    for (int k = 0; k < extra; ++k) {
        if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80)
            return 0xFFFD;
        cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
    }
    return cp;
}

char to_winansi(char32_t cp)
{
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0))
        return ' ';
    if (cp < 0x7F || (cp >= 0xA0 && cp <= 0xFF))
        return static_cast<char>(cp);
    // The Windows-1252 letters and signs above U+00FF.
    static constexpr std::array<std::pair<char32_t, unsigned char>, 27> kExtra = {{
        {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85}, {0x2020, 0x86},
        {0x2021, 0x87}, {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A}, {0x2039, 0x8B}, {0x0152, 0x8C},
        {0x017D, 0x8E}, {0x2018, 0x91}, {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95},
        {0x2013, 0x96}, {0x2014, 0x97}, {0x02DC, 0x98}, {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B},
        {0x0153, 0x9C}, {0x017E, 0x9E}, {0x0178, 0x9F},
    }};
    for (const auto& [u, b] : kExtra)
        if (u == cp)
            return static_cast<char>(b);
    return '?';
}

// At most `limit` characters of `utf8` into `out` (WinAnsi, no terminator).
size_t winansi_cut(std::string_view utf8, int limit, char* out)
{
    size_t n = 0, i = 0;
    while (i < utf8.size() && n < static_cast<size_t>(limit))
        out[n++] = to_winansi(next_code_point(utf8, i));
    return n;
}

// --- PDF -------------------------------------------------------------------

// The batch list's columns: widths that hold 12 characters of what each column
// usually carries at 8 points (eleven-digit ids, "LARKO-" references, dates).
constexpr std::array<std::pair<const char*, float>, 12> kBatchColumns = {{
    {"ID", 54}, {"Ref", 61}, {"Article", 56}, {"Card", 41}, {"Color", 46}, {"Size", 34},
    {"Qty", 26}, {"Component", 52}, {"Print", 22}, {"Date", 52}, {"Status", 42}, {"User", 49},
}};
constexpr float kPdfUsableWidth = 535; // A4 width less both margins, rounded down
constexpr float kCellGap = 2;          // kept clear before the next column

struct PdfError {
    HPDF_STATUS code = HPDF_OK;
    HPDF_STATUS detail = 0;
};

void HPDF_STDCALL on_pdf_error(HPDF_STATUS code, HPDF_STATUS detail, void* data)
{
    auto* e = static_cast<PdfError*>(data);
    if (e->code == HPDF_OK) {
        e->code = code;
        e->detail = detail;
    }
}

std::string pdf_error_text(const PdfError& e)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, "PDF library error 0x%04X (detail %u)", static_cast<unsigned>(e.code),
                  static_cast<unsigned>(e.detail));
    return buf;
}

// Glyph widths of a WinAnsi font, per byte, in 1/1000 of the font size.
std::array<float, 256> glyph_widths(HPDF_Font font)
{
    std::array<float, 256> w{};
    for (int b = 1; b < 256; ++b) {
        const auto c = static_cast<HPDF_BYTE>(b);
        w[b] = static_cast<float>(HPDF_Font_TextWidth(font, &c, 1).width);
    }
    return w;
}

// Draws the cells of one line, condensing a cell wider than its column and,
// below the least scaling, dropping its last characters.
class PdfLine {
public:
    PdfLine(HPDF_Page page, const std::array<float, 256>& widths, float size)
        : m_page(page), m_widths(widths), m_size(size)
    {
    }
    void set_page(HPDF_Page page)
    {
        m_page = page;
        m_scaling = 100;
    }
    bool cell(const PdfColumn& col, float y, char* text, size_t n)
    {
        const float room = col.width - kCellGap;
        float w = width(text, n);
        float scaling = 100;
        if (w > room) {
            scaling = std::max(kPdfMinScaling, std::floor(room / w * 100));
            while (n > 1 && w * scaling / 100 > room)
                w = width(text, --n);
        }
        if (n == 0)
            return true;
        text[n] = '\0';
        if (scaling != m_scaling) {
            if (HPDF_Page_SetHorizontalScalling(m_page, scaling) != HPDF_OK)
                return false;
            m_scaling = scaling;
        }
        return HPDF_Page_TextOut(m_page, col.x, y, text) == HPDF_OK;
    }

private:
    float width(const char* text, size_t n) const
    {
        float sum = 0;
        for (size_t i = 0; i < n; ++i)
            sum += m_widths[static_cast<unsigned char>(text[i])];
        return sum * m_size / 1000;
    }
    HPDF_Page m_page;
    const std::array<float, 256>& m_widths;
    float m_size;
    float m_scaling = 100;
};

struct PdfDoc {
    HPDF_Doc doc = nullptr;
    ~PdfDoc()
    {
        if (doc)
            HPDF_Free(doc);
    }
};

HPDF_Page new_page(HPDF_Doc doc)
{
    HPDF_Page page = HPDF_AddPage(doc);
    if (page && HPDF_Page_SetSize(page, HPDF_PAGE_SIZE_A4, HPDF_PAGE_PORTRAIT) != HPDF_OK)
        return nullptr;
    return page;
}

// Copies the saved document from libharu's memory stream to `path`.
bool copy_pdf_stream(HPDF_Doc doc, const QString& path, std::string& error)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        error = out.errorString().toStdString();
        return false;
    }
    if (HPDF_ResetStream(doc) != HPDF_OK) {
        error = "the PDF could not be read back";
        return false;
    }
    std::vector<HPDF_BYTE> buf(1 << 20);
    for (;;) {
        HPDF_UINT32 size = static_cast<HPDF_UINT32>(buf.size());
        const HPDF_STATUS st = HPDF_ReadFromStream(doc, buf.data(), &size);
        if (size > 0 && out.write(reinterpret_cast<const char*>(buf.data()), size) != static_cast<qint64>(size)) {
            error = out.errorString().toStdString();
            return false;
        }
        if (st == HPDF_STREAM_EOF)
            break;
        if (st != HPDF_OK) {
            error = "the PDF could not be read back";
            return false;
        }
    }
    if (!out.flush()) {
        error = out.errorString().toStdString();
        return false;
    }
    out.close();
    if (out.error() != QFileDevice::NoError) {
        error = out.errorString().toStdString();
        return false;
    }
    return true;
}

} // namespace

std::shared_ptr<const ExportRows> export_rows_of(EntryRows rows)
{
    return std::make_shared<MemoryRows>(std::move(rows));
}

void set_export_checkpoint_for_tests(std::function<void(size_t)> hook)
{
    std::lock_guard lock(g_hook_mutex);
    g_checkpoint = std::move(hook);
}

std::string pdf_cell_text(std::string_view utf8)
{
    char buf[kPdfCutCharacters];
    return std::string(buf, winansi_cut(utf8, kPdfCutCharacters, buf));
}

std::vector<PdfColumn> pdf_columns(const std::vector<std::string>& identifiers)
{
    std::vector<PdfColumn> out;
    bool batch_list = identifiers.size() == kBatchColumns.size();
    for (size_t i = 0; batch_list && i < identifiers.size(); ++i)
        batch_list = identifiers[i] == kBatchColumns[i].first;
    float x = kPdfMargin;
    for (size_t i = 0; i < identifiers.size(); ++i) {
        const float w = batch_list ? kBatchColumns[i].second
                                   : kPdfUsableWidth / static_cast<float>(identifiers.size());
        out.push_back({x, w});
        x += w;
    }
    return out;
}

// --- Workbook --------------------------------------------------------------

ExportResult write_xlsx(const ExportTable& table, const QString& path, ExportControl* control)
{
    StagedFile staged(path);
    std::string error;
    const auto temp = staged.create(error);
    if (!temp)
        return failed(error);

    const QByteArray temp_name = temp->toUtf8();
    QByteArray tmpdir = QDir::tempPath().toUtf8();
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE; // rows go to disk as written
    options.tmpdir = tmpdir.data();
    lxw_workbook* wb = workbook_new_opt(temp_name.constData(), &options);
    if (!wb)
        return failed("the workbook could not be created");
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    if (!ws) {
        lxw_workbook_free(wb);
        return failed("the worksheet could not be created");
    }
    // libxlsxwriter refuses longer cells; spreadsheet programs hold no more.
    constexpr size_t kMaxCell = 32767;
    std::string cell;
    auto put = [&](lxw_row_t r, lxw_col_t c, std::string_view v) -> lxw_error {
        cell.assign(v.data(), v.size());
        if (cell.size() > kMaxCell) {
            size_t i = 0, chars = 0;
            while (i < cell.size() && chars < kMaxCell) {
                next_code_point(cell, i);
                ++chars;
            }
            cell.resize(i);
        }
        return worksheet_write_string(ws, r, c, cell.c_str(), nullptr);
    };

    lxw_error err = LXW_NO_ERROR;
    for (size_t c = 0; c < table.columns.size() && err == LXW_NO_ERROR; ++c)
        err = put(0, static_cast<lxw_col_t>(c), table.columns[c]);
    const size_t rows = table.size();
    const int cols = static_cast<int>(std::min<size_t>(table.columns.size(), ENTRY_COLUMNS));
    lxw_row_t next = 1;
    const bool done = err == LXW_NO_ERROR && for_each_row(table, control, [&](const EntryRows& block, size_t r) {
        for (int c = 0; c < cols && err == LXW_NO_ERROR; ++c)
            err = put(next, static_cast<lxw_col_t>(c), block.value(r, c));
        ++next;
        return err == LXW_NO_ERROR;
    });
    if (!done && err == LXW_NO_ERROR) {
        lxw_workbook_free(wb);
        return cancelled();
    }
    if (err != LXW_NO_ERROR) {
        lxw_workbook_free(wb);
        return failed(lxw_strerror(err));
    }
    if (checkpoint(control, rows)) {
        lxw_workbook_free(wb);
        return cancelled();
    }
    err = workbook_close(wb); // frees the workbook in every case
    if (err != LXW_NO_ERROR)
        return failed(lxw_strerror(err));
    if (control && control->cancel.load())
        return cancelled();
    if (!staged.commit(error))
        return failed(error);
    return written();
}

// --- PDF document ------------------------------------------------------------

ExportResult write_pdf(const ExportTable& table, const QString& path, ExportControl* control)
{
    StagedFile staged(path);
    std::string error;
    const auto temp = staged.create(error);
    if (!temp)
        return failed(error);

    PdfError perr;
    PdfDoc pdf;
    pdf.doc = HPDF_New(on_pdf_error, &perr);
    if (!pdf.doc)
        return failed("the PDF document could not be created");
    HPDF_SetCompressionMode(pdf.doc, HPDF_COMP_ALL);
    HPDF_Font regular = HPDF_GetFont(pdf.doc, "Helvetica", "WinAnsiEncoding");
    HPDF_Font bold = HPDF_GetFont(pdf.doc, "Helvetica-Bold", "WinAnsiEncoding");
    HPDF_Page page = new_page(pdf.doc);
    if (!regular || !bold || !page)
        return failed(pdf_error_text(perr));

    const float W = HPDF_Page_GetWidth(page);
    const float H = HPDF_Page_GetHeight(page);
    const std::vector<PdfColumn> cols = pdf_columns(table.columns);
    const auto widths = glyph_widths(regular);
    char text[kPdfCutCharacters + 1];
    bool ok = true;

    float y = H - kPdfMargin;
    ok = HPDF_Page_BeginText(page) == HPDF_OK && HPDF_Page_SetFontAndSize(page, bold, 12) == HPDF_OK &&
         HPDF_Page_TextOut(page, kPdfMargin, y, kPdfTitle) == HPDF_OK;
    y -= 30;
    ok = ok && HPDF_Page_SetFontAndSize(page, regular, 9) == HPDF_OK;
    PdfLine header(page, widths, 9);
    for (size_t c = 0; ok && c < cols.size(); ++c) {
        const size_t n = winansi_cut(table.columns[c], static_cast<int>(sizeof text - 1), text);
        ok = header.cell(cols[c], y, text, n);
    }
    ok = ok && HPDF_Page_SetHorizontalScalling(page, 100) == HPDF_OK && HPDF_Page_EndText(page) == HPDF_OK;
    y -= 15;
    ok = ok && HPDF_Page_MoveTo(page, kPdfMargin, y) == HPDF_OK &&
         HPDF_Page_LineTo(page, W - kPdfMargin, y) == HPDF_OK && HPDF_Page_Stroke(page) == HPDF_OK;
    y -= 15;
    ok = ok && HPDF_Page_BeginText(page) == HPDF_OK && HPDF_Page_SetFontAndSize(page, regular, 8) == HPDF_OK;

    PdfLine line(page, widths, 8);
    const size_t rows = table.size();
    const size_t ncols = std::min<size_t>(cols.size(), ENTRY_COLUMNS);
    const bool done = ok && for_each_row(table, control, [&](const EntryRows& block, size_t r) {
        // A new page only for a row that needs it, so none is left empty at the end.
        if (y < kPdfBottom) {
            ok = HPDF_Page_EndText(page) == HPDF_OK;
            page = ok ? new_page(pdf.doc) : nullptr;
            ok = page && HPDF_Page_BeginText(page) == HPDF_OK &&
                 HPDF_Page_SetFontAndSize(page, regular, 8) == HPDF_OK;
            line.set_page(page);
            y = H - kPdfMargin;
        }
        for (size_t c = 0; ok && c < ncols; ++c) {
            const size_t n = winansi_cut(block.value(r, static_cast<int>(c)), kPdfCutCharacters, text);
            ok = line.cell(cols[c], y, text, n);
        }
        y -= kPdfRowPitch;
        return ok;
    });
    if (!done && ok)
        return cancelled();
    ok = ok && HPDF_Page_EndText(page) == HPDF_OK;
    if (!ok)
        return failed(pdf_error_text(perr));
    if (checkpoint(control, rows))
        return cancelled();
    if (HPDF_SaveToStream(pdf.doc) != HPDF_OK)
        return failed(pdf_error_text(perr));
    if (!copy_pdf_stream(pdf.doc, *temp, error))
        return failed(error);
    if (control && control->cancel.load())
        return cancelled();
    if (!staged.commit(error))
        return failed(error);
    return written();
}

} // namespace zorvik::gui
