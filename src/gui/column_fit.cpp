#include "gui/column_fit.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QPointer>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cmath>

namespace zorvik::gui {

namespace {

// Takes up to `excess` pixels from the columns in proportion to what each
// can give (`room`); answers what is still to be taken.
int give_way(std::vector<int>& widths, const std::vector<int>& room, int excess)
{
    long long total = 0;
    for (int r : room)
        total += std::max(0, r);
    if (total <= 0 || excess <= 0)
        return excess;
    if (total <= excess) {
        for (size_t i = 0; i < widths.size(); ++i)
            widths[i] -= std::max(0, room[i]);
        return excess - static_cast<int>(total);
    }
    std::vector<int> taken(widths.size(), 0);
    int left = excess;
    for (size_t i = 0; i < widths.size(); ++i) {
        if (room[i] <= 0)
            continue;
        taken[i] = static_cast<int>(static_cast<long long>(excess) * room[i] / total);
        left -= taken[i];
    }
    // The pixels lost to rounding, one each from the columns with room left.
    for (size_t i = 0; left > 0 && i < widths.size(); ++i) {
        if (room[i] > taken[i]) {
            ++taken[i];
            --left;
        }
    }
    for (size_t i = 0; i < widths.size(); ++i)
        widths[i] -= taken[i];
    return 0;
}

// Narrows the widest text columns to one common width, as far as their
// floors allow, so that short texts stay whole; answers what is still to be
// taken.
int cut_widest(std::vector<int>& widths, const std::vector<ColumnNeed>& columns, int excess)
{
    if (excess <= 0)
        return excess;
    std::vector<size_t> text;
    int widest = 0;
    for (size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].whole || columns[i].hidden || widths[i] <= columns[i].floor)
            continue;
        text.push_back(i);
        widest = std::max(widest, widths[i]);
    }
    auto taken_at = [&](int cap) {
        long long t = 0;
        for (size_t i : text)
            t += widths[i] - std::max(columns[i].floor, std::min(widths[i], cap));
        return t;
    };
    if (text.empty())
        return excess;
    if (taken_at(0) <= excess) {
        const int left = excess - static_cast<int>(taken_at(0));
        for (size_t i : text)
            widths[i] = columns[i].floor;
        return left;
    }
    // The widest cap that takes enough.
    int lo = 0, hi = widest;
    while (lo < hi) {
        const int mid = lo + (hi - lo + 1) / 2;
        if (taken_at(mid) >= excess)
            lo = mid;
        else
            hi = mid - 1;
    }
    long long surplus = taken_at(lo) - excess;
    for (size_t i : text) {
        const int capped = std::max(columns[i].floor, std::min(widths[i], lo));
        // The pixels taken beyond the need go back to columns at the cap.
        const int back = (surplus > 0 && capped == lo && widths[i] > lo) ? 1 : 0;
        surplus -= back;
        widths[i] = capped + back;
    }
    return 0;
}

class ColumnFitter : public QObject {
public:
    ColumnFitter(QAbstractItemView* view, QHeaderView* header, std::vector<FitColumn> columns, FitOptions options)
        : QObject(view), m_view_object(view), m_header_object(header), m_columns(std::move(columns)),
          m_options(std::move(options))
    {
        setObjectName(QStringLiteral("columnFitter"));
        view->viewport()->installEventFilter(this);
        if (QAbstractItemModel* m = view->model()) {
            connect(m, &QAbstractItemModel::modelReset, this, [this] { fit(); });
            connect(m, &QAbstractItemModel::rowsInserted, this, [this] { fit_later(); });
            connect(m, &QAbstractItemModel::rowsRemoved, this, [this] { fit_later(); });
            connect(m, &QAbstractItemModel::dataChanged, this, [this] { fit_later(); });
            connect(m, &QAbstractItemModel::layoutChanged, this, [this] { fit_later(); });
        }
    }

    void fit()
    {
        m_pending = false;
        // A model may signal while its view is being destroyed: the view is
        // then no longer a view, and there is nothing to fit.
        QAbstractItemView* view = qobject_cast<QAbstractItemView*>(m_view_object.data());
        QHeaderView* header = qobject_cast<QHeaderView*>(m_header_object.data());
        if (!view || !header)
            return;
        m_view = view;
        m_header = header;
        const int n = std::min(static_cast<int>(m_columns.size()), m_header->count());
        // The header never makes a section narrower than this.
        const int narrowest = std::max(kNarrowestTextColumn, m_header->minimumSectionSize());
        std::vector<ColumnNeed> needs(static_cast<size_t>(n));
        for (int c = 0; c < n; ++c) {
            const FitColumn& col = m_columns[static_cast<size_t>(c)];
            ColumnNeed& need = needs[static_cast<size_t>(c)];
            need.width = col.width;
            need.whole = col.whole;
            need.hidden = m_header->isSectionHidden(c);
            if (need.hidden)
                continue;
            const int heading = m_header->sectionSizeHint(c);
            need.floor = std::max(col.floor > 0 ? col.floor : std::min(heading, col.width), narrowest);
            if (col.whole) {
                int widest = 0;
                if (m_options.whole_texts) {
                    for (const QString& t : m_options.whole_texts(c))
                        widest = std::max(widest, cell_width_for(m_view, t));
                } else {
                    widest = m_view->sizeHintForColumn(c);
                }
                need.needed = std::max(widest, heading);
            } else if (m_options.measure_cells) {
                need.content = std::max(m_view->sizeHintForColumn(c), heading);
            }
        }
        // Before the list is laid out its width says nothing: ids are made
        // whole and nothing gives way yet.
        const int available = m_view->isVisible() ? m_view->viewport()->width() : INT_MAX;
        const std::vector<int> widths = fit_widths(needs, available, m_options.below_floor ? narrowest : -1);
        for (int c = 0; c < n; ++c)
            if (!needs[static_cast<size_t>(c)].hidden && m_header->sectionSize(c) != widths[static_cast<size_t>(c)])
                m_header->resizeSection(c, widths[static_cast<size_t>(c)]);
        m_last_width = m_view->viewport()->width();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        QAbstractItemView* view = qobject_cast<QAbstractItemView*>(m_view_object.data());
        if (e->type() == QEvent::Resize && view && watched == view->viewport() &&
            view->viewport()->width() != m_last_width)
            fit();
        return QObject::eventFilter(watched, e);
    }

private:
    void fit_later()
    {
        if (m_pending)
            return;
        m_pending = true;
        QTimer::singleShot(0, this, [this] {
            if (m_pending)
                fit();
        });
    }

    QPointer<QObject> m_view_object, m_header_object;
    QAbstractItemView* m_view = nullptr; // set from the above by each fit
    QHeaderView* m_header = nullptr;
    std::vector<FitColumn> m_columns;
    FitOptions m_options;
    bool m_pending = false;
    int m_last_width = -1;
};

ColumnFitter* fitter_of(QAbstractItemView* view)
{
    for (QObject* o : view->children())
        if (auto* f = dynamic_cast<ColumnFitter*>(o))
            return f;
    return nullptr;
}

} // namespace

std::vector<int> fit_widths(const std::vector<ColumnNeed>& columns, int available, int narrowest)
{
    const size_t n = columns.size();
    std::vector<int> widths(n);
    long long total = 0;
    for (size_t i = 0; i < n; ++i) {
        const ColumnNeed& c = columns[i];
        widths[i] = c.whole ? std::max(c.width, c.needed) : c.width;
        if (!c.hidden)
            total += widths[i];
    }
    if (total <= available)
        return widths;
    int excess = static_cast<int>(std::min<long long>(total - available, INT_MAX));
    auto room = [&](auto&& down_to) {
        std::vector<int> r(n, 0);
        for (size_t i = 0; i < n; ++i)
            if (!columns[i].whole && !columns[i].hidden)
                r[i] = std::max(0, widths[i] - down_to(columns[i]));
        return r;
    };
    // What the cells do not use (all the way to the floor when they were
    // not measured), then the widest texts are cut first, then further.
    excess = give_way(widths, room([](const ColumnNeed& c) { return std::max(c.content, c.floor); }), excess);
    excess = cut_widest(widths, columns, excess);
    if (narrowest >= 0)
        give_way(widths, room([narrowest](const ColumnNeed& c) { return std::min(c.floor, narrowest); }), excess);
    return widths;
}

void fit_columns(QAbstractItemView* view, QHeaderView* header, std::vector<FitColumn> columns, FitOptions options)
{
    if (!view || !header)
        return;
    delete fitter_of(view);
    auto* fitter = new ColumnFitter(view, header, std::move(columns), std::move(options));
    fitter->fit();
}

void refit_columns(QAbstractItemView* view)
{
    if (!view)
        return;
    if (ColumnFitter* f = fitter_of(view))
        f->fit();
}

int cell_width_for(const QAbstractItemView* view, const QString& text)
{
    // A cell keeps PM_FocusFrameHMargin + 1 free on each side of its text,
    // and a pixel for the grid line between cells; one more for rounding.
    // The text's width is fractional; a cut of a fraction of a pixel ends it in "…".
    const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    const double text_width = QFontMetricsF(view->font()).horizontalAdvance(text);
    return static_cast<int>(std::ceil(text_width)) + 2 * margin + 2;
}

} // namespace zorvik::gui
