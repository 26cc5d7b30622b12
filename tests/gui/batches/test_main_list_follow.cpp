// The main window's list follows the store's changed rows in place: the
// selection, the scroll position, the active search and the Add Batch form
// stay; the counters, action line and bars stay right; nothing is read whole.
#include "core/batches/dashboard.h"
#include "core/batches/entries.h"
#include "core/db.h"
#include "core/store.h"
#include "gui/batches/entry_list_model.h"
#include "gui/login_window.h"
#include "gui/main_window.h"
#include "support/scripted_ui.h"
#include "support/test_env.h"
#include "support/test_services.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace zorvik;
using gui::MainWindow;

namespace {

// Spins the event loop until `done` holds or five seconds have passed.
bool wait_until(const std::function<bool()>& done)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > 5000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class MainListFollow : public test::TestEnv {
protected:
    void SetUp() override
    {
        TestEnv::SetUp();
        login = std::make_unique<gui::LoginWindow>([](const QString&, const QString&, gui::LoginWindow*) {});
        login->show();
        conn().run("INSERT INTO users (username, password, role, department) VALUES ('boss', 'x', 'admin', '')");
    }
    void TearDown() override
    {
        login.reset();
        TestEnv::TearDown();
    }
    MainWindow* open()
    {
        return qobject_cast<MainWindow*>(
            gui::show_main_ui(services, QStringLiteral("boss"), QStringLiteral("admin"), login.get(), {}));
    }
    void put(int64_t id, const std::string& article, const std::string& status = "New")
    {
        conn().run("INSERT INTO entries (id, article, card, status, department, date) VALUES (?1, ?2, 'C', ?3, "
                   "'Cutting', '2024-03-01')",
                   {id, article, status});
    }
    // Another workstation's change, as the mirror's download tells it.
    void remote(std::vector<int64_t> ids)
    {
        RecordChanges c;
        for (int64_t id : ids)
            c.push_back({Collection::Entries, id, RecordChange::Kind::Changed, true});
        store.publish(std::move(c));
    }
    static int64_t selected_id(MainWindow* w)
    {
        const auto rows = w->selected_rows();
        return rows.size() == 1 ? rows[0].id : -1;
    }
    static int64_t top_id(MainWindow* w) { return w->model()->id_at(w->table()->rowAt(0)); }
    static QString text_of(MainWindow* w, int64_t id, int column)
    {
        const int row = w->model()->row_of(id);
        if (row < 0 || row >= w->model()->rowCount() || w->model()->id_at(row) != id)
            return QStringLiteral("<not listed>");
        return w->model()->text_at(row, column);
    }
    // The counters against a count of the whole table (an admin's scope).
    void expect_counters_fresh(MainWindow* w)
    {
        auto c = conn();
        for (const char* s : STATUSES)
            EXPECT_EQ(w->counter(QString::fromLatin1(s))->text().toLongLong(),
                      c.scalar("SELECT COUNT(*) FROM entries WHERE status = ?1", {s}).to_int())
                << s;
        EXPECT_EQ(w->counter(QStringLiteral("Total"))->text().toLongLong(),
                  c.scalar("SELECT COUNT(*) FROM entries").to_int());
    }

    test::ScopedScriptedUi ui;
    test::TestServices services{*ui.ui, store};
    std::unique_ptr<gui::LoginWindow> login;
};

TEST_F(MainListFollow, ChangedNewAndGoneRowsFollowWithSelectionScrollSearchAndFormKept)
{
    {
        auto c = conn();
        c.begin();
        for (int i = 0; i < 400; ++i)
            put(1000 + 10 * i, "A" + std::to_string(i));
        c.commit();
    }
    MainWindow* w = open();
    ASSERT_TRUE(w);
    w->findChild<QLineEdit*>("searchArticle")->setText(QStringLiteral("A"));
    QTest::mouseClick(w->button("searchButton"), Qt::LeftButton);
    ASSERT_EQ(w->model()->rowCount(), 400);
    QSignalSpy resets(w->model(), &QAbstractItemModel::modelReset);

    auto* table = w->table();
    table->selectionModel()->select(w->model()->index(200, 0),
                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    table->scrollTo(w->model()->index(150, 0), QAbstractItemView::PositionAtTop);
    QCoreApplication::processEvents();
    const int64_t selected = selected_id(w);
    const int64_t top = top_id(w);
    ASSERT_EQ(selected, 3000);
    ASSERT_GT(top, 1000);
    w->findChild<QLineEdit*>("articleField")->setText(QStringLiteral("typed"));
    w->findChild<QLineEdit*>("qtyField")->setText(QStringLiteral("7"));

    auto kept = [&](const char* step) {
        EXPECT_EQ(selected_id(w), selected) << step;
        EXPECT_EQ(top_id(w), top) << step;
        EXPECT_EQ(w->findChild<QLineEdit*>("searchArticle")->text(), "A") << step;
        EXPECT_EQ(w->findChild<QLineEdit*>("articleField")->text(), "typed") << step;
        EXPECT_EQ(w->findChild<QLineEdit*>("qtyField")->text(), "7") << step;
        EXPECT_EQ(resets.count(), 0) << step;
    };

    // The selected batch changed elsewhere: its texts change in place.
    conn().run("UPDATE entries SET article = 'A-changed', status = 'Pending' WHERE id = 3000");
    remote({3000});
    ASSERT_TRUE(wait_until([&] { return text_of(w, 3000, kColArticle) == "A-changed"; }));
    EXPECT_EQ(text_of(w, 3000, kColStatus), "Pending");
    kept("changed in place");

    // A new batch above the rows in view takes its place in id order.
    put(1005, "A-new");
    remote({1005});
    ASSERT_TRUE(wait_until([&] { return w->model()->rowCount() == 401; }));
    EXPECT_EQ(w->model()->id_at(1), 1005);
    kept("new row above");

    // One that no longer meets the search leaves, one that never did is not
    // placed, and a batch deleted here leaves.
    conn().run("UPDATE entries SET article = 'zz' WHERE id = 1020");
    put(1015, "zz");
    remote({1020, 1015});
    ASSERT_TRUE(wait_until([&] { return w->model()->rowCount() == 400; }));
    EXPECT_EQ(text_of(w, 1020, kColArticle), "<not listed>");
    EXPECT_EQ(text_of(w, 1015, kColArticle), "<not listed>");
    kept("left the search");

    ASSERT_EQ(delete_entry_row(store, 1030).kind, DeleteOutcome::Kind::Deleted);
    ASSERT_TRUE(wait_until([&] { return w->model()->rowCount() == 399; }));
    EXPECT_EQ(text_of(w, 1030, kColArticle), "<not listed>");
    kept("deleted");

    // Every row still reads as the database holds it.
    for (int row = 0; row < w->model()->rowCount(); row += 37) {
        const int64_t id = w->model()->id_at(row);
        EXPECT_EQ(w->model()->text_at(row, kColArticle).toStdString(),
                  conn().scalar("SELECT article FROM entries WHERE id = ?1", {id}).text())
            << id;
    }
    expect_counters_fresh(w);
    // The delete made here showed the bars again, as a refresh did.
    EXPECT_TRUE(w->bar(MainWindow::PendingBar)->isVisibleTo(w));
    EXPECT_NE(w->bar_label(MainWindow::PendingBar)->text().indexOf("Article:A-changed"), -1);
}

// A save and a status change made here: the list is not read again, the
// search stays (a batch it leaves out is counted, not listed), and the
// counters, action line and bars move.
TEST_F(MainListFollow, SaveAndStatusChangeMoveCountersAndBarsWithoutReadingTheListAgain)
{
    put(1000, "A1");
    put(1010, "B1", "Pending");
    MainWindow* w = open();
    ASSERT_TRUE(w);
    w->findChild<QLineEdit*>("searchArticle")->setText(QStringLiteral("A"));
    QTest::mouseClick(w->button("searchButton"), Qt::LeftButton);
    ASSERT_EQ(w->model()->rowCount(), 1);
    EXPECT_EQ(w->action_label()->text(), "Idle");
    QSignalSpy resets(w->model(), &QAbstractItemModel::modelReset);

    w->findChild<QLineEdit*>("articleField")->setText(QStringLiteral("B-new"));
    QTest::mouseClick(w->findChild<QPushButton*>("saveBatchButton"), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return w->counter(QStringLiteral("Total"))->text() == "3"; }));
    EXPECT_EQ(w->model()->rowCount(), 1); // "B-new" is outside the search
    EXPECT_EQ(w->counter(QStringLiteral("New"))->text(), "2");
    EXPECT_TRUE(w->action_label()->text().startsWith("New @ ")) << w->action_label()->text().toStdString();

    ASSERT_EQ(apply_status(store, 1000, "In Progress", "New", "boss").kind, StatusOutcome::Kind::Changed);
    ASSERT_TRUE(wait_until([&] { return w->counter(QStringLiteral("In Progress"))->text() == "1"; }));
    EXPECT_EQ(text_of(w, 1000, kColStatus), "In Progress");
    EXPECT_EQ(w->counter(QStringLiteral("New"))->text(), "1");
    EXPECT_TRUE(w->bar(MainWindow::ProgressBar)->isVisibleTo(w));
    EXPECT_EQ(w->bar_label(MainWindow::ProgressBar)->text(),
              QString::fromUtf8("🟢 1 In Progress task(s) | Article:A1, Card:C"));
    // The action line is the newest batch this user changed: the saved one.
    EXPECT_TRUE(w->action_label()->text().startsWith("New @ ")) << w->action_label()->text().toStdString();
    EXPECT_EQ(w->findChild<QLineEdit*>("searchArticle")->text(), "A");
    EXPECT_EQ(resets.count(), 0);
    expect_counters_fresh(w);
}

} // namespace
