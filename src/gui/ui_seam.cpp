/*
 * Carries out each desktop request of the Ui interface with a Qt dialog, the system clipboard or
 * the desktop's URL handler. The class has no fields, so one shared instance can serve every
 * window and nothing carries over between calls. Dialog calls block until the user answers, and a
 * cancelled choice, prompt, save or print comes back as a value of its own rather than as an
 * error. Callers reach the class only through make_desktop_ui, since it sits in an unnamed
 * namespace.
 */
#include "gui/ui_seam.h"

#include "gui/pick_date_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QUrl>

#include <vector>

namespace zorvik::gui {
namespace {

class DesktopUi : public Ui {
public:
    void error(QWidget* parent, const QString& title, const QString& text) override
    {
        QMessageBox::critical(parent, title, text);
    }
    void information(QWidget* parent, const QString& title, const QString& text) override
    {
        QMessageBox::information(parent, title, text);
    }
    void warning(QWidget* parent, const QString& title, const QString& text) override
    {
        QMessageBox::warning(parent, title, text);
    }
    bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override
    {
        // No is the default button, so pressing Enter by reflex declines; closing the box also
        // gives false.
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
               QMessageBox::Yes;
    }
    std::optional<int> choose(QWidget* parent, const QString& title, const QString& text,
                              const QStringList& choices) override
    {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
        std::vector<QPushButton*> buttons;
        for (const QString& c : choices)
            buttons.push_back(box.addButton(c, QMessageBox::AcceptRole));
        box.addButton(QMessageBox::Cancel);
        // With no choices the box holds only Cancel, and front() on the empty vector would be
        // undefined.
        if (!buttons.empty())
            box.setDefaultButton(buttons.front());
        box.exec();
        // The clicked button is matched by pointer and its position is the answer: the second of
        // three choices gives 1. Cancel was never put in the vector, so it falls through to
        // nullopt.
        for (size_t i = 0; i < buttons.size(); ++i)
            if (box.clickedButton() == buttons[i])
                return static_cast<int>(i);
        return std::nullopt;
    }
    PrintOutcome print(QWidget* parent, const PrintJob& job) override
    {
        QPrinter printer(QPrinter::HighResolution);
        printer.setDocName(job.document_name);
        printer.setPageSize(job.page_size);
        printer.setPageOrientation(QPageLayout::Portrait);
        // Puts the origin at the paper's corner instead of the printable area's, as
        // PrintJob::paint expects.
        printer.setFullPage(true);
        QPrintDialog dlg(&printer, parent);
        // Selection and page range are switched off because the loop below prints all of the job's
        // pages.
        dlg.setOption(QAbstractPrintDialog::PrintSelection, false);
        dlg.setOption(QAbstractPrintDialog::PrintPageRange, false);
        if (dlg.exec() != QDialog::Accepted)
            return {PrintOutcome::Kind::Cancelled, {}};
        QPainter painter;
        if (!painter.begin(&printer))
            return {PrintOutcome::Kind::Failed, QStringLiteral("the printer could not be started")};
        // The job paints in points from the page's corner, whatever the printer's resolution.
        const qreal scale = printer.resolution() / 72.0;
        for (int page = 0; page < job.pages; ++page) {
            // begin() has already opened the first page, so a three-page job calls newPage()
            // twice.
            if (page > 0 && !printer.newPage()) {
                painter.end();
                return {PrintOutcome::Kind::Failed, QStringLiteral("the printer refused a new page")};
            }
            // Saving and restoring keeps the scale from compounding: at 600 dpi the factor is
            // about 8.33, and a second page would otherwise get about 69.
            painter.save();
            painter.scale(scale, scale);
            // An empty `paint` counts as a failed page; calling it would throw.
            const bool ok = job.paint && job.paint(painter, page);
            painter.restore();
            if (!ok) {
                // Aborting must precede end(), which would otherwise finish the job normally with
                // the pages drawn so far.
                printer.abort();
                painter.end();
                return {PrintOutcome::Kind::Failed, QStringLiteral("the page could not be drawn")};
            }
        }
        if (!painter.end())
            return {PrintOutcome::Kind::Failed, QStringLiteral("the printer did not take the job")};
        return {PrintOutcome::Kind::Printed, {}};
    }
    std::optional<QString> prompt_text(QWidget* parent, const QString& title, const QString& label, bool masked,
                                       const QString& initial) override
    {
        // `ok` separates a cancelled prompt from an accepted empty text, which is returned as an
        // empty string.
        bool ok = false;
        const QString v =
            QInputDialog::getText(parent, title, label, masked ? QLineEdit::Password : QLineEdit::Normal, initial, &ok);
        if (!ok)
            return std::nullopt;
        return v;
    }
    std::optional<QString> save_file(QWidget* parent, const QString& title, const QString& default_suffix,
                                     const QString& filter, const QString& initial_name) override
    {
        QFileDialog dlg(parent, title, QString(), filter);
        dlg.setAcceptMode(QFileDialog::AcceptSave);
        // Added only when the typed name has no suffix: "stock" with "xlsx" becomes "stock.xlsx".
        dlg.setDefaultSuffix(default_suffix);
        if (!initial_name.isEmpty())
            dlg.selectFile(initial_name);
        if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
            return std::nullopt;
        return dlg.selectedFiles().first();
    }
    QString pick_date(QWidget* parent, const QString& prompt) override { return pick_date_dialog(parent, prompt); }
    void set_clipboard(const QString& text) override
    {
        if (auto* cb = QGuiApplication::clipboard())
            cb->setText(text);
    }
    // True means the desktop accepted the request, not that the page or mail opened.
    bool open_url(const QString& url) override { return QDesktopServices::openUrl(QUrl(url, QUrl::TolerantMode)); }
};

} // namespace

std::shared_ptr<Ui> make_desktop_ui() { return std::make_shared<DesktopUi>(); }

} // namespace zorvik::gui
