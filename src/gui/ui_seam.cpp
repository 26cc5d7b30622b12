#include "gui/ui_seam.h"

#include "gui/pick_date_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QUrl>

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
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
               QMessageBox::Yes;
    }
    std::optional<QString> prompt_text(QWidget* parent, const QString& title, const QString& label, bool masked,
                                       const QString& initial) override
    {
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
    bool open_url(const QString& url) override { return QDesktopServices::openUrl(QUrl(url, QUrl::TolerantMode)); }
};

} // namespace

std::shared_ptr<Ui> make_desktop_ui() { return std::make_shared<DesktopUi>(); }

} // namespace zorvik::gui
