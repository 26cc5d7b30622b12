#pragma once
// The one seam for everything a window asks of the desktop: message boxes,
// yes/no questions, choices, text prompts, date pickers, save-file and print
// dialogs, the clipboard and opening URLs. Windows call ui(); tests install a ScriptedUi (tests/support) that
// records every title and text and returns scripted answers.
#include <QPageSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QPainter;
class QWidget;

namespace zorvik::gui {

// Pages to print. `paint` draws page `page` (from 0) with the painter in
// points, origin at the page's top left corner; false stops the job.
struct PrintJob {
    QString document_name; // as the printer's queue shows it
    QPageSize page_size;
    int pages = 0;
    std::function<bool(QPainter& painter, int page)> paint;
};

struct PrintOutcome {
    enum class Kind { Printed, Cancelled, Failed };
    Kind kind = Kind::Cancelled;
    QString error; // readable reason when Failed
};

class Ui {
public:
    virtual ~Ui() = default;

    virtual void error(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
    // true for "Yes".
    virtual bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) = 0;
    // A box with one button per choice and "Cancel": the index chosen,
    // nullopt when cancelled or closed.
    virtual std::optional<int> choose(QWidget* parent, const QString& title, const QString& text,
                                      const QStringList& choices) = 0;
    // Modal text prompt; nullopt when cancelled. `masked` shows "*" per character.
    virtual std::optional<QString> prompt_text(QWidget* parent, const QString& title, const QString& label,
                                               bool masked = false, const QString& initial = {}) = 0;
    // Save-file dialog; nullopt when cancelled. `default_suffix` without the dot
    // ("xlsx"), `filter` in Qt's form ("Excel files (*.xlsx)").
    virtual std::optional<QString> save_file(QWidget* parent, const QString& title, const QString& default_suffix,
                                             const QString& filter, const QString& initial_name = {}) = 0;
    // The print dialog, then the job's pages on the printer chosen there.
    virtual PrintOutcome print(QWidget* parent, const PrintJob& job) = 0;
    // Modal date picker ("Select Date") under `prompt`: "dd/mm/YYYY", or ""
    // when closed without a choice.
    virtual QString pick_date(QWidget* parent, const QString& prompt) = 0;
    virtual void set_clipboard(const QString& text) = 0;
    // Opens a URL in the default browser or mail program; false when it could not.
    virtual bool open_url(const QString& url) = 0;
};

// The real desktop implementation, built once by the program's start-up and
// handed to every window through gui::Services.
std::shared_ptr<Ui> make_desktop_ui();

} // namespace zorvik::gui
