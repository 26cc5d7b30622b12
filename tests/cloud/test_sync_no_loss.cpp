// The mirror never loses a record: the cases in which it once did, each
// against the stand-in cloud and its misbehaving answers.
#include "core/clock.h"
#include "core/datetime.h"
#include "cloud/cloud_mirror.h"
#include "cloud/cloud_worker.h"
#include "support/record_id_fixture.h"
#include "test_sync_fixture.h"

#include <chrono>
#include <future>
#include <thread>

namespace zorvik::test {
namespace {

using cloud::FieldValue;
using Fault = StandInCloud::Fault;

bool mentions(const ConsoleCapture& out, const std::string& fragment)
{
    for (const auto& l : out.lines())
        if (l.find(fragment) != std::string::npos)
            return true;
    return false;
}

class SyncNoLoss : public SyncTest {
protected:
    std::string article_in_cloud(int64_t id)
    {
        auto d = cloud_doc("entries", std::to_string(id));
        return d ? std::get<std::string>(d->at("article")) : std::string("<none>");
    }
    int64_t conflicts()
    {
        auto c = conn();
        return c.has_table("sync_conflicts") ? c.scalar("SELECT COUNT(*) FROM sync_conflicts").to_int() : 0;
    }
};

// Case 1: an emptied collection, or one restored from an older backup.
TEST_F(SyncNoLoss, EmptiedOrRestoredCloudIsRefilledAndNeverTakenBack)
{
    std::vector<int64_t> ids;
    for (int i = 0; i < 4; ++i)
        ids.push_back(add_entry("batch " + std::to_string(i)));
    ASSERT_TRUE(cloud::sync_entries_to_firestore());
    const auto backup = cloud.documents("entries");
    conn().run("UPDATE entries SET article = 'after the backup' WHERE id = ?1", {ids[0]});
    ASSERT_TRUE(cloud::sync_entries_to_firestore());

    // The collection is emptied by hand.
    for (const auto& [id, f] : cloud.documents("entries"))
        cloud.remove_document("entries", id);
    ASSERT_TRUE(cloud::download_all_from_firestore()); // start-up or reconnection
    EXPECT_EQ(count("entries"), 4) << "absence from the cloud deletes nothing here";
    ASSERT_TRUE(cloud::sync_entries_to_firestore());
    EXPECT_EQ(cloud.documents("entries").size(), 4u);
    EXPECT_EQ(article_in_cloud(ids[0]), "after the backup");

    // Restored from the older backup: older last_synced than the version seen here.
    auto later = std::make_shared<FixedClock>(std::chrono::system_clock::now() + std::chrono::hours(1));
    set_clock(later);
    conn().run("UPDATE entries SET qty = 9 WHERE id = ?1", {ids[1]});
    ASSERT_TRUE(cloud::sync_entries_to_firestore());
    set_clock(nullptr);
    for (const auto& [id, f] : backup)
        cloud.put_document("entries", id, f);
    ConsoleCapture out;
    ASSERT_TRUE(cloud::download_all_from_firestore());
    EXPECT_EQ(entry_value(ids[1], "qty").to_int(), 9) << "an older version in the cloud is not a change";
    ASSERT_TRUE(cloud::sync_entries_to_firestore());
    EXPECT_EQ(std::get<int64_t>(cloud_doc("entries", std::to_string(ids[1]))->at("qty")), 9);
    EXPECT_GE(conflicts(), 1) << "the backup's values are noted where a person can find them";
}

// Case 2: a batch write answered 2xx without its per-write statuses.
TEST_F(SyncNoLoss, BatchAnswerWithoutStatusesCountsNothingAsWritten)
{
    std::vector<int64_t> ids;
    for (int i = 0; i < 5; ++i)
        ids.push_back(add_entry("batch " + std::to_string(i)));
    cloud.inject_fault(Fault::batch_without_status);
    ConsoleCapture out;
    EXPECT_FALSE(cloud::sync_entries_to_firestore());
    EXPECT_TRUE(mentions(out, "no status for this write"));
    auto c = conn();
    EXPECT_EQ(
        c.scalar("SELECT COUNT(*) FROM sync_state WHERE collection = 'entries' AND update_time IS NOT NULL").to_int(),
        0)
        << "nothing is recorded as uploaded";
    // Another workstation deletes one of them by hand; a download follows.
    cloud.remove_document("entries", std::to_string(ids[2]));
    ASSERT_TRUE(cloud::download_all_from_firestore());
    EXPECT_EQ(count("entries"), 5);
    // The next pass finishes the job: the written ones are recognised, the lost one written.
    ASSERT_TRUE(cloud::sync_entries_to_firestore());
    EXPECT_EQ(cloud.documents("entries").size(), 5u);
    EXPECT_EQ(
        c.scalar("SELECT COUNT(*) FROM sync_state WHERE collection = 'entries' AND update_time IS NOT NULL").to_int(),
        5);
}

// Case 3: a listing cut short (an empty 2xx page, a page without its token).
TEST_F(SyncNoLoss, CutListingsNeverDeleteRows)
{
    for (int i = 0; i < 7; ++i)
        add_entry("batch " + std::to_string(i));
    ASSERT_TRUE(cloud::sync_entries_to_firestore());
    cloud.set_max_page_size(2);
    const std::string before = dump("entries");

    ConsoleCapture out;
    cloud.inject_fault(Fault::empty_answer); // the first page
    EXPECT_EQ(cloud::download_entries_from_firestore(), 0);
    EXPECT_TRUE(out.contains("[Firebase] Error downloading entries: the collection listing has an unexpected form"));
    EXPECT_EQ(dump("entries"), before);

    cloud.inject_fault(Fault::page_without_token); // the listing seems to end after two
    cloud::download_entries_from_firestore();
    EXPECT_EQ(dump("entries"), before) << "rows of the pages never read stay";
    cloud.reset_counters();
    ASSERT_TRUE(cloud::sync_entries_to_firestore());
    EXPECT_EQ(cloud.documents("entries").size(), 7u);
    EXPECT_EQ(cloud.document_deletes(), 0u);
}

// Case 4: two workstations with the same id part (a copied database.db).
TEST_F(SyncNoLoss, CopiedDatabaseKeepsBothWorkstationsRecords)
{
    auto same_time = std::make_shared<FixedClock>(std::chrono::system_clock::now());
    set_clock(same_time);
    {
        auto c = conn();
        test::use_id_part(c, 31);
    }
    add_entry("common before the copy");
    use_workstation_b();
    use_workstation_a();
    std::filesystem::copy_file(ws_a / db_name().filename(), ws_b / db_name().filename(),
                               std::filesystem::copy_options::overwrite_existing);
    const int64_t a = add_entry("made on A");
    use_workstation_b();
    const int64_t b = add_entry("made on B");
    ASSERT_EQ(a, b) << "same part, same clock: the same id";

    use_workstation_a();
    ASSERT_TRUE(cloud::sync_entries_to_firestore());
    use_workstation_b();
    ConsoleCapture out;
    ASSERT_TRUE(cloud::sync_entries_to_firestore());
    EXPECT_TRUE(mentions(out, "of this workstation clashed with another workstation's record"));
    set_clock(nullptr);
    EXPECT_EQ(article_in_cloud(a), "made on A") << "a create never overwrites";
    std::set<std::string> articles;
    for (const auto& [id, f] : cloud.documents("entries"))
        articles.insert(std::get<std::string>(f.at("article")));
    EXPECT_EQ(articles, (std::set<std::string>{"common before the copy", "made on A", "made on B"}));
    ASSERT_TRUE(cloud::download_all_from_firestore());
    EXPECT_EQ(count("entries"), 3);
    use_workstation_a();
    ASSERT_TRUE(cloud::download_all_from_firestore());
    EXPECT_EQ(count("entries"), 3);
}

// Case 5: a workstation on the older program numbers after the highest id it saw.
TEST_F(SyncNoLoss, OlderProgramsNextIdIsNeverOurs)
{
    const int64_t first = add_entry("ours 1");
    ASSERT_TRUE(cloud::sync_entries_to_firestore());
    use_workstation_b(); // the older program: AUTOINCREMENT, whole documents, blind writes
    ASSERT_TRUE(cloud::download_entries_from_firestore());
    auto c = conn();
    c.run("INSERT INTO entries (article, card, color, size, qty, component, print_opt, date, status, department, "
          "ref, ref_locked, user) VALUES ('older program', '', '', '', 1, '', '', '', 'New', '', '', 0, 'x')");
    const int64_t theirs = c.scalar("SELECT MAX(id) FROM entries").to_int();
    EXPECT_EQ(theirs, first + 1);
    auto client = cloud::db_client();
    ASSERT_TRUE(client->write("entries", std::to_string(theirs),
                              fields_from_json({{"id", theirs}, {"article", "older program"}, {"qty", 1}})));
    use_workstation_a();
    ASSERT_TRUE(cloud::download_entries_from_firestore());
    const int64_t second = add_entry("ours 2");
    EXPECT_NE(second, theirs);
    EXPECT_GT(second, theirs) << "newest still highest";
    ASSERT_TRUE(cloud::sync_entries_to_firestore());
    EXPECT_EQ(article_in_cloud(first), "ours 1");
    EXPECT_EQ(article_in_cloud(theirs), "older program");
    EXPECT_EQ(article_in_cloud(second), "ours 2");
}

// Case 6: one batch edited on two workstations between syncs.
TEST_F(SyncNoLoss, EditsOnTwoWorkstationsBothSurviveAndSameFieldEndsAlike)
{
    const int64_t id = add_entry("shared");
    ASSERT_TRUE(cloud::sync_entries_to_firestore());
    use_workstation_b();
    ASSERT_TRUE(cloud::download_all_from_firestore());

    // A completes it (status, reference, time); B corrects the article and sets In Progress.
    use_workstation_a();
    conn().run("UPDATE entries SET status = 'Completed', ref = 'LARKO-ABC123', ref_locked = 1 WHERE id = ?1", {id});
    use_workstation_b();
    conn().run("UPDATE entries SET article = 'shared, corrected', status = 'In Progress' WHERE id = ?1", {id});
    ASSERT_TRUE(cloud::sync_entries_to_firestore()); // B first
    use_workstation_a();
    ConsoleCapture out;
    ASSERT_TRUE(cloud::sync_entries_to_firestore()); // A meets B's version and merges
    EXPECT_TRUE(out.contains("[Firebase] Entry " + std::to_string(id) +
                             ": status was changed on two workstations; kept 'Completed', not 'In Progress'"));
    EXPECT_EQ(conflicts(), 1);
    use_workstation_b();
    ASSERT_TRUE(cloud::download_all_from_firestore());
    for (auto ws : {0, 1}) {
        ws == 0 ? use_workstation_a() : use_workstation_b();
        EXPECT_EQ(entry_value(id, "article"), db::Value("shared, corrected"));
        EXPECT_EQ(entry_value(id, "status"), db::Value("Completed"));
        EXPECT_EQ(entry_value(id, "ref"), db::Value("LARKO-ABC123"));
    }
    auto d = *cloud_doc("entries", std::to_string(id));
    EXPECT_EQ(d.at("article"), FieldValue("shared, corrected"));
    EXPECT_EQ(d.at("status"), FieldValue("Completed"));
    EXPECT_EQ(d.at("ref_locked"), FieldValue(true));

    // The same field, neither side final: the version that reached the cloud first stays.
    use_workstation_a();
    conn().run("UPDATE entries SET article = 'from A' WHERE id = ?1", {id});
    use_workstation_b();
    conn().run("UPDATE entries SET article = 'from B' WHERE id = ?1", {id});
    ASSERT_TRUE(cloud::sync_entries_to_firestore());
    use_workstation_a();
    ASSERT_TRUE(cloud::sync_entries_to_firestore());
    EXPECT_EQ(entry_value(id, "article"), db::Value("from B"));
    EXPECT_EQ(conflicts(), 2);
}

// Case 7: a row deleted while a download runs (the stream predates the deletion).
TEST_F(SyncNoLoss, RowDeletedDuringADownloadStaysDeleted)
{
    {
        auto c = conn();
        test::use_id_part(c, 44);
    }
    const int64_t id = add_entry("to delete");
    ASSERT_TRUE(cloud::sync_entries_to_firestore());
    const auto doc = *cloud_doc("entries", std::to_string(id));
    const std::string read_before = cloud.update_time("entries", std::to_string(id));
    conn().run("DELETE FROM entries WHERE id = ?1", {id});
    ASSERT_TRUE(cloud::delete_entry_in_firestore(id));
    // What a stream read just before the deletion holds.
    cloud.put_document_as_of("entries", std::to_string(id), doc, read_before);
    cloud.remove_document("zorvik_deletions", "entries." + std::to_string(id));
    ConsoleCapture out;
    ASSERT_TRUE(cloud::download_all_from_firestore());
    EXPECT_TRUE(entry_value(id, "id").is_null());
    auto c = conn();
    EXPECT_EQ(current_id_part(c), 44) << "no part is retired for its own deleted record";
    EXPECT_FALSE(mentions(out, "Another workstation uses id part"));
}

// Case 8: a full pass overlapping a download never deletes what it did not read.
TEST_F(SyncNoLoss, FullPassBesideADownloadDeletesNothing)
{
    for (int i = 0; i < 30; ++i)
        add_entry("here " + std::to_string(i));
    ASSERT_TRUE(cloud::sync_entries_to_firestore());
    for (int round = 0; round < 6; ++round) {
        // Another workstation's batches arrive in the cloud.
        for (int i = 0; i < 40; ++i) {
            const int64_t other = 900'000'000'000'000 + round * 100 + i;
            cloud.put_document(
                "entries", std::to_string(other),
                fields_from_json(
                    {{"id", other}, {"article", "there"}, {"qty", 1}, {"status", "New"}, {"last_synced", now_iso()}}));
        }
        auto dl = std::async(std::launch::async, [] { return cloud::download_entries_from_firestore(); });
        auto up = std::async(std::launch::async, [] { return cloud::sync_entries_to_firestore(); });
        dl.get();
        up.get();
        cloud::sync_entries_to_firestore();
    }
    EXPECT_EQ(cloud.document_deletes(), 0u);
    EXPECT_EQ(cloud.documents("entries").size(), 30u + 6 * 40);
    EXPECT_EQ(count("entries"), 30 + 6 * 40);
}

// Case 9: an upload never waits behind another upload's stall or join.
TEST_F(SyncNoLoss, AStalledUploadHoldsNoOtherUploadBack)
{
    const int64_t a = add_entry("first");
    const int64_t b = add_entry("second");
    cloud.set_random_faults(1, 0, std::chrono::milliseconds(1500));
    cloud.inject_fault(Fault::stall);
    auto slow = std::async(std::launch::async, [a] { return cloud::sync_entries_to_firestore(a); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(cloud::sync_entries_to_firestore(b));
    EXPECT_EQ(slow.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the second upload finished while the first still waited for the cloud";
    EXPECT_TRUE(slow.get());
    // Collections no longer share locks either: a shortage upload passes a stalled batch upload.
    conn().run("UPDATE entries SET article = 'changed' WHERE id = ?1", {a});
    cloud.inject_fault(Fault::stall);
    auto slow2 = std::async(std::launch::async, [] { return cloud::sync_entries_to_firestore(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    conn().run("INSERT INTO shortage (id, article, qty) VALUES (77, 'leather', 3)");
    ASSERT_TRUE(cloud::sync_shortage_to_firestore(77));
    EXPECT_EQ(slow2.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    slow2.get();
}

// Force Sync Now writes every document again, even when nothing changed.
TEST_F(SyncNoLoss, ForceSyncNowRewritesEveryDocument)
{
    for (int i = 0; i < 3; ++i)
        add_entry("batch " + std::to_string(i));
    auto c = conn();
    c.run("INSERT INTO shortage (id, article, qty) VALUES (5, 'leather', 2)");
    c.run("CREATE TABLE IF NOT EXISTS departments (name TEXT PRIMARY KEY)");
    c.run("INSERT OR IGNORE INTO departments (name) VALUES ('Cutting')");
    ASSERT_TRUE(cloud::sync_entries_to_firestore());
    ASSERT_TRUE(cloud::sync_shortage_to_firestore());
    ASSERT_TRUE(cloud::sync_users_to_firestore());
    ASSERT_TRUE(cloud::sync_departments_to_firestore());
    const auto users = static_cast<size_t>(count("users"));
    // A document lost by hand: the change detection cannot see it.
    cloud.remove_document("entries", cloud.documents("entries").begin()->first);
    cloud.reset_counters();
    ConsoleCapture out;
    cloud::CloudRecordPort port(worker());
    port.force_full_upload();
    ASSERT_TRUE(worker().wait_idle(std::chrono::seconds(20)));
    EXPECT_EQ(cloud.document_writes(), 3u + 1u + users + 1u);
    EXPECT_EQ(cloud.documents("entries").size(), 3u);
    const int first = out.index_of("[Firebase] Force sync: writing every record again");
    ASSERT_GE(first, 0);
    EXPECT_GT(out.index_of("[Firebase] Synced 3 entry/entries to Firestore", first), first);
    EXPECT_GT(out.index_of("[Firebase] Synced 1 shortage entry/entries to Firestore", first), first);
    EXPECT_GT(out.index_of("[Firebase] Synced 1 department(s) to Firestore", first), first);
    EXPECT_GT(out.index_of("[Firebase] Full sync completed", first), first);
    // Recorded afresh: the next ordinary pass writes nothing.
    cloud.reset_counters();
    ASSERT_TRUE(cloud::sync_entries_to_firestore());
    EXPECT_EQ(cloud.document_writes(), 0u);
}

} // namespace
} // namespace zorvik::test
