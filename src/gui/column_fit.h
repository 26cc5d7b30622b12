#pragma once
// Column widths that show whole ids and keep every column of a list in view.
//
// The widths a list is laid down with are where each column starts. A column
// that shows ids (or references made of them) is never narrower than its
// widest id, so an id is never cut. When the columns are then wider than the
// list, the text columns give way: first the room their cells do not use
// (where the cells are not measured, in proportion down to their floors),
// then the widest are cut first, down to their floor (by default the width of
// their heading), and last, where even that does not fit, further; a cut
// text shows whole in its tooltip. The fit runs again when the list's width or its rows change, and
// only then, so a column a person has dragged keeps its width until then.
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QAbstractItemView;
class QHeaderView;

namespace zorvik::gui {

struct FitColumn {
    int width = 100;    // laid down
    int floor = 0;      // a text column gives way down to this; 0: its heading's width
    bool whole = false; // shows ids: never narrower than its widest text
};

struct FitOptions {
    // The texts a whole column must show; empty: the column's cells as the
    // view measures them (every row up to the header's precision). A list of
    // many rows names them instead.
    std::function<QStringList(int column)> whole_texts;
    // Text columns first give up the room their cells do not use (measured
    // over the rows, so off for a list of many rows).
    bool measure_cells = true;
    // Text columns may go below their floor when nothing else fits (down to
    // the header's own minimum section size).
    bool below_floor = true;
};

// Fits the columns of `view` (header `header`) now and whenever its
// viewport's width or its rows change. `columns` are in logical order.
void fit_columns(QAbstractItemView* view, QHeaderView* header, std::vector<FitColumn> columns, FitOptions options = {});

// Fits again at once, e.g. after a table was filled item by item.
void refit_columns(QAbstractItemView* view);

// The width a cell of `view` needs to show `text` whole: the text in the
// view's font and the cell's margins on both sides.
int cell_width_for(const QAbstractItemView* view, const QString& text);

// The arithmetic of a fit, without widgets.
struct ColumnNeed {
    int width = 0; // laid down
    int floor = 0; // gives way down to this
    bool whole = false;
    int needed = 0;  // whole: its widest text
    int content = 0; // text: what its cells use (0 when not measured)
    bool hidden = false;
};
inline constexpr int kNarrowestTextColumn = 24;
// Widths for `available` pixels (a hidden column keeps its laid-down width);
// where nothing else fits, text columns go below their floors down to
// `narrowest` (never when it is negative).
std::vector<int> fit_widths(const std::vector<ColumnNeed>& columns, int available,
                            int narrowest = kNarrowestTextColumn);

} // namespace zorvik::gui
