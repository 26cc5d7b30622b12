/*
 * Shows one entry's details and runs the transfer of that entry between departments: sending it,
 * receiving pending ones and resuming a request already made. The entry is known by the values
 * handed in, and id() reads its number from the first of them. Cloud calls go through
 * wait_for_cloud() or verify_and_wait(); an empty result ends the flow and leaves the window open
 * for another try. After a code has been tried, the label showing the wait for wrong codes is
 * brought up to date. The remaining buttons share the same text by link, QR image or clipboard.
 */
#include "gui/transfers/entry_info_window.h"

#include "core/console.h"
#include "core/store.h"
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

// The main list's refresh: the one given by the opener, or else that of the
// main window this window was opened under (through Track Batch, the
// Transfer Log or the user management window).
void EntryInfoWindow::refresh_main_list()
{
    if (m_refresh_main) {
        m_refresh_main();
        return;
    }
    // The walk goes up from the direct parent and stops at the first main window; with none above,
    // nothing is refreshed.
    for (QWidget* p = parentWidget(); p; p = p->parentWidget())
        if (auto* main = qobject_cast<MainWindow*>(p)) {
            main->refresh();
            return;
        }
}

// Asks for the receiving department. m_chosen is set in choose() after both checks have passed, so
// a dialog that is simply closed has made no choice.
TargetDepartmentDialog::TargetDepartmentDialog(QWidget* parent, const Services& services,
                                               const std::vector<std::string>& names, const QString& sending)
    : ChildDialog(parent, services,
                  {QStringLiteral("selectTargetDepartment"), QStringLiteral("Select Target Department"),
                   QSize(360, 160), QString()}),
      m_sending(sending)
{
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(new QLabel(QStringLiteral("Select target department to transfer to:"), this));
    m_combo = new QComboBox(this);
    m_combo->setObjectName(QStringLiteral("targetDepartmentCombo"));
    for (const auto& n : names)
        m_combo->addItem(qs(n));
    m_combo->setCurrentIndex(0);
    lay->addWidget(m_combo);
    auto* choose_button = new QPushButton(QStringLiteral("Choose"), this);
    choose_button->setObjectName(QStringLiteral("chooseButton"));
    lay->addWidget(choose_button);
    connect(choose_button, &QPushButton::clicked, this, [this] { choose(); });
}

void TargetDepartmentDialog::choose()
{
    const QString c = m_combo->currentText().trimmed();
    // Either refusal returns without accept(), so the dialog stays open for another choice.
    if (c.isEmpty()) {
        ui().error(this, QStringLiteral("Transfer"), QStringLiteral("Select a department"));
        return;
    }
    if (c == m_sending) {
        ui().error(this, QStringLiteral("Transfer"), QStringLiteral("Target department is same as current."));
        return;
    }
    m_chosen = c;
    accept();
}

// The path for a user who already holds a code from the receiving department: the transfer is made
// at once, with no request left to be claimed. Success closes the window, while the other outcomes
// leave it open.
void EntryInfoWindow::immediate_path(int64_t eid, const QString& target)
{
    QWidget* w = this;
    // Tested before the prompt, so nobody types a code that could not be used yet.
    if (refuse_during_code_wait(ui(), w))
        return;
    const auto code = ui().prompt_text(w, QStringLiteral("Enter Receive Code"),
                                       QStringLiteral("Enter the 4-digit code provided by the receiving department:"));
    // Cancelling and confirming an empty text are treated alike: no message, and no code is sent.
    if (!code || code->isEmpty())
        return;
    const std::string to = utf8(target);
    const std::string typed = utf8(*code);
    const std::string& user = m_username;
    // Capturing by reference works because wait_for_cloud() calls this lambda before it returns.
    // The receiver is the waiting event loop itself, which is destroyed when the wait ends, so an
    // answer that comes later finds no one to deliver to.
    const auto answer = wait_for_cloud<ImmediateTransfer>(
        w, *services().store.transfers(), [&](QObject* receiver, Answer<ImmediateTransfer> done) {
            transfer_with_receive_code(services().store, eid, to, typed, user, receiver, std::move(done));
        });
    // Comes before the outcome is looked at, because this try may have been the wrong code that
    // starts a wait, and the early returns below would skip it.
    update_code_wait_label(m_code_wait);
    if (!answer) {
        console_line("[Transfer] check_receive_code error: the cloud did not answer");
        ui().error(w, QStringLiteral("Transfer"), cloud_no_answer_text());
        return;
    }
    using K = ImmediateTransfer::Kind;
    // Just Transferred leaves the switch; the other kinds show their message and return. A new
    // kind needs its own case here, or it would run on into the success box.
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
    close();
}

// The path without a receive code: this side draws the code and stores it with the request, and
// the receiving department enters it later. The window stays open afterwards, so the details can
// still be shared.
void EntryInfoWindow::pending_path(int64_t eid, const QString& sending, const QString& target)
{
    QWidget* w = this;
    const std::string code = draw_transfer_code();
    const TransferRequest request{eid, code, utf8(sending), utf8(target), m_username};
    const auto answer =
        wait_for_cloud<bool>(w, *services().store.transfers(), [&](QObject* receiver, Answer<bool> done) {
            request_transfer(services().store, request, receiver, std::move(done));
        });
    if (!answer) {
        console_line("[Transfer] Error creating transfer request: the cloud did not answer");
        ui().error(w, QStringLiteral("Transfer"), cloud_no_answer_text());
        return;
    }
    // An answer of false means the request was not made. The code is then left out of the message,
    // as it would match nothing; it is shown just after success.
    if (!answer->value) {
        ui().error(w, QStringLiteral("Transfer"),
                   QStringLiteral("Failed to create transfer request (check Firebase)."));
        return;
    }
    ui().information(w, QStringLiteral("Transfer Created"),
                     QStringLiteral("Transfer request created and entry paused. Verification code: %1\n"
                                    "Share this 4-digit code with the receiving department user.")
                         .arg(qs(code)));
}

// Checks the kind of item, its status and the list of departments before asking the user anything,
// then picks the path by whether a receive code exists.
void EntryInfoWindow::send_transfer()
{
    QWidget* w = this;
    const auto eid = id();
    // Shortages have no batch id, and a first value that is not a number gives none either.
    if (m_is_shortage || !eid) {
        ui().error(w, QStringLiteral("Transfer"), QStringLiteral("This item cannot be transferred."));
        return;
    }
    try {
        // The source is read again here, since the values the window was opened with may have gone
        // out of date while it stood open.
        const auto src = read_transfer_source(*eid);
        // The status is compared in lower case, so "Completed" and "COMPLETED" both pass. A source
        // that is not found gets the same message as a wrong status.
        if (!src || QString::fromStdString(src->status).toLower() != QStringLiteral("completed")) {
            ui().error(w, QStringLiteral("Transfer"),
                       QStringLiteral("Only entries with status 'Completed' can be transferred."));
            return;
        }
        std::vector<std::string> names;
        // A failed read leaves the list empty and so ends in the message just below, not in the
        // general one for unexpected errors.
        try {
            names = department_table_names();
        } catch (const std::exception&) {
        }
        if (names.empty()) {
            ui().error(w, QStringLiteral("Transfer"), QStringLiteral("No departments available to transfer to."));
            return;
        }
        const QString sending = qs(src->department);
        std::optional<QString> target;
        {
            // The inner block destroys the dialog before the next question opens; the choice is
            // copied out first.
            TargetDepartmentDialog dlg(w, services(), names, sending);
            dlg.exec();
            target = dlg.chosen();
        }
        if (!target)
            return;
        // Yes uses the receiver's code and moves the entry now; No makes a request with a code
        // drawn here, to be accepted later.
        if (ui().ask_yes_no(w, QStringLiteral("Receive Code"),
                            QStringLiteral("Do you have a receive code provided by the receiving department?")))
            immediate_path(*eid, *target);
        else
            pending_path(*eid, sending, *target);
    } catch (const std::exception& e) {
        // Also reached by whatever either path throws, as both run inside the try block.
        console_line(std::string("[Transfer] unexpected: ") + e.what());
        ui().error(w, QStringLiteral("Transfer"), QStringLiteral("Unexpected error creating transfer."));
    }
}

// Lists the transfers waiting for one department and takes the code for the selected one. The list
// is a snapshot from the moment of opening and is not fetched again.
ReceivePendingWindow::ReceivePendingWindow(EntryInfoWindow* info, const std::string& username, const std::string& dept,
                                           const PendingTransfers& list)
    : ChildWindow(
          info, info->services(),
          {QStringLiteral("receivePendingTransfers"), QStringLiteral("Pending Transfers"), QSize(420, 320), QString()}),
      m_info(info), m_username(username)
{
    auto* lay = new QVBoxLayout(this);
    auto* heading = new QLabel(QStringLiteral("Pending transfers for %1").arg(qs(dept)), this);
    QFont f = heading->font();
    f.setPointSize(12);
    f.setBold(true);
    heading->setFont(f);
    lay->addWidget(heading);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("pendingList"));
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Fixes the height at eight lines of text: with a line spacing of 16 and a frame of 1, that is
    // 128 + 2 + 4 = 134 pixels. Longer lists scroll.
    m_list->setFixedHeight(m_list->fontMetrics().lineSpacing() * 8 + 2 * m_list->frameWidth() + 4);
    for (const auto& t : list) {
        // Keeps at most 19 characters of the creation time: a text of 26 loses its last seven, and
        // a shorter or empty one stays whole, since substr() from position 0 does not throw.
        const QString line = QString::number(t.entry_id) + ": from " + qs(t.from) + " sender:" + qs(t.sender) +
                             " created:" + qs(t.created_at.substr(0, 19));
        auto* item = new QListWidgetItem(line, m_list);
        // The id travels with the item, so accept() need not parse it back out of the shown line.
        item->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(t.entry_id));
    }
    lay->addWidget(m_list);
    m_code = new QLineEdit(this);
    m_code->setObjectName(QStringLiteral("codeField"));
    lay->addWidget(m_code);
    m_wait = add_code_wait_label(this, lay);
    auto* accept_button =
        make_button(this, QStringLiteral("Accept Transfer (enter code)"), QStringLiteral("acceptButton"), "#388e3c");
    lay->addWidget(accept_button);
    lay->addStretch();
    connect(accept_button, &QPushButton::clicked, this, [this] { accept(); });
}

// Verifies the typed code against the selected transfer. An applied transfer closes this window
// and the details window under it; any other outcome keeps the selection and the typed code for
// another try.
void ReceivePendingWindow::accept()
{
    auto* item = m_list->currentItem();
    // An item can be current without being selected, for instance after it has been deselected, so
    // both are tested.
    if (!item || !item->isSelected()) {
        ui().error(this, QStringLiteral("Error"), QStringLiteral("Select a transfer first"));
        return;
    }
    const QVariant id = item->data(Qt::UserRole);
    if (!id.isValid()) {
        ui().error(this, QStringLiteral("Error"), QStringLiteral("Invalid selection"));
        return;
    }
    const QString typed = m_code->text().trimmed();
    if (typed.isEmpty()) {
        ui().error(this, QStringLiteral("Error"), QStringLiteral("Enter the 4-digit code"));
        return;
    }
    const auto answer = verify_and_wait(ui(), this, *services().store.transfers(), id.toLongLong(), utf8(typed),
                                        m_username, "[Transfer] verify error: ");
    // No outcome was reached, so there is nothing to show here and the window stays as it was.
    if (!answer)
        return;
    const VerifyOutcome outcome = *answer;
    update_code_wait_label(m_wait);
    // Outcomes with a message of their own come first; what remains is either an applied transfer
    // or a code that did not pass.
    if (const auto m = verify_outcome_message(outcome)) {
        ui().error(this, m->first, m->second);
    } else if (outcome == VerifyOutcome::Applied) {
        ui().information(this, QStringLiteral("Accepted"),
                         QStringLiteral("Transfer verified and applied. Entry will appear for your department."));
        close();
        if (m_info)
            m_info->close();
    } else {
        ui().error(this, QStringLiteral("Invalid"), QStringLiteral("Code invalid or transfer already claimed."));
    }
}

// Fetches what is waiting for the user's department and opens the list. The department comes from
// the account, not from the entry shown, so it works for a shortage too.
void EntryInfoWindow::receive_transfers()
{
    QWidget* w = this;
    std::string dept;
    // A failed lookup leaves the department empty and is reported as none assigned.
    try {
        dept = account_department(m_username);
    } catch (const std::exception&) {
    }
    if (dept.empty()) {
        ui().error(w, QStringLiteral("Receive Transfer"), QStringLiteral("Your account has no department assigned."));
        return;
    }
    const auto answer = wait_for_cloud<PendingTransfers>(
        w, *services().store.transfers(), [&](QObject* receiver, Answer<PendingTransfers> done) {
            services().store.transfers()->pending(dept, receiver, std::move(done));
        });
    if (!answer) {
        console_line("[Transfer] Error fetching pending transfers: the cloud did not answer");
        ui().error(w, QStringLiteral("Receive Transfer"), cloud_no_answer_text());
        return;
    }
    // An error that came with the answer is logged and does not stop the flow: the window opens
    // with the rows received, which may be none.
    if (!answer->error.empty())
        console_line("[Transfer] Error fetching pending transfers: " + answer->error);
    // Refers into answer, which lives until this function returns. That is long enough, because
    // the window's constructor copies the rows into list items.
    const PendingTransfers& list = answer->value;
    try {
        // A window that cannot be built whole is not left behind.
        (new ReceivePendingWindow(this, m_username, dept, list))->show();
    } catch (const std::exception& e) {
        console_line(std::string("[Receive] error: ") + e.what());
        ui().error(w, QStringLiteral("Receive Transfer"), QStringLiteral("Failed to open pending transfers."));
    }
}

// Finishes a request already made for this entry, using the code that belongs to it. The button
// for it exists if resume_offered() said yes when the window was built.
void EntryInfoWindow::resume_transfer()
{
    QWidget* w = this;
    if (refuse_during_code_wait(ui(), w))
        return;
    const auto code = ui().prompt_text(w, QStringLiteral("Enter Receive Code"),
                                       QStringLiteral("Enter the 4-digit code provided by the receiving department:"));
    if (!code || code->isEmpty())
        return;
    const auto eid = id();
    // Starting as Refused lets an entry without an id go through the same message handling below
    // as a refused code, with the reason in the console.
    auto outcome = VerifyOutcome::Refused;
    if (!eid) {
        console_line("[ResumeTransfer] verify error: the entry has no batch id");
    } else {
        const auto answer = verify_and_wait(ui(), w, *services().store.transfers(), *eid, utf8(*code), m_username,
                                            "[ResumeTransfer] verify error: ");
        if (!answer)
            return;
        outcome = *answer;
    }
    update_code_wait_label(m_code_wait);
    if (const auto m = verify_outcome_message(outcome)) {
        ui().error(w, m->first, m->second);
        return;
    }
    if (outcome != VerifyOutcome::Applied) {
        ui().error(w, QStringLiteral("Invalid Code"), QStringLiteral("The provided code is invalid or already used."));
        return;
    }
    // Refreshed before the box opens, so the main list already shows the change while the user
    // reads it.
    refresh_main_list();
    ui().information(w, QStringLiteral("Transfer Complete"), QStringLiteral("Transfer verified and applied."));
    close();
}

// Tells whether a request for this entry is still pending. Each case that cannot be answered logs
// a line and counts as no, so a silent cloud costs the user the button but not the window.
bool EntryInfoWindow::resume_offered() const
{
    const auto eid = id();
    if (m_is_shortage || !eid) {
        console_line("[Transfer] error checking transfer_rec: " +
                     std::string(m_is_shortage ? "a shortage has no batch id" : "the entry has no batch id"));
        return false;
    }
    // No window is passed, because the constructor calls this before the window is shown and there
    // are no controls to disable yet; the wait cursor still appears.
    const auto answer = wait_for_cloud<RequestState>(
        nullptr, *services().store.transfers(), [&](QObject* receiver, Answer<RequestState> done) {
            services().store.transfers()->request_state(*eid, receiver, std::move(done));
        });
    if (!answer) {
        console_line("[Transfer] error checking transfer_rec: the cloud did not answer");
        return false;
    }
    // The error is logged, and the state that came with it still decides the result.
    if (!answer->error.empty())
        console_line("[Transfer] error checking transfer_rec: " + answer->error);
    return answer->value == RequestState::Pending;
}

QrCodeWindow::QrCodeWindow(QWidget* parent, const Services& services, const QPixmap& image)
    : ChildWindow(parent, services, {QStringLiteral("qrCodeWindow"), QStringLiteral("QR Code"), QSize(), QString()})
{
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(8, 8, 8, 8);
    auto* label = new QLabel(this);
    label->setObjectName(QStringLiteral("qrImage"));
    label->setPixmap(image); // the label keeps the image while the window is open
    lay->addWidget(label);
}

// Shows the QR image made by qr_png(). When that is empty or does not load as PNG, the text goes
// to the QR service's address instead, opened through the UI.
void EntryInfoWindow::show_qr(const QString& text)
{
    const QByteArray png = qr_png(text);
    QPixmap pix;
    if (png.isEmpty() || !pix.loadFromData(png, "PNG")) {
        ui().open_url(qr_service_url(text));
        return;
    }
    (new QrCodeWindow(this, services(), pix))->show();
}

// Reads the first value as a number: " 42 " gives 42, while "n/a" gives no id. value(0) returns an
// empty string for an empty list, so that case gives no id as well.
std::optional<int64_t> EntryInfoWindow::id() const
{
    bool ok = false;
    const qlonglong v = m_values.value(0).trimmed().toLongLong(&ok);
    return ok ? std::optional<int64_t>(v) : std::nullopt;
}

// The empty function makes refresh_main_list() look for the main window among the parents.
QWidget* show_entry_info(QWidget* root, const Services& services, const SessionInfo& session, const QStringList& values,
                         bool is_shortage)
{
    return show_entry_info(root, services, session, values, is_shortage, {});
}

// The stored values and the shortage flag must be set in the initialiser list, as resume_offered()
// reads them, through id() and directly, before any widget is made.
EntryInfoWindow::EntryInfoWindow(QWidget* root, const Services& services, const SessionInfo& session,
                                 const QStringList& values, bool is_shortage, std::function<void()> refresh_main)
    : ChildWindow(
          root, services,
          {QStringLiteral("entryInfoWindow"), QStringLiteral("Details"), QSize(420, 360), QStringLiteral("#ffffff")}),
      m_values(values), m_username(utf8(session.username)), m_is_shortage(is_shortage),
      m_refresh_main(std::move(refresh_main))
{
    const QString title = share_title(values, is_shortage);
    const QString text = share_text(values, is_shortage);
    // Waits for the cloud, so building the window can take as long as the port's answer bound. It
    // is asked once: a request that ends or appears later does not change the buttons.
    const bool resume = resume_offered();

    auto* lay = new QVBoxLayout(this);
    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("infoHeading"));
    QFont f = heading->font();
    f.setPointSize(14);
    f.setBold(true);
    heading->setFont(f);
    lay->addWidget(heading);
    auto* box = new QTextEdit(this);
    box->setObjectName(QStringLiteral("shareText"));
    box->setReadOnly(true);
    box->setLineWrapMode(QTextEdit::WidgetWidth);
    box->setPlainText(text);
    // Room for ten lines; a longer text scrolls inside the box.
    box->setFixedHeight(box->fontMetrics().lineSpacing() * 10 + 2 * box->frameWidth() + 8);
    lay->addWidget(box);

    auto* send =
        make_button(this, QStringLiteral("Transfer to Department"), QStringLiteral("transferButton"), "#1976d2");
    connect(send, &QPushButton::clicked, this, [this] { send_transfer(); });
    lay->addWidget(send);
    auto* receive = make_button(this, QStringLiteral("Receive Transfers"), QStringLiteral("receiveButton"), "#388e3c");
    connect(receive, &QPushButton::clicked, this, [this] { receive_transfers(); });
    lay->addWidget(receive);
    if (resume) {
        auto* b = make_button(this, QStringLiteral("Resume Transfer"), QStringLiteral("resumeButton"), "#ff4500");
        connect(b, &QPushButton::clicked, this, [this] { resume_transfer(); });
        lay->addWidget(b);
    }
    auto* row = new QHBoxLayout;
    auto* wa = make_button(this, QStringLiteral("WhatsApp"), QStringLiteral("whatsappButton"), "#25D366");
    // The title and text are captured by value here and in the handlers below, because they are
    // locals that are gone by the time a button is clicked.
    connect(wa, &QPushButton::clicked, this, [this, text] { ui().open_url(whatsapp_url(text)); });
    auto* mail = make_button(this, QStringLiteral("Email"), QStringLiteral("emailButton"), "#546e7a");
    connect(mail, &QPushButton::clicked, this, [this, title, text] { ui().open_url(mailto_url(title, text)); });
    auto* qr = make_button(this, QStringLiteral("Show QR"), QStringLiteral("qrButton"), "#6a1b9a");
    connect(qr, &QPushButton::clicked, this, [this, text] { show_qr(text); });
    auto* copy = make_button(this, QStringLiteral("Copy"), QStringLiteral("copyButton"), "#455a64");
    connect(copy, &QPushButton::clicked, this, [this, text] {
        ui().set_clipboard(text);
        ui().information(this, QStringLiteral("Copied"), QStringLiteral("Details copied to clipboard"));
    });
    for (auto* b : {wa, mail, qr, copy})
        row->addWidget(b);
    lay->addLayout(row);
    // Appears at once if a wait from earlier wrong codes is still running when the window opens.
    m_code_wait = add_code_wait_label(this, lay);
    lay->addStretch();
}

// Returns the window already shown, after the constructor's wait for the cloud is over.
QWidget* show_entry_info(QWidget* root, const Services& services, const SessionInfo& session, const QStringList& values,
                         bool is_shortage, std::function<void()> refresh_main)
{
    auto* w = new EntryInfoWindow(root, services, session, values, is_shortage, std::move(refresh_main));
    w->show();
    return w;
}

} // namespace zorvik::gui
