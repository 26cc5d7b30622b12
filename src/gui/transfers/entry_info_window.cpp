#include "gui/transfers/entry_info_window.h"

#include "cloud/transfers/transfers.h"
#include "core/console.h"
#include "core/mirror.h"
#include "core/transfers/transfer_store.h"
#include "gui/child_window.h"
#include "gui/main_window.h"
#include "gui/qt_text.h"
#include "gui/transfers/busy_cursor.h"
#include "gui/transfers/code_wait.h"
#include "gui/transfers/share.h"
#include "gui/transfers/verify_messages.h"
#include "gui/ui_seam.h"

#include <QComboBox>
#include <QDialog>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include <memory>

namespace zorvik::gui {

namespace {

struct InfoState {
    QPointer<QWidget> window;
    QPointer<QLabel> code_wait;
    QStringList values;
    std::string username;  // the logged-in user, who sends, receives and verifies
    bool is_shortage = false;
    std::function<void()> refresh_main;
    std::optional<int64_t> id() const
    {
        bool ok = false;
        const qlonglong v = values.value(0).trimmed().toLongLong(&ok);
        return ok ? std::optional<int64_t>(v) : std::nullopt;
    }
};
using State = std::shared_ptr<InfoState>;

void close_window(const State& s)
{
    if (s->window)
        s->window->close();
}

// The main list's refresh: the one given by the opener, or else that of the
// main window this window was opened under (through Track Batch, the
// Transfer Log or the user management window).
void refresh_main_list(const State& s)
{
    if (s->refresh_main) {
        s->refresh_main();
        return;
    }
    for (QWidget* p = s->window ? s->window->parentWidget() : nullptr; p; p = p->parentWidget())
        if (auto* main = qobject_cast<MainWindow*>(p)) {
            main->refresh();
            return;
        }
}

// Uploads are announced after the copy is committed; a port that fails to
// take one does not undo the transfer (the periodic pass uploads the rows).
template <class F>
void announce(F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        console_line(std::string("[Transfer] apply error: ") + e.what());
    }
}

// "Select Target Department": the choice, or nullopt when closed without one.
std::optional<QString> pick_target_department(QWidget* parent, const std::vector<std::string>& names,
                                              const QString& sending)
{
    QDialog dlg(parent);
    dlg.setObjectName(QStringLiteral("selectTargetDepartment"));
    dlg.setWindowTitle(QStringLiteral("Select Target Department"));
    dlg.resize(360, 160);
    dlg.setModal(true);
    auto* lay = new QVBoxLayout(&dlg);
    lay->addWidget(new QLabel(QStringLiteral("Select target department to transfer to:"), &dlg));
    auto* combo = new QComboBox(&dlg);
    combo->setObjectName(QStringLiteral("targetDepartmentCombo"));
    for (const auto& n : names)
        combo->addItem(qs(n));
    combo->setCurrentIndex(0);
    lay->addWidget(combo);
    auto* choose = new QPushButton(QStringLiteral("Choose"), &dlg);
    choose->setObjectName(QStringLiteral("chooseButton"));
    lay->addWidget(choose);
    std::optional<QString> chosen;
    QObject::connect(choose, &QPushButton::clicked, &dlg, [&] {
        const QString c = combo->currentText().trimmed();
        if (c.isEmpty()) {
            ui().error(&dlg, QStringLiteral("Transfer"), QStringLiteral("Select a department"));
            return;
        }
        if (c == sending) {
            ui().error(&dlg, QStringLiteral("Transfer"), QStringLiteral("Target department is same as current."));
            return;
        }
        chosen = c;
        dlg.accept();
    });
    dlg.exec();
    return chosen;
}

void immediate_path(const State& s, int64_t eid, const QString& target)
{
    QWidget* w = s->window;
    if (refuse_during_code_wait(w))
        return;
    const auto code = ui().prompt_text(w, QStringLiteral("Enter Receive Code"),
                                       QStringLiteral("Enter the 4-digit code provided by the receiving department:"));
    if (!code || code->isEmpty())
        return;
    std::optional<nlohmann::json> used;
    try {
        BusyCursor busy;
        used = cloud::use_receive_code(utf8(target), utf8(*code), s->username);
    } catch (const std::exception& e) {
        console_line(std::string("[Transfer] check_receive_code error: ") + e.what());
        used.reset();
    }
    if (!used) {
        update_code_wait_label(s->code_wait);
        ui().error(w, QStringLiteral("Invalid Code"), QStringLiteral("The provided code is invalid or expired."));
        return;
    }
    update_code_wait_label(s->code_wait);
    ImmediateTransferLocal r;
    try {
        r = apply_immediate_transfer(eid, utf8(target), s->username);
    } catch (const std::exception& e) {
        r = {};
        r.error = e.what();
    }
    using K = ImmediateTransferLocal::Kind;
    if (r.kind == K::SourceMissing) {
        ui().error(w, QStringLiteral("Transfer"), QStringLiteral("Original entry not found; cannot transfer."));
        return;
    }
    if (r.kind == K::Failed) {
        console_line("[Transfer] apply error: " + r.error);
        // Nothing was made: the code goes back, so that the transfer can be tried again with it.
        try {
            BusyCursor busy;
            cloud::restore_receive_code(utf8(target), *used);
        } catch (const std::exception& e) {
            console_line(std::string("[Transfer] apply error: ") + e.what());
        }
        ui().error(w, QStringLiteral("Transfer"), QStringLiteral("Failed to apply transfer locally."));
        return;
    }
    if (r.writes.source_changed)
        announce([&] { mirror()->changed(Collection::Entries, eid); });
    if (r.writes.log_id)
        announce([&] { mirror()->changed(Collection::TransferLogs, *r.writes.log_id); });
    announce([&] { mirror()->changed(Collection::Entries, *r.writes.new_id); });
    ui().information(w, QStringLiteral("Transferred"),
                     QStringLiteral("Entry %1 transferred to %2 (new id %3).")
                         .arg(QString::number(eid), target, QString::number(*r.writes.new_id)));
    close_window(s);
}

void pending_path(const State& s, int64_t eid, const QString& sending, const QString& target)
{
    QWidget* w = s->window;
    const std::string code = draw_transfer_code();
    bool ok = false;
    try {
        BusyCursor busy;
        ok = cloud::create_transfer_request(eid, code, utf8(sending), utf8(target), s->username);
    } catch (const std::exception& e) {
        console_line(std::string("[Transfer] Error creating transfer request: ") + e.what());
        ok = false;
    }
    if (!ok) {
        ui().error(w, QStringLiteral("Transfer"), QStringLiteral("Failed to create transfer request (check Firebase)."));
        return;
    }
    try {
        pause_for_transfer(eid, s->username);
    } catch (const std::exception& e) {
        console_line(std::string("[Transfer] Warning: failed to pause local entry: ") + e.what());
    }
    ui().information(w, QStringLiteral("Transfer Created"),
                     QStringLiteral("Transfer request created and entry paused. Verification code: %1\n"
                                    "Share this 4-digit code with the receiving department user.")
                         .arg(qs(code)));
}

void send_transfer(const State& s)
{
    QWidget* w = s->window;
    const auto eid = s->id();
    if (s->is_shortage || !eid) {
        ui().error(w, QStringLiteral("Transfer"), QStringLiteral("This item cannot be transferred."));
        return;
    }
    try {
        const auto src = read_transfer_source(*eid);
        if (!src || QString::fromStdString(src->status).toLower() != QStringLiteral("completed")) {
            ui().error(w, QStringLiteral("Transfer"),
                       QStringLiteral("Only entries with status 'Completed' can be transferred."));
            return;
        }
        std::vector<std::string> names;
        try {
            names = department_table_names();
        } catch (const std::exception&) {
        }
        if (names.empty()) {
            ui().error(w, QStringLiteral("Transfer"), QStringLiteral("No departments available to transfer to."));
            return;
        }
        const QString sending = qs(src->department);
        const auto target = pick_target_department(w, names, sending);
        if (!target)
            return;
        if (ui().ask_yes_no(w, QStringLiteral("Receive Code"),
                            QStringLiteral("Do you have a receive code provided by the receiving department?")))
            immediate_path(s, *eid, *target);
        else
            pending_path(s, *eid, sending, *target);
    } catch (const std::exception& e) {
        console_line(std::string("[Transfer] unexpected: ") + e.what());
        ui().error(w, QStringLiteral("Transfer"), QStringLiteral("Unexpected error creating transfer."));
    }
}

void accept_transfer(const State& s, QWidget* pw, QListWidget* listbox, QLineEdit* code, QLabel* wait)
{
    auto* item = listbox->currentItem();
    if (!item || !item->isSelected()) {
        ui().error(pw, QStringLiteral("Error"), QStringLiteral("Select a transfer first"));
        return;
    }
    const QVariant id = item->data(Qt::UserRole);
    if (!id.isValid()) {
        ui().error(pw, QStringLiteral("Error"), QStringLiteral("Invalid selection"));
        return;
    }
    const QString typed = code->text().trimmed();
    if (typed.isEmpty()) {
        ui().error(pw, QStringLiteral("Error"), QStringLiteral("Enter the 4-digit code"));
        return;
    }
    auto outcome = cloud::VerifyOutcome::Refused;
    try {
        BusyCursor busy;
        outcome = cloud::verify_transfer(id.toLongLong(), utf8(typed), s->username);
    } catch (const std::exception& e) {
        console_line(std::string("[Transfer] verify error: ") + e.what());
        outcome = cloud::VerifyOutcome::Refused;
    }
    update_code_wait_label(wait);
    if (const auto m = verify_outcome_message(outcome)) {
        ui().error(pw, m->first, m->second);
    } else if (outcome == cloud::VerifyOutcome::Applied) {
        ui().information(pw, QStringLiteral("Accepted"),
                         QStringLiteral("Transfer verified and applied. Entry will appear for your department."));
        pw->close();
        close_window(s);
    } else {
        ui().error(pw, QStringLiteral("Invalid"), QStringLiteral("Code invalid or transfer already claimed."));
    }
}

void open_receive_window(const State& s, const std::string& dept, const cloud::PendingTransfers& list)
{
    QWidget* w = s->window;
    auto* pw = make_child_window(w, {QStringLiteral("receivePendingTransfers"), QStringLiteral("Pending Transfers"),
                                     QSize(420, 320), QString()});
    std::unique_ptr<QWidget> unfinished(pw);   // a window that cannot be built whole is not left behind
    auto* lay = new QVBoxLayout(pw);
    auto* heading = new QLabel(QStringLiteral("Pending transfers for %1").arg(qs(dept)), pw);
    QFont f = heading->font();
    f.setPointSize(12);
    f.setBold(true);
    heading->setFont(f);
    lay->addWidget(heading);
    auto* listbox = new QListWidget(pw);
    listbox->setObjectName(QStringLiteral("pendingList"));
    listbox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    listbox->setFixedHeight(listbox->fontMetrics().lineSpacing() * 8 + 2 * listbox->frameWidth() + 4);
    for (const auto& t : list) {
        const QString line = QString::number(t.entry_id) + ": from " + qs(cloud::record_text(t.record, "from")) +
                             " sender:" + qs(cloud::record_text(t.record, "sender")) + " created:" +
                             qs(cloud::record_text(t.record, "created_at").substr(0, 19));
        auto* item = new QListWidgetItem(line, listbox);
        item->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(t.entry_id));
    }
    lay->addWidget(listbox);
    auto* code = new QLineEdit(pw);
    code->setObjectName(QStringLiteral("codeField"));
    lay->addWidget(code);
    auto* wait = add_code_wait_label(pw, lay);
    auto* accept = make_button(pw, QStringLiteral("Accept Transfer (enter code)"), QStringLiteral("acceptButton"),
                               "#388e3c");
    lay->addWidget(accept);
    lay->addStretch();
    QObject::connect(accept, &QPushButton::clicked, pw,
                     [s, pw, listbox, code, wait] { accept_transfer(s, pw, listbox, code, wait); });
    (void)unfinished.release();
    pw->show();
}

void receive_transfers(const State& s)
{
    QWidget* w = s->window;
    std::string dept;
    try {
        dept = account_department(s->username);
    } catch (const std::exception&) {
    }
    if (dept.empty()) {
        ui().error(w, QStringLiteral("Receive Transfer"), QStringLiteral("Your account has no department assigned."));
        return;
    }
    cloud::PendingTransfers list;
    try {
        BusyCursor busy;
        list = cloud::get_pending_transfers_for_department(dept);
    } catch (const std::exception& e) {
        console_line(std::string("[Transfer] Error fetching pending transfers: ") + e.what());
        list.clear();
    }
    try {
        open_receive_window(s, dept, list);
    } catch (const std::exception& e) {
        console_line(std::string("[Receive] error: ") + e.what());
        ui().error(w, QStringLiteral("Receive Transfer"), QStringLiteral("Failed to open pending transfers."));
    }
}

void resume_transfer(const State& s)
{
    QWidget* w = s->window;
    if (refuse_during_code_wait(w))
        return;
    const auto code = ui().prompt_text(w, QStringLiteral("Enter Receive Code"),
                                       QStringLiteral("Enter the 4-digit code provided by the receiving department:"));
    if (!code || code->isEmpty())
        return;
    const auto eid = s->id();
    auto outcome = cloud::VerifyOutcome::Refused;
    if (!eid) {
        console_line("[ResumeTransfer] verify error: the entry has no batch id");
    } else {
        try {
            BusyCursor busy;
            outcome = cloud::verify_transfer(*eid, utf8(*code), s->username);
        } catch (const std::exception& e) {
            console_line(std::string("[ResumeTransfer] verify error: ") + e.what());
            outcome = cloud::VerifyOutcome::Refused;
        }
    }
    update_code_wait_label(s->code_wait);
    if (const auto m = verify_outcome_message(outcome)) {
        ui().error(w, m->first, m->second);
        return;
    }
    if (outcome != cloud::VerifyOutcome::Applied) {
        ui().error(w, QStringLiteral("Invalid Code"), QStringLiteral("The provided code is invalid or already used."));
        return;
    }
    refresh_main_list(s);
    ui().information(w, QStringLiteral("Transfer Complete"), QStringLiteral("Transfer verified and applied."));
    close_window(s);
}

bool resume_offered(const State& s)
{
    const auto eid = s->id();
    if (s->is_shortage || !eid) {
        console_line("[Transfer] error checking transfer_rec: " +
                     std::string(s->is_shortage ? "a shortage has no batch id" : "the entry has no batch id"));
        return false;
    }
    BusyCursor busy;
    const auto rec = cloud::get_transfer_for_entry(*eid);
    return rec && rec->is_object() && !rec->empty() && !cloud::record_verified(*rec);
}

void show_qr(QWidget* parent, const QString& text)
{
    const QByteArray png = qr_png(text);
    QPixmap pix;
    if (png.isEmpty() || !pix.loadFromData(png, "PNG")) {
        ui().open_url(qr_service_url(text));
        return;
    }
    auto* w = make_child_window(parent, {QStringLiteral("qrCodeWindow"), QStringLiteral("QR Code"), QSize(), QString()});
    auto* lay = new QVBoxLayout(w);
    lay->setContentsMargins(8, 8, 8, 8);
    auto* label = new QLabel(w);
    label->setObjectName(QStringLiteral("qrImage"));
    label->setPixmap(pix);   // the label keeps the image while the window is open
    lay->addWidget(label);
    w->show();
}

} // namespace

QWidget* show_entry_info(QWidget* root, const SessionInfo& session, const QStringList& values, bool is_shortage)
{
    return show_entry_info(root, session, values, is_shortage, {});
}

QWidget* show_entry_info(QWidget* root, const SessionInfo& session, const QStringList& values, bool is_shortage,
                         std::function<void()> refresh_main)
{
    auto state = std::make_shared<InfoState>();
    state->values = values;
    state->username = utf8(session.username);
    state->is_shortage = is_shortage;
    state->refresh_main = std::move(refresh_main);
    const QString title = share_title(values, is_shortage);
    const QString text = share_text(values, is_shortage);
    const bool resume = resume_offered(state);

    auto* w = make_child_window(root, {QStringLiteral("entryInfoWindow"), QStringLiteral("Details"), QSize(420, 360),
                                       QStringLiteral("#ffffff")});
    state->window = w;
    auto* lay = new QVBoxLayout(w);
    auto* heading = new QLabel(title, w);
    heading->setObjectName(QStringLiteral("infoHeading"));
    QFont f = heading->font();
    f.setPointSize(14);
    f.setBold(true);
    heading->setFont(f);
    lay->addWidget(heading);
    auto* box = new QTextEdit(w);
    box->setObjectName(QStringLiteral("shareText"));
    box->setReadOnly(true);
    box->setLineWrapMode(QTextEdit::WidgetWidth);
    box->setPlainText(text);
    box->setFixedHeight(box->fontMetrics().lineSpacing() * 10 + 2 * box->frameWidth() + 8);
    lay->addWidget(box);

    auto* send = make_button(w, QStringLiteral("Transfer to Department"), QStringLiteral("transferButton"), "#1976d2");
    QObject::connect(send, &QPushButton::clicked, w, [state] { send_transfer(state); });
    lay->addWidget(send);
    auto* receive = make_button(w, QStringLiteral("Receive Transfers"), QStringLiteral("receiveButton"), "#388e3c");
    QObject::connect(receive, &QPushButton::clicked, w, [state] { receive_transfers(state); });
    lay->addWidget(receive);
    if (resume) {
        auto* b = make_button(w, QStringLiteral("Resume Transfer"), QStringLiteral("resumeButton"), "#ff4500");
        QObject::connect(b, &QPushButton::clicked, w, [state] { resume_transfer(state); });
        lay->addWidget(b);
    }
    auto* row = new QHBoxLayout;
    auto* wa = make_button(w, QStringLiteral("WhatsApp"), QStringLiteral("whatsappButton"), "#25D366");
    QObject::connect(wa, &QPushButton::clicked, w, [text] { ui().open_url(whatsapp_url(text)); });
    auto* mail = make_button(w, QStringLiteral("Email"), QStringLiteral("emailButton"), "#546e7a");
    QObject::connect(mail, &QPushButton::clicked, w, [title, text] { ui().open_url(mailto_url(title, text)); });
    auto* qr = make_button(w, QStringLiteral("Show QR"), QStringLiteral("qrButton"), "#6a1b9a");
    QObject::connect(qr, &QPushButton::clicked, w, [w, text] { show_qr(w, text); });
    auto* copy = make_button(w, QStringLiteral("Copy"), QStringLiteral("copyButton"), "#455a64");
    QObject::connect(copy, &QPushButton::clicked, w, [w, text] {
        ui().set_clipboard(text);
        ui().information(w, QStringLiteral("Copied"), QStringLiteral("Details copied to clipboard"));
    });
    for (auto* b : {wa, mail, qr, copy})
        row->addWidget(b);
    lay->addLayout(row);
    state->code_wait = add_code_wait_label(w, lay);
    lay->addStretch();
    w->show();
    return w;
}

} // namespace zorvik::gui
