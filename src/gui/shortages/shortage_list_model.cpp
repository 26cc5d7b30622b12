#include "gui/shortages/shortage_list_model.h"

namespace zorvik::gui {

void ShortageListModel::set_rows(std::vector<ShortageRow> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

QString ShortageListModel::cell(const ShortageRow& r, int column) const
{
    if (column == 0)
        return QString::number(r.id);
    // Shown columns after the id, in list order; department is not shown.
    static constexpr ShortageRow::Field kShown[kColumns - 1] = {
        ShortageRow::Article, ShortageRow::Card,   ShortageRow::Component, ShortageRow::Size,
        ShortageRow::Qty,     ShortageRow::Notes,  ShortageRow::DateAdded, ShortageRow::Status,
        ShortageRow::Color,   ShortageRow::Ref};
    if (column < 0 || column >= kColumns)
        return {};
    const std::string_view v = r.field(kShown[column - 1]);
    return QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size()));
}

QStringList ShortageListModel::values(int r) const
{
    QStringList out;
    const ShortageRow& row = m_rows.at(static_cast<size_t>(r));
    for (int c = 0; c < kColumns; ++c)
        out.append(cell(row, c));
    return out;
}

int ShortageListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int ShortageListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

QVariant ShortageListModel::data(const QModelIndex& index, int role) const
{
    // The tool tip shows the whole text of a cell cut off at 80 pixels.
    if ((role != Qt::DisplayRole && role != Qt::ToolTipRole) || !index.isValid() || index.row() >= rowCount())
        return {};
    return cell(m_rows[static_cast<size_t>(index.row())], index.column());
}

QVariant ShortageListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const char* const names[kColumns] = {"ID",    "Article", "Card",   "Component", "Size", "Qty",
                                                "Notes", "Date",    "Status", "Color",     "Ref"};
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section >= kColumns)
        return {};
    return QString::fromLatin1(names[section]);
}

} // namespace zorvik::gui
