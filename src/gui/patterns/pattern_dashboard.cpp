/*
 * Shows the patterns in a searchable table and starts the work on them: add, edit, delete, change
 * status, show details. The constructor builds the widgets and then loads the rows; every later
 * load also goes through `refresh`, which hands the rows to the table model. The model keeps the
 * rows and turns a cell into text when a view asks for it. Actions on an existing pattern take
 * only the id from the selected row and go back to the stored data by that id, since the list may
 * be older than the store. `kColumns` and the `Column` enum together fix the order of the columns.
 */
#include "gui/patterns/pattern_dashboard.h"

#include "gui/child_window.h"
#include "gui/column_fit.h"
#include "gui/qt_text.h"
#include "gui/texts.h"
#include "gui/ui_seam.h"

#include <QAbstractItemView>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace zorvik::gui {
namespace {

// The heading is decoded as Latin-1 in `headerData`, so keep it to that character set. The width
// is the starting width handed to `fit_columns`.
struct ColumnSpec {
    const char* heading;
    int width;
};

// Indexed by `PatternDashboard::Column`, so the entries must stand in the enum's order. A missing
// entry still compiles and leaves the last column with a null heading and width 0.
constexpr ColumnSpec kColumns[PatternDashboard::ColumnCount] = {
    {"Id", 100},         {"Ref", 100},         {"Mould", 100},      {"Article", 100}, {"Size", 100},
    {"Name", 100},       {"Note", 140},        {"Status", 100},     {"Waiting", 100}, {"Date", 240},
    {"Department", 140}, {"Received By", 140}, {"Created By", 140},
};

} // namespace

void open_or_explain(Ui& ui, QWidget* parent, const std::function<void()>& open)
{
    // Only exceptions derived from `std::exception` end in the message box; anything else passes
    // on to the caller.
    try {
        open();
    } catch (const std::exception& e) {
        ui.error(parent, texts::error_title(),
                 QStringLiteral("Failed to open Pattern dashboard: ") + QString::fromUtf8(e.what()));
    }
}

void open_pattern_dashboard(QWidget* parent, const Services& services, const QString& username, const QString& role)
{
    // Capturing by reference works because `open_or_explain` runs the lambda before it returns.
    open_or_explain(services.ui, parent, [&] { (new PatternDashboard(parent, services, username, role))->show(); });
}

// `m_admin` has to be set before `build`, which decides by it which buttons exist, and `build` has
// to come before `refresh`, which needs the model. If `refresh` throws, the half-made window is
// destroyed and the exception reaches the caller of `new`.
PatternDashboard::PatternDashboard(QWidget* parent, const Services& services, const QString& username,
                                   const QString& role)
    : ChildWindow(parent, services,
                  {QStringLiteral("patternDashboard"), QStringLiteral("Pattern Dashboard"), QSize(920, 520),
                   QStringLiteral("#ffffff")}),
      m_username(username), m_role(role), m_admin(is_pattern_admin(utf8(role)))
{
    build();
    refresh();
}

QPushButton* PatternDashboard::button(const QString& text, const QString& object_name, const char* colour)
{
    return make_button(this, text, object_name, colour);
}

void PatternDashboard::build()
{
    auto* layout = new QVBoxLayout(this);

    auto* top = new QHBoxLayout();
    auto* label = new QLabel(QStringLiteral("Search (ref / article / name):"), this);
    label->setObjectName(QStringLiteral("patternSearchLabel"));
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("patternSearch"));
    keep_text_whole(m_search);
    auto* search_button = button(QStringLiteral("Search"), QStringLiteral("patternSearchButton"), "#1976d2");
    top->addWidget(label);
    top->addWidget(m_search, 1);
    top->addWidget(search_button);
    layout->addLayout(top);
    connect(search_button, &QPushButton::clicked, this, &PatternDashboard::search);
    // Return in the field runs the same slot as the button.
    connect(m_search, &QLineEdit::returnPressed, this, &PatternDashboard::search);

    m_model = new PatternListModel(this);
    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("patternList"));
    // The view does not own its model; the dashboard does, as parent. `setModel` also gives the
    // table the selection model that `selected_id` reads and the header its thirteen sections, so
    // it comes before the column setup.
    m_table->setModel(m_model);
    // Ids and references show whole; the other columns give way so that all
    // thirteen stay in view at the window's width.
    std::vector<FitColumn> columns;
    // The last value is true for columns 0 and 1 only. The starting widths add up to 1600 against
    // a window size of 920, so the other eleven have to shrink.
    for (int i = 0; i < ColumnCount; ++i)
        columns.push_back({kColumns[i].width, 0, i == ColId || i == ColRef});
    fit_columns(m_table, m_table->horizontalHeader(), std::move(columns));
    m_table->verticalHeader()->hide();
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // At most one row can be selected, which lets `selected_id` take the first.
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setWordWrap(false);
    layout->addWidget(m_table, 1);

    auto* row = new QHBoxLayout();
    auto* add_button = button(QStringLiteral("Add Pattern"), QStringLiteral("addPatternButton"), "#2e7d32");
    row->addWidget(add_button);
    connect(add_button, &QPushButton::clicked, this, &PatternDashboard::add);
    // For other roles the two buttons are not created at all, and the row reads Add Pattern,
    // Update Status, Info / Share.
    if (m_admin) {
        auto* edit_button = button(QStringLiteral("Edit"), QStringLiteral("editPatternButton"), "#3949ab");
        auto* delete_button = button(QStringLiteral("Delete"), QStringLiteral("deletePatternButton"), "#c62828");
        row->addWidget(edit_button);
        row->addWidget(delete_button);
        connect(edit_button, &QPushButton::clicked, this, &PatternDashboard::edit);
        connect(delete_button, &QPushButton::clicked, this, &PatternDashboard::remove);
    }
    auto* status_button = button(QStringLiteral("Update Status"), QStringLiteral("patternStatusButton"), "#00897b");
    auto* info_button = button(QStringLiteral("Info / Share"), QStringLiteral("patternInfoButton"), "#6a1b9a");
    row->addWidget(status_button);
    row->addWidget(info_button);
    row->addStretch(1);
    layout->addLayout(row);
    connect(status_button, &QPushButton::clicked, this, &PatternDashboard::update_status);
    connect(info_button, &QPushButton::clicked, this, &PatternDashboard::info);
}

// The swap must stay between the begin and end calls: the reset makes attached views drop their
// old indexes, and with them the selection.
void PatternListModel::set_rows(std::vector<PatternListRow> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

int PatternListModel::rowCount(const QModelIndex& parent) const
{
    // A table has no child rows, so a valid parent gets 0; `columnCount` does the same.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int PatternListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : PatternDashboard::ColumnCount;
}

QVariant PatternListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= static_cast<int>(m_rows.size()))
        return {};
    const PatternListRow& lr = m_rows[static_cast<size_t>(index.row())];
    // A cell narrower than its text (thirteen columns share the window, and
    // "created -> delivered" is long) shows it whole in its tooltip.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    const PatternRow& p = lr.pattern;
    switch (index.column()) {
    case PatternDashboard::ColId:
        return QString::number(p.id);
    case PatternDashboard::ColRef:
        return qs(p.ref);
    case PatternDashboard::ColMould:
        return qs(p.mould);
    case PatternDashboard::ColArticle:
        return qs(p.article);
    case PatternDashboard::ColSize:
        return qs(p.size);
    case PatternDashboard::ColName:
        return qs(p.name);
    case PatternDashboard::ColNote:
        return qs(p.note);
    case PatternDashboard::ColStatus:
        return qs(p.status);
    case PatternDashboard::ColWaiting:
        // Waiting and the date text come from the list row itself, not from the pattern inside it.
        return qs(lr.waiting);
    case PatternDashboard::ColDate:
        return qs(lr.date_text);
    case PatternDashboard::ColDepartment:
        return qs(p.department);
    case PatternDashboard::ColReceivedBy:
        return qs(p.delivered_by);
    case PatternDashboard::ColCreatedBy:
        return qs(p.created_by);
    default:
        return {};
    }
}

QVariant PatternListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The range test guards the index into `kColumns`; other roles and the vertical header get
    // Qt's default.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= PatternDashboard::ColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    return QString::fromLatin1(kColumns[section].heading);
}

// The reset clears the selection too, so a row must be picked again after each load. If reading
// throws, the list stays empty.
void PatternDashboard::refresh(const QString& search_text)
{
    // Emptied first, so that only one copy of the rows exists at a time.
    m_model->set_rows({});
    m_model->set_rows(pattern_dashboard_rows(utf8(m_username), utf8(m_role), utf8(search_text)));
}

std::optional<int64_t> PatternDashboard::selected_id() const
{
    // Reads the id back from the cell's display text, so `ColId` must stay a plain number: 42 is
    // shown as "42" and parsed to 42 again.
    const auto rows = m_table->selectionModel()->selectedRows(ColId);
    if (rows.isEmpty())
        return std::nullopt;
    bool ok = false;
    const qlonglong id = rows.first().data().toString().toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return static_cast<int64_t>(id);
}

// Tells the user when nothing is selected, so callers just return on nullopt.
std::optional<int64_t> PatternDashboard::require_selection()
{
    auto id = selected_id();
    if (!id)
        ui().information(this, QStringLiteral("Select"), QStringLiteral("Select a pattern"));
    return id;
}

void PatternDashboard::search()
{
    // Blanks around the text do not count: "  A12 " searches for "A12", and blanks alone list
    // everything. A refused text leaves the list as it was.
    const QString text = m_search->text().trimmed();
    if (!refuse_overlong_search(ui(), this, text))
        refresh(text);
}

void PatternDashboard::add() { (new AddPatternWindow(this))->show(); }

void PatternDashboard::edit()
{
    const auto id = require_selection();
    if (!id)
        return;
    // Covers both the reading and the building of the window. The row passed on lives in `all`,
    // which ends with this method, so the window must take what it needs in its constructor.
    try {
        const auto all = get_patterns();
        const auto it = std::find_if(all.begin(), all.end(), [&](const PatternRow& p) { return p.id == *id; });
        if (it == all.end()) {
            ui().error(this, texts::error_title(), QStringLiteral("Pattern not found"));
            return;
        }
        (new EditPatternWindow(this, *it))->show();
    } catch (const std::exception& e) {
        ui().error(this, texts::error_title(), QStringLiteral("Edit failed: ") + QString::fromUtf8(e.what()));
    }
}

void PatternDashboard::remove()
{
    const auto id = require_selection();
    if (!id)
        return;
    if (!ui().ask_yes_no(this, QStringLiteral("Confirm"), QStringLiteral("Delete selected pattern?")))
        return;
    // The message and the reload follow only when the call reports true. The reload passes no
    // search text, so the full list returns even after a search.
    if (delete_pattern(services().store, *id)) {
        ui().information(this, QStringLiteral("Deleted"), QStringLiteral("Pattern deleted"));
        refresh();
    }
}

void PatternDashboard::update_status()
{
    const auto id = require_selection();
    if (!id)
        return;
    // The stored lock, not the list's: another window may have delivered it.
    const auto p = read_pattern(*id);
    if (p && p->locked == 1) {
        ui().error(this, QStringLiteral("Locked"),
                   QStringLiteral("Pattern has been delivered and is locked; cannot change status"));
        return;
    }
    (new MarkAsWindow(this, *id))->show();
}

void PatternDashboard::info()
{
    const auto id = require_selection();
    if (!id)
        return;
    // Read afresh by id, so the window shows the stored fields and a pattern deleted meanwhile is
    // reported instead of shown.
    const auto p = read_pattern(*id);
    if (!p) {
        ui().error(this, texts::error_title(), QStringLiteral("Pattern not found"));
        return;
    }
    (new PatternInfoWindow(this, *p))->show();
}

} // namespace zorvik::gui
