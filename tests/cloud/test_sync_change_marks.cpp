// The auto-sync pass reads only the rows marked as written (triggers) and the
// bookkeeping states that need it: whatever writes a row, the next pass
// uploads it; what a download wrote is not sent back; a mark goes only once
// the upload of what was read is recorded.
#include "core/change_marks.h"
#include "core/db.h"
#include "core/paths.h"
#include "test_sync_fixture.h"

#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <thread>

namespace zorvik::test {
namespace {

using cloud::FieldValue;
using Fault = StandInCloud::Fault;

class SyncChangeMarks : public SyncTest {
protected:
    std::set<std::string> marks(const std::string& collection)
    {
        std::set<std::string> out;
        auto c = conn();
        for (const auto& r : c.query("SELECT doc_id FROM sync_changes WHERE collection = ?1", {collection}))
            out.insert(r[0].text());
        return out;
    }
    // Documents one pass of the collection writes. The real emulators count
    // no writes: there a write is a document new or newly timed (one that
    // changed nothing keeps its time, so an idle rewrite goes unseen).
    size_t writes_of(const std::function<bool()>& pass)
    {
        if (auto real = cloud.real_emulators()) {
            const auto before = real->update_times();
            EXPECT_TRUE(pass());
            size_t n = 0;
            for (const auto& [doc, time] : real->update_times()) {
                auto it = before.find(doc);
                n += it == before.end() || it->second != time;
            }
            return n;
        }
        cloud.reset_counters();
        EXPECT_TRUE(pass());
        return cloud.document_writes();
    }
    std::string field(const std::string& collection, const std::string& id, const std::string& name)
    {
        auto d = cloud_doc(collection, id);
        if (!d)
            return "<none>";
        auto it = d->find(name);
        return it == d->end() ? "<no field>" : std::get<std::string>(it->second);
    }
};

// Plain SQL, as a tool would write it: inserts, edits, a changed key and
// deletions all reach the cloud by the next pass, and then nothing is left.
TEST_F(SyncChangeMarks, PlainSqlWritesOfEveryMirroredTableReachTheCloud)
{
    {
        auto c = conn();
    }
    struct Case {
        const char* collection;
        std::function<bool()> pass;
        const char* insert;
        const char* edit;
        const char* rekey;  // the key changes: a new document
        const char* remove; // null: deletions are not mirrored for this collection
        std::string id, new_id, field, edited;
    };
    const std::vector<Case> cases{
        {"entries", [] { return cloud::sync_entries_to_firestore(); },
         "INSERT INTO entries (id, article, qty, status) VALUES (5000000000, 'plain', 2, 'New')",
         "UPDATE entries SET article = 'edited' WHERE id = 5000000000",
         "UPDATE entries SET id = 5000000010 WHERE id = 5000000000", "DELETE FROM entries WHERE id = 5000000010",
         "5000000000", "5000000010", "article", "edited"},
        {"shortage", [] { return cloud::sync_shortage_to_firestore(); },
         "INSERT INTO shortage (id, article, qty) VALUES (6000000000, 'plain', 1)",
         "UPDATE shortage SET notes = 'edited' WHERE id = 6000000000",
         "UPDATE shortage SET id = 6000000010 WHERE id = 6000000000", "DELETE FROM shortage WHERE id = 6000000010",
         "6000000000", "6000000010", "notes", "edited"},
        {"users", [] { return cloud::sync_users_to_firestore(); },
         "INSERT INTO users (username, password, role) VALUES ('plain', 'h', 'viewer')",
         "UPDATE users SET fullname = 'edited' WHERE username = 'plain'",
         "UPDATE users SET username = 'renamed' WHERE username = 'plain'", nullptr, "plain", "renamed", "fullname",
         "edited"},
        {"departments", [] { return cloud::sync_departments_to_firestore(); },
         "INSERT INTO departments (name) VALUES ('Plain')",
         "UPDATE departments SET name = 'Plain' WHERE name = 'Plain'",
         "UPDATE departments SET name = 'Renamed' WHERE name = 'Plain'", nullptr, "Plain", "Renamed", "name", "Plain"},
        {"patterns", [] { return cloud::sync_patterns_to_firestore(); },
         "INSERT INTO patterns (id, ref, mould, status) VALUES (7000000000, 'P-1', 'M1', 'Waiting')",
         "UPDATE patterns SET note = 'edited' WHERE id = 7000000000",
         "UPDATE patterns SET id = 7000000010 WHERE id = 7000000000", "DELETE FROM patterns WHERE id = 7000000010",
         "7000000000", "7000000010", "note", "edited"},
        {"transfer_logs", [] { return cloud::sync_transfer_log_to_firestore(); },
         "INSERT INTO transfer_log (id, origin_id, new_id, from_dept, to_dept, transfer_type, created_by, "
         "created_at) VALUES (8000000000, 1, 2, 'Cutting', 'Packing', 'transfer', 'ann', '2024-03-01')",
         "UPDATE transfer_log SET created_by = 'edited' WHERE id = 8000000000",
         "UPDATE transfer_log SET id = 8000000010 WHERE id = 8000000000", nullptr, "8000000000", "8000000010",
         "created_by", "edited"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.collection);
        writes_of(k.pass); // whatever was there before
        conn().exec(k.insert);
        EXPECT_EQ(marks(k.collection), std::set<std::string>{k.id});
        EXPECT_EQ(writes_of(k.pass), 1u);
        EXPECT_TRUE(cloud_doc(k.collection, k.id));
        EXPECT_TRUE(marks(k.collection).empty());
        EXPECT_EQ(writes_of(k.pass), 0u) << "an idle pass wrote";

        conn().exec(k.edit);
        writes_of(k.pass);
        EXPECT_EQ(field(k.collection, k.id, k.field), k.edited);

        conn().exec(k.rekey);
        EXPECT_EQ(marks(k.collection), (std::set<std::string>{k.id, k.new_id}));
        writes_of(k.pass);
        EXPECT_TRUE(cloud_doc(k.collection, k.new_id));
        if (k.remove) {
            EXPECT_FALSE(cloud_doc(k.collection, k.id)) << "the old key's document stayed";
        }
        EXPECT_TRUE(marks(k.collection).empty());

        if (k.remove) {
            conn().exec(k.remove);
            writes_of(k.pass);
            EXPECT_FALSE(cloud_doc(k.collection, k.new_id)) << "a deletion by plain SQL was not mirrored";
            EXPECT_TRUE(marks(k.collection).empty());
        }
    }
}

// A save that lands while the pass waits for the cloud keeps its own mark:
// the pass clears only the mark it read, so the following pass sends it.
TEST_F(SyncChangeMarks, SaveDuringAnUploadInFlightIsSentByTheFollowingPass)
{
    const int64_t id = add_entry("first");
    ASSERT_TRUE(cloud::sync_entries_to_firestore());
    conn().run("UPDATE entries SET article = 'read by the pass' WHERE id = ?1", {id});
    cloud.set_random_faults(1, 0, std::chrono::milliseconds(800));
    cloud.inject_fault(Fault::stall);
    cloud.reset_counters();
    auto pass = std::async(std::launch::async, [] { return cloud::sync_entries_to_firestore(); });
    for (int i = 0; i < 400 && cloud.requests() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(cloud.requests(), 0u);
    // The whole row again, as a form that writes with OR REPLACE would.
    conn().run("INSERT OR REPLACE INTO entries (id, article, card, qty, status) "
               "VALUES (?1, 'saved meanwhile', 'C1', 1, 'New')",
               {id});
    ASSERT_EQ(pass.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(pass.get());
    EXPECT_EQ(field("entries", std::to_string(id), "article"), "read by the pass");
    EXPECT_EQ(marks("entries"), std::set<std::string>{std::to_string(id)});
    cloud.clear_faults();
    EXPECT_EQ(writes_of([] { return cloud::sync_entries_to_firestore(); }), 1u);
    EXPECT_EQ(field("entries", std::to_string(id), "article"), "saved meanwhile");
    EXPECT_TRUE(marks("entries").empty());
    // A single-row upload (a save's own) settles the mark it read too.
    conn().run("UPDATE entries SET article = 'saved once more' WHERE id = ?1", {id});
    EXPECT_TRUE(cloud::sync_entries_to_firestore(id));
    EXPECT_TRUE(marks("entries").empty());
}

// Rows a download writes are the cloud's already: not uploaded back. A row
// changed here before the download merged into it is still uploaded, with
// the other workstation's change.
TEST_F(SyncChangeMarks, DownloadedRowsStayUnmarkedAndMergedChangesAreUploaded)
{
    const auto entries = [] { return cloud::sync_entries_to_firestore(); };
    const auto departments = [] { return cloud::sync_departments_to_firestore(); };
    writes_of(entries);
    use_workstation_b();
    const int64_t shared = add_entry("shared");
    const int64_t theirs = add_entry("theirs");
    const int64_t mine = add_entry("mine");
    {
        auto c = conn();
    }
    conn().run("INSERT INTO departments (name) VALUES ('Stitching')");
    writes_of(entries);
    writes_of(departments);

    use_workstation_a();
    ASSERT_GT(cloud::download_entries_from_firestore(), 0);
    ASSERT_GT(cloud::download_departments_from_firestore(), 0);
    EXPECT_TRUE(marks("entries").empty());
    EXPECT_TRUE(marks("departments").empty());
    EXPECT_EQ(writes_of(entries), 0u);
    EXPECT_EQ(writes_of(departments), 0u);

    // Changed here (marked), changed there, then a download merges the two;
    // another changed only here meets a download of the version it came from.
    conn().run("UPDATE entries SET card = 'card here' WHERE id = ?1", {shared});
    conn().run("UPDATE entries SET card = 'only here' WHERE id = ?1", {mine});
    use_workstation_b();
    conn().run("UPDATE entries SET color = 'colour there' WHERE id = ?1", {shared});
    conn().run("UPDATE entries SET color = 'only there' WHERE id = ?1", {theirs});
    writes_of(entries);
    use_workstation_a();
    ASSERT_GT(cloud::download_entries_from_firestore(), 0);
    EXPECT_EQ(marks("entries"), (std::set<std::string>{std::to_string(shared), std::to_string(mine)}));
    EXPECT_EQ(writes_of(entries), 2u);
    EXPECT_EQ(field("entries", std::to_string(mine), "card"), "only here");
    EXPECT_EQ(field("entries", std::to_string(shared), "card"), "card here");
    EXPECT_EQ(field("entries", std::to_string(shared), "color"), "colour there");
    EXPECT_EQ(writes_of(entries), 0u);
}

// Marks are off only inside the transaction of the connection that turned
// them off, and only while it holds them off: no other connection ever sees
// them off, and the transaction cannot be committed with them off.
TEST_F(SyncChangeMarks, MarksAreOffOnlyInsideTheTransactionThatTurnedThemOff)
{
    const int64_t cloud_row = add_entry("stored as the cloud holds it");
    const int64_t local_row = add_entry("edited here");
    conn().exec("DELETE FROM sync_changes");
    auto download = conn();
    EXPECT_THROW(db::MarksOff outside(download), db::DbError) << "outside a transaction it would be committed";
    {
        db::Transaction t(download, true);
        {
            db::MarksOff off(download);
            {
                db::MarksOff again(download);
            }
            download.run("UPDATE entries SET card = 'theirs' WHERE id = ?1", {cloud_row});
            download.run("INSERT INTO departments (name) VALUES ('Lasting')");
            EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM sync_marks_off").to_int(), 0) << "seen by no other reader";
            EXPECT_THROW(t.commit(), db::DbError);
        }
        download.run("UPDATE entries SET card = 'mine' WHERE id = ?1", {local_row});
        t.commit();
    }
    EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM sync_marks_off").to_int(), 0);
    EXPECT_EQ(entry_value(cloud_row, "card").text(), "theirs");
    EXPECT_EQ(marks("entries"), std::set<std::string>{std::to_string(local_row)});
    EXPECT_TRUE(marks("departments").empty());
    download.run("UPDATE entries SET card = 'edited after' WHERE id = ?1", {cloud_row});
    EXPECT_EQ(marks("entries"), (std::set<std::string>{std::to_string(cloud_row), std::to_string(local_row)}));

    // A transaction rolled back with its marks off leaves them on.
    {
        db::Transaction t(download, true);
        db::MarksOff off(download);
        download.run("UPDATE entries SET card = 'rolled back' WHERE id = ?1", {cloud_row});
    }
    conn().run("UPDATE entries SET qty = 7 WHERE id = ?1", {local_row});
    EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM sync_marks_off").to_int(), 0);
    EXPECT_EQ(entry_value(cloud_row, "card").text(), "edited after");
}

// A file whose triggers mark every write (a layout before) gets the gated
// triggers and keeps the marks it holds: no row is marked again. The
// triggers need nothing of this program: another SQLite program (the
// sqlite3 shell, the older program) writes the tables and its rows are marked.
TEST_F(SyncChangeMarks, UpgradedFileIsWritableByAnySqliteProgramAndKeepsItsMarks)
{
    const int64_t marked = add_entry("marked");
    const int64_t in_step = add_entry("in step");
    const int64_t by_tool = add_entry("in step, then edited by a tool");
    {
        auto c = conn();
        c.run("DELETE FROM sync_changes WHERE doc_id IN (?1, ?2)", {std::to_string(in_step), std::to_string(by_tool)});
        for (const char* e : {"insert", "update", "delete"})
            c.exec(std::string("DROP TRIGGER sync_mark_entries_") + e);
        c.exec(
            "CREATE TRIGGER sync_mark_entries_update AFTER UPDATE ON entries BEGIN "
            "INSERT OR REPLACE INTO sync_changes (collection, doc_id) VALUES ('entries', CAST(NEW.id AS TEXT)); END");
        c.exec("CREATE TRIGGER sync_mark_entries_insert AFTER INSERT ON entries BEGIN SELECT 1; END");
        c.exec("CREATE TRIGGER sync_mark_entries_delete AFTER DELETE ON entries BEGIN SELECT 1; END");
        c.exec("PRAGMA user_version = 24");
    }
    ASSERT_TRUE(init_db().ok);
    EXPECT_EQ(marks("entries"), std::set<std::string>{std::to_string(marked)});

    // A program that knows nothing of this one's SQL functions.
    sqlite3* tool = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db_name().string().c_str(), &tool, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    char* error = nullptr;
    const std::string edit = "UPDATE entries SET card = 'by the tool' WHERE id = " + std::to_string(by_tool) +
                             "; INSERT INTO departments (name) VALUES ('Finishing')";
    const int rc = sqlite3_exec(tool, edit.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(tool);
    EXPECT_EQ(marks("entries"), (std::set<std::string>{std::to_string(marked), std::to_string(by_tool)}));
    EXPECT_EQ(marks("departments"), std::set<std::string>{"Finishing"});

    auto c = conn();
    {
        db::Transaction t(c, true);
        {
            db::MarksOff off(c);
            c.run("UPDATE entries SET card = 'theirs' WHERE id = ?1", {in_step});
        }
        t.commit();
    }
    EXPECT_EQ(marks("entries"), (std::set<std::string>{std::to_string(marked), std::to_string(by_tool)}));
}

// A download stores the cloud's rows without writing a mark at all (none is
// numbered), while a save on another connection during the download is
// marked and uploaded, and a local record the download renumbers out of the
// cloud record's way is uploaded under its new id.
TEST_F(SyncChangeMarks, DownloadWritesNoMarkWhileOtherWritesMeanwhileAreMarked)
{
    if (real_emulators_wanted())
        GTEST_SKIP() << "the stand-in's page size and stalls do not reach the real emulators";
    const auto entries = [] { return cloud::sync_entries_to_firestore(); };
    const int64_t local_row = add_entry("here before");
    writes_of(entries);
    use_workstation_b();
    std::vector<int64_t> theirs;
    for (int i = 0; i < 40; ++i)
        theirs.push_back(add_entry("theirs " + std::to_string(i)));
    const int64_t clash = 9000000001;
    conn().run("INSERT INTO entries (id, article, qty, status) VALUES (?1, 'their record', 1, 'New')", {clash});
    writes_of(entries);

    use_workstation_a();
    // Without bookkeeping, under the id of their record: another record.
    conn().run("INSERT INTO entries (id, article, qty, status) VALUES (?1, 'my record', 1, 'New')", {clash});
    auto seq = [this] { return conn().scalar("SELECT seq FROM sqlite_sequence WHERE name = 'sync_changes'").to_int(); };
    const int64_t seq_before = seq();
    cloud.set_max_page_size(8);
    cloud.set_random_faults(1, 0, std::chrono::milliseconds(150));
    cloud.inject_fault(Fault::stall, 4);
    const size_t so_far = cloud::documents_downloaded_so_far();
    auto download = std::async(std::launch::async, [] { return cloud::download_entries_from_firestore(); });
    // The first of their rows committed here, read as another connection sees it.
    auto first_of_theirs = [this] {
        return conn().scalar("SELECT COALESCE(MIN(id), 0) FROM entries WHERE article LIKE 'theirs%'").to_int();
    };
    int64_t downloaded = 0;
    for (int i = 0; i < 10000 && (downloaded = first_of_theirs()) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_GT(downloaded, 0);
    ASSERT_LT(cloud::documents_downloaded_so_far(), so_far + theirs.size()) << "still downloading";
    conn().run("UPDATE entries SET article = 'saved meanwhile' WHERE id = ?1", {local_row});
    conn().run("UPDATE entries SET card = 'edited meanwhile' WHERE id = ?1", {downloaded});
    ASSERT_EQ(download.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_GT(download.get(), 0);
    cloud.clear_faults();

    const int64_t renumbered = conn().scalar("SELECT id FROM entries WHERE article = 'my record'").to_int();
    ASSERT_NE(renumbered, clash);
    // The clashing id keeps the mark it had (the pass finds it in step).
    EXPECT_EQ(marks("entries"), (std::set<std::string>{std::to_string(local_row), std::to_string(downloaded),
                                                       std::to_string(renumbered), std::to_string(clash)}));
    // Two marks written meanwhile (the edits) and the renumbering's two.
    EXPECT_LE(seq() - seq_before, 5);
    EXPECT_EQ(writes_of(entries), 3u);
    EXPECT_EQ(field("entries", std::to_string(local_row), "article"), "saved meanwhile");
    EXPECT_EQ(field("entries", std::to_string(downloaded), "card"), "edited meanwhile");
    EXPECT_EQ(field("entries", std::to_string(renumbered), "article"), "my record");
    EXPECT_EQ(field("entries", std::to_string(clash), "article"), "their record");
}

// A database of an older version: no triggers, rows changed since their last
// exchange. After the upgrade exactly those rows are uploaded.
TEST_F(SyncChangeMarks, OlderDatabaseHasItsPendingChangesUploadedAfterTheUpgrade)
{
    // Thousands of rows in one pass: under ThreadSanitizer on a busy machine a
    // batch write can take longer than the fixture's three seconds.
    zorvik::test::set_transport_timeouts(std::chrono::milliseconds(1000), std::chrono::milliseconds(30000));
    const int64_t kept = add_entry("kept");
    const int64_t edited = add_entry("edited");
    {
        // Enough rows that the first pass after the upgrade reads the table whole.
        auto c = conn();
        db::Transaction t(c);
        for (int i = 0; i < 5100; ++i)
            c.run("INSERT INTO entries (id, article, qty) VALUES (?1, 'old', 1)",
                  {db::Value(static_cast<long long>(4000000000LL + i))});
        t.commit();
    }
    ASSERT_TRUE(cloud::sync_entries_to_firestore());
    {
        auto c = conn();
        for (const char* t : {"entries", "shortage", "users", "departments", "patterns", "transfer_log"})
            for (const char* e : {"insert", "update", "delete"})
                c.exec(std::string("DROP TRIGGER IF EXISTS sync_mark_") + t + "_" + e);
        c.exec("DROP TABLE sync_changes");
        c.exec("DROP INDEX sync_state_pending");
        c.exec("PRAGMA user_version = 0");
        // Made while no trigger watched.
        c.run("UPDATE entries SET article = 'changed by the older version' WHERE id = ?1", {edited});
        c.run("INSERT INTO entries (id, article, qty) VALUES (5000000000, 'new in the older version', 1)");
    }
    ASSERT_TRUE(init_db().ok);
    EXPECT_EQ(writes_of([] { return cloud::sync_entries_to_firestore(); }), 2u);
    EXPECT_EQ(field("entries", std::to_string(edited), "article"), "changed by the older version");
    EXPECT_EQ(field("entries", "5000000000", "article"), "new in the older version");
    EXPECT_EQ(field("entries", std::to_string(kept), "article"), "kept");
    EXPECT_EQ(writes_of([] { return cloud::sync_entries_to_firestore(); }), 0u);
    // A table whose triggers a tool dropped has its rows looked at by every pass.
    for (const char* e : {"insert", "update", "delete"})
        conn().exec(std::string("DROP TRIGGER sync_mark_departments_") + e);
    conn().exec("INSERT INTO departments (name) VALUES ('Cutting')");
    EXPECT_EQ(writes_of([] { return cloud::sync_departments_to_firestore(); }), 1u);
    EXPECT_TRUE(cloud_doc("departments", "Cutting"));
}

// current_status follows the date: the first pass of a new day takes every
// user, so a leave that starts or ends reaches the cloud with no row change.
TEST_F(SyncChangeMarks, LeaveStartAndEndReachTheCloudOnTheirDay)
{
    conn().run("UPDATE users SET leave_start = '2024-03-02', leave_end = '2024-03-03' WHERE username = ?1",
               {kAdminUser});
    const auto users = [] { return cloud::sync_users_to_firestore(); };
    struct Day {
        int d;
        const char* status;
        size_t writes;
    };
    for (const Day& day : {Day{1, "active", 1}, Day{2, "on_leave", 1}, Day{3, "on_leave", 0}, Day{4, "active", 1}}) {
        SCOPED_TRACE(day.d);
        set_now(2024, 3, day.d, 8);
        EXPECT_EQ(writes_of(users), day.writes);
        EXPECT_EQ(field("users", kAdminUser, "current_status"), day.status);
        set_now(2024, 3, day.d, 17);
        EXPECT_EQ(writes_of(users), 0u);
    }
}

// A write the cloud refuses leaves its mark; the others lose theirs.
TEST_F(SyncChangeMarks, FailedWritesKeepTheirMarksUntilSent)
{
    const int64_t a = add_entry("a");
    const int64_t b = add_entry("b");
    cloud.fail_document("entries", std::to_string(a), 500);
    EXPECT_FALSE(cloud::sync_entries_to_firestore());
    EXPECT_FALSE(cloud_doc("entries", std::to_string(a)));
    EXPECT_TRUE(cloud_doc("entries", std::to_string(b)));
    EXPECT_EQ(marks("entries"), std::set<std::string>{std::to_string(a)});
    cloud.clear_faults();
    go_online();
    EXPECT_EQ(writes_of([] { return cloud::sync_entries_to_firestore(); }), 1u);
    EXPECT_TRUE(cloud_doc("entries", std::to_string(a)));
    EXPECT_TRUE(marks("entries").empty());
}

// The pass trusts the marks; the reconciliation reads every row. A row that
// differs from its bookkeeping without a mark (a mark lost by hand) is sent
// by the reconciliation only, which also settles the marks it read.
TEST_F(SyncChangeMarks, ReconciliationFindsWhatNoMarkNames)
{
    const int64_t unmarked = add_entry("first");
    const int64_t marked = add_entry("first too");
    ASSERT_TRUE(cloud::sync_all_to_firestore());
    conn().run("UPDATE entries SET article = 'changed' WHERE id IN (?1, ?2)", {unmarked, marked});
    conn().run("DELETE FROM sync_changes WHERE doc_id = ?1", {std::to_string(unmarked)});
    EXPECT_EQ(writes_of([] { return cloud::sync_entries_to_firestore(); }), 1u);
    EXPECT_EQ(field("entries", std::to_string(unmarked), "article"), "first");
    conn().run("UPDATE entries SET article = 'changed again' WHERE id = ?1", {marked});
    EXPECT_EQ(writes_of([] { return cloud::reconcile_all_collections(); }), 2u);
    EXPECT_EQ(field("entries", std::to_string(unmarked), "article"), "changed");
    EXPECT_EQ(field("entries", std::to_string(marked), "article"), "changed again");
    EXPECT_TRUE(marks("entries").empty());
}

} // namespace
} // namespace zorvik::test
