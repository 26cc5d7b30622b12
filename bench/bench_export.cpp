// Export of five years of batches: 250,000 rows of the batch list to .xlsx
// and to PDF (about 4,000 pages). Measures, in one run and per format:
//   - the program's export from the main window's list as the window holds it
//     (ids, texts read page by page): the snapshot, then the writer reading
//     the rows from the database in blocks, with its progress points,
//     temporary file and rename;
//   - the bare library calls writing the same cells (libxlsxwriter in
//     constant-memory mode; libharu with the same pages, fonts, compression,
//     texts and positions, the texts cut beforehand);
//   - the peak memory growth of each over the list already in memory, each
//     in a forked process of its own (in one process the heap of an earlier
//     run would hide the next one's growth).
// Run: bench_export [rows] [rounds]
#include "core/batches/dashboard.h"
#include "core/db.h"
#include "core/paths.h"
#include "core/schema.h"
#include "core/settings.h"
#include "gui/batches/entry_list_model.h"
#include "gui/reports/export_actions.h"
#include "gui/reports/export_writer.h"
#include "bench_memory.h"
#include "bench_timing.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <hpdf.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace zorvik;
using bench::Memory;
using bench::memory_now;
using bench::reset_peak;

namespace {

double mb(size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// Fills the database with n rows made from the row number alone, so every run exports the same
// data. The columns repeat at different periods, which mixes short, long and empty texts. Row 1,
// for example, gets ref LARKO-Q7X101, article ART-7007, card 1001, size 39 and quantity 48.
void make_database(size_t n)
{
    static const char* statuses[] = {"New", "In Progress", "Completed", "Pending", "Paused", "Cancelled"};
    static const char* colors[] = {"Black", "Dark Brown", "Navy Blue", "White/Red", "Tan", "Burgundy Wine"};
    static const char* comps[] = {"Sole", "Upper Leather", "Insole", "Lace", "Heel Counter", "Toe Puff"};
    static const char* users[] = {"ahmed.khan", "operator1", "bilal_cutting", "super.admin.01", "sara"};
    static const char* dates[] = {"2024-03-05", "2024-03-05 02:15:07 PM", "2024-03-06 14:22:10", "2024-03-07"};
    db::Connection c = db::Connection::open();
    // The lists below are fetched as this user, with the admin role.
    c.run("INSERT INTO users (username, password, role, fullname, department) VALUES ('boss', 'x', 'admin', 'B', '')");
    // One transaction for all rows; otherwise SQLite would commit each insert on its own and the
    // set-up would take far longer.
    c.begin();
    auto st = c.prepare(
        "INSERT INTO entries (id, ref, article, card, color, size, qty, component, print_opt, "
        "date, status, user, department) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, 'Cutting')");
    for (size_t i = 0; i < n; ++i) {
        const std::string ref = i % 3 == 0 ? "" : "LARKO-Q7X" + std::to_string(100 + i % 900);
        // The product is taken modulo 3000 before 7000 is added, so the numbers stay within 7000
        // to 9999. Every fifth article gets the longer text.
        const std::string art = "ART-" + std::to_string(7000 + i * 7 % 3000) + (i % 5 == 0 ? "-WINTER" : "");
        const std::string card = i % 4 == 0 ? "0012" : std::to_string(1000 + i % 9000);
        const std::string size = i % 7 == 0 ? "39-45 EU" : std::to_string(38 + i % 8);
        // Every eleventh row, starting with row 0, keeps the default value instead of a number;
        // the others run from 24 to 1200 in steps of 24.
        db::Value qty;
        if (i % 11 != 0)
            qty = static_cast<int64_t>(24 * (1 + i % 50));
        st.bind_all({static_cast<int64_t>(48213000001LL + static_cast<long long>(i)), ref, art, card, colors[i % 6],
                     size, qty, comps[i % 6], i % 2 ? "Yes" : "No", dates[i % 4], statuses[i % 6], users[i % 5]});
        // The insert returns no rows, so one step completes it. The reset must follow before the
        // statement can be bound again for the next row.
        st.step();
        st.reset();
    }
    c.commit();
}

// Peak resident growth of `work` run in a child process.
size_t peak_growth_in_child(const std::function<void()>& work)
{
    // The child has its own memory, so its result must come back through a pipe. A pipe that
    // cannot be opened gives 0, as does a child that ends without reporting.
    int fds[2];
    if (pipe(fds) != 0)
        return 0;
    // The child starts with a copy of the parent's memory, so the list and the prepared cells are
    // already there when its starting size is taken. What `work` allocates goes with the child and
    // does not alter the parent's heap for the next measurement.
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        reset_peak();
        const Memory before = memory_now();
        work();
        const size_t growth = memory_now().peak - before.current;
        (void)!write(fds[1], &growth, sizeof growth);
        // _exit skips static destructors and the flushing of stdio buffers. With a normal exit,
        // output still buffered in the parent at the fork would be printed a second time by the
        // child.
        _exit(0);
    }
    // The parent must close its copy of the write end: while that is open, a read from a child
    // that died without writing would block forever instead of meeting the end of the pipe.
    close(fds[1]);
    size_t growth = 0;
    if (read(fds[0], &growth, sizeof growth) != sizeof growth)
        growth = 0;
    close(fds[0]);
    int status = 0;
    // Collects the ended child so that it does not stay behind as a zombie.
    waitpid(pid, &status, 0);
    return growth;
}

// --- bare library calls -----------------------------------------------------

void bare_xlsx(const std::vector<std::string>& header, const std::vector<std::string>& cells, size_t rows,
               const std::string& path)
{
    lxw_workbook_options options{};
    // In this mode the library keeps only the current row in memory and writes finished rows out
    // to a temporary file.
    options.constant_memory = LXW_TRUE;
    lxw_workbook* wb = workbook_new_opt(path.c_str(), &options);
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    for (size_t c = 0; c < header.size(); ++c)
        worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), header[c].c_str(), nullptr);
    // Rows must be written in ascending order, as constant-memory mode cannot return to an earlier
    // one. The header takes sheet row 0, so data row r goes to r + 1.
    for (size_t r = 0; r < rows; ++r)
        for (size_t c = 0; c < ENTRY_COLUMNS; ++c)
            worksheet_write_string(ws, static_cast<lxw_row_t>(r + 1), static_cast<lxw_col_t>(c),
                                   cells[r * ENTRY_COLUMNS + c].c_str(), nullptr);
    // Closing is what assembles the file and frees the workbook, so a failure to write it shows
    // here.
    if (workbook_close(wb) != LXW_NO_ERROR)
        std::fprintf(stderr, "bare workbook failed\n");
}

// Draws the table with direct libharu calls. `cut` holds the cells row after row, already
// shortened to their columns, and `cols` gives each column's x position. PDF coordinates start at
// the bottom of the page, so y falls as the text moves down.
void bare_pdf(const std::vector<std::string>& header, const std::vector<std::string>& cut, size_t rows,
              const std::vector<gui::PdfColumn>& cols, const std::string& path)
{
    // Without an error handler, failures show only in the library's status codes; the one looked
    // at here is that of the final save.
    HPDF_Doc pdf = HPDF_New(nullptr, nullptr);
    HPDF_SetCompressionMode(pdf, HPDF_COMP_ALL);
    HPDF_Font regular = HPDF_GetFont(pdf, "Helvetica", "WinAnsiEncoding");
    HPDF_Font bold = HPDF_GetFont(pdf, "Helvetica-Bold", "WinAnsiEncoding");
    HPDF_Page page = HPDF_AddPage(pdf);
    HPDF_Page_SetSize(page, HPDF_PAGE_SIZE_A4, HPDF_PAGE_PORTRAIT);
    const float W = HPDF_Page_GetWidth(page), H = HPDF_Page_GetHeight(page);
    float y = H - 30;
    HPDF_Page_BeginText(page);
    HPDF_Page_SetFontAndSize(page, bold, 12);
    HPDF_Page_TextOut(page, 30, y, "Zorvik Production Management Export");
    y -= 30;
    HPDF_Page_SetFontAndSize(page, regular, 9);
    for (size_t c = 0; c < header.size(); ++c)
        HPDF_Page_TextOut(page, cols[c].x, y, header[c].c_str());
    // A line cannot be drawn inside a text object, so the text is ended before the rule under the
    // headings and begun again after it.
    HPDF_Page_EndText(page);
    y -= 15;
    HPDF_Page_MoveTo(page, 30, y);
    HPDF_Page_LineTo(page, W - 30, y);
    HPDF_Page_Stroke(page);
    y -= 15;
    HPDF_Page_BeginText(page);
    HPDF_Page_SetFontAndSize(page, regular, 8);
    for (size_t r = 0; r < rows; ++r) {
        // Checked before drawing, so no row starts below 60 points. With A4 about 842 points high
        // and rows 12 apart, the first page takes 58 rows and each later full page 63; 250,000
        // rows make 3,969 pages.
        if (y < 60) {
            HPDF_Page_EndText(page);
            page = HPDF_AddPage(pdf);
            HPDF_Page_SetSize(page, HPDF_PAGE_SIZE_A4, HPDF_PAGE_PORTRAIT);
            HPDF_Page_BeginText(page);
            // A new page starts with a fresh graphics state, so the font has to be set again.
            HPDF_Page_SetFontAndSize(page, regular, 8);
            y = H - 30;
        }
        for (size_t c = 0; c < ENTRY_COLUMNS; ++c) {
            const std::string& t = cut[r * ENTRY_COLUMNS + c];
            if (!t.empty())
                HPDF_Page_TextOut(page, cols[c].x, y, t.c_str());
        }
        y -= 12;
    }
    HPDF_Page_EndText(page);
    if (HPDF_SaveToFile(pdf, path.c_str()) != HPDF_OK)
        std::fprintf(stderr, "bare PDF failed\n");
    HPDF_Free(pdf);
}

// Size of a written file for the report; a file that does not exist counts as 0.
double file_mb(const std::string& path)
{
    return mb(static_cast<size_t>(QFileInfo(QString::fromStdString(path)).size()));
}

} // namespace

// Builds the database and the list, prepares the cells for the bare calls, measures memory in
// child processes, then times both formats in this process and prints the results. A failed
// init_db ends it with status 1; a failed export is only reported on stderr.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const size_t n = argc > 1 ? static_cast<size_t>(std::atoll(argv[1])) : 250000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    test::TempDir dir;
    const std::string out = dir.path().string();
    // The application folder is pointed into the temporary directory before init_db, so the
    // benchmark works on a database of its own.
    set_app_folder(dir.path() / "ZorvikProduction");
    ensure_app_folder();
    Settings settings_for_bench;
    settings_for_bench.super_admin_username = "superadmin";
    settings_for_bench.super_admin_password = "bench-only";
    set_settings(settings_for_bench);
    if (!init_db().ok)
        return 1;
    make_database(n);

    // The list as the main window holds it, its first page shown.
    gui::EntryListModel model(true);
    {
        // Fetches ids and a page source instead of the full rows; both are moved into the model,
        // which reads texts when they are asked for.
        DashboardData d = update_dashboard("boss", "admin", {}, ListFetch::Ids);
        model.set_ids(std::move(d.ids), std::move(d.pages));
    }
    (void)model.text_at(0, 0);
    std::printf("rows: %zu in the list (ids, pages read when shown)\n", static_cast<size_t>(model.rowCount()));

    // The bare calls get the cells ready-made, outside their timing.
    std::vector<std::string> header;
    for (const auto& c : gui::EntryListModel::kColumns)
        header.emplace_back(c.heading);
    // Both are flat, row after row: column c of row r is at r * ENTRY_COLUMNS + c. `cells` has the
    // full texts for the workbook, `cut` the shortened ones for the PDF.
    std::vector<std::string> cells, cut;
    cells.reserve(n * ENTRY_COLUMNS);
    cut.reserve(n * ENTRY_COLUMNS);
    {
        // This call loads every row in full. The texts are copied into strings because `whole` is
        // gone at the end of the block.
        const DashboardData whole = update_dashboard("boss", "admin");
        for (size_t r = 0; r < whole.rows.size(); ++r)
            for (int c = 0; c < ENTRY_COLUMNS; ++c) {
                const std::string_view v = whole.rows.value(r, c);
                cells.emplace_back(v);
                cut.push_back(gui::pdf_cell_text(v));
            }
    }
    const auto cols = gui::pdf_layout(gui::export_snapshot(model)); // as the export places them

    // The snapshot is taken inside the measured work, so its time and memory count towards the
    // export. Each run writes to the same path, and the sizes reported at the end are those of the
    // last files.
    auto ours_xlsx = [&] {
        const gui::ExportTable t = gui::export_snapshot(model);
        gui::ExportControl control;
        if (gui::write_xlsx(t, QString::fromStdString(out + "/ours.xlsx"), &control).kind !=
            gui::ExportResult::Kind::Written)
            std::fprintf(stderr, "workbook export failed\n");
    };
    auto ours_pdf = [&] {
        const gui::ExportTable t = gui::export_snapshot(model);
        gui::ExportControl control;
        if (gui::write_pdf(t, QString::fromStdString(out + "/ours.pdf"), &control).kind !=
            gui::ExportResult::Kind::Written)
            std::fprintf(stderr, "PDF export failed\n");
    };
    // The bare writers index the flat vectors up to row n, so these must hold all n rows of the
    // database.
    auto plain_xlsx = [&] { bare_xlsx(header, cells, n, out + "/bare.xlsx"); };
    auto plain_pdf = [&] { bare_pdf(header, cut, n, cols, out + "/bare.pdf"); };

    struct Totals {
        bench::Pair runs;
        size_t ours_peak = 0, bare_peak = 0;
    } xl, pdf;
    // Memory first, while this process's heap holds no freed export pages a
    // child would reuse without growing.
    xl.ours_peak = peak_growth_in_child(ours_xlsx);
    xl.bare_peak = peak_growth_in_child(plain_xlsx);
    pdf.ours_peak = peak_growth_in_child(ours_pdf);
    pdf.bare_peak = peak_growth_in_child(plain_pdf);
    // Each format in pairs, which of the two runs first alternating, so neither always meets a warm cache.
    for (int round = 0; round < rounds; ++round) {
        bench::add_round(xl.runs, round, ours_xlsx, plain_xlsx);
        bench::add_round(pdf.runs, round, ours_pdf, plain_pdf);
    }
    auto timed = [](const std::function<void()>& work) { return bench::seconds(work); };

    // Times two parts of the export on their own, to show how much of it goes on the snapshot and
    // on reading rows rather than on writing the file.
    std::vector<double> snaps, reads;
    for (int i = 0; i < rounds; ++i) {
        snaps.push_back(timed([&] { const gui::ExportTable t = gui::export_snapshot(model); }));
        // Reading every row through the list's page source, as the writers do.
        reads.push_back(timed([&] {
            const gui::ExportTable t = gui::export_snapshot(model);
            EntryRows buffer;
            size_t at = 0, bytes = 0;
            // Blocks of 4096 rows, the last one shorter: 250,000 rows take 62 reads, the final one
            // of 144 rows. The same buffer is offered to each read, so a block's size is added up
            // before the next is fetched.
            for (size_t first = 0; first < t.size(); first += 4096) {
                const EntryRows& b = t.rows->read(first, std::min<size_t>(4096, t.size() - first), buffer, at);
                bytes += b.text_bytes();
            }
            // The generated rows all contain text, so a total of 0 means that no rows came back.
            if (bytes == 0)
                std::fprintf(stderr, "nothing read\n");
        }));
    }

    // Gives the median of the runs, not the fastest one.
    auto best = [](std::vector<double> v) { return bench::median_of(std::move(v)); };
    auto report = [&](const char* what, const Totals& t, const std::string& ours, const std::string& bare) {
        // The ratio of the fastest runs is printed beside the main one; if the bare time is 0 it
        // is shown as 0 rather than divided by.
        const bench::Runs &o = t.runs.ours, &b = t.runs.bare;
        std::printf("%s: export %.2f s (cpu %.2f) vs bare %.2f s (cpu %.2f) (median of %d), ratio %.2f (fastest runs "
                    "%.2f); peak growth %.1f MB vs %.1f MB; files %.1f MB / %.1f MB\n",
                    what, o.wall(), o.cpu(), b.wall(), b.cpu(), rounds, t.runs.ratio(),
                    b.fastest() > 0 ? o.fastest() / b.fastest() : 0.0, mb(t.ours_peak), mb(t.bare_peak), file_mb(ours),
                    file_mb(bare));
        // The single runs are listed as well, so that an outlier or a wide spread behind the
        // median can be seen.
        std::printf("  runs export:");
        for (const auto& r : o.samples)
            std::printf(" %.2f", r.wall);
        std::printf("  bare:");
        for (const auto& r : b.samples)
            std::printf(" %.2f", r.wall);
        std::printf("\n");
    };
    // The reading time includes a snapshot of its own, so the two figures overlap and should not
    // be added together.
    std::printf("snapshot of the list: %.3f s; reading its rows in blocks (part of both exports): %.3f s\n",
                best(snaps), best(reads));
    report(".xlsx", xl, out + "/ours.xlsx", out + "/bare.xlsx");
    report("PDF", pdf, out + "/ours.pdf", out + "/bare.pdf");
    return 0;
}
