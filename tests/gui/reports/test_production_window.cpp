// "Production" from the main window: its button, the charts as drawn for
// each scope, following the store's feed, and what it says when it has
// nothing to show or cannot read.
#include "core/record_changes.h"
#include "gui/login_window.h"
#include "gui/main_window.h"
#include "gui/reports/production_window.h"
#include "support/main_window_env.h"
#include "support/scripted_ui.h"
#include "support/test_env.h"
#include "support/test_services.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QtCharts/QAbstractBarSeries>
#include <QtCharts/QBarCategoryAxis>
#include <QtCharts/QBarSet>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace zorvik;
using gui::MainWindow;
using gui::ProductionWindow;

namespace {

using Bars = std::map<std::string, std::vector<double>>;

// Today is 2024-03-01.
class ProductionWindowTest : public test::MainWindowEnv {
protected:
    int64_t batch(const std::string& status, const std::string& dept, const std::string& completed_at = "")
    {
        auto c = conn();
        c.run("INSERT INTO entries (article, card, status, department, date, completed_at) "
              "VALUES ('A1', 'C1', ?1, ?2, '2024-02-01', ?3)",
              {status, dept, completed_at});
        return c.last_insert_id();
    }
    MainWindow* main_for(const std::string& name, const std::string& role) { return show_main(services, name, role); }
    ProductionWindow* open(MainWindow* w)
    {
        QPushButton* b = w ? w->button("productionButton") : nullptr;
        if (!b)
            return nullptr;
        b->click();
        return w->findChild<ProductionWindow*>("productionWindow");
    }
    static QChart* chart(QWidget* w, const char* name)
    {
        auto* view = w->findChild<QChartView*>(name);
        return view ? view->chart() : nullptr;
    }
    // Each bar set of a chart by its label, with its values.
    static Bars bars(QWidget* w, const char* name)
    {
        Bars out;
        QChart* c = chart(w, name);
        if (!c || c->series().isEmpty())
            return out;
        auto* series = qobject_cast<QAbstractBarSeries*>(c->series().front());
        for (QBarSet* set : series->barSets()) {
            std::vector<double> v;
            for (int i = 0; i < set->count(); ++i)
                v.push_back(set->at(i));
            out[set->label().toStdString()] = v;
        }
        return out;
    }
    static QStringList categories(QWidget* w, const char* name)
    {
        QChart* c = chart(w, name);
        for (QAbstractAxis* a : c ? c->axes() : QList<QAbstractAxis*>{})
            if (auto* cat = qobject_cast<QBarCategoryAxis*>(a))
                return cat->categories();
        return {};
    }
    void publish(Collection c, const RecordKey& key)
    {
        store.publish({RecordChange{c, key, RecordChange::Kind::Changed, true}});
    }

    test::ScopedScriptedUi ui;
    test::TestServices services{*ui.ui, store};
};

// The layout, under `top`, that holds `w` itself.
QLayout* layout_holding(QLayout* top, QWidget* w)
{
    if (!top)
        return nullptr;
    if (top->indexOf(w) >= 0)
        return top;
    for (int i = 0; i < top->count(); ++i)
        if (QLayout* found = layout_holding(top->itemAt(i)->layout(), w))
            return found;
    return nullptr;
}

std::vector<double> days_with(std::initializer_list<std::pair<size_t, double>> counts)
{
    std::vector<double> v(30, 0.0);
    for (const auto& [day, n] : counts)
        v[day] = n;
    return v;
}

} // namespace

TEST_F(ProductionWindowTest, EveryRoleHasTheButtonBesideTheShortageButtons)
{
    int n = 0;
    for (const char* role : {"operator", "viewer", "helper", "designer", "department_incharge", "incharge",
                             "super_incharge", "super_viewer", "admin", "super_admin"}) {
        SCOPED_TRACE(role);
        const std::string name = "u" + std::to_string(n++);
        user(name, role, "Cutting");
        MainWindow* w = main_for(name, role);
        ASSERT_NE(w, nullptr);
        QPushButton* production = w->button("productionButton");
        QPushButton* shortages = w->button("shortageDashboardButton");
        ASSERT_NE(production, nullptr);
        ASSERT_NE(shortages, nullptr);
        EXPECT_EQ(production->text(), "Production");
        // The Dashboard area's third row, after "Shortage Dashboard".
        QLayout* row = layout_holding(shortages->parentWidget()->layout(), shortages);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->indexOf(production), row->indexOf(shortages) + 1);
        ProductionWindow* p = open(w);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(p->isVisible());
        delete w;
    }
}

TEST_F(ProductionWindowTest, ChartsShowTheUsersScope)
{
    batch("Completed", "Cutting", "2024-03-01T08:30:00");
    batch("Completed", "Cutting", "2024-03-01T09:30:00.250000");
    batch("Completed", "Cutting", "2024-02-28T17:00:00");
    batch("Pending", "Cutting");
    batch("Completed", "Stitching", "2024-02-01T07:00:00");
    batch("New", "Stitching");
    batch("Completed", "Stitching", "2024-01-31T23:59:59"); // the day before the window
    user("cut_op", "operator", "Cutting");
    user("boss", "admin", "");

    // The operator: Cutting alone, in both charts.
    ProductionWindow* p = open(main_for("cut_op", "operator"));
    ASSERT_NE(p, nullptr);
    const QStringList days = categories(p, "productionDaysChart");
    ASSERT_EQ(days.size(), 30);
    EXPECT_EQ(days.front(), "01 Feb");
    EXPECT_EQ(days.back(), "01 Mar");
    EXPECT_EQ(days.at(28), "29 Feb");
    EXPECT_EQ(bars(p, "productionDaysChart"), (Bars{{"Cutting", days_with({{27, 1}, {29, 2}})}}));
    EXPECT_EQ(categories(p, "productionStatusChart"), QStringList{"Cutting"});
    // Per status, in the order of the counters: one Completed... per department.
    const Bars mix = bars(p, "productionStatusChart");
    EXPECT_EQ(mix.at("Completed"), std::vector<double>{3});
    EXPECT_EQ(mix.at("Pending"), std::vector<double>{1});
    EXPECT_EQ(mix.at("New"), std::vector<double>{0});
    EXPECT_EQ(mix.size(), 6u);
    EXPECT_TRUE(p->findChild<QLabel*>("productionScope")->text().startsWith("Department: Cutting"));
    EXPECT_FALSE(p->findChild<QLabel*>("productionMessage")->isVisible());

    // The administrator: every department, a colour each.
    p = open(main_for("boss", "admin"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(bars(p, "productionDaysChart"),
              (Bars{{"Cutting", days_with({{27, 1}, {29, 2}})}, {"Stitching", days_with({{0, 1}})}}));
    // Category axes run bottom up: the first department is drawn on top.
    EXPECT_EQ(categories(p, "productionStatusChart"), (QStringList{"Stitching", "Cutting"}));
    EXPECT_EQ(bars(p, "productionStatusChart").at("Completed"), (std::vector<double>{2, 3}));
    EXPECT_EQ(p->findChild<QLabel*>("productionScope")->text(),
              "All departments   |   Completed in the last 30 days: 4");
    std::set<QRgb> colours;
    QChart* c = chart(p, "productionDaysChart");
    for (QBarSet* set : qobject_cast<QAbstractBarSeries*>(c->series().front())->barSets())
        colours.insert(set->color().rgb());
    EXPECT_EQ(colours.size(), 2u);
}

TEST_F(ProductionWindowTest, ColoursAreDistinct)
{
    std::set<QRgb> departments, statuses;
    for (size_t i = 0; i < 24; ++i)
        departments.insert(gui::department_colour(i).rgb());
    for (size_t i = 0; i < STATUSES.size(); ++i)
        statuses.insert(gui::status_colour(i).rgb());
    EXPECT_EQ(departments.size(), 24u);
    EXPECT_EQ(statuses.size(), STATUSES.size());
}

// The window counts again when the feed names a batch or an account, once
// for a burst, and not for other records.
TEST_F(ProductionWindowTest, FollowsTheStoresFeed)
{
    user("cut_op", "operator", "Cutting");
    batch("Completed", "Cutting", "2024-03-01T08:00:00");
    ProductionWindow* p = open(main_for("cut_op", "operator"));
    ASSERT_NE(p, nullptr);
    QApplication::processEvents();
    const int before = p->reloads();
    EXPECT_EQ(bars(p, "productionDaysChart").at("Cutting")[29], 1);

    // A download merged two completions made on another workstation.
    const int64_t a = batch("Completed", "Cutting", "2024-03-01T10:00:00");
    const int64_t b = batch("Completed", "Cutting", "2024-02-29T10:00:00");
    publish(Collection::Entries, a);
    publish(Collection::Entries, b);
    publish(Collection::Entries, a);
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(p->reloads(), before + 1);
    EXPECT_EQ(bars(p, "productionDaysChart").at("Cutting"), days_with({{28, 1}, {29, 2}}));

    // Other records leave the figures alone.
    publish(Collection::Shortage, 7);
    publish(Collection::Patterns, 3);
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(p->reloads(), before + 1);

    // The account moved to another department: the scope follows it.
    conn().run("UPDATE users SET department = 'Stitching' WHERE username = 'cut_op'");
    batch("Completed", "Stitching", "2024-03-01T11:00:00");
    publish(Collection::Users, std::string("cut_op"));
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(p->reloads(), before + 2);
    EXPECT_EQ(bars(p, "productionDaysChart"), (Bars{{"Stitching", days_with({{29, 1}})}}));
}

TEST_F(ProductionWindowTest, SaysWhenThereIsNothingToShowOrNothingCouldBeRead)
{
    batch("Completed", "", "2024-03-01T08:00:00");
    user("no_dept", "operator", "");
    user("boss", "super_admin", "");

    // No department: no batch, as in the main list, and the reason.
    ProductionWindow* p = open(main_for("no_dept", "operator"));
    ASSERT_NE(p, nullptr);
    auto* message = p->findChild<QLabel*>("productionMessage");
    EXPECT_TRUE(message->isVisible());
    EXPECT_EQ(message->text(), "Your account has no department, so there are no batches to show.");
    EXPECT_TRUE(bars(p, "productionDaysChart").empty());
    EXPECT_TRUE(categories(p, "productionStatusChart").isEmpty());
    EXPECT_EQ(categories(p, "productionDaysChart").size(), 30); // the days stay on their axis

    // An administrator sees the batch without a department under its own name.
    p = open(main_for("boss", "super_admin"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(bars(p, "productionDaysChart"), (Bars{{"(no department)", days_with({{29, 1}})}}));
    message = p->findChild<QLabel*>("productionMessage");
    EXPECT_FALSE(message->isVisible());

    // The figures cannot be read: the charts empty, the reason shown.
    conn().exec("DROP TABLE entries");
    p->reload();
    EXPECT_TRUE(message->isVisible());
    EXPECT_TRUE(message->text().startsWith("The figures could not be read: ")) << message->text().toStdString();
    EXPECT_TRUE(message->text().contains("entries"));
    EXPECT_TRUE(bars(p, "productionDaysChart").empty());
}
