/*
 * Draws two stacked bar charts from one set of production figures and redraws them when the store
 * reports a change that matters. The constructor builds the widgets, fills them by a first reload
 * and then listens to the change feed, which leads back to reload through a zero-delay timer. A
 * reload replaces m_figures, writes the scope and message lines from it and rebuilds both charts
 * from nothing. The bars' tooltips read m_figures at the moment of hovering, so its lists must
 * stay parallel: one entry per department and, in the completed counts, one per day.
 */
#include "gui/reports/production_window.h"

#include "core/record_changes.h"
#include "core/store.h"
#include "gui/qt_text.h"

#include <QCursor>
#include <QDate>
#include <QFont>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QtCharts/QBarCategoryAxis>
#include <QtCharts/QBarSet>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QHorizontalStackedBarSeries>
#include <QtCharts/QLegend>
#include <QtCharts/QStackedBarSeries>
#include <QtCharts/QValueAxis>

#include <algorithm>

namespace zorvik::gui {
namespace {

constexpr const char* kBackground = "#e0f7fa";

QString completed_title() { return QStringLiteral("Batches completed per day, last %1 days").arg(kProductionDays); }

// A whole-number axis from 0: a step of 1, 2 or 5 times a power of ten, about
// five steps, so that no label repeats a rounded value.
void whole_number_axis(QValueAxis* axis, int64_t highest)
{
    const int64_t top = std::max<int64_t>(highest, 1);
    int64_t step = 1;
    // Takes the first step that reaches the top in five steps or fewer, trying 1, 2 and 5 times
    // each power of ten. For 37, steps of 1, 2 and 5 reach only 5, 10 and 25; a step of 10 reaches
    // 50 and is taken.
    for (int64_t power = 1;; power *= 10) {
        if (top <= power * 5) {
            step = power;
            break;
        }
        if (top <= power * 10) {
            step = power * 2;
            break;
        }
        if (top <= power * 25) {
            step = power * 5;
            break;
        }
    }
    // Rounds the top up to a multiple of the step, so that the last tick falls on the end of the
    // axis: 37 with a step of 10 gives (37 + 9) / 10 * 10 = 40.
    const int64_t end = (top + step - 1) / step * step;
    axis->setRange(0, static_cast<double>(end));
    axis->setTickType(QValueAxis::TicksDynamic);
    axis->setTickAnchor(0);
    axis->setTickInterval(static_cast<double>(step));
    axis->setMinorTickCount(0);
    axis->setLabelFormat(QStringLiteral("%d"));
}

QChartView* make_chart_view(QWidget* parent, const QString& object_name, const QString& title)
{
    auto* chart = new QChart();
    chart->setTitle(title);
    QFont f = chart->titleFont();
    f.setBold(true);
    f.setPointSize(11);
    chart->setTitleFont(f);
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->legend()->setShowToolTips(true);
    auto* view = new QChartView(chart, parent);
    view->setObjectName(object_name);
    view->setRenderHint(QPainter::Antialiasing);
    return view;
}

// Empties a chart before it is drawn again. The chart deletes its series together with their bar
// sets, which also ends the hover connections. removeAxis hands the axis back to the caller, so it
// has to be deleted here or each reload would leak the old axes.
void clear_chart(QChart* chart)
{
    chart->removeAllSeries();
    for (QAbstractAxis* axis : chart->axes()) {
        chart->removeAxis(axis);
        delete axis;
    }
}

// "21 Dec" for "2026-12-21".
QString day_label(const std::string& day)
{
    // A day that does not parse as an ISO date is shown as it came. The C locale keeps the month
    // names English on any system.
    const QDate d = QDate::fromString(qs(day), Qt::ISODate);
    return d.isValid() ? QLocale::c().toString(d, QStringLiteral("dd MMM")) : qs(day);
}

} // namespace

QColor status_colour(size_t status)
{
    // New, In Progress, Completed, Pending, Paused, Cancelled: the red, green
    // and yellow of the notification bars for Pending, In Progress, Paused.
    static const char* const colours[] = {"#1976d2", "#2e7d32", "#455a64", "#b71c1c", "#fbc02d", "#9e9e9e"};
    return QColor(QLatin1String(colours[status % std::size(colours)]));
}

QColor department_colour(size_t n)
{
    static const char* const colours[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b",
                                          "#e377c2", "#7f7f7f", "#bcbd22", "#17becf", "#393b79", "#222222"};
    const size_t k = std::size(colours);
    // Index 15 shares the entry of index 3 (15 % 12) and is drawn with lighter(125), as 15 / 12 is
    // 1.
    const QColor c{QLatin1String(colours[n % k])};
    // Past twelve departments the colours come round again, lighter each time.
    return n < k ? c : c.lighter(100 + 25 * static_cast<int>(n / k));
}

QString department_label(const std::string& department)
{
    return department.empty() ? QStringLiteral("(no department)") : qs(department);
}

ProductionWindow::ProductionWindow(QWidget* parent, const Services& services, const SessionInfo& session)
    : ChildWindow(parent, services,
                  {QStringLiteral("productionWindow"), QStringLiteral("Production"), QSize(1200, 900),
                   QString::fromLatin1(kBackground), QSize(700, 500)}),
      m_username(utf8(session.username)), m_role(utf8(session.role))
{
    // The order matters: reload writes to the labels and chart views that build creates.
    build();
    reload();
    if (const auto& feed = services.store.changes) {
        // Passing this as the context object ends the connection when the window is destroyed, so
        // the lambda cannot run on a dead window.
        connect(feed.get(), &ChangeFeed::changed, this, [this](const RecordChanges& changes) {
            // Batches change the counts; an account's change may move the
            // user to another department.
            const bool matters = std::any_of(changes.begin(), changes.end(), [](const RecordChange& c) {
                return c.collection == Collection::Entries || c.collection == Collection::Users;
            });
            if (matters)
                schedule_reload();
        });
    }
}

void ProductionWindow::build()
{
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(QStringLiteral("Production"), this);
    heading->setObjectName(QStringLiteral("productionHeading"));
    QFont f = heading->font();
    f.setBold(true);
    f.setPointSize(14);
    heading->setFont(f);
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);

    m_scope = new QLabel(this);
    m_scope->setObjectName(QStringLiteral("productionScope"));
    m_scope->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_scope);

    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("productionMessage"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setStyleSheet(QStringLiteral("color: #b71c1c; font-weight: bold;"));
    m_message->hide();
    layout->addWidget(m_message);

    m_days_view = make_chart_view(this, QStringLiteral("productionDaysChart"), completed_title());
    m_days_view->chart()->legend()->setAlignment(Qt::AlignRight);
    layout->addWidget(m_days_view, 1);
    m_status_view =
        make_chart_view(this, QStringLiteral("productionStatusChart"), QStringLiteral("Status mix per department now"));
    m_status_view->chart()->legend()->setAlignment(Qt::AlignRight);
    layout->addWidget(m_status_view, 1);
}

void ProductionWindow::schedule_reload()
{
    // A burst of changes (a download merging many rows) counts once.
    if (m_reload_pending)
        return;
    // Further calls return early until the timer fires, which happens once control is back in the
    // event loop. The flag is cleared before the reload, not after it, so that a change arriving
    // during the reload schedules another one instead of being lost.
    m_reload_pending = true;
    QTimer::singleShot(0, this, [this] {
        m_reload_pending = false;
        reload();
    });
}

void ProductionWindow::reload()
{
    // The day handed over is the local date of the service clock, not the UTC one. From here until
    // draw_days and draw_statuses replace them, the old bars' tooltips already look into the new
    // figures.
    m_figures = production_figures(m_username, m_role, date_of(to_local(services().clock.now())));
    ++m_reloads;

    QString scope = m_figures.all_departments
                        ? QStringLiteral("All departments")
                        : QStringLiteral("Department: %1").arg(department_label(m_figures.department));
    if (m_figures.error.empty() && !m_figures.no_department)
        scope += QStringLiteral("   |   Completed in the last %1 days: %2")
                     .arg(kProductionDays)
                     .arg(QLocale::c().toString(static_cast<qlonglong>(m_figures.completed_total())));
    m_scope->setText(m_figures.no_department ? QStringLiteral("No department") : scope);

    QString message;
    if (!m_figures.error.empty())
        message = QStringLiteral("The figures could not be read: %1").arg(qs(m_figures.error));
    else if (m_figures.no_department)
        message = QStringLiteral("Your account has no department, so there are no batches to show.");
    m_message->setText(message);
    m_message->setVisible(!message.isEmpty());

    draw_days();
    draw_statuses();
}

void ProductionWindow::draw_days()
{
    QChart* chart = m_days_view->chart();
    clear_chart(chart);
    auto* series = new QStackedBarSeries();
    series->setBarWidth(0.8);
    for (size_t d = 0; d < m_figures.departments.size(); ++d) {
        auto* set = new QBarSet(department_label(m_figures.departments[d]));
        set->setColor(department_colour(d));
        set->setBorderColor(department_colour(d).darker(120));
        for (int64_t v : m_figures.completed[d])
            set->append(static_cast<qreal>(v));
        const QString name = set->label();
        // The index is the day under the mouse. The count is looked up when hovering, not copied,
        // so both indices are checked first: after a reload the figures may hold fewer departments
        // than when this set was made.
        connect(set, &QBarSet::hovered, this, [this, name, d](bool on, int index) {
            if (!on || index < 0 || static_cast<size_t>(index) >= m_figures.days.size() ||
                d >= m_figures.completed.size()) {
                QToolTip::hideText();
                return;
            }
            QToolTip::showText(QCursor::pos(), QStringLiteral("%1, %2: %3")
                                                   .arg(name, qs(m_figures.days[static_cast<size_t>(index)]))
                                                   .arg(m_figures.completed[d][static_cast<size_t>(index)]));
        });
        series->append(set);
    }
    // The chart owns the series from here on. attachAxis works only when the chart already holds
    // both the series and the axis, so addSeries and addAxis come before it.
    chart->addSeries(series);

    QStringList days;
    for (const std::string& day : m_figures.days)
        days << day_label(day);
    auto* x = new QBarCategoryAxis();
    x->append(days);
    x->setLabelsAngle(-90);
    x->setTruncateLabels(false);
    chart->addAxis(x, Qt::AlignBottom);
    series->attachAxis(x);

    int64_t highest = 0;
    // The bars are stacked, so the axis must reach the largest day total, not the largest single
    // count: 4 and 3 batches on one day make 7, which gives an axis up to 8 in steps of 2.
    // per_day[i] relies on each department having an entry for every day.
    for (size_t i = 0; i < m_figures.days.size(); ++i) {
        int64_t day_total = 0;
        for (const auto& per_day : m_figures.completed)
            day_total += per_day[i];
        highest = std::max(highest, day_total);
    }
    auto* y = new QValueAxis();
    whole_number_axis(y, highest);
    y->setTitleText(QStringLiteral("Batches"));
    chart->addAxis(y, Qt::AlignLeft);
    series->attachAxis(y);
    chart->legend()->setVisible(!m_figures.departments.empty());
}

void ProductionWindow::draw_statuses()
{
    QChart* chart = m_status_view->chart();
    clear_chart(chart);
    auto* series = new QHorizontalStackedBarSeries();
    series->setBarWidth(0.7);
    for (size_t s = 0; s < STATUSES.size(); ++s) {
        auto* set = new QBarSet(QString::fromLatin1(STATUSES[s]));
        set->setColor(status_colour(s));
        set->setBorderColor(status_colour(s).darker(120));
        // Rows run from the bottom up: the first department goes last.
        for (auto counts = m_figures.statuses.rbegin(); counts != m_figures.statuses.rend(); ++counts)
            set->append(static_cast<qreal>((*counts)[s]));
        connect(set, &QBarSet::hovered, this, [this, s](bool on, int index) {
            const size_t n = m_figures.departments.size();
            if (!on || index < 0 || static_cast<size_t>(index) >= n) {
                QToolTip::hideText();
                return;
            }
            // Turns the row, counted from the bottom, back into an index of departments: of three
            // departments, the bottom row has index 0 and is entry 3 - 1 - 0 = 2.
            const size_t i = n - 1 - static_cast<size_t>(index);
            QToolTip::showText(QCursor::pos(),
                               QStringLiteral("%1, %2: %3")
                                   .arg(department_label(m_figures.departments[i]), QString::fromLatin1(STATUSES[s]))
                                   .arg(m_figures.statuses[i][s]));
        });
        series->append(set);
    }
    chart->addSeries(series);

    QStringList departments;
    int64_t highest = 0;
    for (size_t i = 0; i < m_figures.departments.size(); ++i) {
        // Prepending reverses the names just as the values were reversed above; if only one of
        // them were turned round, bars would stand beside the wrong department.
        departments.prepend(department_label(m_figures.departments[i]));
        int64_t total = 0;
        for (int64_t v : m_figures.statuses[i])
            total += v;
        highest = std::max(highest, total);
    }
    auto* y = new QBarCategoryAxis();
    y->append(departments);
    y->setTruncateLabels(false); // a department's name whole, however long
    chart->addAxis(y, Qt::AlignLeft);
    series->attachAxis(y);
    auto* x = new QValueAxis();
    whole_number_axis(x, highest);
    x->setTitleText(QStringLiteral("Batches"));
    chart->addAxis(x, Qt::AlignBottom);
    series->attachAxis(x);
    // The status sets exist even without departments, so the legend would otherwise list colours
    // for a chart that has no bars.
    chart->legend()->setVisible(!m_figures.departments.empty());
    // Room for each department's name beside its bar.
    m_status_view->setMinimumHeight(std::max(200, 110 + 24 * static_cast<int>(m_figures.departments.size())));
}

} // namespace zorvik::gui
