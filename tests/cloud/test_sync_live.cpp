// The mirror while the program runs: every auto-sync pass downloads what
// other workstations wrote since the last one and publishes the rows it
// merged to the store's feed, so that open views follow without a restart.
#include "core/record_changes.h"
#include "core/transfers/transfer_store.h"
#include "cloud/cloud_worker.h"
#include "cloud/sync/sync_download.h"
#include "support/record_id_fixture.h"
#include "test_sync_fixture.h"

#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <thread>

namespace zorvik::test {
namespace {

using namespace std::chrono_literals;

class SyncLive : public SyncTest {
protected:
    void SetUp() override
    {
        SyncTest::SetUp();
        QObject::connect(store.changes.get(), &ChangeFeed::changed, &m_context,
                         [this](const RecordChanges& c) { seen.insert(seen.end(), c.begin(), c.end()); });
    }

    // Notices delivered until `done` holds or the deadline passes.
    bool follow_until(const std::function<bool()>& done, std::chrono::milliseconds deadline)
    {
        const auto until = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            QCoreApplication::processEvents();
            if (done())
                return true;
            if (std::chrono::steady_clock::now() >= until)
                return false;
            std::this_thread::sleep_for(20ms);
        }
    }

    bool notice_of(Collection c, const RecordKey& record, RecordChange::Kind kind) const
    {
        for (const auto& n : seen)
            if (n.collection == c && n.key == record && n.kind == kind && n.remote)
                return true;
        return false;
    }

    // One auto-sync pass as the timer runs it: the download, then the uploads.
    void pass() { ASSERT_TRUE(cloud::download_all_from_firestore(cloud::DownloadPass{store.changes.get(), true})); }

    RecordChanges seen;

private:
    QObject m_context;
};

// Changes made elsewhere reach the feed as remote changes, named by the
// records they touched, after the download committed them.
TEST_F(SyncLive, MergedRowsArePublishedAsRemoteChanges)
{
    const int64_t kept = add_entry("kept"), gone = add_entry("to delete elsewhere");
    ASSERT_TRUE(cloud::sync_entries_to_firestore());
    use_workstation_b();
    {
        auto c = conn();
        use_id_part(c, 12);
    }
    ASSERT_TRUE(cloud::download_all_from_firestore());
    QCoreApplication::processEvents();
    seen.clear();

    // On A: a status change, a new batch, a deletion.
    use_workstation_a();
    conn().run("UPDATE entries SET status = 'Completed' WHERE id = ?1", {kept});
    ASSERT_TRUE(cloud::sync_entry_with_enqueue(kept));
    const int64_t fresh = add_entry("new on A");
    ASSERT_TRUE(cloud::sync_entry_with_enqueue(fresh));
    conn().run("DELETE FROM entries WHERE id = ?1", {gone});
    ASSERT_TRUE(cloud::delete_entry_in_firestore(gone));

    use_workstation_b();
    pass();
    EXPECT_TRUE(follow_until(
        [&] {
            return notice_of(Collection::Entries, kept, RecordChange::Kind::Changed) &&
                   notice_of(Collection::Entries, fresh, RecordChange::Kind::Changed) &&
                   notice_of(Collection::Entries, gone, RecordChange::Kind::Deleted);
        },
        5s));
    // And the local table holds what the notices say.
    EXPECT_EQ(entry_value(kept, "status").text(), "Completed");
    EXPECT_EQ(entry_value(fresh, "article").text(), "new on A");
    EXPECT_TRUE(entry_value(gone, "id").is_null());

    // A pass that finds nothing new publishes nothing.
    seen.clear();
    pass();
    follow_until([] { return false; }, 200ms);
    EXPECT_TRUE(seen.empty());
}

// An idle pass's download: its requests, all sent at once, and nothing
// written, to the cloud or here.
TEST_F(SyncLive, IdleDownloadCostsAFixedNumberOfRequestsAndWritesNothing)
{
    add_entry("batch");
    conn().run("INSERT INTO shortage (id, article, qty) VALUES (6000000000, 'leather', 1)");
    conn().run("INSERT OR IGNORE INTO departments (name) VALUES ('Stitching')");
    ASSERT_TRUE(cloud::sync_all_to_firestore());
    pass();
    // Later than the writers' clock margin: nothing is newer than the marks.
    set_now(2024, 3, 2, 12);
    pass();
    auto watcher = conn();
    const auto version = watcher.scalar("PRAGMA data_version").to_int();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        cloud.reset_counters();
        pass();
        // Batches and shortages: one query by the service's time and one by
        // the writers' clocks each; their deletion records: the same pair,
        // once for both; users and departments: listed.
        EXPECT_EQ(cloud.query_requests(), 6u);
        EXPECT_EQ(cloud.list_requests(), 2u);
        EXPECT_EQ(cloud.requests(), 8u);
        EXPECT_EQ(cloud.document_writes(), 0u);
        EXPECT_EQ(watcher.scalar("PRAGMA data_version").to_int(), version) << "nothing written here";
    }
}

// Workstations A and B, B never restarted, its auto-sync on the cloud
// worker every 15 seconds: a status change, a new batch, a deletion, a
// transfer into B's department and a batch moved there, all made on A,
// are in B's table within 20 seconds, and B's feed has named each. A's
// work runs on the same worker between B's passes, so that the two never
// share the application folder at once.
TEST_F(SyncLive, ChangesMadeOnAReachBWithinOnePass)
{
    use_workstation_a();
    const int64_t status = add_entry("status"), gone = add_entry("gone"), moved = add_entry("moved"),
                  sent = add_entry("sent");
    ASSERT_TRUE(cloud::sync_entries_to_firestore());
    use_workstation_b();
    {
        auto c = conn();
        use_id_part(c, 12);
    }
    ASSERT_TRUE(cloud::download_all_from_firestore());
    cloud::start_auto_sync(15s);
    ASSERT_TRUE(worker().wait_idle(10s));

    int64_t fresh = 0, copy = 0;
    const auto a_works = [&](cloud::WorkerContext&) {
        use_workstation_a();
        conn().run("UPDATE entries SET status = 'Paused' WHERE id = ?1", {status});
        cloud::sync_entry_with_enqueue(status);
        fresh = add_entry("new on A");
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
    };
    ASSERT_TRUE(worker().run_and_wait(a_works, 10s));
    ASSERT_NE(copy, 0);

    EXPECT_TRUE(follow_until(
        [&] {
            return notice_of(Collection::Entries, status, RecordChange::Kind::Changed) &&
                   notice_of(Collection::Entries, fresh, RecordChange::Kind::Changed) &&
                   notice_of(Collection::Entries, gone, RecordChange::Kind::Deleted) &&
                   notice_of(Collection::Entries, moved, RecordChange::Kind::Changed) &&
                   notice_of(Collection::Entries, copy, RecordChange::Kind::Changed);
        },
        20s));
    cloud::stop_auto_sync();
    EXPECT_EQ(entry_value(status, "status").text(), "Paused");
    EXPECT_EQ(entry_value(fresh, "article").text(), "new on A");
    EXPECT_TRUE(entry_value(gone, "id").is_null());
    EXPECT_EQ(entry_value(moved, "department").text(), "Stitching");
    EXPECT_EQ(entry_value(copy, "department").text(), "Stitching");
}

} // namespace
} // namespace zorvik::test
