#include "gui/transfers/entry_info_window.h"

#include "core/console.h"
#include "core/cloud_port.h"
#include "core/users/session.h"
#include "core/transfers/transfer_service.h"
#include "core/transfers/transfer_store.h"
#include "gui/child_window.h"
#include "gui/main_window.h"
#include "gui/qt_text.h"
#include "gui/transfers/cloud_wait.h"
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
    const std::string to = utf8(target);
    const std::string typed = utf8(*code);
    const std::string user = current_user();
    const auto answer = wait_for_cloud<ImmediateTransfer>(w, [&](QObject* receiver, Answer<ImmediateTransfer> done) {
        transfer_with_receive_code(eid, to, typed, user, receiver, std::move(done));
    });
    update_code_wait_label(s->code_wait);
    if (!answer) {
        console_line("[Transfer] check_receive_code error: the cloud did not answer");
        ui().error(w, QStringLiteral("Transfer"), cloud_no_answer_text());
        return;
    }
    using K = ImmediateTransfer::Kind;
    switch (answer->value.kind) {
    case K::InvalidCode:
        ui().error(w, QStringLiteral("Invalid Code"), QStringLiteral("The provided code is invalid or expired."));
        return;
    case K::SourceMissing:
        ui().error(w, QStringLiteral("Transfer"), QStringLiteral("Original entry not found; cannot transfer."));
        return;
    case K::Failed:
        ui().error(w, QStringLiteral("Transfer"), QStringLiteral("Failed to apply transfer locally."));
        return;
    case K::Transferred:
        break;
    }
    ui().information(w, QStringLiteral("Transferred"),
                     QStringLiteral("Entry %1 transferred to %2 (new id %3).")
                         .arg(QString::number(eid), target, QString::number(answer->value.new_id)));
    close_window(s);
}

void pending_path(const State& s, int64_t eid, const QString& sending, const QString& target)
{
    QWidget* w = s->window;
    const std::string code = draw_transfer_code();
    const TransferRequest request{eid, code, utf8(sending), utf8(target), current_user()};
    const auto answer = wait_for_cloud<bool>(w, [&](QObject* receiver, Answer<bool> done) {
        request_transfer(request, receiver, std::move(done));
    });
    if (!answer) {
        console_line("[Transfer] Error creating transfer request: the cloud did not answer");
        ui().error(w, QStringLiteral("Transfer"), cloud_no_answer_text());
        return;
    }
    if (!answer->value) {
        ui().error(w, QStringLiteral("Transfer"), QStringLiteral("Failed to create transfer request (check Firebase)."));
        return;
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
    const auto answer = verify_and_wait(pw, id.toLongLong(), utf8(typed), "[Transfer] verify error: ");
    if (!answer)
        return;
    const VerifyOutcome outcome = *answer;
    update_code_wait_label(wait);
    if (const auto m = verify_outcome_message(outcome)) {
        ui().error(pw, m->first, m->second);
    } else if (outcome == VerifyOutcome::Applied) {
        ui().information(pw, QStringLiteral("Accepted"),
                         QStringLiteral("Transfer verified and applied. Entry will appear for your department."));
        pw->close();
        close_window(s);
    } else {
        ui().error(pw, QStringLiteral("Invalid"), QStringLiteral("Code invalid or transfer already claimed."));
    }
}

void open_receive_window(const State& s, const std::string& dept, const PendingTransfers& list)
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
        const QString line = QString::number(t.entry_id) + ": from " + qs(t.from) + " sender:" + qs(t.sender) +
                             " created:" + qs(t.created_at.substr(0, 19));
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
        dept = account_department(current_user());
    } catch (const std::exception&) {
    }
    if (dept.empty()) {
        ui().error(w, QStringLiteral("Receive Transfer"), QStringLiteral("Your account has no department assigned."));
        return;
    }
    const auto answer = wait_for_cloud<PendingTransfers>(w, [&](QObject* receiver, Answer<PendingTransfers> done) {
        transfer_port()->pending(dept, receiver, std::move(done));
    });
    if (!answer) {
        console_line("[Transfer] Error fetching pending transfers: the cloud did not answer");
        ui().error(w, QStringLiteral("Receive Transfer"), cloud_no_answer_text());
        return;
    }
    if (!answer->error.empty())
        console_line("[Transfer] Error fetching pending transfers: " + answer->error);
    const PendingTransfers& list = answer->value;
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
    auto outcome = VerifyOutcome::Refused;
    if (!eid) {
        console_line("[ResumeTransfer] verify error: the entry has no batch id");
    } else {
        const auto answer = verify_and_wait(w, *eid, utf8(*code), "[ResumeTransfer] verify error: ");
        if (!answer)
            return;
        outcome = *answer;
    }
    update_code_wait_label(s->code_wait);
    if (const auto m = verify_outcome_message(outcome)) {
        ui().error(w, m->first, m->second);
        return;
    }
    if (outcome != VerifyOutcome::Applied) {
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
    const auto answer = wait_for_cloud<RequestState>(nullptr, [&](QObject* receiver, Answer<RequestState> done) {
        transfer_port()->request_state(*eid, receiver, std::move(done));
    });
    if (!answer) {
        console_line("[Transfer] error checking transfer_rec: the cloud did not answer");
        return false;
    }
    if (!answer->error.empty())
        console_line("[Transfer] error checking transfer_rec: " + answer->error);
    return answer->value == RequestState::Pending;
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

QWidget* show_entry_info(QWidget* root, const QStringList& values, bool is_shortage)
{
    return show_entry_info(root, values, is_shortage, {});
}

QWidget* show_entry_info(QWidget* root, const QStringList& values, bool is_shortage,
                         std::function<void()> refresh_main)
{
    auto state = std::make_shared<InfoState>();
    state->values = values;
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
