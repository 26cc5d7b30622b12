#pragma once
// The batch list of the main window: twelve centred columns over compact rows
// (core/dashboard.h EntryRows); texts are made only for the cells on screen.
#include "core/batches/dashboard.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <array>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

class QTableView;

namespace zorvik::gui {

struct SelectedRow;

class EntryListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Heading, width and minimum width of each column.
    static constexpr const auto& kColumns = ENTRY_COLUMN_TABLE;
    static constexpr int kUserColumn = kColUser;
    static constexpr int kStatusColumn = kColStatus;

    // `all_departments` heads the User column "User (log)".
    explicit EntryListModel(bool all_departments, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Empties the list (its memory is given back at once).
    void clear();
    void set_rows(EntryRows rows);
    // The list as ids; texts are read a page at a time when first shown.
    void set_ids(std::vector<int64_t> ids, std::shared_ptr<const EntryPageSource> pages);

    // Follows batches read again by id (ids list only): a row still listed
    // takes its new texts in place, one that left the list's conditions or
    // the database leaves, a new one is placed in id order. Rows move with
    // row signals, so a view keeps its selection.
    void apply(const std::vector<FollowedRow>& rows);
    // The row of `id`, or where it would be placed; -1 without an ids list.
    int row_of(int64_t id) const;
    // The list's own conditions (ids list), null for a list of whole rows.
    const std::shared_ptr<const EntryPageSource>& pages() const { return m_pages; }

    int64_t id_at(int row) const;
    QString text_at(int row, int column) const;
    // The twelve values of a row exactly as the list shows them.
    QStringList row_values(int row) const;

    static constexpr int kPageRows = 128;

    // The list for a reader on another thread (an export): pages already
    // shown are copied as shown; the others are read when the reader needs them.
    struct Snapshot {
        EntryRows rows;                               // a list of whole rows: a copy
        std::vector<int64_t> ids;                     // a list of ids: the ids,
        std::shared_ptr<const EntryPageSource> pages; // their source
        std::unordered_map<size_t, EntryRows> shown;  // and the pages read so far (by page number)
    };
    Snapshot snapshot() const;

private:
    std::string_view value_at(int row, int column) const;
    // Forgets the cached pages from `page` on: their rows moved by one.
    void drop_pages_from(size_t page);
    void patch_row(int row, const ListedRow& values);

    EntryRows m_rows;           // whole list (set_rows)
    std::vector<int64_t> m_ids; // or ids with pages read on demand (set_ids)
    std::shared_ptr<const EntryPageSource> m_pages;
    // A few pages kept, least recently used dropped first.
    mutable std::unordered_map<size_t, std::pair<EntryRows, std::list<size_t>::iterator>> m_cache;
    mutable std::list<size_t> m_recent;
    bool m_all_departments;
};

// Gives a view the columns' widths, minimums, fixed ID column, row selection
// of several rows, and hides the User column unless `show_user`.
void configure_entry_view(QTableView* view, bool show_user);

} // namespace zorvik::gui
