#pragma once
// The Shortage Dashboard's list: the eleven shown values of each row of
// get_shortage_entries, cell texts made only when painted.
#include "core/shortages/shortages.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <vector>

namespace zorvik::gui {

class ShortageListModel : public QAbstractTableModel {
public:
    static constexpr int kColumns = 11; // ID, Article, Card, Component, Size, Qty, Notes, Date, Status, Color, Ref

    explicit ShortageListModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    void set_rows(ShortageRows rows);
    int64_t id(int r) const { return m_rows.id(static_cast<size_t>(r)); }
    // The row's eleven values exactly as the list shows them, in column order.
    QStringList values(int r) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QString cell(size_t row, int column) const;
    ShortageRows m_rows;
};

} // namespace zorvik::gui
