/*
 * Shows receive codes, pending transfer requests, batch tracking and the transfer log in child
 * windows, for either of two hosts whose differences sit in one table. The receive-code and
 * pending windows are built only after the transfer port has answered: no answer means a message
 * and no window, while an answer with an error is logged and its value is still shown. Tracking
 * and the log get their rows from functions whose exceptions are logged here. The pending and
 * tracking windows follow the record feed and reload themselves; the others keep what they were
 * opened with. Double-clicks lead on to a timeline or to the entry information window.
 */
#include "gui/transfers/transfer_windows.h"

#include "core/console.h"
#include "core/store.h"
#include "core/transfers/tracking.h"
#include "core/transfers/transfer_store.h"
#include "gui/batches/history_window.h"
#include "gui/child_window.h"
#include "gui/column_fit.h"
#include "gui/feed_follow.h"
#include "gui/qt_text.h"
#include "gui/transfers/cloud_wait.h"
#include "gui/transfers/code_wait.h"
#include "gui/transfers/entry_info_window.h"
#include "gui/transfers/verify_messages.h"
#include "gui/ui_seam.h"

#include <QComboBox>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace zorvik::gui {

namespace {

// What differs between the two hosts; everything else is shared.
struct HostVariant {
    // Decides whether the receive code window offers its generate button when the department has
    // no code yet; with a code present, both hosts get the button.
    bool generate_without_code;
    // When true, requests to all departments are asked for and each line also names its target;
    // when false, the list is bound to the one department given.
    bool every_department;
    const char* show_error;       // reading the code
    const char* generate_error;   // generating without a stored code
    const char* regenerate_error; // generating over a stored code
    const char* fetch_error;
    const char* verify_error;
    // Unlike the prefixes above, this one has no ": " at its end, because the callers append their
    // own text, as in "[TrackBatch] search error: ".
    const char* track_prefix;
};

// The tables are filled by position, so a field added to or moved within HostVariant must be
// changed in both. They are static and point to string literals, so a window or a button's lambda
// may keep one of these pointers for as long as it likes.
const HostVariant& variant(TransferHost host)
{
    static const HostVariant main_window{false,
                                         false,
                                         "[TopShowCode] error: ",
                                         "[TopShowCode] generate error: ",
                                         "[TopShowCode] generate error: ",
                                         "[TopPending] fetch error: ",
                                         "[TopPending] verify error: ",
                                         "[TrackBatchTop]"};
    static const HostVariant user_management{true,
                                             true,
                                             "[ShowCode] error: ",
                                             "[ShowCode] generate error: ",
                                             "[ShowCode] regenerate error: ",
                                             "[Pending] error fetching: ",
                                             "[Pending] verify error: ",
                                             "[TrackBatch]"};
    return host == TransferHost::MainWindow ? main_window : user_management;
}

QLabel* label(QWidget* parent, const QString& text, int points, bool bold = false)
{
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    f.setPointSize(points);
    f.setBold(bold);
    l->setFont(f);
    return l;
}

// A new receive code for `dept`: true when the cloud stored it, nullopt when
// it did not answer within the bound (the box over `over` says so).
std::optional<bool> create_code(Ui& ui, QWidget* over, TransferPort& port, const QString& title, const QString& dept,
                                const std::string& code, const std::string& creator, const char* error_prefix)
{
    // The result has two levels. The outer optional is empty when no answer came in time, and the
    // user has then already been told, so callers just return. Otherwise it holds the cloud's yes
    // or no, and the caller must word the failure message itself.
    const std::string d = utf8(dept);
    const auto r = wait_for_cloud<bool>(over, port, [&](QObject* receiver, Answer<bool> done) {
        port.create_receive_code(d, code, creator, receiver, std::move(done));
    });
    if (!r) {
        console_line(error_prefix + std::string("the cloud did not answer"));
        ui.error(over, title, cloud_no_answer_text());
        return std::nullopt;
    }
    // An error is only logged here; the value that came with it still goes back and decides what
    // the caller shows.
    if (!r->error.empty())
        console_line(error_prefix + r->error);
    return r->value;
}

QTableWidgetItem* cell(const std::string& text)
{
    auto* item = new QTableWidgetItem(qs(text));
    // Only the editable flag is removed, so cells can still be selected and double-clicked.
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    item->setToolTip(item->text()); // 120-pixel columns cut ISO times short
    return item;
}

// The batch's full row from entries; nothing when it is not here.
QWidget* open_entry_info_by_id(QWidget* parent, const Services& services, const SessionInfo& session, int64_t id)
{
    try {
        // A missing batch and a failed read both end in nullptr without a message, so a
        // double-click on a log row whose batch is not here simply opens nothing.
        const auto values = entry_info_values(id);
        if (!values)
            return nullptr;
        QStringList row;
        for (const auto& v : *values)
            row << qs(v);
        return show_entry_info(parent, services, session, row, false);
    } catch (const std::exception&) {
        return nullptr;
    }
}

} // namespace

void generate_receive_code(QWidget* main_window, const Services& services, const SessionInfo& session,
                           const QString& dept)
{
    // The code is drawn locally and stored afterwards, so it must not be shown or copied until
    // create_code has reported true.
    const std::string code = draw_transfer_code();
    const auto ok = create_code(services.ui, main_window, *services.store.transfers(), QStringLiteral("Receive Code"),
                                dept, code, utf8(session.username), "[GenerateTop] error: ");
    // No answer has already been reported by create_code; a second box here would repeat it.
    if (!ok)
        return;
    if (!*ok) {
        services.ui.error(main_window, QStringLiteral("Receive Code"),
                          QStringLiteral("Failed to create receive code (check Firebase)."));
        return;
    }
    // Copying comes before the box, so the code is already on the clipboard when the text says so.
    services.ui.set_clipboard(qs(code));
    services.ui.information(main_window, QStringLiteral("Receive Code"),
                            QStringLiteral("Receive code for %1: %2\n(Copied to clipboard)").arg(dept, qs(code)));
}


// ---- Receive code -----------------------------------------------------------

ReceiveCodeWindow::ReceiveCodeWindow(QWidget* main_window, const Services& services, const SessionInfo& session,
                                     const QString& dept, TransferHost host, const std::optional<ReceiveCode>& rec)
    : ChildWindow(main_window, services,
                  {QStringLiteral("receiveCodeWindow"), QStringLiteral("Receive Code - %1").arg(dept), QSize(420, 180),
                   QString()}),
      m_main(main_window), m_username(utf8(session.username)), m_dept(dept)
{
    const HostVariant& v = variant(host);
    auto* lay = new QVBoxLayout(this);
    // An empty rec does not prove that the department has no code: show_receive_code_window also
    // builds this window after an error, with whatever value the answer held.
    if (!rec) {
        auto* l = label(this, QStringLiteral("No active receive code for %1").arg(dept), 12);
        l->setObjectName(QStringLiteral("noCodeLabel"));
        lay->addWidget(l);
        // Only the user management variant sets this flag; from the main window, a first code
        // comes from generate_receive_code instead.
        if (v.generate_without_code)
            lay->addWidget(generate_button(v.generate_error));
    } else {
        const QString code = qs(rec->code);
        auto* c = label(this, QStringLiteral("Code: %1").arg(code), 18, true);
        c->setObjectName(QStringLiteral("codeLabel"));
        lay->addWidget(c);
        auto* t = label(this, QStringLiteral("Created: %1").arg(qs(rec->created_at)), 10);
        t->setObjectName(QStringLiteral("createdLabel"));
        lay->addWidget(t);
        auto* row = new QHBoxLayout;
        auto* copy = make_button(this, QStringLiteral("Copy Code"), QStringLiteral("copyCodeButton"), "#1976d2");
        // The code string is captured by value because rec is a reference that need not outlive
        // the constructor.
        connect(copy, &QPushButton::clicked, this, [this, code] {
            ui().set_clipboard(code);
            ui().information(this, QStringLiteral("Copied"), QStringLiteral("Code copied to clipboard"));
        });
        row->addWidget(copy);
        row->addWidget(generate_button(v.regenerate_error));
        lay->addLayout(row);
    }
    lay->addStretch();
}

// The same button serves both layouts; the prefix passed in is the only difference and lets the
// log tell a first code from a replacement where the host words them differently.
QPushButton* ReceiveCodeWindow::generate_button(const char* error_prefix)
{
    auto* b = make_button(this, QStringLiteral("Generate Code"), QStringLiteral("generateCodeButton"), "#7b1fa2");
    connect(b, &QPushButton::clicked, this, [this, error_prefix] { generate(error_prefix); });
    return b;
}

// Draws a new code and stores it for m_dept under the user's name. On failure the window stays
// open with the old content, so the user can try again; on success it closes, since the code it
// displays is no longer the newest.
void ReceiveCodeWindow::generate(const char* error_prefix)
{
    const std::string code = draw_transfer_code();
    const auto ok = create_code(ui(), this, *services().store.transfers(), QStringLiteral("Error"), m_dept, code,
                                m_username, error_prefix);
    if (!ok)
        return;
    if (!*ok) {
        ui().error(this, QStringLiteral("Error"), QStringLiteral("Failed to generate code"));
        return;
    }
    // Chosen before close(), because the message that follows needs a window that stays on screen.
    // The parent stands in when m_main is empty.
    QWidget* over = m_main ? m_main.data() : parentWidget();
    close();
    ui().information(over, QStringLiteral("Generated"),
                     QStringLiteral("New code created: %1\nCopied to clipboard").arg(qs(code)));
    ui().set_clipboard(qs(code));
}

QWidget* show_receive_code_window(QWidget* main_window, const Services& services, const SessionInfo& session,
                                  const QString& dept, TransferHost host)
{
    const HostVariant& v = variant(host);
    const std::string d = utf8(dept);
    // The question is asked before any window exists, so an unanswered one leaves nothing to tear
    // down. Its wait and its message both belong to the main window.
    const auto answer = wait_for_cloud<std::optional<ReceiveCode>>(
        main_window, *services.store.transfers(), [&](QObject* receiver, Answer<std::optional<ReceiveCode>> done) {
            services.store.transfers()->receive_code(d, receiver, std::move(done));
        });
    if (!answer) {
        console_line(v.show_error + std::string("the cloud did not answer"));
        services.ui.error(main_window, QStringLiteral("Receive Code - %1").arg(dept), cloud_no_answer_text());
        return nullptr;
    }
    // An error does not stop the window from opening; it is logged and the value is shown as it
    // came, an empty one as "No active receive code".
    if (!answer->error.empty())
        console_line(v.show_error + answer->error);
    auto* w = new ReceiveCodeWindow(main_window, services, session, dept, host, answer->value);
    w->show();
    return w;
}

// ---- Pending transfers ------------------------------------------------------

PendingTransfersWindow::PendingTransfersWindow(QWidget* main_window, const Services& services,
                                               const SessionInfo& session, const QString& dept, TransferHost host,
                                               const PendingTransfers& list)
    : ChildWindow(
          main_window, services,
          {QStringLiteral("pendingTransfersWindow"), QStringLiteral("Pending Transfers"), QSize(640, 420), QString()}),
      m_username(utf8(session.username)), m_verify_error(variant(host).verify_error),
      m_every_department(variant(host).every_department)
{
    // m_to stays empty for the host that sees all departments, and pending() then gets no
    // department to filter by. ask_again() reuses the same value, so a reload keeps the scope of
    // the first request.
    if (!m_every_department)
        m_to = utf8(dept);
    const HostVariant& v = variant(host);
    auto* lay = new QVBoxLayout(this);
    auto* heading = label(this,
                          v.every_department ? QStringLiteral("Pending Transfers (unverified)")
                                             : QStringLiteral("Pending Transfers for %1").arg(dept),
                          12, true);
    heading->setObjectName(QStringLiteral("pendingHeading"));
    lay->addWidget(heading);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("pendingList"));
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // fill() needs m_list to exist and m_every_department to be set, so it cannot move further up.
    fill(list);
    lay->addWidget(m_list, 1);
    m_code = new QLineEdit(this);
    m_code->setObjectName(QStringLiteral("codeField"));
    lay->addWidget(m_code);
    m_wait = add_code_wait_label(this, lay);
    auto* done = make_button(this, QStringLiteral("Enter Code / Complete Transfer"), QStringLiteral("completeButton"),
                             "#388e3c");
    lay->addWidget(done);
    connect(done, &QPushButton::clicked, this, [this] { complete(); });
    // Requests live in the cloud only; a request or verification made here
    // shows as its transfer-log row.
    follow_feed(this, services.store, {Collection::TransferLogs}, [this](const RecordChanges&) { ask_again(); });
}

void PendingTransfersWindow::fill(const PendingTransfers& list)
{
    m_list->clear();
    for (const auto& t : list) {
        // The line must begin with the id and a colon, because ask_again() takes the text before
        // the first colon as the line's key: "42: from A -> to B" gives "42".
        QString line = QString::number(t.entry_id) + ": from " + qs(t.from);
        if (m_every_department)
            line += " -> to " + qs(t.to);
        // Nineteen characters keep an ISO time down to the seconds and drop fractions and zone. A
        // shorter or empty value passes through whole, as substr only throws when the start lies
        // beyond the end.
        line += " sender:" + qs(t.sender) + " created:" + qs(t.created_at.substr(0, 19));
        auto* item = new QListWidgetItem(line, m_list);
        // complete() reads the id from here and not from the text, so the wording of the line can
        // change without affecting which transfer is verified.
        item->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(t.entry_id));
    }
}

void PendingTransfersWindow::ask_again()
{
    // This request does not hold up the window, unlike the one made before opening: the old list
    // stays usable until the answer arrives. The window is passed as the receiver of the answer.
    services().store.transfers()->pending(m_to, this, [this](Reply<PendingTransfers> answer) {
        if (!answer.error.empty())
            return; // the list shown stays
        // The lines are matched by id, so the place is kept even when other requests appear or
        // vanish. The fill lambda holds answer by reference and must therefore run before this
        // callback returns.
        reload_keeping_place(
            m_list, [](const QString& line) { return line.section(QLatin1Char(':'), 0, 0); },
            [this, &answer] { fill(answer.value); });
    });
}

void PendingTransfersWindow::complete()
{
    auto* item = m_list->currentItem();
    // Both checks are needed: a Qt list can have a current item that is not selected, for example
    // after a Ctrl+click has deselected it, and such a line must not be verified.
    if (!item || !item->isSelected()) {
        ui().error(this, QStringLiteral("Error"), QStringLiteral("Select a transfer"));
        return;
    }
    // Blanks around a pasted code are dropped, and a field of blanks alone counts as empty.
    const QString typed = m_code->text().trimmed();
    if (typed.isEmpty()) {
        ui().error(this, QStringLiteral("Error"), QStringLiteral("Enter code"));
        return;
    }
    // The id is copied out before the wait, because a reload through fill() deletes the list items
    // and would leave this pointer dangling.
    const qlonglong eid = item->data(Qt::UserRole).toLongLong();
    const auto verdict =
        verify_and_wait(ui(), this, *services().store.transfers(), eid, utf8(typed), m_username, m_verify_error);
    // Without a verdict there is no outcome to show; the window stays open with the typed code
    // still in its field.
    if (!verdict)
        return;
    const VerifyOutcome outcome = *verdict;
    // Refreshed before the outcome is examined, so the label is up to date whichever message
    // follows.
    update_code_wait_label(m_wait);
    // The order matters: outcomes that have their own message come first, then success, and
    // whatever is left is reported as an invalid or used code. Only success closes the window;
    // after the others the user can correct the code and repeat.
    if (const auto m = verify_outcome_message(outcome)) {
        ui().error(this, m->first, m->second);
    } else if (outcome == VerifyOutcome::Applied) {
        ui().information(this, QStringLiteral("Done"),
                         QStringLiteral("Transfer %1 verified and applied.").arg(QString::number(eid)));
        close();
    } else {
        ui().error(this, QStringLiteral("Invalid"), QStringLiteral("Code invalid or already used."));
    }
}

QWidget* show_pending_transfers_window(QWidget* main_window, const Services& services, const SessionInfo& session,
                                       const QString& dept, TransferHost host)
{
    const HostVariant& v = variant(host);
    // Left empty for the host that lists all departments; otherwise it holds the department, in
    // the same form the window later keeps in m_to.
    std::optional<std::string> to;
    if (!v.every_department)
        to = utf8(dept);
    const auto answer = wait_for_cloud<PendingTransfers>(
        main_window, *services.store.transfers(), [&](QObject* receiver, Answer<PendingTransfers> done) {
            services.store.transfers()->pending(to, receiver, std::move(done));
        });
    if (!answer) {
        console_line(v.fetch_error + std::string("the cloud did not answer"));
        services.ui.error(main_window, QStringLiteral("Pending Transfers"), cloud_no_answer_text());
        return nullptr;
    }
    // The window still opens after an error, with the list the answer carried, so an empty list
    // may also mean that the fetch failed.
    if (!answer->error.empty())
        console_line(v.fetch_error + answer->error);
    auto* w = new PendingTransfersWindow(main_window, services, session, dept, host, answer->value);
    w->show();
    return w;
}

// ---- Track Batch, timeline, Transfer Log ----------------------------------

TrackTimelineWindow::TrackTimelineWindow(QWidget* parent, const Services& services, const Timeline& t)
    : ChildWindow(parent, services, {QStringLiteral("trackTimelineWindow"), qs(t.title), QSize(900, 420), QString()})
{
    auto* lay = new QVBoxLayout(this);
    auto* table = new QTableWidget(static_cast<int>(t.rows.size()), 7, this);
    table->setObjectName(QStringLiteral("timelineTable"));
    table->setHorizontalHeaderLabels(
        {QStringLiteral("Entry Id"), QStringLiteral("Department"), QStringLiteral("Status"), QStringLiteral("Created"),
         QStringLiteral("Transfer In"), QStringLiteral("Transfer Out"), QStringLiteral("Transfer Type")});
    table->verticalHeader()->setVisible(false);
    for (int r = 0; r < static_cast<int>(t.rows.size()); ++r) {
        const auto& row = t.rows[r];
        // The order must match the seven headings above, because cells are placed by index alone.
        // The ids become text like the rest, so all columns share cell().
        const std::string texts[] = {std::to_string(row.entry_id),
                                     row.department,
                                     row.status,
                                     row.created,
                                     row.transfer_in,
                                     row.transfer_out,
                                     row.transfer_type};
        for (int col = 0; col < 7; ++col)
            table->setItem(r, col, cell(texts[col]));
    }
    // 120 pixels each; the batch ids show whole and the other columns give way.
    std::vector<FitColumn> timeline_columns(7, FitColumn{120});
    timeline_columns[0].whole = true;
    fit_columns(table, table->horizontalHeader(), std::move(timeline_columns));
    lay->addWidget(table);
    // The window does no hiding of its own: build_timeline() was given the user and role and has
    // already settled which rows are here, and this flag only adds the notice.
    if (!t.full_view) {
        auto* limited = new QLabel(QStringLiteral("Limited view: you are not part of this transfer chain. Contact "
                                                  "involved department to view full details."),
                                   this);
        limited->setObjectName(QStringLiteral("limitedViewLabel"));
        limited->setStyleSheet(QStringLiteral("color: red;"));
        limited->setWordWrap(true);
        lay->addWidget(limited);
    }
}

QWidget* show_track_timeline(QWidget* parent, const Services& services, const SessionInfo& session, int64_t entry_id,
                             TransferHost host)
{
    const std::string prefix = variant(host).track_prefix;
    std::optional<Timeline> t;
    try {
        // The user's name and role go in with the batch id, so the same batch can give different
        // users a full or a limited timeline.
        t = build_timeline(entry_id, utf8(session.username), utf8(session.role));
    } catch (const std::exception& e) {
        console_line(prefix + " build timeline error: " + e.what());
        // When the timeline cannot be built, the batch's own details open in its place. An empty
        // result without an exception is a different case: it opens nothing and returns nullptr.
        return open_entry_info_by_id(parent, services, session, entry_id);
    }
    if (!t)
        return nullptr;
    auto* w = new TrackTimelineWindow(parent, services, *t);
    w->show();
    return w;
}

TrackBatchWindow::TrackBatchWindow(QWidget* main_window, const Services& services, const SessionInfo& session,
                                   TransferHost host)
    : ChildWindow(main_window, services,
                  {QStringLiteral("trackBatchWindow"), QStringLiteral("Track Batch"), QSize(820, 460), QString()}),
      m_session(session), m_host(host), m_prefix(variant(host).track_prefix)
{
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(label(this, QStringLiteral("Select Reference / Article / Card (or enter free text):"), 12));
    auto* row = new QHBoxLayout;
    auto make_combo = [&](const QString& caption, const char* name) {
        row->addWidget(new QLabel(caption, this));
        auto* c = new QComboBox(this);
        c->setObjectName(QLatin1String(name));
        c->setMinimumWidth(160);
        row->addWidget(c);
        return c;
    };
    m_ref = make_combo(QStringLiteral("Reference:"), "refCombo");
    m_article = make_combo(QStringLiteral("Article:"), "articleCombo");
    m_card = make_combo(QStringLiteral("Card:"), "cardCombo");
    row->addStretch();
    lay->addLayout(row);
    // Each combo starts with a blank entry that stands for no choice, but the first real value is
    // preselected: with the values A and B the items are "", A, B and index 1 is A. A search by
    // free text alone therefore needs the combos set back to blank.
    auto fill = [](QComboBox* c, const std::vector<std::string>& values) {
        c->addItem(QString());
        for (const auto& v : values)
            c->addItem(qs(v));
        c->setCurrentIndex(values.empty() ? 0 : 1);
    };
    try {
        // All the choices are read before the first combo is filled. If the read throws, the three
        // combos stay without items, search() gets empty text from them, and the window still
        // opens.
        const TrackChoices ch = track_choices();
        fill(m_ref, ch.refs);
        fill(m_article, ch.articles);
        fill(m_card, ch.cards);
    } catch (const std::exception& e) {
        console_line(m_prefix + " populate lists error: " + e.what());
    }
    m_free_text = new QLineEdit(this);
    m_free_text->setObjectName(QStringLiteral("freeTextField"));
    lay->addWidget(m_free_text);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("trackList"));
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    lay->addWidget(m_list, 1);
    auto* search_button = make_button(this, QStringLiteral("Search"), QStringLiteral("searchButton"), "#1976d2");
    // The history of the line chosen, or of a batch id typed as free text: a
    // deleted batch is no longer found by the search, its history still is.
    auto* history_button =
        make_button(this, QStringLiteral("History"), QStringLiteral("trackHistoryButton"), "#455a64");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(search_button, 1);
    buttons->addWidget(history_button);
    lay->addLayout(buttons);
    connect(search_button, &QPushButton::clicked, this, [this] { search(); });
    connect(history_button, &QPushButton::clicked, this, [this] {
        std::optional<int64_t> id;
        // The current line has priority over the typed id, so text left in the field does not
        // override a line the user has picked.
        if (QListWidgetItem* item = m_list->currentItem())
            id = track_line_id(utf8(item->text()));
        bool whole = false;
        // The flag is true only if the whole trimmed text is a number: "42" is taken as an id,
        // "42a" is not and leads to the hint below.
        const qlonglong typed = m_free_text->text().trimmed().toLongLong(&whole);
        if (!id && whole)
            id = typed;
        if (id)
            show_history_window(this, this->services(), *id);
        else
            ui().information(this, QStringLiteral("Batch History"),
                             QStringLiteral("Select a batch, or type a batch id, to see its history."));
    });
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        // A line that yields no id is ignored, so a double-click on it does nothing.
        if (const auto id = track_line_id(utf8(item->text())))
            show_track_timeline(this, this->services(), m_session, *id, m_host);
    });
    follow_feed(this, services.store, {Collection::Entries, Collection::TransferLogs}, [this](const RecordChanges&) {
        // Until the first search there is no filter and the list is empty. list_found()
        // dereferences m_filter, so this return also guards that call.
        if (!m_filter)
            return;
        reload_keeping_place(
            m_list,
            [](const QString& line) {
                // The id serves as the key because the rest of a line can change with the batch,
                // for example after a transfer; the whole text is used only where no id can be
                // read.
                const auto id = track_line_id(utf8(line));
                return id ? QString::number(*id) : line;
            },
            [this] { list_found(); });
    });
}

void TrackBatchWindow::search()
{
    // The criteria are stored, not read again on each reload. A feed change thus repeats the last
    // search the user asked for, even if the fields have been edited since without pressing
    // Search.
    m_filter = TrackFilter{utf8(m_free_text->text().trimmed()), utf8(m_ref->currentText()),
                           utf8(m_article->currentText()), utf8(m_card->currentText())};
    list_found();
}

// m_filter must be set before this is called; search() sets it and the feed handler checks it.
// Each call rebuilds the list from nothing, so repeated calls add no duplicates.
void TrackBatchWindow::list_found()
{
    m_list->clear();
    try {
        for (const auto& r : track_search(*m_filter))
            m_list->addItem(qs(track_line(r)));
    } catch (const std::exception& e) {
        // Lines may already have been added when the exception comes, so they are removed again; a
        // partial result would look like a complete one.
        m_list->clear();
        console_line(m_prefix + " search error: " + e.what());
    }
}

QWidget* show_track_batch_window(QWidget* main_window, const Services& services, const SessionInfo& session,
                                 TransferHost host)
{
    auto build = [&]() -> QWidget* {
        auto* w = new TrackBatchWindow(main_window, services, session, host);
        w->show();
        return w;
    };
    // For user management an exception from building the window goes on to the caller, while for
    // the main window it is logged below and turned into nullptr.
    if (host == TransferHost::UserManagement)
        return build();
    try {
        return build();
    } catch (const std::exception& e) {
        console_line(std::string(variant(host).track_prefix) + " open error: " + e.what());
        return nullptr;
    }
}

TransferLogWindow::TransferLogWindow(QWidget* main_window, const Services& services, const SessionInfo& session,
                                     const std::vector<TransferLogRow>& rows)
    : ChildWindow(main_window, services,
                  {QStringLiteral("transferLogWindow"), QStringLiteral("Transfer Log"), QSize(900, 480), QString()})
{
    auto* lay = new QVBoxLayout(this);
    auto* table = new QTableWidget(static_cast<int>(rows.size()), 9, this);
    table->setObjectName(QStringLiteral("transferLogTable"));
    table->setHorizontalHeaderLabels({QStringLiteral("ID"), QStringLiteral("Date/Time"), QStringLiteral("Type"),
                                      QStringLiteral("Ref"), QStringLiteral("Origin ID"), QStringLiteral("New ID"),
                                      QStringLiteral("From Dept"), QStringLiteral("To Dept"), QStringLiteral("By")});
    table->verticalHeader()->setVisible(false);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Painting is off while the cells are filled and the columns fitted, which spares a long log
    // needless repaints. It must be turned on again below, or the table would stay blank.
    table->setUpdatesEnabled(false);
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const auto& x = rows[r];
        // The order must match the headings, and the double-click handler relies on it too: it
        // expects the origin id in column 4 and the new id in column 5.
        const std::string texts[] = {x.id, x.created_at, x.type, x.ref, x.origin, x.new_id, x.from, x.to, x.by};
        for (int col = 0; col < 9; ++col)
            table->setItem(r, col, cell(texts[col]));
    }
    // The ids and references show whole; the other columns give way so that
    // "To Dept" and "By" stay in view.
    const int widths[] = {40, 160, 80, 120, 80, 80, 100, 100, 120};
    std::vector<FitColumn> log_columns;
    for (int col = 0; col < 9; ++col)
        log_columns.push_back({widths[col], 0, col == 0 || col == 3 || col == 4 || col == 5});
    fit_columns(table, table->horizontalHeader(), std::move(log_columns));
    table->setUpdatesEnabled(true);
    lay->addWidget(table);
    // The session is copied into the handler because the constructor's reference may be gone by
    // the time of a click; the table is a child of this window and lives as long as it does.
    connect(table, &QTableWidget::cellDoubleClicked, this, [this, session, table](int r, int) {
        auto text_at = [&](int col) { return table->item(r, col) ? table->item(r, col)->text() : QString(); };
        bool ok = false;
        // The new id is tried first and the origin id only when that is no number: with origin
        // "17" and an empty new id, batch 17 opens. If neither is a number, nothing happens.
        qlonglong id = text_at(5).toLongLong(&ok);
        if (!ok)
            id = text_at(4).toLongLong(&ok);
        if (ok)
            open_entry_info_by_id(this, this->services(), session, id);
    });
}

QWidget* show_transfer_log_window(QWidget* main_window, const Services& services, const SessionInfo& session)
{
    std::vector<TransferLogRow> rows;
    try {
        // If reading fails, rows stays empty and the window opens without lines; the reason
        // appears only on the console.
        rows = read_transfer_log();
    } catch (const std::exception& e) {
        console_line(std::string("[TransferLogTop] error: ") + e.what());
    }
    auto* w = new TransferLogWindow(main_window, services, session, rows);
    w->show();
    return w;
}

} // namespace zorvik::gui
