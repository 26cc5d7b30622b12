// Long texts never push a window off the screen: menus and labels end in
// "…" at the window's width with the whole text in a tooltip, and the
// notification bars wrap. The bars never move the list under the pointer.
#include "core/schema.h"
#include "gui/batches/entry_list_model.h"
#include "gui/login_window.h"
#include "gui/machine/machine_windows.h"
#include "gui/main_window.h"
#include "gui/shortages/shortage_windows.h"
#include "support/batch_fixture.h"
#include "support/gui_session.h"
#include "support/scripted_ui.h"
#include "support/test_services.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace zorvik;
using gui::MainWindow;

namespace {

const std::string kLongArticle = "ART-" + std::string(996, '7'); // 1,000 characters, as a batch takes

// Fixture for windows given texts far wider than they are. Machine and shortage windows hang from
// host, while the main window is opened with the login window that a logout would return to.
class LongTexts : public test::BatchEnv {
protected:
    void SetUp() override
    {
        BatchEnv::SetUp();
        host = std::make_unique<QWidget>();
        // The main window needs a login window to be opened with, but nobody logs in through it
        // here, so its callback does nothing.
        login_window = std::make_unique<gui::LoginWindow>([](const QString&, const QString&, gui::LoginWindow*) {});
    }
    void TearDown() override
    {
        // Both widgets go while the services still exist, and posted deletions are delivered
        // before the environment is taken down.
        login_window.reset();
        host.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        BatchEnv::TearDown();
    }
    int64_t batch(const std::string& article, const std::string& status, const std::string& card = "C1")
    {
        BatchSpec s;
        s.article = article;
        s.card = card;
        s.status = status;
        s.department = "Cutting";
        return add_batch(s);
    }
    MainWindow* open_main(const std::string& user, const std::string& role)
    {
        return qobject_cast<MainWindow*>(gui::show_main_ui(services, QString::fromStdString(user),
                                                           QString::fromStdString(role), login_window.get()));
    }
    // Handles events and applies the layout three times, because one round can post further layout
    // requests, for example when a wrapped label gets a new width and then needs another height.
    // Geometry read before this may be out of date.
    static void settle(QWidget* w)
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            if (w->layout())
                w->layout()->activate();
        }
    }
    // `child`'s rectangle in `window`'s coordinates.
    static QRect in_window(const QWidget* child, const QWidget* window)
    {
        // mapTo() needs the window to be an ancestor of the child.
        return QRect(child->mapTo(window, QPoint(0, 0)), child->size());
    }
    // Gives a rectangle as text so that a failed comparison is readable: a 520 by 480 window at
    // the origin becomes "0,0 520x480".
    static std::string text(const QRect& r)
    {
        return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
               std::to_string(r.height());
    }

    std::unique_ptr<QWidget> host;
    std::unique_ptr<gui::LoginWindow> login_window;
    test::ScopedScriptedUi ui;
    test::TestServices services{*ui.ui, store};
};

} // namespace

TEST_F(LongTexts, AThousandCharacterArticleKeepsEachWindowAtItsSizeWithItsButtonInReach)
{
    struct Case {
        const char* window;
        const char* status; // of the batch that offers the article
        // The width and height the window must keep whatever the article's length.
        QSize stated;
        const char* button;
        std::function<QWidget*()> open;
    };
    const Case cases[] = {
        {"Manual Machine Pause / Duty End",
         "New",
         {520, 480},
         "pauseSubmitButton",
         [this] {
             return gui::show_machine_stop(host.get(), services, test::session_of(session_user, session_role), [] {});
         }},
        {"Manual Machine Run / Resume",
         "Paused",
         {520, 320},
         "resumeRunButton",
         [this] {
             return gui::show_machine_run(host.get(), services, test::session_of(session_user, session_role), [] {});
         }},
        {"Add Shortage Entry",
         "Completed",
         {520, 620},
         "submitShortageButton",
         [this] {
             QWidget* w =
                 new gui::AddShortageWindow(host.get(), services, test::session_of(session_user, session_role));
             w->show();
             return w;
         }},
    };
    login("boss", "admin", "Cutting");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.window);
        // Leaves the long article as the only one on offer, so index 0 in the menu is sure to be
        // it.
        conn().exec("DELETE FROM entries");
        batch(kLongArticle, k.status);
        QPointer<QWidget> w = k.open();
        ASSERT_TRUE(w);
        auto* menu = w->findChild<QComboBox*>("articleMenu");
        ASSERT_NE(menu, nullptr);
        menu->setCurrentIndex(0);
        // The sizes below are only final once the chosen text has gone through the layout.
        settle(w);

        // Compared exactly: a menu that asked for room for 1,000 characters would have pushed the
        // window wider than stated.
        EXPECT_EQ(text(w->rect()), text(QRect(QPoint(0, 0), k.stated)));
        auto* button = w->findChild<QPushButton*>(k.button);
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(w->rect().contains(in_window(button, w))) << "the button is out of reach";
        EXPECT_TRUE(w->rect().contains(in_window(menu, w)));
        EXPECT_EQ(menu->currentText().toStdString(), kLongArticle); // the choice itself is whole
        EXPECT_EQ(menu->toolTip().toStdString(), kLongArticle);
        EXPECT_EQ(menu->itemData(0, Qt::ToolTipRole).toString().toStdString(), kLongArticle);

        menu->showPopup();
        // The list's view sits inside a popup window of its own, and it is that outer window whose
        // width matters on the screen.
        QWidget* popup = menu->view()->window();
        EXPECT_LE(popup->width(), w->width()) << "the open list is wider than the window";
        EXPECT_EQ(menu->view()->textElideMode(), Qt::ElideRight);
        menu->hidePopup();
        w->close();
    }
}

TEST_F(LongTexts, ALongNameInTheUserPanelEndsInAnEllipsisAndShowsWholeInItsTooltip)
{
    const std::string name(1000, 'N');
    add_account("boss", "admin", "Cutting", name, std::string(200, '5'));
    MainWindow* w = open_main("boss", "admin");
    ASSERT_NE(w, nullptr);
    settle(w);
    EXPECT_EQ(w->width(), 1270);
    // A label that demanded its full text width would raise this minimum, and the window could
    // then not stay at 1270.
    EXPECT_LE(w->minimumSizeHint().width(), 1270);
    auto* full = w->findChild<QLabel*>("fullnameLabel");
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->text().toStdString(), "Full Name: " + name);
    EXPECT_EQ(full->toolTip().toStdString(), full->text().toStdString());
    // The label is narrower than its text needs, so the text cannot be painted whole, while text()
    // and the tooltip still hold all of it.
    EXPECT_LT(full->width(), full->fontMetrics().horizontalAdvance(full->text()));
    for (const char* b : {"logoutButton", "aboutButton"})
        EXPECT_TRUE(w->rect().contains(in_window(w->button(b), w))) << b;
    EXPECT_TRUE(w->rect().contains(in_window(w->clock_label(), w)));
}

TEST_F(LongTexts, TheYellowBarWrapsItsTextClearOfItsXAndInsideTheWindow)
{
    login("boss", "admin", "Cutting");
    batch(kLongArticle, "Paused");
    // With the long one this makes 31 paused batches, the number in the bar's heading. The last of
    // them is ART-1029 with card C29, which is why the text has to end with it.
    for (int i = 0; i < 30; ++i)
        batch("ART-" + std::to_string(1000 + i), "Paused", "C" + std::to_string(i));
    MainWindow* w = open_main("boss", "admin");
    ASSERT_NE(w, nullptr);
    settle(w);

    QFrame* bar = w->bar(MainWindow::PausedBar);
    QLabel* label = w->bar_label(MainWindow::PausedBar);
    auto* x = w->findChild<QPushButton*>("barPausedClose");
    ASSERT_TRUE(bar->isVisible());
    // The text is kept whole; what does not fit shows in the tooltip.
    EXPECT_TRUE(label->text().startsWith(QString::fromUtf8("🟡 Machine PAUSED (31): | Article:")));
    EXPECT_TRUE(label->text().endsWith(QStringLiteral("Article:ART-1029, Card:C29")));
    EXPECT_EQ(label->toolTip().toStdString(), label->text().toStdString());
    EXPECT_TRUE(w->rect().contains(in_window(bar, w)));
    // Both rectangles are relative to their parents, so this comparison relies on the label and
    // the X sharing one.
    EXPECT_LE(label->geometry().right(), x->geometry().left()) << "the text runs under the X";
    EXPECT_TRUE(x->isVisible());
    // Wrapped onto more than one line, never wider than the bar.
    EXPECT_GE(label->height(), 2 * label->fontMetrics().lineSpacing());
    EXPECT_TRUE(label->hasHeightForWidth());
    // Asks the label what its present width requires, so the two lines come from wrapping and not
    // merely from a tall bar.
    EXPECT_GE(label->heightForWidth(label->width()), 2 * label->fontMetrics().lineSpacing());
}

TEST_F(LongTexts, BarsShownOrHiddenNeverMoveTheListsRows)
{
    login("boss", "admin", "Cutting");
    const int64_t first = batch("A1", "New");
    batch("A2", "New");
    MainWindow* w = open_main("boss", "admin");
    ASSERT_NE(w, nullptr);
    settle(w);
    QTableView* table = w->table();
    // The bars are numbered 0 to 2, and all start hidden because both batches are New.
    for (int b = 0; b < 3; ++b)
        ASSERT_FALSE(w->bar(static_cast<MainWindow::Bar>(b))->isVisible());
    // A row's rectangle is given in the viewport's coordinates. Converted to the window's, it
    // changes if the list moves, if it scrolls or if a row is pushed down.
    auto row_rect = [&] {
        const QRect r = table->visualRect(w->model()->index(0, 2));
        return QRect(table->viewport()->mapTo(w, r.topLeft()), r.size());
    };
    const QRect list_before = in_window(table, w);
    const QRect row_before = row_rect();
    // Ties the measured position to a particular batch, so that a new row taking the top place
    // would be noticed.
    ASSERT_EQ(w->model()->id_at(0), first);

    // A refresh that shows all three bars.
    batch("P1", "Pending");
    // Each added status brings up one bar: Pending the red, In Progress the green and Paused the
    // yellow.
    batch("G1", "In Progress");
    batch("Y1", "Paused");
    w->refresh();
    settle(w);
    for (int b = 0; b < 3; ++b)
        EXPECT_TRUE(w->bar(static_cast<MainWindow::Bar>(b))->isVisible()) << b;
    EXPECT_EQ(text(in_window(table, w)), text(list_before));
    EXPECT_EQ(text(row_rect()), text(row_before));
    EXPECT_EQ(w->model()->id_at(0), first);
    // They lie over the list's rows, below its headings, across its width.
    const QRect rows = in_window(table->viewport(), w);
    const QRect red = in_window(w->bar(MainWindow::PendingBar), w);
    // Starting exactly at the viewport's top means that the bar covers rows and takes no space
    // from the list, which is what keeps the rows still.
    EXPECT_EQ(red.top(), rows.top());
    EXPECT_EQ(red.left(), rows.left());
    EXPECT_EQ(red.width(), rows.width());
    EXPECT_TRUE(table->horizontalHeader()->isVisible());
    EXPECT_LE(in_window(table->horizontalHeader(), w).bottom(), red.top());

    // Hidden again (their "X", as their timers do): the rows stay where they were.
    for (const char* x : {"barPendingClose", "barProgressClose", "barPausedClose"})
        QTest::mouseClick(w->findChild<QPushButton*>(x), Qt::LeftButton);
    // Hiding the bars can post layout requests as well, so these are handled before positions are
    // compared again.
    settle(w);
    for (int b = 0; b < 3; ++b)
        EXPECT_FALSE(w->bar(static_cast<MainWindow::Bar>(b))->isVisible()) << b;
    EXPECT_EQ(text(in_window(table, w)), text(list_before));
    // The last check then asks which widget lies just inside the viewport's corner. A container
    // still visible there after its bars were hidden would be found instead of the viewport and
    // would take the clicks meant for the rows.
    EXPECT_EQ(text(row_rect()), text(row_before));
    // Nothing is left over the rows to catch a click.
    EXPECT_EQ(table->childAt(table->viewport()->geometry().topLeft() + QPoint(5, 5)), table->viewport());
}
