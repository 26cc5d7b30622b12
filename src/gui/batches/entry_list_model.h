#pragma once
// The batch list of the main window: twelve centred columns over compact rows
// (core/dashboard.h EntryRows); texts are made only for the cells on screen.
#include "core/dashboard.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <array>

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
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Empties the list (its memory is given back at once).
    void clear();
    void set_rows(EntryRows rows);
    const EntryRows& rows() const { return m_rows; }

    int64_t id_at(int row) const { return m_rows.id(static_cast<size_t>(row)); }
    QString text_at(int row, int column) const;
    // The twelve values of a row exactly as the list shows them.
    QStringList row_values(int row) const;

private:
    EntryRows m_rows;
    bool m_all_departments;
};

// Gives a view the columns' widths, minimums, fixed ID column, row selection
// of several rows, and hides the User column unless `show_user`.
void configure_entry_view(QTableView* view, bool show_user);

} // namespace zorvik::gui
