#include "gui/reports/export_actions.h"

#include "gui/batches/entry_list_model.h"
#include "gui/qt_text.h"
#include "gui/ui_seam.h"

#include <QDir>
#include <QEventLoop>
#include <QMetaObject>
#include <QProgressDialog>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <functional>
#include <thread>

namespace zorvik::gui {
namespace {

using Writer = ExportResult (*)(const ExportTable&, const QString&, ExportControl*);

// Runs the writer on a worker thread over the snapshot while the dialog shows
// its progress; the window stays responsive and Cancel stops the writer.
ExportResult write_with_progress(QWidget* parent, const ExportTable& table, const QString& path, Writer writer)
{
    ExportControl control;
    ExportResult result;
    const int rows = static_cast<int>(std::min<size_t>(table.rows.size(), 1u << 30));

    QProgressDialog dialog(QStringLiteral("Exporting %1 entries...").arg(rows), QStringLiteral("Cancel"), 0,
                           rows + 1, parent);
    dialog.setObjectName(QStringLiteral("exportProgress"));
    dialog.setWindowTitle(QStringLiteral("Export"));
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setMinimumDuration(400);
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    dialog.setValue(0);
    QObject::connect(&dialog, &QProgressDialog::canceled, [&control] { control.cancel.store(true); });

    QEventLoop loop;
    std::thread worker([&] {
        try {
            result = writer(table, path, &control);
        } catch (const std::exception& e) {
            result = {ExportResult::Kind::Failed, e.what()};
        } catch (...) {
            result = {ExportResult::Kind::Failed, "unknown error"};
        }
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    QTimer tick;
    tick.setInterval(100);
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
    worker.join();
    dialog.close();
    return result;
}

void run_export(QWidget* parent, const EntryListModel& list, const QString& suffix, const QString& filter,
                Writer writer, const QString& done_text)
{
    const auto chosen = ui().save_file(parent, QString(), suffix, filter);
    if (!chosen || chosen->isEmpty())
        return;
    const ExportTable table = export_snapshot(list);
    const ExportResult r = write_with_progress(parent, table, *chosen, writer);
    switch (r.kind) {
    case ExportResult::Kind::Written:
        ui().information(parent, QStringLiteral("Export"), done_text);
        return;
    case ExportResult::Kind::Cancelled:
        return;
    case ExportResult::Kind::Failed:
        ui().error(parent, QStringLiteral("Export"),
                   QStringLiteral("The entries could not be exported to %1.\n%2")
                       .arg(QDir::toNativeSeparators(*chosen), qs(r.error)));
        return;
    }
}

} // namespace

ExportTable export_snapshot(const EntryListModel& list)
{
    ExportTable t;
    for (const auto& c : EntryListModel::kColumns)
        t.columns.emplace_back(c.heading);
    const EntryRows& rows = list.rows();
    std::array<std::string_view, ENTRY_COLUMNS> values;
    for (size_t r = 0; r < rows.size(); ++r) {
        for (int c = 0; c < ENTRY_COLUMNS; ++c)
            values[static_cast<size_t>(c)] = rows.value(r, c);
        t.rows.append(rows.id(r), values);
    }
    return t;
}

void export_excel(QWidget* parent, const EntryListModel& list)
{
    run_export(parent, list, QStringLiteral("xlsx"), QStringLiteral("Excel files (*.xlsx)"), &write_xlsx,
               QStringLiteral("Exported entries to Excel."));
}

void export_pdf(QWidget* parent, const EntryListModel& list)
{
    run_export(parent, list, QStringLiteral("pdf"), QStringLiteral("PDF files (*.pdf)"), &write_pdf,
               QStringLiteral("Exported entries to PDF."));
}

} // namespace zorvik::gui
