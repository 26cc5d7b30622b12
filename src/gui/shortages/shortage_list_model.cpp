/*
 * Serves one set of shortage rows to a Qt table view. Both the view, through data(), and callers
 * of values() get their text from cell(), so an exported or edited row reads just as it does on
 * screen. The rows change as a whole through set_rows(), and row numbers index the set held at
 * that moment.
 */
#include "gui/shortages/shortage_list_model.h"

namespace zorvik::gui {

void ShortageListModel::set_rows(ShortageRows rows)
{
    // The reset makes attached views drop their indexes and selection, so a row number taken
    // before it must not be used afterwards.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

// Column 0 is the id; column c from 1 to 10 reads kShown[c - 1], so column 5 takes kShown[4], the
// quantity. The row is not checked here: data() checks it first, values() relies on its caller.
QString ShortageListModel::cell(size_t row, int column) const
{
    if (column == 0)
        return QString::number(m_rows.id(row));
    // Shown columns after the id, in list order; department is not shown.
    static constexpr ShortageRows::Field kShown[kColumns - 1] = {
        ShortageRows::Article, ShortageRows::Card,  ShortageRows::Component, ShortageRows::Size,
        ShortageRows::Qty,     ShortageRows::Notes, ShortageRows::DateAdded, ShortageRows::Status,
        ShortageRows::Color,   ShortageRows::Ref};
    if (column < 0 || column >= kColumns)
        return {};
    const std::string_view v = m_rows.field(row, kShown[column - 1]);
    return QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size()));
}

QStringList ShortageListModel::values(int r) const
{
    QStringList out;
    for (int c = 0; c < kColumns; ++c)
        out.append(cell(static_cast<size_t>(r), c));
    return out;
}

int ShortageListModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and cells of a flat table have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int ShortageListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

QVariant ShortageListModel::data(const QModelIndex& index, int role) const
{
    // The tool tip shows the whole text of a cell cut off at 80 pixels.
    if ((role != Qt::DisplayRole && role != Qt::ToolTipRole) || !index.isValid() || index.row() >= rowCount())
        return {};
    return cell(static_cast<size_t>(index.row()), index.column());
}

QVariant ShortageListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Must stay in the column order of cell().
    static const char* const names[kColumns] = {"ID",    "Article", "Card",   "Component", "Size", "Qty",
                                                "Notes", "Date",    "Status", "Color",     "Ref"};
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section >= kColumns)
        return {};
    return QString::fromLatin1(names[section]);
}

} // namespace zorvik::gui
