// The mirror while the program runs: every auto-sync pass downloads what
// other workstations wrote since the last one and publishes the rows it
// merged to the store's feed, so that open views follow without a restart.
#include "core/record_changes.h"
#include "cloud/cloud_worker.h"
#include "cloud/sync/sync_download.h"
#include "support/record_id_fixture.h"
#include "test_sync_fixture.h"

#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <optional>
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

// A batch document as another workstation wrote it.
cloud::FieldMap batch_document(int64_t id, const std::string& last_synced)
{
    return fields_from_json({{"id", id},
                             {"article", "A"},
                             {"card", "C"},
                             {"color", "Red"},
                             {"size", "40"},
                             {"qty", 5},
                             {"component", "U"},
                             {"print_opt", "No"},
                             {"date", "2024-02-01"},
                             {"status", "New"},
                             {"user", "bob"},
                             {"department", "Cutting"},
                             {"ref", ""},
                             {"ref_locked", false},
                             {"completed_at", ""},
                             {"last_synced", last_synced}});
}

// An idle pass's download: one request per collection, all sent at once,
// and nothing written here.
TEST_F(SyncLive, IdleDownloadCostsOneRequestPerCollectionAndWritesNothing)
{
    // Documents written long before, as the first download found them.
    cloud.put_document("entries", "1", batch_document(1, "2024-02-01T08:00:00"));
    cloud.put_document("shortage", "2",
                       fields_from_json({{"id", 2},
                                         {"article", "leather"},
                                         {"qty", 1},
                                         {"status", "Active"},
                                         {"last_synced", "2024-02-01T08:00:00"}}));
    cloud.put_document("departments", "Stitching", fields_from_json({{"name", "Stitching"}}));
    ASSERT_TRUE(cloud::download_all_from_firestore());
    set_now(2024, 3, 2, 12);
    cloud::WritersClockQueries clocks;
    auto timed_pass = [&] {
        ASSERT_TRUE(cloud::download_all_from_firestore(cloud::DownloadPass{store.changes.get(), true, &clocks}));
    };
    timed_pass();
    auto watcher = conn();
    const auto version = watcher.scalar("PRAGMA data_version").to_int();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        cloud.reset_counters();
        timed_pass();
        // Batches, shortages, their deletion records (one query for both)
        // and the batches' history by the service's time; users and
        // departments listed.
        EXPECT_EQ(cloud.query_requests(), 4u);
        EXPECT_EQ(cloud.list_requests(), 2u);
        EXPECT_EQ(cloud.requests(), 6u);
        EXPECT_EQ(cloud.document_writes(), 0u);
        EXPECT_EQ(watcher.scalar("PRAGMA data_version").to_int(), version) << "nothing written here";
    }
    // Every few minutes the writers' clocks are asked as well, for writers
    // without the service's time.
    set_now(2024, 3, 2, 12, 5);
    cloud.reset_counters();
    timed_pass();
    EXPECT_EQ(cloud.query_requests(), 7u);
    EXPECT_EQ(watcher.scalar("PRAGMA data_version").to_int(), version) << "nothing written here";
}

// The older program stamps no service time: its first write shows within
// minutes, and from then on every pass asks by the writers' clocks.
TEST_F(SyncLive, WritesWithoutTheServiceTimeAreAskedForEveryPassOnceOneCame)
{
    ASSERT_TRUE(cloud::download_all_from_firestore());
    set_now(2024, 3, 2, 12);
    cloud::WritersClockQueries clocks;
    auto timed_pass = [&] {
        ASSERT_TRUE(cloud::download_all_from_firestore(cloud::DownloadPass{store.changes.get(), true, &clocks}));
    };
    timed_pass();
    auto held = [&](int64_t id) { return conn().scalar("SELECT COUNT(*) FROM entries WHERE id = ?1", {id}).to_int(); };

    cloud.put_document("entries", "7", batch_document(7, "2024-03-02T12:00:30"));
    timed_pass();
    EXPECT_EQ(held(7), 0) << "not asked for yet";
    set_now(2024, 3, 2, 12, 5);
    timed_pass();
    EXPECT_EQ(held(7), 1) << "found within the few minutes";

    cloud.put_document("entries", "8", batch_document(8, "2024-03-02T12:05:10"));
    set_now(2024, 3, 2, 12, 5, 15);
    timed_pass();
    EXPECT_EQ(held(8), 1) << "the next pass, once such a writer is about";
}

TEST(WritersClockQueries, DueEveryFewMinutesAndEveryPassForADayAfterAnUnstampedWrite)
{
    using namespace std::chrono;
    const TimePoint t0 = system_clock::now();
    struct Case {
        const char* what;
        std::optional<TimePoint> sent, unstamped;
        TimePoint at;
        bool due;
    };
    const Case cases[] = {
        {"never sent", std::nullopt, std::nullopt, t0, true},
        {"sent a minute ago", t0, std::nullopt, t0 + 1min, false},
        {"sent five minutes ago", t0, std::nullopt, t0 + 5min, true},
        {"the clock went back", t0, std::nullopt, t0 - 1min, true},
        {"an unstamped write an hour ago", t0, t0 - 1h, t0 + 1min, true},
        {"an unstamped write over a day ago", t0, t0 - 25h, t0 + 1min, false},
    };
    for (const auto& c : cases) {
        cloud::WritersClockQueries q;
        if (c.sent)
            q.last_sent = *c.sent;
        if (c.unstamped)
            q.unstamped_seen = *c.unstamped;
        EXPECT_EQ(q.due(c.at), c.due) << c.what;
    }
}

} // namespace
} // namespace zorvik::test
