#pragma once
// Writers of an exported list: an Office Open XML workbook (libxlsxwriter,
// constant-memory mode) and an A4 portrait PDF (libharu, standard Helvetica).
// No widgets: a writer runs on a worker thread over a snapshot of the list,
// reports the rows done and stops when asked. Each writes a temporary file
// beside the chosen one and renames it over that name only when complete, so
// a failure or a cancel never leaves a half-written file under the name.
#include "core/dashboard.h"

#include <QString>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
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

// Shared between a writer and the window that shows its progress.
struct ExportControl {
    std::atomic<size_t> rows_done{0};
    std::atomic<bool> cancel{false};
};

struct ExportResult {
    enum class Kind { Written, Cancelled, Failed };
    Kind kind = Kind::Failed;
    std::string error; // readable reason when Failed
};

ExportResult write_xlsx(const ExportTable& table, const QString& path, ExportControl* control = nullptr);
ExportResult write_pdf(const ExportTable& table, const QString& path, ExportControl* control = nullptr);

// --- PDF page geometry (points; origin bottom left) ---------------------

inline constexpr float kPdfMargin = 30;
inline constexpr float kPdfFirstRowDrop = 90;   // first row at H - 90
inline constexpr float kPdfRowPitch = 12;
inline constexpr float kPdfBottom = 60;         // a row below this starts a new page
inline constexpr int kPdfCutCharacters = 12;
inline constexpr int kPdfFirstPageRows = 58;
inline constexpr int kPdfNextPageRows = 63;
inline constexpr float kPdfMinScaling = 65;     // % horizontal scaling a cell may be condensed to

struct PdfColumn {
    float x = 0;
    float width = 0;
};
// Where each column sits: the batch list's twelve columns have widths of
// their own (sum 535 = the page width between the margins); any other list
// shares the width equally.
std::vector<PdfColumn> pdf_columns(const std::vector<std::string>& identifiers);

// The text drawn for a cell: its first 12 characters in the fonts' encoding
// (WinAnsi; a character it lacks becomes "?", a control character a space).
std::string pdf_cell_text(std::string_view utf8);

// Tests: called on the writer's thread at every progress point.
void set_export_checkpoint_for_tests(std::function<void(size_t rows_done)> hook);

} // namespace zorvik::gui
