/*
 * Places items in lines like words in a text. One routine, arrange, serves both questions Qt asks:
 * heightForWidth runs it without moving anything to learn the height, and setGeometry runs it
 * again to place the items, so the two agree on where lines break.
 */
#include "gui/flow_layout.h"

#include <QWidget>

#include <algorithm>

namespace zorvik::gui {

FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent), m_spacing(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items, and QLayout leaves deleting them to the subclass. A widget inside an
// item belongs to its parent and is not deleted here.
FlowLayout::~FlowLayout()
{
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { m_items.append(item); }

QLayoutItem* FlowLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

QSize FlowLayout::minimumSize() const
{
    // As wide as the widest item: the rest wraps.
    QSize size;
    for (const QLayoutItem* item : m_items)
        size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x();
    int y = area.y();
    int line_height = 0;
    for (QLayoutItem* item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        // right() is the last pixel inside, hence the + 1. With a width of 100, a spacing of 6 and
        // items 40 wide, the first two start at 0 and 46; the third would start at 92 and end at
        // 132, so it wraps. The first item of a line stays even when it is too wide, which avoids
        // an empty line.
        if (x + hint.width() > area.right() + 1 && line_height > 0) {
            x = area.x();
            y += line_height + m_spacing;
            line_height = 0;
        }
        if (apply)
            item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + m_spacing;
        line_height = std::max(line_height, hint.height());
    }
    return y + line_height - rect.y() + contentsMargins().bottom();
}

} // namespace zorvik::gui
