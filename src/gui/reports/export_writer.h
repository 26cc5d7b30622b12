#pragma once
// Writers of an exported list: an Office Open XML workbook (libxlsxwriter,
// constant-memory mode) and an A4 portrait PDF (libharu, standard Helvetica).
// No widgets: a writer runs on a worker thread over a snapshot of the list,
// reports the rows done and stops when asked. Each writes a hidden part file
// beside the chosen one and renames it over that name only when the file is
// known to be whole, so a failure or a cancel never leaves a half-written file
// under the name. Part files that an interrupted export left in the folder are
// removed by the next export into it.
#include "core/batches/dashboard.h"

#include <QString>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zorvik::gui {

// The rows of an export in list order, read a block at a time on the
// writer's thread.
class ExportRows {
public:
    virtual ~ExportRows() = default;
    virtual size_t size() const = 0;
    // Rows [first, first + n): the block that holds them from its row `at`
    // on, either the source's own or `buffer`, filled for the occasion.
    virtual const EntryRows& read(size_t first, size_t n, EntryRows& buffer, size_t& at) const = 0;
};

// Rows held whole in memory.
std::shared_ptr<const ExportRows> export_rows_of(EntryRows rows);

// What is exported: the list's column identifiers and its rows.
struct ExportTable {
    std::vector<std::string> columns;
    std::shared_ptr<const ExportRows> rows;
    size_t size() const { return rows ? rows->size() : 0; }
};

// Called on the writer's thread at every progress point, with the rows done.
using ExportProgress = std::function<void(size_t rows_done)>;

// Shared between a writer and the window that shows its progress.
struct ExportControl {
    std::atomic<size_t> rows_done{0}; // rows written (the PDF: drawn)
    std::atomic<bool> cancel{false};
    ExportProgress progress; // set before the writer starts; may be empty
};

struct ExportResult {
    enum class Kind { Written, Cancelled, Failed };
    Kind kind = Kind::Failed;
    std::string error;    // readable reason when Failed
    size_t cells_cut = 0; // workbook cells cut to the format's length limit
};

ExportResult write_xlsx(const ExportTable& table, const QString& path, ExportControl* control = nullptr);
ExportResult write_pdf(const ExportTable& table, const QString& path, ExportControl* control = nullptr);

// --- Workbook ------------------------------------------------------------

// The most a workbook cell holds, in UTF-16 units (what spreadsheet programs
// count; libxlsxwriter counts code points, never more).
inline constexpr size_t kXlsxMaxCellUnits = 32767;

// Why the finished workbook at `path` is not whole, or empty when it is: every
// zip member must inflate to its recorded size and checksum, the XML members
// must be complete documents, and the sheet must hold at least
// `sheet_text_bytes` (the bytes of the cell texts written into it).
std::string workbook_fault(const QString& path, size_t sheet_text_bytes);

// --- PDF page geometry (points; origin bottom left) ---------------------

inline constexpr float kPdfMargin = 30;
inline constexpr float kPdfFirstRowDrop = 90; // first row at H - 90
inline constexpr float kPdfRowPitch = 12;
inline constexpr float kPdfBottom = 60; // a row below this starts a new page
inline constexpr int kPdfFirstPageRows = 58;
inline constexpr int kPdfNextPageRows = 63;
inline constexpr float kPdfHeaderSize = 9;
inline constexpr float kPdfRowSize = 8;
inline constexpr float kPdfColumnGap = 6;     // least space between two columns
inline constexpr float kPdfMaxColumnGap = 12; // spare width widens the gaps up to this
inline constexpr float kPdfWholeMax = 110;    // widest a column printed whole may grow
inline constexpr float kPdfTextRoom = 45;     // width a text that gives way keeps if it can (~10 letters)
inline constexpr float kPdfWholeSqueeze = 85; // % whole-printed columns may shrink to leave texts that room
inline constexpr float kPdfMinScaling = 60;   // % a whole-printed cell may be condensed to, at the least
inline constexpr float kPdfTextScaling = 85;  // % a text that gives way is condensed to before it is shortened

struct PdfColumn {
    float x = 0;
    float width = 0;    // room for the text; the gap to the next column is extra
    bool whole = false; // its texts are printed whole (condensed if need be), never shortened
};

// Columns whose texts are printed whole: identifiers, numbers, dates and the
// status ("ID", "Ref", "Qty", "Date", "Status"). Every other column gives way:
// a text wider than its column is shortened and ends in an ellipsis.
bool pdf_prints_whole(const std::string& identifier);

// Places the columns between the margins from what they must hold: `need` is
// each column's widest text in points (its heading at 9, its cells at 8).
// Whole-printed columns get their need (up to kPdfWholeMax), all of them
// narrowed alike, down to kPdfWholeSqueeze %, while the others would have less
// than kPdfTextRoom; the others share what is left, a narrow one getting all it
// needs before a wide one is narrowed, none below its heading while that fits.
std::vector<PdfColumn> pdf_columns(const std::vector<std::string>& identifiers, const std::vector<float>& need);

// The columns as the PDF writer places them for this table (reads every row).
std::vector<PdfColumn> pdf_layout(const ExportTable& table);

// Width in points of a text in Helvetica at `size`, as drawn (WinAnsi).
float pdf_text_width(std::string_view utf8, float size);

// The text drawn for a cell, whole, in the fonts' encoding (WinAnsi; a
// character it lacks becomes "?", a control character a space).
std::string pdf_cell_text(std::string_view utf8);

} // namespace zorvik::gui
