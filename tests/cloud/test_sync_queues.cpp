// Retry queues against the stand-in: enqueue, the wrappers, passes with
// failing rows, and rows that outlive the program.
#include "support/cloud_state.h"
#include "test_sync_fixture.h"

namespace zorvik::test {
namespace {

using cloud::FieldValue;

class SyncQueues : public SyncTest {};

// Columns come back by position: 0 row id, 1 record id, 2 attempts, 3 last_attempt, 4 created_at.
// Any table other than pending_entry_sync is read through its pattern_id column, which serves the
// pattern queues. The table name goes straight into the SQL text, so pass literals only.
db::Rows queue_rows(db::Connection c, const std::string& table)
{
    return c.query("SELECT id, " + std::string(table == "pending_entry_sync" ? "entry_id" : "pattern_id") +
                   ", attempts, last_attempt, created_at FROM " + table + " ORDER BY id");
}

TEST_F(SyncQueues, ARecordIsQueuedOnceWithItsFirstTime)
{
    EXPECT_TRUE(cloud::enqueue_pending_entry_sync(42));
    set_now(2024, 3, 1, 10, 0, 0);
    // An hour after the first call, the same id is accepted again but leaves the waiting row
    // alone: still one row, created_at still 09:00:00, no attempt counted.
    EXPECT_TRUE(cloud::enqueue_pending_entry_sync(42));
    EXPECT_TRUE(cloud::enqueue_pending_pattern_delete(7));
    auto rows = queue_rows(conn(), "pending_entry_sync");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][1], db::Value(42));
    EXPECT_EQ(rows[0][2], db::Value(0));
    EXPECT_EQ(rows[0][3], db::Value(""));
    EXPECT_EQ(rows[0][4], db::Value("2024-03-01T09:00:00"));
    EXPECT_EQ(queue_rows(conn(), "pending_pattern_delete").size(), 1u);
}

TEST_F(SyncQueues, FailedUploadIsQueuedAndSurvivesARestart)
{
    const int64_t e = add_entry("A");
    cloud.set_refuse_connections(true);
    EXPECT_FALSE(cloud::sync_entry_with_enqueue(e));
    // Offline from the connection-loss rule; the upload's row waits.
    EXPECT_FALSE(cloud::is_online());
    // A restart: the process state is gone, the database file stays.
    zorvik::test::reset_cloud_state();
    auto rows = queue_rows(db::Connection::open(), "pending_entry_sync");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][1], db::Value(e));
    // Queueing after a failed upload is not itself an attempt; the counter moves only when a pass
    // tries the row and fails.
    EXPECT_EQ(rows[0][2], db::Value(0));

    cloud.clear_faults();
    zorvik::test::set_cloud_availability(true, false);
    ConsoleCapture out;
    EXPECT_EQ(cloud::process_pending_entry_sync_once(), 1); // initialises on its own
    EXPECT_TRUE(out.contains("[Firebase] Processed 1 pending_entry_sync items"));
    EXPECT_TRUE(cloud_doc("entries", std::to_string(e)));
    EXPECT_EQ(count("pending_entry_sync"), 0);
    // A successful wrapper queues nothing.
    EXPECT_TRUE(cloud::sync_entry_with_enqueue(e));
    EXPECT_EQ(count("pending_entry_sync"), 0);
}

TEST_F(SyncQueues, TwentyFiveFailingRowsRetryTheFirstTwentyEachPass)
{
    std::vector<int64_t> ids;
    for (int i = 0; i < 25; ++i) {
        ids.push_back(add_entry("E" + std::to_string(i)));
        ASSERT_TRUE(cloud::enqueue_pending_entry_sync(ids.back()));
    }
    // Every document under entries answers 500 while the connection itself stays up, so a pass
    // meets one failure per row and must carry on to the next instead of stopping.
    cloud.reject_path_prefix("entries", 500);
    ConsoleCapture out;
    for (int pass = 1; pass <= 2; ++pass) {
        // The pass number doubles as the minute, so the second pass stamps 10:02:00, the value
        // expected in last_attempt below.
        set_now(2024, 3, 1, 10, pass, 0);
        EXPECT_EQ(cloud::process_pending_entry_sync_once(20), 0);
    }
    EXPECT_FALSE(out.contains("[Firebase] Processed 0 pending_entry_sync items"));
    auto rows = queue_rows(conn(), "pending_entry_sync");
    ASSERT_EQ(rows.size(), 25u);
    for (size_t i = 0; i < 25; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i][1], db::Value(ids[i]));
        // A pass takes rows from the front of the queue and a failed row keeps its place. With a
        // limit of 20, rows 0 to 19 are tried in both passes and reach 2 attempts, while rows 20
        // to 24 stay at 0 with an empty last_attempt.
        EXPECT_EQ(rows[i][2], db::Value(i < 20 ? 2 : 0));
        EXPECT_EQ(rows[i][3], db::Value(i < 20 ? "2024-03-01T10:02:00" : ""));
    }
    // Once the cloud takes them, the first twenty go, then the last five.
    cloud.clear_faults();
    out.clear();
    EXPECT_EQ(cloud::process_pending_entry_sync_once(20), 20);
    // Uploaded rows leave the queue, so this call reaches the remaining 25 - 20 = 5.
    EXPECT_EQ(cloud::process_pending_entry_sync_once(20), 5);
    EXPECT_EQ(cloud::process_pending_entry_sync_once(20), 0);
    EXPECT_TRUE(out.contains("[Firebase] Processed 20 pending_entry_sync items"));
    EXPECT_TRUE(out.contains("[Firebase] Processed 5 pending_entry_sync items"));
    EXPECT_EQ(cloud.documents("entries").size(), 25u);
    EXPECT_EQ(cloud::process_pending_entry_sync_once(0), 0);
}

TEST_F(SyncQueues, QueuedRecordDeletedMeanwhileLeavesTheQueue)
{
    // Neither 777 nor 778 exists as a local record. Such a row counts as processed and is dropped,
    // so each pass returns 1 although nothing is uploaded.
    ASSERT_TRUE(cloud::enqueue_pending_entry_sync(777));
    ASSERT_TRUE(cloud::enqueue_pending_pattern_sync(778));
    EXPECT_EQ(cloud::process_pending_entry_sync_once(), 1);
    EXPECT_EQ(cloud::process_pending_pattern_sync_once(), 1);
    EXPECT_EQ(count("pending_entry_sync") + count("pending_pattern_sync"), 0);
    EXPECT_TRUE(cloud.documents("entries").empty());
}

TEST_F(SyncQueues, PatternDeletedOfflineIsDeletedWhenTheConnectionReturns)
{
    {
        auto c = conn();
        c.run("INSERT INTO patterns (id, ref, mould) VALUES (5, 'LARKO-0005', 'M')");
    }
    ASSERT_TRUE(cloud::sync_pattern_with_enqueue(5));
    ASSERT_TRUE(cloud_doc("patterns", "5"));
    // The local row goes first; the queued delete needs only the id.
    conn().run("DELETE FROM patterns WHERE id = 5");
    cloud::set_online(false);
    ConsoleCapture out;
    // While offline the call returns false and queues the delete without printing a line.
    EXPECT_FALSE(cloud::delete_pattern_from_firestore(5));
    EXPECT_EQ(count("pending_pattern_delete"), 1);
    EXPECT_TRUE(out.lines().empty());

    // A failing delete is queued with its line; the queue keeps one row.
    cloud::set_online(true);
    cloud.fail_document("patterns", "5", 500);
    EXPECT_FALSE(cloud::delete_pattern_from_firestore(5));
    ASSERT_EQ(out.lines().size(), 1u);
    // Only the start of the line is compared, since the error text follows it.
    EXPECT_EQ(out.lines()[0].rfind("[Firebase] Error deleting pattern 5: ", 0), 0u);
    EXPECT_EQ(cloud::process_pending_pattern_delete_once(), 0);
    EXPECT_EQ(out.lines().size(), 1u); // a failing delete in a pass prints nothing
    // The offline call and the failed online call both left the counter at 0; only the failing
    // pass adds 1.
    EXPECT_EQ(conn().scalar("SELECT attempts FROM pending_pattern_delete"), db::Value(1));

    cloud.clear_faults();
    EXPECT_EQ(cloud::process_pending_pattern_delete_once(), 1);
    EXPECT_TRUE(out.contains("[Firebase] Processed 1 pending_pattern_delete items"));
    EXPECT_FALSE(cloud_doc("patterns", "5"));
    EXPECT_EQ(count("pending_pattern_delete"), 0);
    // The full pass has nothing left to delete.
    cloud.reset_counters();
    EXPECT_TRUE(cloud::sync_patterns_to_firestore());
    EXPECT_EQ(cloud.document_deletes(), 0u);
}

TEST_F(SyncQueues, PassesGiveUpWhenTheCloudCannotBeReached)
{
    ASSERT_TRUE(cloud::enqueue_pending_entry_sync(1));
    zorvik::test::reset_cloud_state();
    set_firebase_key_path(folder / "missing.json");
    EXPECT_EQ(cloud::process_pending_entry_sync_once(), 0);
    EXPECT_EQ(cloud::process_pending_pattern_sync_once(), 0);
    // Entry 1 has no local record, so a pass that got as far as its row would have dropped it, as
    // with 777 above. The row still being there with 0 attempts shows that the pass stopped before
    // touching the queue.
    EXPECT_EQ(conn().scalar("SELECT attempts FROM pending_entry_sync"), db::Value(0));
}

} // namespace
} // namespace zorvik::test
