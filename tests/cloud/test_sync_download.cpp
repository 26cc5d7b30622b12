// Download and merge against the stand-in: columns and defaults, the merge
// rule with the bookkeeping, clashing ids, and collections that fail whole.
#include "cloud/sync/sync_watermarks.h"
#include "support/record_id_fixture.h"
#include "test_sync_fixture.h"

#include <atomic>
#include <set>
#include <thread>

namespace zorvik::test {
namespace {

using cloud::FieldMap;
using cloud::FieldValue;

class SyncDownload : public SyncTest {};

FieldMap entry_doc(int64_t id, const std::string& article, const std::string& status = "New")
{
    return fields_from_json({{"id", id},
                             {"article", article},
                             {"card", "C"},
                             {"color", "Red"},
                             {"size", "40"},
                             {"qty", 5},
                             {"component", "Upper"},
                             {"print_opt", "No"},
                             {"date", "2024-03-01"},
                             {"status", status},
                             {"user", "bob"},
                             {"department", "Cutting"},
                             {"ref", ""},
                             {"ref_locked", false},
                             {"completed_at", ""},
                             {"last_synced", "2024-03-01T08:00:00"}});
}

TEST_F(SyncDownload, DocumentsBecomeRowsWithTheirDefaults)
{
    cloud.put_document("entries", "50", fields_from_json({{"article", "no id field"}, {"qty", 2}}));
    cloud.put_document("entries", "empty", {});
    cloud.put_document("shortage", "7",
                       fields_from_json({{"id", 7}, {"article", "S"}, {"resolved_date", "2024-03-01 10:00:00 AM"}}));
    cloud.put_document("users", "ann",
                       fields_from_json({{"username", "ann"}, {"password", "h"}, {"current_status", "active"}}));
    cloud.put_document("users", "nobody", fields_from_json({{"fullname", "merge residue"}}));
    cloud.put_document("departments", "Cutting", fields_from_json({{"name", "Cutting"}}));
    cloud.put_document("departments", "Sewing", fields_from_json({{"name", "Sewing"}}));
    {
        auto c = conn();
        c.run("INSERT INTO departments VALUES ('Cutting')");
    }
    ConsoleCapture out;
    ASSERT_TRUE(cloud::download_all_from_firestore());
    EXPECT_EQ(out.lines(), (std::vector<std::string>{"[Firebase] Downloaded 1 entries from Firestore",
                                                     "[Firebase] Downloaded 1 shortage entries from Firestore",
                                                     "[Firebase] Downloaded 1 users from Firestore",
                                                     "[Firebase] Downloaded 2 departments from Firestore",
                                                     "[Firebase] Full download completed"}));
    EXPECT_EQ(entry_value(50, "article"), db::Value("no id field"));
    EXPECT_EQ(entry_value(50, "status"), db::Value("New"));
    EXPECT_EQ(entry_value(50, "ref_locked"), db::Value(0));
    auto c = conn();
    EXPECT_EQ(c.scalar("SELECT resolved_date FROM shortage WHERE id = 7"), db::Value("2024-03-01 10:00:00 AM"));
    EXPECT_EQ(c.scalar("SELECT role || '/' || id || '/' || suspended FROM users WHERE username = 'ann'"),
              db::Value("user/0/0"));
    EXPECT_EQ(c.scalar("SELECT leave_start || '/' || can_access_patterns FROM users WHERE username = 'ann'"),
              db::Value("/0"));
    EXPECT_EQ(count("departments"), 2);
}

TEST_F(SyncDownload, ColumnsTheLayoutDoesNotCarrySurviveDownloadAndNextUpload)
{
    auto done = entry_doc(60, "A", "Completed");
    done["completed_at"] = "2024-02-28T17:00:00";
    cloud.put_document("entries", "60", done);
    cloud.put_document(
        "users", "eve",
        fields_from_json({{"id", 40}, {"username", "eve"}, {"password", "h"}, {"can_access_patterns", 1}}));
    ASSERT_EQ(cloud::download_entries_from_firestore(), 1);
    ASSERT_EQ(cloud::download_users_from_firestore(), 1);
    EXPECT_EQ(entry_value(60, "completed_at"), db::Value("2024-02-28T17:00:00"));
    EXPECT_EQ(conn().scalar("SELECT can_access_patterns FROM users WHERE username = 'eve'"), db::Value(1));

    // The next whole-document uploads keep the cloud's values.
    conn().run("UPDATE entries SET status = 'Paused' WHERE id = 60");
    ASSERT_TRUE(cloud::sync_entries_to_firestore(60));
    ASSERT_TRUE(cloud::sync_users_to_firestore(std::string("eve")));
    EXPECT_EQ(cloud_doc("entries", "60")->at("completed_at"), FieldValue("2024-02-28T17:00:00"));
    EXPECT_EQ(cloud_doc("users", "eve")->at("can_access_patterns"), FieldValue(int64_t(1)));

    // A document from an older workstation without the field leaves the local value.
    auto old = entry_doc(60, "A", "Completed");
    old.erase("completed_at");
    cloud.put_document("entries", "60", old);
    ASSERT_EQ(cloud::download_entries_from_firestore(), 1);
    EXPECT_EQ(entry_value(60, "completed_at"), db::Value("2024-02-28T17:00:00"));
}

TEST_F(SyncDownload, MergeKeepsBothSidesChangesAndDeletesOnlyByRecord)
{
    const int64_t same = add_entry("same"), edited = add_entry("edited"), gone = add_entry("gone");
    const int64_t lost = add_entry("lost from the cloud"), deleted = add_entry("deleted elsewhere");
    ASSERT_TRUE(cloud::sync_entries_to_firestore());
    // Another workstation changes two documents and a person there deletes one.
    auto d = *cloud_doc("entries", std::to_string(same));
    d["status"] = "Completed";
    cloud.put_document("entries", std::to_string(same), d);
    auto d2 = *cloud_doc("entries", std::to_string(edited));
    d2["status"] = "Cancelled";
    cloud.put_document("entries", std::to_string(edited), d2);
    cloud.put_document("zorvik_deletions", "entries." + std::to_string(deleted),
                       fields_from_json({{"collection", "entries"}, {"doc_id", std::to_string(deleted)}}));
    cloud.remove_document("entries", std::to_string(deleted));
    // A document vanishes without a deletion record (deleted by hand, a restore).
    cloud.remove_document("entries", std::to_string(lost));
    // Meanwhile, offline here: one edit of another field and one deletion.
    auto c = conn();
    c.run("UPDATE entries SET article = 'edited offline' WHERE id = ?1", {edited});
    c.run("DELETE FROM entries WHERE id = ?1", {gone});

    ConsoleCapture out;
    EXPECT_EQ(cloud::download_entries_from_firestore(), 2);
    EXPECT_EQ(entry_value(same, "status"), db::Value("Completed"));         // changed there only
    EXPECT_EQ(entry_value(edited, "article"), db::Value("edited offline")); // both changes survive
    EXPECT_EQ(entry_value(edited, "status"), db::Value("Cancelled"));
    EXPECT_TRUE(entry_value(gone, "id").is_null());                            // stays deleted
    EXPECT_TRUE(entry_value(deleted, "id").is_null());                         // deleted by a person
    EXPECT_EQ(entry_value(lost, "article"), db::Value("lost from the cloud")); // absence deletes nothing
    EXPECT_TRUE(out.contains("[Firebase] Removed 1 entries deleted on another workstation"));

    // The following pass sends the merged row, writes the lost document again
    // and mirrors the deletion made here.
    cloud.reset_counters();
    ASSERT_TRUE(cloud::sync_entries_to_firestore());
    EXPECT_EQ(cloud.document_writes(), 3u); // merged, repaired, one deletion record
    EXPECT_EQ(cloud_doc("entries", std::to_string(edited))->at("article"), FieldValue("edited offline"));
    EXPECT_EQ(cloud_doc("entries", std::to_string(edited))->at("status"), FieldValue("Cancelled"));
    EXPECT_TRUE(cloud_doc("entries", std::to_string(lost)));
    EXPECT_FALSE(cloud_doc("entries", std::to_string(gone)));
    EXPECT_TRUE(cloud_doc("zorvik_deletions", "entries." + std::to_string(gone)));
    EXPECT_EQ(cloud.documents("entries").size(), 3u);
}

// Rows without bookkeeping (the older program's database, a hand edit): one
// equal to the cloud's document is in step; one that differs is another
// record under the same id, and both stay.
TEST_F(SyncDownload, RowsFromBeforeTheBookkeepingKeepTheirOwnRecord)
{
    auto c = conn();
    c.run("INSERT INTO entries (id, article, qty, status) VALUES (3, 'local', 1, 'New')");
    c.run("INSERT INTO entries (id, article, qty, status) VALUES (4, 'only here', NULL, 'New')");
    cloud.put_document("entries", "3", entry_doc(3, "cloud"));
    ConsoleCapture out;
    EXPECT_EQ(cloud::download_entries_from_firestore(), 1);
    bool noted = false;
    for (const auto& l : out.lines())
        noted = noted || l.rfind("[Firebase] Entry 3 of this workstation clashed with another workstation's record; "
                                 "it is now ",
                                 0) == 0;
    EXPECT_TRUE(noted);
    EXPECT_EQ(entry_value(3, "article"), db::Value("cloud"));
    EXPECT_EQ(entry_value(4, "article"), db::Value("only here"));
    EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM entries WHERE article = 'local'").to_int(), 1);
    // The renumbered row and the local-only one are left to upload.
    cloud.reset_counters();
    ASSERT_TRUE(cloud::sync_entries_to_firestore());
    EXPECT_EQ(cloud.document_writes(), 2u);
    EXPECT_EQ(count("entries"), 3);
    // An empty collection (a cleared project) deletes nothing here.
    cloud.clear_documents();
    EXPECT_EQ(cloud::download_entries_from_firestore(), 0);
    EXPECT_EQ(count("entries"), 3);
}

TEST_F(SyncDownload, RowsTakenAsTheCloudHoldsThemAroundOnesMergedWithALocalRow)
{
    // Rows taken as the cloud holds them are written several to a statement;
    // a row merged with a local one in between must see them, and the last
    // ones go with the commit. Ids of one length list in their order.
    const int64_t first = 100000;
    const int64_t clash = first + 70, in_step = first + 75;
    {
        auto c = conn();
        c.run("INSERT INTO entries (id, article, qty, status) VALUES (?1, 'local', 1, 'New')", {clash});
    }
    for (int64_t id = first; id < first + 130; ++id)
        cloud.put_document("entries", std::to_string(id), entry_doc(id, "cloud " + std::to_string(id)));
    {
        // One row here already as the cloud holds it: in step, not written again.
        auto c = conn();
        c.run("INSERT INTO entries (id, article, card, color, size, qty, component, print_opt, date, status, user, "
              "department, ref, ref_locked, completed_at) VALUES (?1, ?2, 'C', 'Red', '40', 5, 'Upper', 'No', "
              "'2024-03-01', 'New', 'bob', 'Cutting', '', 0, '')",
              {in_step, "cloud " + std::to_string(in_step)});
        c.exec("DELETE FROM sync_changes");
    }
    ConsoleCapture out;
    EXPECT_EQ(cloud::download_entries_from_firestore(), 130);
    for (int64_t id = first; id < first + 130; ++id)
        ASSERT_EQ(entry_value(id, "article"), db::Value("cloud " + std::to_string(id))) << id;
    auto c = conn();
    const int64_t moved = c.scalar("SELECT id FROM entries WHERE article = 'local'").to_int();
    EXPECT_GE(moved, first + 130);
    EXPECT_TRUE(out.contains("[Firebase] Entry " + std::to_string(clash) +
                             " of this workstation clashed with another workstation's record; it is now " +
                             std::to_string(moved)));
    EXPECT_EQ(count("entries"), 131);
    EXPECT_EQ(
        c.scalar("SELECT COUNT(*) FROM sync_state WHERE collection = 'entries' AND update_time IS NOT NULL").to_int(),
        130);
    // Only the renumbered record is left to upload, under its new id (the old
    // id now holds the cloud's row as it is).
    std::set<std::string> marked;
    for (const auto& r : c.query("SELECT doc_id FROM sync_changes WHERE collection = 'entries'"))
        marked.insert(r[0].text());
    EXPECT_EQ(marked, (std::set<std::string>{std::to_string(moved)}));
    ASSERT_TRUE(cloud::sync_entries_to_firestore());
    EXPECT_EQ(cloud.documents("entries").size(), 131u);
    EXPECT_EQ(cloud_doc("entries", std::to_string(moved))->at("article"), FieldValue("local"));
}

// Two documents of one record (the second's name is not its id, as a hand
// edit may leave it): the second is merged with the first, which is
// written before it is looked for, and the download completes.
TEST_F(SyncDownload, SecondDocumentOfARecordIsMergedWithTheFirst)
{
    for (int64_t id = 100200; id < 100210; ++id)
        cloud.put_document("entries", std::to_string(id), entry_doc(id, "cloud " + std::to_string(id)));
    cloud.put_document("entries", "copy-of-100205", entry_doc(100205, "the copy"));
    ConsoleCapture out;
    EXPECT_GE(cloud::download_entries_from_firestore(), 10);
    for (const auto& l : out.lines())
        EXPECT_EQ(l.find("Error downloading"), std::string::npos) << l;
    EXPECT_EQ(count("entries"), 10);
    EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM entries WHERE id = 100205").to_int(), 1);
}

TEST_F(SyncDownload, WorkstationsThatDrewTheSamePartKeepBothRecords)
{
    {
        auto c = conn();
        test::use_id_part(c, 55);
    }
    const int64_t mine = add_entry("mine, not uploaded yet");
    EXPECT_EQ(id_part_of(mine), 55);
    ASSERT_TRUE(cloud::enqueue_pending_entry_sync(mine));
    // Another workstation of part 55 uploaded two batches, one under the same id.
    const std::string same = std::to_string(mine), other = std::to_string(mine + 1000);
    cloud.put_document("entries", same, entry_doc(mine, "theirs 1"));
    cloud.put_document("entries", other, entry_doc(mine + 1000, "theirs 2"));
    ConsoleCapture out;
    EXPECT_EQ(cloud::download_entries_from_firestore(), 2);
    EXPECT_EQ(entry_value(mine, "article"), db::Value("theirs 1"));
    EXPECT_EQ(entry_value(mine + 1000, "article"), db::Value("theirs 2"));
    auto c = conn();
    const int64_t moved = c.scalar("SELECT id FROM entries WHERE article = 'mine, not uploaded yet'").to_int();
    EXPECT_NE(moved, mine);
    EXPECT_EQ(c.scalar("SELECT entry_id FROM pending_entry_sync").to_int(), moved);
    EXPECT_NE(current_id_part(c), 55);
    EXPECT_TRUE(out.contains("[Firebase] Entry " + same +
                             " of this workstation clashed with another "
                             "workstation's record; it is now " +
                             std::to_string(moved)));
    // Both reach the cloud; nothing is overwritten.
    ASSERT_TRUE(cloud::sync_entries_to_firestore());
    EXPECT_EQ(cloud.documents("entries").size(), 3u);
    EXPECT_EQ(cloud_doc("entries", same)->at("article"), FieldValue("theirs 1"));
}

TEST_F(SyncDownload, UsersAreMatchedByNameAndNeverTakeAnotherUsersRow)
{
    auto c = conn();
    c.run("INSERT INTO users (id, username, password, role) VALUES (5, 'bob', 'hb', 'operator')");
    c.run("INSERT INTO users (id, username, password, role) VALUES (9, 'cat', 'hc', 'operator')");
    // ann's cloud id is bob's id here; cat's cloud id differs from cat's local one.
    cloud.put_document("users", "ann",
                       fields_from_json({{"id", 5}, {"username", "ann"}, {"password", "ha"}, {"role", "viewer"}}));
    cloud.put_document("users", "cat",
                       fields_from_json({{"id", 12}, {"username", "cat"}, {"password", "hc2"}, {"role", "admin"}}));
    cloud.put_document("users", "dan", fields_from_json({{"id", 13}, {"username", "dan"}, {"deleted", true}}));
    EXPECT_EQ(cloud::download_users_from_firestore(), 2);
    EXPECT_EQ(c.scalar("SELECT username || '/' || role || '/' || password FROM users WHERE id = 5"),
              db::Value("bob/operator/hb"));
    EXPECT_EQ(c.scalar("SELECT role FROM users WHERE username = 'ann'"), db::Value("viewer"));
    EXPECT_NE(c.scalar("SELECT id FROM users WHERE username = 'ann'").to_int(), 5);
    EXPECT_EQ(c.scalar("SELECT id || '/' || role FROM users WHERE username = 'cat'"), db::Value("12/admin"));
    // A removed account is not written back.
    EXPECT_TRUE(c.scalar("SELECT id FROM users WHERE username = 'dan'").is_null());
}

// A document that cannot be read is named and passed over; the others of
// its collection, and the other collections, still arrive.
TEST_F(SyncDownload, BadDocumentsArePassedOverAndNamed)
{
    add_entry("keep");
    cloud.put_document("entries", "1", entry_doc(1, "fine"));
    cloud.put_document("entries", "x", fields_from_json({{"article", "doc id is no number"}}));
    cloud.put_document("shortage", "4", fields_from_json({{"id", 4}, {"article", "S"}}));
    cloud.put_document("users", "ann", fields_from_json({{"username", "ann"}, {"password", "h"}}));
    ConsoleCapture out;
    ASSERT_TRUE(cloud::download_all_from_firestore());
    EXPECT_EQ(out.lines()[0], "[Firebase] Error downloading entries: document id is not a whole number: 'x'");
    EXPECT_TRUE(out.contains("[Firebase] Downloaded 1 entries from Firestore"));
    EXPECT_TRUE(out.contains("[Firebase] Downloaded 1 shortage entries from Firestore"));
    EXPECT_TRUE(out.contains("[Firebase] Downloaded 1 users from Firestore"));
    EXPECT_FALSE(cloud::last_download_was_complete());
    EXPECT_EQ(count("entries"), 2);

    // Read again by the next download (written within its window): named again.
    cloud.remove_document("entries", "x");
    auto bad = entry_doc(2, "null lock");
    bad["ref_locked"] = std::monostate{};
    cloud.put_document("entries", "2", bad);
    out.clear();
    EXPECT_EQ(cloud::download_entries_from_firestore(), 1);
    EXPECT_EQ(count("entries"), 2);
    EXPECT_EQ(out.lines()[0].rfind("[Firebase] Error downloading entries: ", 0), 0u);
}

// Pages are written as they arrive: a cut keeps what was merged, says so,
// and the next download completes the rest from the same point.
TEST_F(SyncDownload, ConnectionLostInTheMiddleOfTheStreamKeepsWhatArrivedAndTheNextDownloadEnds)
{
    for (int i = 1; i <= 40; ++i)
        cloud.put_document("entries", std::to_string(i), entry_doc(i, "E"));
    cloud.set_max_page_size(5);
    cloud.set_stall(std::chrono::milliseconds(30));
    std::atomic<bool> stop{false};
    std::thread cut([&] {
        while (!stop && cloud.list_requests() < 3)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        cloud.set_refuse_connections(true);
    });
    ConsoleCapture out;
    EXPECT_EQ(cloud::download_entries_from_firestore(), 0);
    stop = true;
    cut.join();
    EXPECT_LT(count("entries"), 40);
    ASSERT_EQ(out.lines().size(), 1u);
    EXPECT_EQ(out.lines()[0].rfind("[Firebase] Error downloading entries: ", 0), 0u);
    {
        auto c = conn();
        EXPECT_FALSE(cloud::download_marks(c, "entries").has_value());
    }

    go_online();
    EXPECT_EQ(cloud::download_entries_from_firestore(), 40);
    EXPECT_EQ(count("entries"), 40);
    EXPECT_EQ(dump("entries"), [&] {
        std::string all;
        for (int i = 1; i <= 40; ++i)
            all += std::to_string(i) + "|E|C|Red|40|5|Upper|No|2024-03-01|New|Cutting||0|bob||\n";
        return all;
    }());
}

TEST_F(SyncDownload, DatabaseLockedPastItsWaitChangesNothing)
{
    cloud.put_document("entries", "1", entry_doc(1, "E"));
    cloud.put_document("shortage", "4", fields_from_json({{"id", 4}, {"article", "S"}}));
    ConsoleCapture out;
    {
        auto holder = conn();
        holder.begin_immediate();
        holder.run("INSERT INTO entries (id, article) VALUES (900, 'held')");
        EXPECT_EQ(cloud::download_entries_from_firestore(), 0);
        holder.rollback();
    }
    EXPECT_EQ(out.lines().size(), 1u);
    EXPECT_EQ(out.lines()[0], "[Firebase] Error downloading entries: database is locked");
    EXPECT_EQ(count("entries"), 0);
    EXPECT_EQ(cloud::download_shortage_from_firestore(), 1);
}

TEST_F(SyncDownload, UploadsRunningAlongsideADownloadAreNotUndone)
{
    {
        auto c = conn();
        test::use_id_part(c, 11);
    }
    const int64_t edited = add_entry("before");
    ASSERT_TRUE(cloud::sync_entries_to_firestore(edited));
    for (int i = 1; i <= 8; ++i)
        cloud.put_document("entries", std::to_string(50000000000 + i), entry_doc(50000000000 + i, "E"));
    // A slow stream, one document per page: the uploads below land after
    // the pages that would have held them.
    cloud.set_max_page_size(1);
    cloud.set_stall(std::chrono::milliseconds(100));
    int downloaded = -1;
    std::thread download([&] { downloaded = cloud::download_entries_from_firestore(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    conn().run("UPDATE entries SET article = 'after' WHERE id = ?1", {edited});
    ASSERT_TRUE(cloud::sync_entries_to_firestore(edited));
    const int64_t added = add_entry("added meanwhile");
    ASSERT_TRUE(cloud::sync_entries_to_firestore(added));
    download.join();
    // The eight, and the edited batch when its page came before the edit.
    EXPECT_GE(downloaded, 8);
    EXPECT_LE(downloaded, 9);
    // Neither the edit nor the new batch is taken for stale or deleted.
    EXPECT_EQ(entry_value(edited, "article"), db::Value("after"));
    EXPECT_EQ(entry_value(added, "article"), db::Value("added meanwhile"));
    cloud.clear_faults();
    cloud.reset_counters();
    ASSERT_TRUE(cloud::sync_entries_to_firestore());
    EXPECT_EQ(cloud.document_writes(), 0u);
    EXPECT_EQ(cloud.document_deletes(), 0u);
}

TEST_F(SyncDownload, NotReadyDownloadsNothing)
{
    cloud.put_document("entries", "1", entry_doc(1, "E"));
    cloud::set_online(false);
    ConsoleCapture out;
    EXPECT_FALSE(cloud::download_all_from_firestore());
    EXPECT_EQ(cloud::download_entries_from_firestore(), 0);
    EXPECT_TRUE(out.lines().empty());
    EXPECT_EQ(count("entries"), 0);
}

} // namespace
} // namespace zorvik::test
