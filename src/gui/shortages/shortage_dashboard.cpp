// The Shortage Dashboard and its Edit Shortage window.
#include "core/db.h"
#include "core/shortages/shortages.h"
#include "core/users/departments.h"
#include "gui/child_window.h"
#include "gui/column_fit.h"
#include "gui/database_notice.h"
#include "gui/feed_follow.h"
#include "gui/qt_text.h"
#include "gui/shortages/shortage_list_model.h"
#include "gui/shortages/shortage_windows.h"
#include "gui/texts.h"
#include "gui/transfers/entry_info_window.h"
#include "gui/ui_seam.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace zorvik::gui {
namespace {

constexpr const char* kLightYellow = "#ffffe0";
constexpr int kColumnWidth = 80;
constexpr int kVisibleRows = 15;

QString select_one() { return QStringLiteral("Please select a shortage entry"); }
QString shortage_gone() { return QStringLiteral("This shortage entry no longer exists."); }

QLabel* heading(QWidget* parent, const QString& text)
{
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    f.setBold(true);
    f.setPointSize(14);
    l->setFont(f);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

// The height of one row as `view` lays it out (style, font and delegate),
// measured on a one-row model: the list is empty until it is filled.
int row_height(const QTreeView* view)
{
    // Declared before the view that uses it, so the view is destroyed first and never holds a dead
    // model.
    QStandardItemModel one(1, 1);
    one.setItem(0, 0, new QStandardItem(QStringLiteral("0")));
    QTreeView probe;
    probe.setFont(view->font());
    probe.setUniformRowHeights(true);
    probe.setModel(&one);
    // The size hint can be negative when the view has no row to measure; at least 1 keeps the
    // list's fixed height usable.
    return std::max(1, probe.sizeHintForRow(0));
}

} // namespace

// The order matters: build makes the model and list that reload fills, and the feed is followed
// last because follow_changes uses both.
ShortageDashboard::ShortageDashboard(QWidget* parent, const Services& services, const SessionInfo& session)
    : ChildWindow(parent, services,
                  {QStringLiteral("shortageDashboard"), QStringLiteral("Shortage Dashboard"), QSize(900, 500),
                   QString::fromLatin1(kLightYellow)}),
      m_session(session), m_role(session.role)
{
    build();
    reload({});
    follow_feed(this, services.store, {Collection::Shortage}, [this](const RecordChanges&) { follow_changes(); });
}

// Re-reads the list after a change in the feed while keeping selection, current row and scroll
// position. Rows are remembered by id because their numbers can shift: if id 7 was in row 2 and a
// new entry lands above it, it is found again in row 3. An id that is no longer listed drops out
// of the selection.
void ShortageDashboard::follow_changes()
{
    std::vector<int64_t> selected;
    for (const QModelIndex& i : m_list->selectionModel()->selectedRows())
        selected.push_back(m_model->id(i.row()));
    const QModelIndex current = m_list->currentIndex();
    // The 0 only fills the variable when there is no current row; the loop below tests
    // current.isValid() before comparing with it.
    const int64_t current_id = current.isValid() ? m_model->id(current.row()) : 0;
    const int scroll = m_list->verticalScrollBar()->value();
    // This is the search behind the rows on screen, not the field's text, which may hold something
    // typed but not yet searched for. All that is to be kept must be read before this call, as it
    // empties the model.
    reload(m_shown_search);
    QItemSelection keep;
    for (int r = 0; r < m_model->rowCount(); ++r) {
        const int64_t id = m_model->id(r);
        if (std::find(selected.begin(), selected.end(), id) != selected.end())
            keep.select(m_model->index(r, 0), m_model->index(r, m_model->columnCount() - 1));
        // NoUpdate moves the current row without touching the selection, which is set as a whole
        // after the loop.
        if (current.isValid() && id == current_id)
            m_list->selectionModel()->setCurrentIndex(m_model->index(r, 0), QItemSelectionModel::NoUpdate);
    }
    m_list->selectionModel()->select(keep, QItemSelectionModel::ClearAndSelect);
    // Comes last because moving the current row can scroll the list.
    m_list->verticalScrollBar()->setValue(scroll);
}

// Lays out heading, list, search row and action buttons from top to bottom. The edit and delete
// buttons exist only for a shortage admin.
void ShortageDashboard::build()
{
    auto* layout = new QVBoxLayout(this);
    auto* title = heading(this, QStringLiteral("Active Shortages"));
    title->setObjectName(QStringLiteral("shortageDashboardHeading"));
    layout->addWidget(title);

    auto* frame = new QGroupBox(QStringLiteral("Shortage Entries"), this);
    frame->setObjectName(QStringLiteral("shortageEntriesFrame"));
    auto* frame_layout = new QVBoxLayout(frame);
    m_model = new ShortageListModel(this);
    m_list = new QTreeView(frame);
    m_list->setObjectName(QStringLiteral("shortageList"));
    m_list->setModel(m_model);
    m_list->setRootIsDecorated(false);
    // Every row gets the same height, which the fixed height computed below from a single measured
    // row depends on.
    m_list->setUniformRowHeights(true);
    m_list->setItemsExpandable(false);
    m_list->setAllColumnsShowFocus(true);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // An ever-present scroll bar keeps the width left for the columns the same whether or not the
    // rows overflow.
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_list->header()->setStretchLastSection(false);
    // Ids and references show whole; the other columns give way so that
    // "Ref" stays in view at the window's width.
    std::vector<FitColumn> columns(ShortageListModel::kColumns, FitColumn{kColumnWidth});
    columns.front().whole = true;
    columns.back().whole = true;
    fit_columns(m_list, m_list->header(), std::move(columns));
    // The columns fit the list's width, so no horizontal scroll bar takes a row.
    m_list->setFixedHeight(m_list->header()->sizeHint().height() + kVisibleRows * row_height(m_list) +
                           2 * m_list->frameWidth());
    frame_layout->addWidget(m_list);
    layout->addWidget(frame);

    auto* search_row = new QHBoxLayout();
    search_row->addWidget(new QLabel(QStringLiteral("Search (Ref / Article / Card):"), this));
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("shortageSearchField"));
    keep_text_whole(m_search);
    // Room for about 28 average characters plus 12 pixels: at 7 pixels a character, 208.
    m_search->setFixedWidth(QFontMetrics(m_search->font()).averageCharWidth() * 28 + 12);
    search_row->addWidget(m_search);
    auto* search = make_button(this, QStringLiteral("Search"), QStringLiteral("shortageSearchButton"), "#1976d2");
    auto* clear = make_button(this, QStringLiteral("Clear"), QStringLiteral("shortageClearButton"), "#757575");
    search_row->addWidget(search);
    search_row->addWidget(clear);
    search_row->addStretch(1);
    layout->addLayout(search_row);
    connect(search, &QPushButton::clicked, this, &ShortageDashboard::run_search);
    connect(m_search, &QLineEdit::returnPressed, this, &ShortageDashboard::run_search);
    connect(clear, &QPushButton::clicked, this, &ShortageDashboard::clear_search);

    auto* buttons = new QHBoxLayout();
    // The lambda captures by reference and is called only within build. Each connection stores the
    // member function pointer itself, so nothing refers to the lambda afterwards.
    auto add_button = [&](const QString& text, const QString& name, const char* colour,
                          void (ShortageDashboard::*act)()) {
        auto* b = make_button(this, text, name, colour);
        connect(b, &QPushButton::clicked, this, act);
        buttons->addWidget(b);
    };
    add_button(QStringLiteral("Mark as Resolved"), QStringLiteral("markResolvedButton"), "#2e7d32",
               &ShortageDashboard::resolve);
    add_button(QStringLiteral("Info / Share"), QStringLiteral("shortageInfoButton"), "#00897b",
               &ShortageDashboard::info);
    // Leaving the buttons out is not the only check: edit and remove test the role again when they
    // run.
    if (is_shortage_admin(utf8(m_role))) {
        add_button(QStringLiteral("Edit Selected"), QStringLiteral("editShortageButton"), "#3949ab",
                   &ShortageDashboard::edit);
        add_button(QStringLiteral("Delete Selected"), QStringLiteral("deleteShortageButton"), "#c62828",
                   &ShortageDashboard::remove);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);
    layout->addStretch(1);
}

// Runs for the Search button and for Enter in the field. A text refused as too long leaves the
// rows and the remembered search as they were.
void ShortageDashboard::run_search()
{
    const QString text = m_search->text().trimmed();
    if (!refuse_overlong_search(ui(), this, text))
        reload(text);
}

// Emptying the field does not search by itself, since only Enter and the button are connected, so
// the reload is explicit.
void ShortageDashboard::clear_search()
{
    m_search->clear();
    reload({});
}

// Replaces the rows with those found for the search, limited by the session's user and role; an
// empty search sets no filter text.
void ShortageDashboard::reload(const QString& search)
{
    // Remembered before the read, so even after a failed one the next change in the feed tries the
    // same search again.
    m_shown_search = search;
    // Empty first, so that one copy of the rows exists at a time.
    m_model->set_rows({});
    ShortageList list = get_shortage_entries(utf8(m_session.username), utf8(m_role), utf8(search));
    // The model was emptied above, so a failed read leaves an empty list behind the message rather
    // than outdated rows.
    if (!list.ok) {
        ui().error(this, texts::error_title(),
                   QStringLiteral("The shortage entries could not be read: %1").arg(qs(list.error)));
        return;
    }
    m_model->set_rows(std::move(list.rows));
}

// The topmost selected row, or -1 when nothing is selected. The list allows several rows, but the
// actions work on one, and selectedRows promises no order: with rows 5, 2 and 9 selected, in
// whatever order they come, the result is 2.
int ShortageDashboard::selected_row() const
{
    const QModelIndexList rows = m_list->selectionModel()->selectedRows();
    int first = -1;
    for (const QModelIndex& i : rows)
        if (first < 0 || i.row() < first)
            first = i.row();
    return first;
}

void ShortageDashboard::resolve()
{
    const int row = selected_row();
    if (row < 0) {
        ui().error(this, texts::error_title(), select_one());
        return;
    }
    // Created before the store call so that it covers it; a failure is explained from this watch.
    const db::ErrorWatch watch;
    const ShortageChange out = close_shortage_entry(services().store, m_model->id(row));
    switch (out.kind) {
    case ShortageChange::Kind::Done:
        ui().information(this, texts::success_title(), QStringLiteral("Shortage marked as resolved"));
        break;
    // An entry that is already gone is reported and then handled like success: the list is read
    // again, so the outdated row disappears.
    case ShortageChange::Kind::Missing:
        ui().error(this, texts::error_title(), shortage_gone());
        break;
    case ShortageChange::Kind::Failed:
        if (!explain_database_refusal(ui(), this, watch))
            ui().error(this, texts::error_title(),
                       QStringLiteral("The shortage entry could not be marked as resolved: %1").arg(qs(out.error)));
        // A failure leaves the list as it is, so the person can try again on the same rows.
        return;
    }
    reload({});
}

// Open to every role, unlike edit and remove. It shows the row's values as the list holds them,
// without reading the entry again.
void ShortageDashboard::info()
{
    const int row = selected_row();
    if (row < 0) {
        ui().information(this, QStringLiteral("Select Shortage"),
                         QStringLiteral("Select a shortage entry to view details"));
        return;
    }
    show_entry_info(this, services(), m_session, m_model->values(row), true);
}

void ShortageDashboard::remove()
{
    if (!is_shortage_admin(utf8(m_role))) {
        ui().error(this, texts::error_title(), QStringLiteral("Only Admin can delete shortage entries"));
        return;
    }
    const int row = selected_row();
    if (row < 0) {
        ui().error(this, texts::error_title(), select_one());
        return;
    }
    // Taken before the question is asked. Should the list be refilled while the box is open, the
    // row number could point at another entry, but the id still names the one that was selected.
    const int64_t id = m_model->id(row);
    if (!ui().ask_yes_no(this, QStringLiteral("Confirm Delete"), QStringLiteral("Delete selected shortage entry?")))
        return;
    // Started after the question, so it covers the deletion alone and not the time the box was
    // open.
    const db::ErrorWatch watch;
    const ShortageChange out = delete_shortage_entry(services().store, id);
    switch (out.kind) {
    case ShortageChange::Kind::Done:
        ui().information(this, QStringLiteral("Deleted"), QStringLiteral("Shortage entry deleted"));
        break;
    case ShortageChange::Kind::Missing:
        ui().error(this, texts::error_title(), shortage_gone());
        break;
    case ShortageChange::Kind::Failed:
        if (!explain_database_refusal(ui(), this, watch))
            ui().error(this, texts::error_title(),
                       QStringLiteral("The shortage entry could not be deleted: %1").arg(qs(out.error)));
        // Only a failure skips the reload; a deleted entry and one that was already missing both
        // have to leave the list.
        return;
    }
    reload({});
}

void ShortageDashboard::edit()
{
    if (!is_shortage_admin(utf8(m_role))) {
        ui().error(this, texts::error_title(), QStringLiteral("Only Admin can edit shortage entries"));
        return;
    }
    const int row = selected_row();
    if (row < 0) {
        ui().error(this, texts::error_title(), select_one());
        return;
    }
    // The id ties the window to the entry, while the row's values fill its fields. The department
    // is read separately by id, and when that read gives nothing, an empty text is passed on
    // instead.
    const int64_t id = m_model->id(row);
    (new EditShortageWindow(this, id, m_model->values(row), qs(read_shortage_department(id).value_or(""))))->show();
}

// The dashboard is parent, source of the services and the window to reload after saving. The
// fields start from the values passed in, so later changes to the list do not alter them.
EditShortageWindow::EditShortageWindow(ShortageDashboard* dashboard, int64_t id, const QStringList& values,
                                       const QString& stored_department)
    : ChildWindow(dashboard, dashboard->services(),
                  {QStringLiteral("editShortageWindow"), QStringLiteral("Edit Shortage"), QSize(420, 460),
                   QString::fromLatin1(kLightYellow)}),
      m_dashboard(dashboard), m_id(id)
{
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(2);
    // Label, object name and the list column the field starts from.
    const struct {
        const char* label;
        const char* name;
        int column;
    } fields[] = {
        {"Article:", "articleField", 1}, {"Card:", "cardField", 2}, {"Component:", "componentField", 3},
        {"Size:", "sizeField", 4},       {"Qty:", "qtyField", 5},   {"Notes:", "notesField", 6},
        {"Status:", "statusField", 8},
    };
    // m_edits takes the fields in the table's order and save reads them by position: Article is 0,
    // Qty 4 and Status 6, though Status comes from list column 8. A field inserted in the middle
    // shifts every position after it, so save has to change along with the table.
    for (const auto& f : fields) {
        layout->addWidget(new QLabel(QString::fromLatin1(f.label), this));
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(f.name));
        keep_text_whole(e);
        // value gives an empty text when the row has no such column, where direct indexing would
        // be out of range.
        e->setText(values.value(f.column));
        layout->addWidget(e);
        m_edits.push_back(e);
    }
    layout->addWidget(new QLabel(QStringLiteral("Department:"), this));
    m_department = make_menu(this, QStringLiteral("departmentMenu"));
    m_department->addItem(QString());
    for (const auto& d : get_departments())
        m_department->addItem(qs(d));
    // findText compares the whole text and its case by default, so a stored "Sewing" is not found
    // in a list that has only "sewing".
    int index = m_department->findText(stored_department);
    if (index < 0) {
        // A department no list names any more stays offered, so that saving
        // does not silently move the shortage out of it.
        m_department->addItem(stored_department);
        // The added entry is the last one: a blank, three departments and this one make a count of
        // 5 and an index of 4.
        index = m_department->count() - 1;
    }
    m_department->setCurrentIndex(index);
    layout->addWidget(m_department);
    auto* save_button = make_button(this, QStringLiteral("Save"), QStringLiteral("saveShortageButton"), "#2e7d32");
    layout->addWidget(save_button, 0, Qt::AlignCenter);
    layout->addStretch(1);
    connect(save_button, &QPushButton::clicked, this, &EditShortageWindow::save);
}

// Sends all the fields, changed or not, as one update for m_id. A refused or failed save keeps the
// window open; a done one, or an entry that no longer exists, closes it and reloads the dashboard.
void EditShortageWindow::save()
{
    const std::vector<QLineEdit*>& edits = m_edits;
    // The seven typed texts are checked before anything is sent. The department is not among them
    // because it is picked from the menu.
    if (refuse_overlong(ui(), this,
                        {{QStringLiteral("Article"), edits[0]->text()},
                         {QStringLiteral("Card"), edits[1]->text()},
                         {QStringLiteral("Component"), edits[2]->text()},
                         {QStringLiteral("Size"), edits[3]->text()},
                         {QStringLiteral("Qty"), edits[4]->text()},
                         {QStringLiteral("Notes"), edits[5]->text()},
                         {QStringLiteral("Status"), edits[6]->text()}}))
        return;
    ShortageEdit e;
    e.article = utf8(edits[0]->text());
    e.card = utf8(edits[1]->text());
    e.component = utf8(edits[2]->text());
    e.size = utf8(edits[3]->text());
    e.qty = parse_whole_number(utf8(edits[4]->text())).value_or(0);
    e.notes = utf8(edits[5]->text());
    e.status = utf8(edits[6]->text());
    e.department = utf8(m_department->currentText().trimmed());
    const db::ErrorWatch watch;
    const ShortageChange out = update_shortage_entry(services().store, m_id, e);
    switch (out.kind) {
    case ShortageChange::Kind::Failed:
        // The window stays with what was typed.
        if (!explain_database_refusal(ui(), this, watch))
            ui().error(this, texts::error_title(), qs(out.error));
        return;
    // There is nothing left to save to, so the window closes as after a success, and the reload
    // removes the row from the list.
    case ShortageChange::Kind::Missing:
        ui().error(this, texts::error_title(), shortage_gone());
        break;
    case ShortageChange::Kind::Done:
        ui().information(this, QStringLiteral("Saved"), QStringLiteral("Shortage updated"));
        break;
    }
    // A local copy, because close may destroy this window and its members with it. QPointer
    // becomes null once the dashboard is destroyed, so the test below holds even if that happens
    // during close.
    QPointer<ShortageDashboard> dashboard = m_dashboard;
    close();
    if (dashboard)
        dashboard->reload({});
}

} // namespace zorvik::gui
