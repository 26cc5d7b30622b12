#include "gui/transfers/transfer_windows.h"

#include "cloud/transfers/transfers.h"
#include "core/console.h"
#include "core/transfers/tracking.h"
#include "core/transfers/transfer_store.h"
#include "gui/child_window.h"
#include "gui/column_fit.h"
#include "gui/qt_text.h"
#include "gui/transfers/busy_cursor.h"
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
    bool generate_without_code;
    bool every_department;
    const char* show_error;          // reading the code
    const char* generate_error;      // generating without a stored code
    const char* regenerate_error;    // generating over a stored code
    const char* fetch_error;
    const char* verify_error;
    const char* track_prefix;
};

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

void generate_code(QWidget* main_window, QWidget* code_window, const QString& username, const QString& dept,
                   const char* error_prefix)
{
    const std::string code = draw_transfer_code();
    bool ok = false;
    try {
        BusyCursor busy;
        ok = cloud::create_receive_code(utf8(dept), code, utf8(username));
    } catch (const std::exception& e) {
        console_line(error_prefix + std::string(e.what()));
    }
    if (!ok) {
        ui().error(code_window, QStringLiteral("Error"), QStringLiteral("Failed to generate code"));
        return;
    }
    code_window->close();
    ui().information(main_window, QStringLiteral("Generated"),
                     QStringLiteral("New code created: %1\nCopied to clipboard").arg(qs(code)));
    ui().set_clipboard(qs(code));
}

QTableWidgetItem* cell(const std::string& text)
{
    auto* item = new QTableWidgetItem(qs(text));
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    item->setToolTip(item->text());   // 120-pixel columns cut ISO times short
    return item;
}

// The batch's full row from entries; nothing when it is not here.
QWidget* open_entry_info_by_id(QWidget* parent, const SessionInfo& session, int64_t id)
{
    try {
        const auto values = entry_info_values(id);
        if (!values)
            return nullptr;
        QStringList row;
        for (const auto& v : *values)
            row << qs(v);
        return show_entry_info(parent, session, row, false);
    } catch (const std::exception&) {
        return nullptr;
    }
}

} // namespace

void generate_receive_code(QWidget* main_window, const SessionInfo& session, const QString& dept)
{
    const std::string code = draw_transfer_code();
    bool ok = false;
    try {
        BusyCursor busy;
        ok = cloud::create_receive_code(utf8(dept), code, utf8(session.username));
    } catch (const std::exception& e) {
        console_line(std::string("[GenerateTop] error: ") + e.what());
    }
    if (!ok) {
        ui().error(main_window, QStringLiteral("Receive Code"),
                   QStringLiteral("Failed to create receive code (check Firebase)."));
        return;
    }
    ui().set_clipboard(qs(code));
    ui().information(main_window, QStringLiteral("Receive Code"),
                     QStringLiteral("Receive code for %1: %2\n(Copied to clipboard)").arg(dept, qs(code)));
}

QWidget* show_receive_code_window(QWidget* main_window, const SessionInfo& session, const QString& dept,
                                  TransferHost host)
{
    const HostVariant& v = variant(host);
    std::optional<nlohmann::json> rec;
    try {
        BusyCursor busy;
        rec = cloud::get_receive_code(utf8(dept));
    } catch (const std::exception& e) {
        console_line(v.show_error + std::string(e.what()));
    }
    auto* w = make_child_window(main_window, {QStringLiteral("receiveCodeWindow"),
                                              QStringLiteral("Receive Code - %1").arg(dept), QSize(420, 180),
                                              QString()});
    auto* lay = new QVBoxLayout(w);
    QPointer<QWidget> main_guard(main_window);
    auto add_generate = [&](const char* prefix) {
        auto* b = make_button(w, QStringLiteral("Generate Code"), QStringLiteral("generateCodeButton"), "#7b1fa2");
        QObject::connect(b, &QPushButton::clicked, w, [main_guard, w, user = session.username, dept, prefix] {
            generate_code(main_guard ? main_guard.data() : w->parentWidget(), w, user, dept, prefix);
        });
        return b;
    };
    const bool stored = rec && rec->is_object() && !rec->empty();
    if (!stored) {
        auto* l = label(w, QStringLiteral("No active receive code for %1").arg(dept), 12);
        l->setObjectName(QStringLiteral("noCodeLabel"));
        lay->addWidget(l);
        if (v.generate_without_code)
            lay->addWidget(add_generate(v.generate_error));
    } else {
        const QString code = qs(cloud::record_text(*rec, "code"));
        auto* c = label(w, QStringLiteral("Code: %1").arg(code), 18, true);
        c->setObjectName(QStringLiteral("codeLabel"));
        lay->addWidget(c);
        auto* t = label(w, QStringLiteral("Created: %1").arg(qs(cloud::record_text(*rec, "created_at"))), 10);
        t->setObjectName(QStringLiteral("createdLabel"));
        lay->addWidget(t);
        auto* row = new QHBoxLayout;
        auto* copy = make_button(w, QStringLiteral("Copy Code"), QStringLiteral("copyCodeButton"), "#1976d2");
        QObject::connect(copy, &QPushButton::clicked, w, [w, code] {
            ui().set_clipboard(code);
            ui().information(w, QStringLiteral("Copied"), QStringLiteral("Code copied to clipboard"));
        });
        row->addWidget(copy);
        row->addWidget(add_generate(v.regenerate_error));
        lay->addLayout(row);
    }
    lay->addStretch();
    w->show();
    return w;
}

QWidget* show_pending_transfers_window(QWidget* main_window, const SessionInfo& session, const QString& dept,
                                       TransferHost host)
{
    const HostVariant& v = variant(host);
    cloud::PendingTransfers list;
    try {
        BusyCursor busy;
        list = v.every_department ? cloud::get_all_pending_transfers()
                                  : cloud::get_pending_transfers_for_department(utf8(dept));
    } catch (const std::exception& e) {
        console_line(v.fetch_error + std::string(e.what()));
    }
    auto* w = make_child_window(main_window, {QStringLiteral("pendingTransfersWindow"),
                                              QStringLiteral("Pending Transfers"), QSize(640, 420), QString()});
    auto* lay = new QVBoxLayout(w);
    auto* heading = label(w,
                          v.every_department ? QStringLiteral("Pending Transfers (unverified)")
                                             : QStringLiteral("Pending Transfers for %1").arg(dept),
                          12, true);
    heading->setObjectName(QStringLiteral("pendingHeading"));
    lay->addWidget(heading);
    auto* listbox = new QListWidget(w);
    listbox->setObjectName(QStringLiteral("pendingList"));
    listbox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    for (const auto& t : list) {
        QString line = QString::number(t.entry_id) + ": from " + qs(cloud::record_text(t.record, "from"));
        if (v.every_department)
            line += " -> to " + qs(cloud::record_text(t.record, "to"));
        line += " sender:" + qs(cloud::record_text(t.record, "sender")) + " created:" +
                qs(cloud::record_text(t.record, "created_at").substr(0, 19));
        auto* item = new QListWidgetItem(line, listbox);
        item->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(t.entry_id));
    }
    lay->addWidget(listbox, 1);
    auto* code = new QLineEdit(w);
    code->setObjectName(QStringLiteral("codeField"));
    lay->addWidget(code);
    auto* wait = add_code_wait_label(w, lay);
    auto* done = make_button(w, QStringLiteral("Enter Code / Complete Transfer"), QStringLiteral("completeButton"),
                             "#388e3c");
    lay->addWidget(done);
    const char* verify_error = v.verify_error;
    QObject::connect(done, &QPushButton::clicked, w, [w, listbox, code, wait, verify_error, user = session.username] {
        auto* item = listbox->currentItem();
        if (!item || !item->isSelected()) {
            ui().error(w, QStringLiteral("Error"), QStringLiteral("Select a transfer"));
            return;
        }
        const QString typed = code->text().trimmed();
        if (typed.isEmpty()) {
            ui().error(w, QStringLiteral("Error"), QStringLiteral("Enter code"));
            return;
        }
        const qlonglong eid = item->data(Qt::UserRole).toLongLong();
        auto outcome = cloud::VerifyOutcome::Refused;
        try {
            BusyCursor busy;
            outcome = cloud::verify_transfer(eid, utf8(typed), utf8(user));
        } catch (const std::exception& e) {
            console_line(verify_error + std::string(e.what()));
        }
        update_code_wait_label(wait);
        if (const auto m = verify_outcome_message(outcome)) {
            ui().error(w, m->first, m->second);
        } else if (outcome == cloud::VerifyOutcome::Applied) {
            ui().information(w, QStringLiteral("Done"),
                             QStringLiteral("Transfer %1 verified and applied.").arg(QString::number(eid)));
            w->close();
        } else {
            ui().error(w, QStringLiteral("Invalid"), QStringLiteral("Code invalid or already used."));
        }
    });
    w->show();
    return w;
}

QWidget* show_track_timeline(QWidget* parent, const SessionInfo& session, int64_t entry_id, TransferHost host)
{
    const std::string prefix = variant(host).track_prefix;
    std::optional<Timeline> t;
    try {
        t = build_timeline(entry_id, utf8(session.username), utf8(session.role));
    } catch (const std::exception& e) {
        console_line(prefix + " build timeline error: " + e.what());
        return open_entry_info_by_id(parent, session, entry_id);
    }
    if (!t)
        return nullptr;
    auto* w = make_child_window(parent, {QStringLiteral("trackTimelineWindow"), qs(t->title), QSize(900, 420),
                                         QString()});
    auto* lay = new QVBoxLayout(w);
    auto* table = new QTableWidget(static_cast<int>(t->rows.size()), 7, w);
    table->setObjectName(QStringLiteral("timelineTable"));
    table->setHorizontalHeaderLabels({QStringLiteral("Entry Id"), QStringLiteral("Department"),
                                      QStringLiteral("Status"), QStringLiteral("Created"),
                                      QStringLiteral("Transfer In"), QStringLiteral("Transfer Out"),
                                      QStringLiteral("Transfer Type")});
    table->verticalHeader()->setVisible(false);
    for (int r = 0; r < static_cast<int>(t->rows.size()); ++r) {
        const auto& row = t->rows[r];
        const std::string texts[] = {std::to_string(row.entry_id), row.department, row.status, row.created,
                                     row.transfer_in, row.transfer_out, row.transfer_type};
        for (int col = 0; col < 7; ++col)
            table->setItem(r, col, cell(texts[col]));
    }
    // 120 pixels each; the batch ids show whole and the other columns give way.
    std::vector<FitColumn> timeline_columns(7, FitColumn{120});
    timeline_columns[0].whole = true;
    fit_columns(table, table->horizontalHeader(), std::move(timeline_columns));
    lay->addWidget(table);
    if (!t->full_view) {
        auto* limited = new QLabel(QStringLiteral("Limited view: you are not part of this transfer chain. Contact "
                                                  "involved department to view full details."),
                                   w);
        limited->setObjectName(QStringLiteral("limitedViewLabel"));
        limited->setStyleSheet(QStringLiteral("color: red;"));
        limited->setWordWrap(true);
        lay->addWidget(limited);
    }
    w->show();
    return w;
}

QWidget* show_track_batch_window(QWidget* main_window, const SessionInfo& session, TransferHost host)
{
    const std::string prefix = variant(host).track_prefix;
    auto build = [&]() -> QWidget* {
        auto* w = make_child_window(main_window, {QStringLiteral("trackBatchWindow"), QStringLiteral("Track Batch"),
                                                  QSize(820, 460), QString()});
        auto* lay = new QVBoxLayout(w);
        lay->addWidget(label(w, QStringLiteral("Select Reference / Article / Card (or enter free text):"), 12));
        auto* row = new QHBoxLayout;
        auto make_combo = [&](const QString& caption, const char* name) {
            row->addWidget(new QLabel(caption, w));
            auto* c = new QComboBox(w);
            c->setObjectName(QLatin1String(name));
            c->setMinimumWidth(160);
            row->addWidget(c);
            return c;
        };
        auto* ref = make_combo(QStringLiteral("Reference:"), "refCombo");
        auto* article = make_combo(QStringLiteral("Article:"), "articleCombo");
        auto* card = make_combo(QStringLiteral("Card:"), "cardCombo");
        row->addStretch();
        lay->addLayout(row);
        auto fill = [](QComboBox* c, const std::vector<std::string>& values) {
            c->addItem(QString());
            for (const auto& v : values)
                c->addItem(qs(v));
            c->setCurrentIndex(values.empty() ? 0 : 1);
        };
        try {
            const TrackChoices ch = track_choices();
            fill(ref, ch.refs);
            fill(article, ch.articles);
            fill(card, ch.cards);
        } catch (const std::exception& e) {
            console_line(prefix + " populate lists error: " + e.what());
        }
        auto* free_text = new QLineEdit(w);
        free_text->setObjectName(QStringLiteral("freeTextField"));
        lay->addWidget(free_text);
        auto* list = new QListWidget(w);
        list->setObjectName(QStringLiteral("trackList"));
        list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        lay->addWidget(list, 1);
        auto* search = make_button(w, QStringLiteral("Search"), QStringLiteral("searchButton"), "#1976d2");
        lay->addWidget(search);
        QObject::connect(search, &QPushButton::clicked, w, [=] {
            list->clear();
            try {
                TrackFilter f{utf8(free_text->text().trimmed()), utf8(ref->currentText()),
                              utf8(article->currentText()), utf8(card->currentText())};
                for (const auto& r : track_search(f))
                    list->addItem(qs(track_line(r)));
            } catch (const std::exception& e) {
                list->clear();
                console_line(prefix + " search error: " + e.what());
            }
        });
        QObject::connect(list, &QListWidget::itemDoubleClicked, w, [w, session, host](QListWidgetItem* item) {
            if (const auto id = track_line_id(utf8(item->text())))
                show_track_timeline(w, session, *id, host);
        });
        w->show();
        return w;
    };
    if (host == TransferHost::UserManagement)
        return build();
    try {
        return build();
    } catch (const std::exception& e) {
        console_line(prefix + " open error: " + e.what());
        return nullptr;
    }
}

QWidget* show_transfer_log_window(QWidget* main_window, const SessionInfo& session)
{
    std::vector<TransferLogRow> rows;
    try {
        rows = read_transfer_log();
    } catch (const std::exception& e) {
        console_line(std::string("[TransferLogTop] error: ") + e.what());
    }
    auto* w = make_child_window(main_window, {QStringLiteral("transferLogWindow"), QStringLiteral("Transfer Log"),
                                              QSize(900, 480), QString()});
    auto* lay = new QVBoxLayout(w);
    auto* table = new QTableWidget(static_cast<int>(rows.size()), 9, w);
    table->setObjectName(QStringLiteral("transferLogTable"));
    table->setHorizontalHeaderLabels({QStringLiteral("ID"), QStringLiteral("Date/Time"), QStringLiteral("Type"),
                                      QStringLiteral("Ref"), QStringLiteral("Origin ID"), QStringLiteral("New ID"),
                                      QStringLiteral("From Dept"), QStringLiteral("To Dept"), QStringLiteral("By")});
    table->verticalHeader()->setVisible(false);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setUpdatesEnabled(false);
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const auto& x = rows[r];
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
    QObject::connect(table, &QTableWidget::cellDoubleClicked, w, [w, session, table](int r, int) {
        auto text_at = [&](int col) { return table->item(r, col) ? table->item(r, col)->text() : QString(); };
        bool ok = false;
        qlonglong id = text_at(5).toLongLong(&ok);
        if (!ok)
            id = text_at(4).toLongLong(&ok);
        if (ok)
            open_entry_info_by_id(w, session, id);
    });
    w->show();
    return w;
}

} // namespace zorvik::gui
