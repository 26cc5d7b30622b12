/*
 * Exports an entry list to a workbook or a PDF while the window stays usable. run_export asks for
 * the file name, freezes the list into an ExportTable, runs the writer it was given and reports
 * the outcome. The writer works on a thread of its own; it shares an ExportControl with the GUI
 * thread, which polls the row count and sets the cancel flag. Rows not yet loaded by the list are
 * fetched during the writing, through ListRows.
 */
#include "gui/reports/export_actions.h"

#include "gui/batches/entry_list_model.h"
#include "gui/child_window.h"
#include "gui/qt_text.h"
#include "gui/ui_seam.h"

#include <QDir>
#include <QEventLoop>
#include <QMetaObject>
#include <QProgressDialog>
#include <QTimer>

#include <algorithm>
#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <thread>

namespace zorvik::gui {
namespace {

using Writer = ExportResult (*)(const ExportTable&, const QString&, ExportControl*);

void append_row(EntryRows& out, const EntryRows& from, size_t r)
{
    std::array<std::string_view, ENTRY_COLUMNS> values;
    for (int c = 0; c < ENTRY_COLUMNS; ++c)
        values[static_cast<size_t>(c)] = from.value(r, c);
    out.append(from.id(r), values);
}

// A list read page by page: the pages it has shown are exported as shown, the
// others are read now through the list's own page source (its conditions, so
// exactly the rows it counted), on the writer's thread.
class ListRows final : public ExportRows {
public:
    explicit ListRows(EntryListModel::Snapshot s) : m_s(std::move(s)) {}
    size_t size() const override { return m_s.ids.size(); }
    // Returns rows first to first + n, clipped to the end, in `buffer`; `at` is 0 because the
    // buffer starts with row `first`. With pages of 100 rows and only page 1 shown, read(50, 200)
    // fetches rows 50-99, copies 100-199 from the shown page and fetches 200-249.
    const EntryRows& read(size_t first, size_t n, EntryRows& buffer, size_t& at) const override
    {
        constexpr size_t page_rows = EntryListModel::kPageRows;
        buffer.clear();
        at = 0;
        const size_t end = std::min(first + n, m_s.ids.size());
        size_t r = first;
        while (r < end) {
            const size_t page = r / page_rows;
            const auto shown = m_s.shown.find(page);
            if (shown != m_s.shown.end()) {
                const size_t stop = std::min(end, (page + 1) * page_rows);
                for (; r < stop; ++r) {
                    const size_t i = r - page * page_rows;
                    if (i < shown->second.size())
                        append_row(buffer, shown->second, i);
                }
                continue;
            }
            size_t stop = r;
            // Neighbouring pages that were not shown are joined into one read. Row r is on such a
            // page, so `stop` moves at least once and the outer loop always advances.
            while (stop < end && !m_s.shown.count(stop / page_rows))
                stop = std::min(end, (stop / page_rows + 1) * page_rows);
            const EntryRows got = m_s.pages->read(m_s.ids.data() + r, stop - r);
            for (size_t i = 0; i < got.size(); ++i)
                append_row(buffer, got, i);
            r = stop;
        }
        return buffer;
    }

private:
    EntryListModel::Snapshot m_s;
};

// Runs the writer on a worker thread over the snapshot while the dialog shows
// its progress; the window stays responsive and Cancel stops the writer.
ExportResult write_with_progress(QWidget* parent, const ExportTable& table, const QString& path, Writer writer,
                                 ExportProgress progress)
{
    ExportControl control;
    control.progress = std::move(progress);
    ExportResult result;
    // Capped at 2^30 so that the count, and the rows + 1 below, fit an int.
    const int rows = static_cast<int>(std::min<size_t>(table.size(), 1u << 30));

    // The maximum is one above the row count, so the bar is not full while the file is still being
    // finished: 500 entries run to 500 of 501.
    QProgressDialog dialog(QStringLiteral("Exporting %1 entries...").arg(rows), QStringLiteral("Cancel"), 0, rows + 1,
                           parent);
    // Qt's own progress dialog (it shows itself after a delay and keeps its
    // size to its text); it takes the kit's name, title and icon.
    apply_window_look(&dialog, {QStringLiteral("exportProgress"), QStringLiteral("Export"), {}, {}});
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setMinimumDuration(400);
    // Without these two the dialog could hide or reset itself before the worker has ended.
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    dialog.setValue(0);
    QObject::connect(&dialog, &QProgressDialog::canceled, [&control] { control.cancel.store(true); });

    QEventLoop loop;
    std::thread worker;
    try {
        worker = std::thread([&] {
            // An exception leaving a thread's function would end the program, so it becomes a
            // Failed result.
            try {
                result = writer(table, path, &control);
            } catch (const std::exception& e) {
                result = {ExportResult::Kind::Failed, e.what()};
            } catch (...) {
                result = {ExportResult::Kind::Failed, "unknown error"};
            }
            // Queued, so the quit runs on the GUI thread. If the writer ends before loop.exec()
            // starts, the call waits in the event queue and still ends the loop.
            QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
        });
    } catch (const std::exception& e) {
        // The thread never started, so there is nothing to join.
        return {ExportResult::Kind::Failed, std::string("the export could not be started: ") + e.what()};
    }
    QTimer tick;
    tick.setInterval(100);
    // Widgets may be touched only on the GUI thread, so the worker's counter is polled here every
    // 100 ms.
    QObject::connect(&tick, &QTimer::timeout, &dialog, [&] {
        if (dialog.wasCanceled()) {
            control.cancel.store(true);
            return;
        }
        const auto done = static_cast<int>(std::min<size_t>(control.rows_done.load(), static_cast<size_t>(rows)));
        if (done >= rows && rows > 0)
            dialog.setLabelText(QStringLiteral("Writing the file..."));
        dialog.setValue(done);
    });
    tick.start();
    loop.exec();
    tick.stop();
    // `result` may be read only after the join, and the locals the worker refers to must live
    // until then.
    worker.join();
    // Closing a QProgressDialog emits canceled; the flag this sets has no effect now that the
    // writer has ended.
    dialog.close();
    return result;
}

// The second sentence of the confirmation when workbook cells had to be cut.
QString cut_note(size_t cells)
{
    if (cells == 0)
        return {};
    if (cells == 1)
        return QStringLiteral(" 1 cell was cut to 32,767 characters, the most a cell holds.");
    return QStringLiteral(" %1 cells were cut to 32,767 characters, the most a cell holds.").arg(cells);
}

void run_export(Ui& ui, QWidget* parent, const EntryListModel& list, const QString& suffix, const QString& filter,
                Writer writer, const QString& done_text, ExportProgress progress)
{
    const auto chosen = ui.save_file(parent, QString(), suffix, filter);
    if (!chosen || chosen->isEmpty())
        return;
    // Taken after the file dialog has closed, so changes to the list made while it was open are
    // included.
    const ExportTable table = export_snapshot(list);
    const ExportResult r = write_with_progress(parent, table, *chosen, writer, std::move(progress));
    switch (r.kind) {
    case ExportResult::Kind::Written:
        ui.information(parent, QStringLiteral("Export"), done_text + cut_note(r.cells_cut));
        return;
    case ExportResult::Kind::Cancelled:
        return;
    case ExportResult::Kind::Failed:
        ui.error(parent, QStringLiteral("Export"),
                 QStringLiteral("The entries could not be exported to %1.\n%2")
                     .arg(QDir::toNativeSeparators(*chosen), qs(r.error)));
        return;
    }
}

} // namespace

// A list with a page source is wrapped in ListRows, which fetches missing pages later; any other
// list hands over its rows complete. `s` is moved from in either case and not used again.
ExportTable export_snapshot(const EntryListModel& list)
{
    ExportTable t;
    for (const auto& c : EntryListModel::kColumns)
        t.columns.emplace_back(c.heading);
    EntryListModel::Snapshot s = list.snapshot();
    if (s.pages)
        t.rows = std::make_shared<ListRows>(std::move(s));
    else
        t.rows = export_rows_of(std::move(s.rows));
    return t;
}

void export_excel(Ui& ui, QWidget* parent, const EntryListModel& list, ExportProgress progress)
{
    run_export(ui, parent, list, QStringLiteral("xlsx"), QStringLiteral("Excel files (*.xlsx)"), &write_xlsx,
               QStringLiteral("Exported entries to Excel."), std::move(progress));
}

void export_pdf(Ui& ui, QWidget* parent, const EntryListModel& list, ExportProgress progress)
{
    run_export(ui, parent, list, QStringLiteral("pdf"), QStringLiteral("PDF files (*.pdf)"), &write_pdf,
               QStringLiteral("Exported entries to PDF."), std::move(progress));
}

} // namespace zorvik::gui
