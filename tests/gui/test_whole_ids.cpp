// Every list that shows record ids shows them whole (15 digits, and the
// "REF-{id}" references made of them) with all its columns in view, at the
// window's own size: one case per window.
#include "core/patterns/patterns.h"
#include "core/record_ids.h"
#include "core/schema.h"
#include "core/shortages/shortages.h"
#include "gui/column_fit.h"
#include "gui/login_window.h"
#include "gui/main_window.h"
#include "gui/patterns/pattern_dashboard.h"
#include "gui/shortages/shortage_windows.h"
#include "gui/transfers/transfer_windows.h"
#include "support/batch_fixture.h"
#include "support/gui_session.h"
#include "support/scripted_ui.h"
#include "support/test_services.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QLayout>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <QTableWidget>
#include <QTreeView>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

using namespace zorvik;

namespace {

// What a case opens: the window, its list and the texts each id column must show whole.
struct Opened {
    // Becomes null if the window is deleted, and is checked before the plain pointers below are
    // used.
    QPointer<QWidget> window;
    QAbstractItemView* view = nullptr;
    QHeaderView* header = nullptr;
    std::vector<std::pair<int, QString>> whole; // column, text
};

// Serves windows with two kinds of parent: the main window opens on the login window, the others
// on a plain host widget. Records get allocated ids, since short hand-written ones would not test
// the column widths.
class WholeIds : public test::BatchEnv {
protected:
    void SetUp() override
    {
        BatchEnv::SetUp();
        set_now(2025, 3, 7, 14, 5, 9);
        host = new QWidget();
        login_window = std::make_unique<gui::LoginWindow>([](const QString&, const QString&, gui::LoginWindow*) {});
    }
    void TearDown() override
    {
        // Both parents go first and take their child windows along, then deferred deletions are
        // delivered, and only then is the environment torn down.
        login_window.reset();
        delete host;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        BatchEnv::TearDown();
    }

    // A batch with an id made as this workstation makes them.
    int64_t batch(const std::string& ref, const std::string& dept, const std::string& status = "Completed")
    {
        auto c = conn();
        const int64_t id = allocate_record_id(c, "entries");
        // The id is allocated before the insert, so an empty ref can be turned into REF-{id} in
        // the same row.
        c.run("INSERT INTO entries (id, article, card, color, size, qty, component, print_opt, date, status, "
              "department, ref, user) VALUES (?1, 'ART-1001', 'C-12', 'Black', '42', 24, 'Sole', 'Yes', "
              "'2025-03-07', ?2, ?3, ?4, 'boss')",
              {id, status, dept, ref.empty() ? "REF-" + std::to_string(id) : ref});
        return id;
    }
    int64_t log(int64_t origin, int64_t new_id, const std::string& ref)
    {
        auto c = conn();
        const int64_t id = allocate_record_id(c, "transfer_log");
        c.run("INSERT INTO transfer_log (id, origin_id, new_id, from_dept, to_dept, ref, transfer_type, created_by, "
              "created_at) VALUES (?1, ?2, ?3, 'Cutting', 'Stitching', ?4, 'immediate', 'boss', "
              "'2025-03-07T14:05:09')",
              {id, origin, new_id, ref});
        return id;
    }

    // Opens the main list on three batches, two with references made of their ids and a shorter
    // one between them. The role decides how tight the list is: admin adds the User column,
    // operator does not.
    Opened main_list(const std::string& role)
    {
        login("boss", role, "Cutting");
        const int64_t first = batch("", "Cutting");
        batch("LARKO-AB12CD", "Cutting");
        const int64_t last = batch("", "Cutting");
        auto* w = qobject_cast<gui::MainWindow*>(
            gui::show_main_ui(services, QStringLiteral("boss"), QString::fromStdString(role), login_window.get()));
        Opened o{w, w->table(), w->table()->horizontalHeader(), {}};
        o.whole = {{0, QString::number(first)}, {0, QString::number(last)}, {1, "REF-" + QString::number(last)}};
        return o;
    }

    std::unique_ptr<gui::LoginWindow> login_window;
    QWidget* host = nullptr;
    test::ScopedScriptedUi ui;
    test::TestServices services{*ui.ui, store};
};

// Lets the window settle (layouts, scroll bars) as it would on the screen.
void settle(QWidget* w)
{
    // Several rounds, because a layout change can show or hide a scroll bar, which changes the
    // viewport and asks for another layout.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        if (w->layout())
            w->layout()->activate();
    }
}

// Checks a window at its stated size from two opposing sides: the id columns must be wide enough
// for their text, and the visible columns together must still fit the viewport. Widening a column
// to satisfy the first check can therefore break the second.
void expect_whole_ids_and_every_column_in_view(const Opened& o, QSize stated)
{
    ASSERT_TRUE(o.window);
    settle(o.window);
    EXPECT_EQ(o.window->width(), stated.width());
    EXPECT_EQ(o.window->height(), stated.height());
    const QFontMetricsF fm(o.view->font());
    // A cell keeps this much free on either side of its text, and a table its
    // grid line, or the text ends in "…" (a fraction of a pixel is enough).
    const int margin = o.view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, o.view) + 1;
    const auto* table = qobject_cast<const QTableView*>(o.view);
    const int grid = table && table->showGrid() ? 1 : 0;
    ASSERT_FALSE(o.whole.empty());
    for (const auto& [column, text] : o.whole) {
        // Guards the test data: a text of fewer than 15 characters could fit a narrow column and
        // prove nothing.
        ASSERT_EQ(text.size() >= 15, true) << text.toStdString();
        // For example, a text 105.2 pixels wide with a margin of 3 and a grid line needs 106 + 6 +
        // 1 = 113 pixels.
        EXPECT_GE(o.header->sectionSize(column), std::ceil(fm.horizontalAdvance(text)) + 2 * margin + grid)
            << "column " << column << " cuts " << text.toStdString();
        const QModelIndex shown = o.view->model()->index(0, column);
        EXPECT_TRUE(shown.isValid());
    }
    int last = -1;
    // Goes from the right in visual order, which can differ from the logical one, and keeps the
    // logical index of the first visible column.
    for (int v = o.header->count() - 1; v >= 0 && last < 0; --v)
        if (!o.header->isSectionHidden(o.header->logicalIndex(v)))
            last = o.header->logicalIndex(v);
    ASSERT_GE(last, 0);
    const int right = o.header->sectionViewportPosition(last) + o.header->sectionSize(last);
    EXPECT_LE(right, o.view->viewport()->width())
        << "\"" << o.view->model()->headerData(last, Qt::Horizontal).toString().toStdString() << "\" is out of view";
    // A maximum of 0 means there is nothing to scroll to. The lambda runs only when the check
    // fails and lists the section widths, with h after a hidden one.
    EXPECT_EQ(o.view->horizontalScrollBar()->maximum(), 0)
        << "length " << o.header->length() << " viewport " << o.view->viewport()->width() << [&] {
               std::string t;
               for (int c = 0; c < o.header->count(); ++c)
                   t += " " + std::to_string(o.header->sectionSize(c)) + (o.header->isSectionHidden(c) ? "h" : "");
               return t;
           }();
    // A column that gave way shows its cut texts whole in their tooltips.
    for (int c = 0; c < o.header->count(); ++c) {
        if (o.header->isSectionHidden(c))
            continue;
        EXPECT_GT(o.header->sectionSize(c), 0) << c;
        const QModelIndex cell = o.view->model()->index(0, c);
        EXPECT_EQ(cell.data(Qt::ToolTipRole).toString().toStdString(), cell.data().toString().toStdString())
            << "column " << c;
    }
}

} // namespace

// Runs the window cases under two fonts, twelve openings in all, since ids that fit at the
// platform's size may be cut at a larger one.
TEST_F(WholeIds, EveryListShowsWholeIdsWithEveryColumnInViewAtItsWindowSize)
{
    struct Case {
        const char* window;
        QSize stated;
        // Called inside the loop and not when the table is built, so the window is created under
        // the font being tested.
        std::function<Opened()> open;
    };
    const Case cases[] = {
        {"main list, all departments (User (log) shown)", {1270, 980}, [this] { return main_list("admin"); }},
        {"main list, one department", {1270, 980}, [this] { return main_list("operator"); }},
        {"Transfer Log",
         {900, 480},
         [this] {
             login("boss", "admin", "Cutting");
             const int64_t a = batch("", "Cutting");
             const int64_t b = batch("REF-" + std::to_string(a), "Stitching");
             const int64_t id = log(a, b, "REF-" + std::to_string(a));
             QWidget* w = gui::show_transfer_log_window(host, services, test::session_of(session_user, session_role));
             auto* t = w->findChild<QTableWidget*>("transferLogTable");
             const QString ref = "REF-" + QString::number(a);
             return Opened{w,
                           t,
                           t->horizontalHeader(),
                           {{0, QString::number(id)}, {3, ref}, {4, QString::number(a)}, {5, QString::number(b)}}};
         }},
        {"Timeline",
         {900, 420},
         [this] {
             login("boss", "admin", "Cutting");
             const int64_t a = batch("", "Cutting");
             const int64_t b = batch("REF-" + std::to_string(a), "Stitching");
             // The log row links the two batches, so the timeline opened on b also has to show a,
             // the batch it came from.
             log(a, b, "REF-" + std::to_string(a));
             QWidget* w = gui::show_track_timeline(host, services, test::session_of(session_user, session_role), b,
                                                   gui::TransferHost::MainWindow);
             auto* t = w->findChild<QTableWidget*>("timelineTable");
             return Opened{w, t, t->horizontalHeader(), {{0, QString::number(a)}, {0, QString::number(b)}}};
         }},
        {"Shortage Dashboard",
         {900, 500},
         [this] {
             login("boss", "admin", "Cutting");
             NewShortage n;
             n.article = "ART-1001";
             n.card = "C-12";
             n.component = "Sole";
             n.size = "42";
             n.qty = 5;
             n.notes = "two boxes short";
             n.color = "Black";
             const auto added = add_shortage_entry(store, n, session_user, session_role);
             // Not a fatal check, because gtest allows those only in functions returning void, and
             // this lambda returns a value.
             EXPECT_EQ(added.kind, AddShortageOutcome::Kind::Added);
             QWidget* w = new gui::ShortageDashboard(host, services, test::session_of(session_user, session_role));
             w->show();
             auto* v = w->findChild<QTreeView*>("shortageList");
             return Opened{w, v, v->header(), {{0, QString::number(added.id)}}};
         }},
        {"Pattern Dashboard",
         {920, 520},
         [this] {
             login("boss", "admin", "Cutting");
             const auto added =
                 add_pattern(store, "M-7", "ART-1001", "42", "Sole mould", "left foot", "Waiting", "boss");
             EXPECT_TRUE(added);
             auto* d = new gui::PatternDashboard(host, services, QStringLiteral("boss"), QStringLiteral("admin"));
             d->show();
             QWidget* w = d;
             return Opened{w, d->table(), d->table()->horizontalHeader(), {{0, QString::number(*added.id)}}};
         }},
    };
    // The platform's font, and a larger one as a workstation set to bigger text has.
    const QFont platform = QApplication::font();
    QFont larger = platform;
    // pointSizeF is -1 for a font given in pixels, so that kind is scaled in pixels: 10 pt becomes
    // 13 pt, and 13 px becomes 16 px by integer division.
    if (platform.pointSizeF() > 0)
        larger.setPointSizeF(platform.pointSizeF() * 1.3);
    else
        larger.setPixelSize(platform.pixelSize() * 13 / 10);
    for (const QFont& font : {platform, larger}) {
        QApplication::setFont(font);
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.window) + " at " + std::to_string(font.pointSizeF()) + " pt");
            const Opened o = k.open();
            expect_whole_ids_and_every_column_in_view(o, k.stated);
            if (o.window)
                o.window->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            // Leaves the next case with only its own batches.
            conn().exec("DELETE FROM entries");
        }
    }
    // The application font is shared by the whole process, so later tests get the platform's one
    // back.
    QApplication::setFont(platform);
}

// The arithmetic behind every list: what gives way, in which order, and what never does.
TEST(ColumnFit, WholeColumnsNeverGiveWayTextColumnsGiveUpUnusedRoomThenTheWidestIsCutFirst)
{
    using gui::ColumnNeed;
    struct Case {
        const char* what;
        // In order: laid-down width, floor, whole flag, text width of a whole column, text width
        // of a text column, hidden flag.
        std::vector<ColumnNeed> columns;
        int available;
        // The least a measured text column can be cut to, below its floor if need be: in the last
        // case 100 ends at 24. With -1 and no measured cells the floors hold.
        int narrowest;
        // A hidden column keeps its laid-down width here without counting: the fourth case has 120
        // + 40 + 40 = 200 visible and 100 hidden.
        std::vector<int> widths;
    };
    // Second case: 270 - 120 leaves 150, so the two text columns must give up 50. Their unused
    // room is 50 and 10, so they lose about 42 and 8 and get 58 and 92. Third case: 130 remain for
    // texts of 50 and 200, so the short one keeps 50 and the wide one gets 80.
    const Case cases[] = {
        {"room enough: as laid down, a whole column as wide as its text",
         {{60, 40, true, 120, 0, false}, {100, 40, false, 0, 30, false}},
         400,
         24,
         {120, 100}},
        {"unused room goes first, nothing is cut",
         {{60, 40, true, 120, 0, false}, {100, 40, false, 0, 50, false}, {100, 40, false, 0, 90, false}},
         270,
         24,
         {120, 58, 92}},
        {"then the widest text is cut first, the short one stays whole",
         {{60, 40, true, 120, 0, false}, {100, 40, false, 0, 50, false}, {200, 40, false, 0, 200, false}},
         250,
         24,
         {120, 50, 80}},
        {"floors hold before the narrowest; hidden columns take no room",
         {{60, 40, true, 120, 0, false},
          {100, 60, false, 0, 100, false},
          {100, 60, false, 0, 100, true},
          {100, 60, false, 0, 100, false}},
         200,
         24,
         {120, 40, 100, 40}},
        {"without measured cells, in proportion down to the floors and no further",
         {{60, 40, true, 130, 0, false}, {140, 80, false, 0, 0, false}, {100, 60, false, 0, 0, false}},
         300,
         -1,
         {130, 98, 72}},
        {"a whole column wider than the list still shows its id",
         {{60, 40, true, 300, 0, false}, {100, 40, false, 0, 100, false}},
         200,
         24,
         {300, 24}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Fifth case: after 130 for the whole column 170 remain, so 140 and 100 must lose 70. They
        // have 60 and 40 above their floors and share the loss in that ratio, 42 and 28, giving 98
        // and 72.
        EXPECT_EQ(gui::fit_widths(k.columns, k.available, k.narrowest), k.widths);
    }
}
