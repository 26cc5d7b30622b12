// Two workstations of one office, B never restarted: what a person does on
// A shows in B's open main window within one auto-sync pass (every 15
// seconds). B's window follows the store's feed; the feed hears of A's work
// from the download each pass of B's cloud worker runs.
#include "core/transfers/transfer_store.h"
#include "cloud/cloud_worker.h"
#include "cloud/test_sync_fixture.h"
#include "gui/batches/entry_list_model.h"
#include "gui/login_window.h"
#include "gui/main_window.h"
#include "support/record_id_fixture.h"
#include "support/scripted_ui.h"
#include "support/test_services.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <functional>
#include <memory>

namespace zorvik::test {
namespace {

using namespace std::chrono_literals;
using gui::MainWindow;

class LiveMirror : public SyncTest {
protected:
    void TearDown() override
    {
        cloud::stop_all_workers();
        login.reset();
        SyncTest::TearDown();
    }

    int64_t add(const std::string& article, const std::string& department)
    {
        const int64_t id = add_entry(article);
        conn().run("UPDATE entries SET department = ?2 WHERE id = ?1", {id, department});
        return id;
    }

    // The event loop runs until `done` holds or the deadline has passed.
    static bool within(std::chrono::milliseconds deadline, const std::function<bool()>& done)
    {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > deadline.count())
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        return true;
    }

    static QString shown(MainWindow* w, int64_t id, int column)
    {
        const int row = w->model()->row_of(id);
        if (row < 0 || row >= w->model()->rowCount() || w->model()->id_at(row) != id)
            return QStringLiteral("<not listed>");
        return w->model()->text_at(row, column);
    }

    test::ScopedScriptedUi ui;
    test::TestServices services{*ui.ui, store};
    std::unique_ptr<gui::LoginWindow> login;
};

TEST_F(LiveMirror, WhatADoesShowsInBsOpenListWithinOnePass)
{
    // A's batches of the stitching department, and two of cutting.
    use_workstation_a();
    const int64_t status = add("status", "Stitching"), gone = add("gone", "Stitching"), moved = add("moved", "Cutting"),
                  sent = add("sent", "Cutting");
    ASSERT_TRUE(cloud::sync_entries_to_firestore());

    // B starts: downloads, then its stitching operator's main window opens.
    use_workstation_b();
    {
        auto c = conn();
        use_id_part(c, 12);
        c.run("INSERT INTO users (username, password, role, department) VALUES ('op', 'x', 'operator', "
              "'Stitching')");
    }
    ASSERT_TRUE(cloud::download_all_from_firestore());
    login = std::make_unique<gui::LoginWindow>([](const QString&, const QString&, gui::LoginWindow*) {});
    login->show();
    auto* w = qobject_cast<MainWindow*>(
        gui::show_main_ui(services, QStringLiteral("op"), QStringLiteral("operator"), login.get(), {}));
    ASSERT_TRUE(w);
    ASSERT_EQ(shown(w, status, kColStatus), "New");
    ASSERT_EQ(shown(w, moved, kColArticle), "<not listed>");
    cloud::start_auto_sync(worker(), 15s);
    ASSERT_TRUE(worker().wait_idle(10s));

    // On A: a status change, a new batch, a deletion, a batch moved to
    // stitching and one transferred there. A's work runs on the same worker
    // between B's passes: the two never use the application folder at once.
    int64_t fresh = 0, copy = 0;
    ASSERT_TRUE(worker().run_and_wait(
        [&](cloud::WorkerContext&) {
            use_workstation_a();
            conn().run("UPDATE entries SET status = 'Paused' WHERE id = ?1", {status});
            cloud::sync_entry_with_enqueue(status);
            fresh = add("new on A", "Stitching");
            cloud::sync_entry_with_enqueue(fresh);
            conn().run("DELETE FROM entries WHERE id = ?1", {gone});
            cloud::delete_entry_in_firestore(gone);
            conn().run("UPDATE entries SET department = 'Stitching' WHERE id = ?1", {moved});
            cloud::sync_entry_with_enqueue(moved);
            const auto t = apply_immediate_transfer(sent, "Stitching", "ann");
            if (t.writes.new_id) {
                copy = *t.writes.new_id;
                cloud::sync_entry_with_enqueue(copy);
            }
            use_workstation_b();
        },
        10s));
    ASSERT_NE(copy, 0);

    // B's list, watched until all of it shows or 20 seconds have passed.
    EXPECT_TRUE(within(20s,
                       [&] {
                           return shown(w, status, kColStatus) == "Paused" &&
                                  shown(w, fresh, kColArticle) == "new on A" &&
                                  shown(w, gone, kColArticle) == "<not listed>" &&
                                  shown(w, moved, kColArticle) == "moved" && shown(w, copy, kColArticle) == "sent";
                       }))
        << "status " << shown(w, status, kColStatus).toStdString() << ", new "
        << shown(w, fresh, kColArticle).toStdString() << ", deleted " << shown(w, gone, kColArticle).toStdString()
        << ", moved " << shown(w, moved, kColArticle).toStdString() << ", transferred "
        << shown(w, copy, kColArticle).toStdString();
    cloud::stop_auto_sync();
    EXPECT_EQ(entry_value(copy, "department").text(), "Stitching");
}

} // namespace
} // namespace zorvik::test
