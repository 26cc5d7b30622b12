#pragma once
// "Production": batches completed per day over the last 30 days, stacked by
// department, and the status mix per department now, in the main list's
// scope. The figures are counted by the store (core/batches/production.h);
// the window follows the store's feed of changed rows and counts again when
// batches or accounts changed.
#include "core/batches/production.h"
#include "gui/child_window.h"
#include "gui/session_context.h"

#include <QColor>
#include <QString>

class QChart;
class QChartView;
class QLabel;

namespace zorvik::gui {

// Place of the button in the third row of the main window's Dashboard area,
// after the shortage buttons.
inline constexpr int SlotProduction = 30;

// The colour of each status's bars, in the order of STATUSES; of the
// notification bars where a status has one.
QColor status_colour(size_t status);
// The colour of the n-th department's bars: distinct for the first twelve.
QColor department_colour(size_t n);
// A department as the charts name it ("" is "(no department)").
QString department_label(const std::string& department);

class ProductionWindow : public ChildWindow {
    Q_OBJECT
public:
    ProductionWindow(QWidget* parent, const Services& services, const SessionInfo& session);

    // Counts again and redraws both charts.
    void reload();

    const ProductionFigures& figures() const { return m_figures; }
    // How many times the figures were read, for tests of the feed.
    int reloads() const { return m_reloads; }

private:
    void build();
    void draw_days();
    void draw_statuses();
    void schedule_reload();

    std::string m_username;
    std::string m_role;
    ProductionFigures m_figures;
    int m_reloads = 0;
    bool m_reload_pending = false;

    QLabel* m_scope = nullptr;
    QLabel* m_message = nullptr;
    QChartView* m_days_view = nullptr;
    QChartView* m_status_view = nullptr;
};

} // namespace zorvik::gui
