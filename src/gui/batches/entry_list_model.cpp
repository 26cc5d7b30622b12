/*
 * Feeds the batch list to a table view in one of two modes, told apart by whether m_pages is set:
 * whole rows held in memory, or ascending ids whose texts are read in pages on demand. Cell texts
 * pass through value_at, which keeps recently used pages in a cache filled from const methods and
 * guarded by no lock; another thread works from a snapshot instead. In ids mode, apply follows
 * single batches with row signals, while the setters reset the whole model.
 */
#include "gui/batches/entry_list_model.h"

#include "gui/column_fit.h"

#include <QHeaderView>
#include <QTableView>

#include <algorithm>

namespace zorvik::gui {

EntryListModel::EntryListModel(bool all_departments, QObject* parent)
    : QAbstractTableModel(parent), m_all_departments(all_departments)
{}

namespace {
// With 128 rows to a page, at most 64 * 128 = 8192 rows of text are cached.
constexpr size_t kCachedPages = 64;
}

int EntryListModel::rowCount(const QModelIndex& parent) const
{
    // A table has no child rows, so a valid parent must give 0.
    if (parent.isValid())
        return 0;
    return static_cast<int>(m_pages ? m_ids.size() : m_rows.size());
}

// The row is not checked here: callers must pass 0 to rowCount() - 1.
int64_t EntryListModel::id_at(int row) const
{
    return m_pages ? m_ids[static_cast<size_t>(row)] : m_rows.id(static_cast<size_t>(row));
}

// The returned view points into m_rows or a cached page. It is good only until that page is
// evicted, patched or dropped, or the model is reset, so copy it before reading another cell.
std::string_view EntryListModel::value_at(int row, int column) const
{
    if (!m_pages)
        return m_rows.value(static_cast<size_t>(row), column);
    // Row 300 is on page 2 (300 / 128), at position 300 - 256 = 44.
    const size_t page = static_cast<size_t>(row) / kPageRows;
    auto it = m_cache.find(page);
    if (it == m_cache.end()) {
        const size_t first = page * kPageRows;
        // The last page may be short: with 310 ids, page 2 starts at 256 and asks for 54 rows.
        const size_t n = std::min<size_t>(kPageRows, m_ids.size() - first);
        // Makes room before adding. The map entry goes first, because its key is read from the
        // back of m_recent; both containers must list the same pages.
        if (m_cache.size() >= kCachedPages) {
            m_cache.erase(m_recent.back());
            m_recent.pop_back();
        }
        // The list node must exist before the map entry, which stores an iterator to it.
        m_recent.push_front(page);
        it = m_cache.emplace(page, std::make_pair(m_pages->read(m_ids.data() + first, n), m_recent.begin())).first;
    } else if (it->second.second != m_recent.begin()) {
        // splice moves the node to the front without invalidating the iterator kept in the map.
        m_recent.splice(m_recent.begin(), m_recent, it->second.second);
    }
    const EntryRows& rows = it->second.first;
    const size_t at = static_cast<size_t>(row) - page * kPageRows;
    // Should a page come back with fewer rows than were asked for, the cells past its end show
    // blank.
    return at < rows.size() ? rows.value(at, column) : std::string_view();
}

int EntryListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ENTRY_COLUMNS; }

QString EntryListModel::text_at(int row, int column) const
{
    // The length is passed along because a string_view need not end in a null character.
    const std::string_view v = value_at(row, column);
    return QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size()));
}

QStringList EntryListModel::row_values(int row) const
{
    QStringList out;
    out.reserve(ENTRY_COLUMNS);
    for (int c = 0; c < ENTRY_COLUMNS; ++c)
        out << text_at(row, c);
    return out;
}

QVariant EntryListModel::data(const QModelIndex& index, int role) const
{
    // value_at does no range check, so a stale index from a view has to be stopped here.
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return text_at(index.row(), index.column());
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    return {};
}

QVariant EntryListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= ENTRY_COLUMNS)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole) {
        if (section == kUserColumn && m_all_departments)
            return QStringLiteral("User (log)");
        return QString::fromLatin1(kColumns[section].heading);
    }
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    return {};
}

void EntryListModel::clear()
{
    // The cache and m_recent are emptied together, since each cached page holds an iterator into
    // m_recent. Without m_pages the model is back in whole-rows mode, with no rows.
    beginResetModel();
    m_rows.clear();
    m_ids = {};
    m_pages.reset();
    m_cache.clear();
    m_recent.clear();
    endResetModel();
}

// Leaves ids mode by dropping m_pages; otherwise rowCount and value_at would go on looking at the
// ids.
void EntryListModel::set_rows(EntryRows rows)
{
    beginResetModel();
    m_ids = {};
    m_pages.reset();
    m_cache.clear();
    m_recent.clear();
    m_rows = std::move(rows);
    endResetModel();
}

namespace {

EntryRows copy_rows(const EntryRows& from)
{
    EntryRows out;
    std::array<std::string_view, ENTRY_COLUMNS> values;
    for (size_t r = 0; r < from.size(); ++r) {
        for (int c = 0; c < ENTRY_COLUMNS; ++c)
            values[static_cast<size_t>(c)] = from.value(r, c);
        out.append(from.id(r), values);
    }
    return out;
}

} // namespace

EntryListModel::Snapshot EntryListModel::snapshot() const
{
    Snapshot s;
    if (!m_pages) {
        s.rows = copy_rows(m_rows);
        return s;
    }
    // The ids are copied and the page source is shared, so later changes to this model do not
    // reach the snapshot's list.
    s.ids = m_ids;
    s.pages = m_pages;
    for (const auto& [page, entry] : m_cache)
        s.shown.emplace(page, copy_rows(entry.first));
    return s;
}

// The ids must come in ascending order: row_of and apply find their place by binary search.
void EntryListModel::set_ids(std::vector<int64_t> ids, std::shared_ptr<const EntryPageSource> pages)
{
    beginResetModel();
    m_rows.clear();
    m_cache.clear();
    m_recent.clear();
    m_ids = std::move(ids);
    // A null source is replaced by one whose condition matches no row, so that m_pages is set and
    // the model is in ids mode even then.
    m_pages =
        pages ? std::move(pages) : std::make_shared<EntryPageSource>(std::string(" WHERE 0"), std::vector<db::Value>{});
    endResetModel();
}

int EntryListModel::row_of(int64_t id) const
{
    if (!m_pages)
        return -1;
    // With ids 10, 20, 30, id 20 gives row 1, 25 gives 2 and 99 gives 3, which equals rowCount().
    // A caller who needs a listed row must compare id_at with the id.
    return static_cast<int>(std::lower_bound(m_ids.begin(), m_ids.end(), id) - m_ids.begin());
}

void EntryListModel::drop_pages_from(size_t page)
{
    for (auto it = m_cache.begin(); it != m_cache.end();) {
        if (it->first >= page) {
            // The list node goes first, while the map entry that holds its iterator still exists.
            m_recent.erase(it->second.second);
            it = m_cache.erase(it);
        } else {
            ++it;
        }
    }
}

// Builds the cached page anew with one row's texts replaced, and leaves its place in m_recent as
// it was.
void EntryListModel::patch_row(int row, const ListedRow& values)
{
    const size_t page = static_cast<size_t>(row) / kPageRows;
    auto it = m_cache.find(page);
    if (it == m_cache.end())
        return; // read with its page when shown
    const EntryRows& old = it->second.first;
    const size_t at = static_cast<size_t>(row) - page * kPageRows;
    EntryRows fresh;
    std::array<std::string_view, ENTRY_COLUMNS> texts;
    for (size_t r = 0; r < old.size(); ++r) {
        for (int c = 0; c < ENTRY_COLUMNS; ++c)
            texts[static_cast<size_t>(c)] =
                r == at ? std::string_view(values.values[static_cast<size_t>(c)]) : old.value(r, c);
        fresh.append(old.id(r), texts);
    }
    // Done last, because old refers to this very page and the rows above are read from it.
    it->second.first = std::move(fresh);
}

// Each id is looked up in the list as the earlier ones left it, so row numbers stay right within
// one call. An id neither listed nor belonging changes nothing.
void EntryListModel::apply(const std::vector<FollowedRow>& rows)
{
    if (!m_pages)
        return;
    for (const FollowedRow& f : rows) {
        const auto at = std::lower_bound(m_ids.begin(), m_ids.end(), f.id);
        const bool listed = at != m_ids.end() && *at == f.id;
        const bool belongs = f.row && f.row->in_list;
        // Taken before m_ids is changed, as erase and insert invalidate the iterator.
        const int r = static_cast<int>(at - m_ids.begin());
        if (listed && belongs) {
            patch_row(r, *f.row);
            emit dataChanged(index(r, 0), index(r, ENTRY_COLUMNS - 1));
        } else if (listed) {
            // Qt needs the ids to change between the begin and end calls. The cache is trimmed
            // before the end call, when views may read again: removing row 130 drops page 1 and
            // later, while page 0 keeps its rows.
            beginRemoveRows({}, r, r);
            m_ids.erase(at);
            drop_pages_from(static_cast<size_t>(r) / kPageRows);
            endRemoveRows();
        } else if (belongs) {
            // Here r may equal rowCount(), which appends the batch at the end.
            beginInsertRows({}, r, r);
            m_ids.insert(at, f.id);
            drop_pages_from(static_cast<size_t>(r) / kPageRows);
            endInsertRows();
        }
    }
}

// The view must already have its model, because the header has no sections to size before that.
void configure_entry_view(QTableView* view, bool show_user)
{
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->verticalHeader()->hide();
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->setWordWrap(false);

    QHeaderView* h = view->horizontalHeader();
    h->setDefaultAlignment(Qt::AlignCenter);
    h->setStretchLastSection(false);
    // A header has a single minimum for all its sections, so it takes the ID column's; the
    // sectionResized handler keeps the others.
    h->setMinimumSectionSize(EntryListModel::kColumns[0].minimum);
    for (int c = 0; c < ENTRY_COLUMNS; ++c) {
        h->setSectionResizeMode(c, c == 0 ? QHeaderView::Fixed : QHeaderView::Interactive);
        h->resizeSection(c, EntryListModel::kColumns[c].width);
    }
    view->setColumnHidden(EntryListModel::kUserColumn, !show_user);
    // Each column keeps its own minimum when dragged narrower. A size of 0 is
    // a column being hidden: widening it then would leave its width counted
    // in the list's length, a scroll range with nothing in it.
    QObject::connect(h, &QHeaderView::sectionResized, view, [h](int c, int, int size) {
        // The corrective resize signals again, but with the size equal to the minimum, so the
        // handler stops there.
        if (c >= 0 && c < ENTRY_COLUMNS && size > 0 && size < EntryListModel::kColumns[c].minimum &&
            !h->isSectionHidden(c))
            h->resizeSection(c, EntryListModel::kColumns[c].minimum);
    });

    // The ids (15 digits) and the "REF-{id}" references of transferred
    // batches show whole; the text columns give way down to their minimums so
    // that the last column stays in view. The list is in ascending id order,
    // so its first and last rows hold the widest ids.
    std::vector<FitColumn> columns;
    for (int c = 0; c < ENTRY_COLUMNS; ++c)
        columns.push_back(
            {EntryListModel::kColumns[c].width, EntryListModel::kColumns[c].minimum, c == kColId || c == kColRef});
    FitOptions options;
    options.measure_cells = false; // the rows are read a page at a time
    options.below_floor = false;   // each column keeps its minimum
    // Looks the model up at each call, so it measures the current list. Only ids are used, so no
    // page is read for it: ids 7 to 1200 give "7" and "1200" for the ID column and "REF-1200" for
    // the reference.
    options.whole_texts = [view](int column) {
        QStringList texts;
        auto* m = qobject_cast<EntryListModel*>(view->model());
        if (!m || m->rowCount() == 0)
            return texts;
        const int n = m->rowCount();
        const int64_t widest = std::max(m->id_at(0), m->id_at(n - 1));
        if (column == kColId)
            texts << QString::number(m->id_at(0)) << QString::number(m->id_at(n - 1));
        else
            texts << QStringLiteral("REF-") + QString::number(widest);
        return texts;
    };
    fit_columns(view, h, std::move(columns), std::move(options));
}

} // namespace zorvik::gui
