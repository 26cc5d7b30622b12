// Uploads against the stand-in: documents, change detection of the full
// pass, the connection-loss rule, deletes, and local data left alone.
#include "cloud/sync/sync_state.h"
#include "support/cloud_state.h"
#include "support/record_id_fixture.h"
#include "test_sync_fixture.h"

#include <functional>

namespace zorvik::test {
namespace {

using cloud::FieldMap;
using cloud::FieldValue;

class SyncUpload : public SyncTest {};

// One or two rows per collection go up in one go, and the expected values show the conversions:
// the qty given as the text "12" arrives as the integer 12, and ref_locked, stored as 1, arrives
// as true, while can_access_patterns stays the integer 1.
TEST_F(SyncUpload, EveryCollectionGetsItsDocumentUnderItsId)
{
    ConsoleCapture out;
    const int64_t e = add_entry("A1", "12");
    {
        // The inner block ends this connection's life before the uploads start.
        auto c = conn();
        c.run("UPDATE entries SET completed_at = '2024-03-01T09:00:00', ref_locked = 1 WHERE id = ?1", {e});
        c.run("INSERT INTO shortage (id, article, card, component, size, qty, notes, date_added, status) "
              "VALUES (?1, 'S', 'C', 'Sole', '40', '3', 'n', '2024-03-01 09:00:00 AM', 'Active')",
              {allocate_record_id(c, "shortage")});
        // With the admin account this makes two users, hence "Synced 2 user(s)" below.
        c.run("INSERT INTO users (id, username, password, role) VALUES (77, NULL, 'h', 'viewer')");
        // The leave runs to 2024-03-01, the same day the uploads are stamped with, so the on_leave
        // expected below also proves that the last day of a leave still counts.
        c.run("UPDATE users SET can_access_patterns = 1, leave_start = '2024-02-29', "
              "leave_end = '2024-03-01' WHERE username = ?1",
              {kAdminUser});
        c.exec("CREATE TABLE IF NOT EXISTS departments (name TEXT PRIMARY KEY)");
        c.run("INSERT INTO departments (name) VALUES ('Cutting')");
        c.run("INSERT INTO patterns (id, ref, mould, status, created_at) VALUES (?1, 'LARKO-0001', 'M1', "
              "'Waiting', '2024-03-01T09:00:00')",
              {allocate_record_id(c, "patterns")});
    }
    EXPECT_TRUE(cloud::sync_entries_to_firestore(e));
    EXPECT_TRUE(cloud::sync_shortage_to_firestore());
    EXPECT_TRUE(cloud::sync_users_to_firestore());
    EXPECT_TRUE(cloud::sync_departments_to_firestore());
    EXPECT_TRUE(cloud::sync_patterns_to_firestore());

    auto d = cloud_doc("entries", std::to_string(e));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->at("id"), FieldValue(e));
    EXPECT_EQ(d->at("qty"), FieldValue(int64_t(12)));
    EXPECT_EQ(d->at("ref_locked"), FieldValue(true));
    EXPECT_EQ(d->at("completed_at"), FieldValue("2024-03-01T09:00:00"));
    // This is the fixture's clock, not a copy of completed_at, although both read the same here;
    // the departments document gets the same stamp without having a completion time.
    EXPECT_EQ(d->at("last_synced"), FieldValue("2024-03-01T09:00:00"));
    // The record's fields, and the two this program adds: the service's time
    // of the write and the record's origin token.
    EXPECT_EQ(d->size(), 18u);
    // The value is the service's own, so only its form is checked: 27 characters, which means six
    // decimals of a second and a closing Z.
    EXPECT_EQ(std::get<std::string>(d->at("server_time")).size(), std::string("2024-03-01T09:00:00.000000Z").size());
    EXPECT_EQ(std::get<std::string>(d->at("origin")).size(), 32u);
    // Whole numbers travel as integerValue.
    EXPECT_TRUE(cloud.document_json("entries", std::to_string(e))["qty"].contains("integerValue"));

    auto admin = cloud_doc("users", kAdminUser);
    ASSERT_TRUE(admin);
    EXPECT_EQ(admin->at("current_status"), FieldValue("on_leave"));
    EXPECT_EQ(admin->at("can_access_patterns"), FieldValue(int64_t(1)));
    EXPECT_EQ(admin->at("role"), FieldValue("super_admin"));
    EXPECT_TRUE(cloud_doc("users", "77")); // no user name: the id
    EXPECT_EQ(cloud.documents("shortage").size(), 1u);
    // The whole map is compared, so any further field in a departments document, such as the
    // server_time and origin that entries carry, would fail here.
    EXPECT_EQ(*cloud_doc("departments", "Cutting"),
              (FieldMap{{"name", "Cutting"}, {"last_synced", "2024-03-01T09:00:00"}}));
    EXPECT_EQ(cloud.documents("patterns").begin()->second.at("status"), FieldValue("Waiting"));

    for (const char* line :
         {"[Firebase] Synced 1 entry/entries to Firestore", "[Firebase] Synced 1 shortage entry/entries to Firestore",
          "[Firebase] Synced 2 user(s) to Firestore", "[Firebase] Synced 1 department(s) to Firestore",
          "[Firebase] Synced 1 pattern(s) to Firestore"})
        EXPECT_TRUE(out.contains(line)) << line;
}

// Having nothing to send counts as success: the uploads return true and write no document, and for
// the unknown id 99 the entries upload still prints its line with a count of 0.
TEST_F(SyncUpload, EmptyTableOrMissingRowIsNoFailure)
{
    ConsoleCapture out;
    EXPECT_TRUE(cloud::sync_patterns_to_firestore());
    EXPECT_TRUE(cloud::sync_departments_to_firestore());
    EXPECT_TRUE(cloud::sync_entries_to_firestore(99));
    EXPECT_TRUE(out.contains("[Firebase] Synced 0 entry/entries to Firestore"));
    EXPECT_EQ(cloud.document_writes(), 0u);
}

TEST_F(SyncUpload, FullPassWritesOnlyRowsChangedSinceTheLastExchange)
{
    const int64_t a = add_entry("A"), b = add_entry("B"), c = add_entry("C");
    ASSERT_TRUE(cloud::sync_entries_to_firestore());
    EXPECT_EQ(cloud.document_writes(), 3u);

    cloud.reset_counters();
    ASSERT_TRUE(cloud::sync_entries_to_firestore());
    EXPECT_EQ(cloud.document_writes(), 0u);

    // The row is changed directly in the table and no sync function is told, so the next pass has
    // to find b by itself and leave a and c alone.
    conn().run("UPDATE entries SET status = 'Paused' WHERE id = ?1", {b});
    ConsoleCapture out;
    ASSERT_TRUE(cloud::sync_entries_to_firestore());
    EXPECT_EQ(cloud.document_writes(), 1u);
    EXPECT_TRUE(out.contains("[Firebase] Synced 1 entry/entries to Firestore"));
    EXPECT_EQ(cloud_doc("entries", std::to_string(b))->at("status"), FieldValue("Paused"));

    // A single-row upload after a user's change always writes.
    cloud.reset_counters();
    ASSERT_TRUE(cloud::sync_entries_to_firestore(a));
    EXPECT_EQ(cloud.document_writes(), 1u);

    // A row deleted here loses its document at the next pass, once.
    conn().run("DELETE FROM entries WHERE id = ?1", {c});
    out.clear();
    ASSERT_TRUE(cloud::sync_entries_to_firestore());
    EXPECT_FALSE(cloud_doc("entries", std::to_string(c)));
    EXPECT_TRUE(out.contains("[Firebase] Deleted entry " + std::to_string(c) + " from Firestore"));
    // The deletion was carried out by the pass above; if it were not remembered as done, this pass
    // would send it again and the count would be 1 instead of 0.
    cloud.reset_counters();
    ASSERT_TRUE(cloud::sync_entries_to_firestore());
    EXPECT_EQ(cloud.document_deletes(), 0u);
}

// Sending row by row would take 1200 requests. The limit of 4 means that a request carries 300
// rows or more on average, while the write counter still counts each document.
TEST_F(SyncUpload, ManyChangedRowsGoInBatchedRequests)
{
    auto c = conn();
    test::use_id_part(c, 13);
    {
        // One transaction holds all 1200 inserts, which spares SQLite a commit per row; without
        // the commit below the rows would be rolled back and the pass would find nothing.
        db::Transaction t(c);
        for (int i = 0; i < 1200; ++i)
            c.run("INSERT INTO entries (id, article, qty) VALUES (?1, 'A', 1)", {allocate_record_id(c, "entries")});
        t.commit();
    }
    cloud.reset_counters();
    ASSERT_TRUE(cloud::sync_entries_to_firestore());
    EXPECT_EQ(cloud.documents("entries").size(), 1200u);
    EXPECT_EQ(cloud.document_writes(), 1200u);
    EXPECT_LE(cloud.requests(), 4u);
}

// Of four rows only "12 pairs" cannot become a whole number. The other three are written, the NULL
// qty as 0, yet the pass returns false so that the caller learns of the row left behind.
TEST_F(SyncUpload, ABatchThatCannotBeLaidOutDoesNotStopThePass)
{
    const int64_t a = add_entry("A"), bad = add_entry("B", "12 pairs"), c = add_entry("C");
    const int64_t none = add_entry("D");
    conn().run("UPDATE entries SET qty = NULL WHERE id = ?1", {none});
    ConsoleCapture out;
    EXPECT_FALSE(cloud::sync_entries_to_firestore());
    EXPECT_TRUE(cloud_doc("entries", std::to_string(a)));
    EXPECT_TRUE(cloud_doc("entries", std::to_string(c)));
    EXPECT_EQ(cloud_doc("entries", std::to_string(none))->at("qty"), FieldValue(int64_t(0)));
    EXPECT_FALSE(cloud_doc("entries", std::to_string(bad)));
    EXPECT_TRUE(out.contains("[Firebase] Synced 3 entry/entries to Firestore"));
    // Index 0 means that the error is the first line printed, ahead of the summary that counts the
    // three rows sent.
    EXPECT_EQ(out.index_of("[Firebase] Error syncing entries: qty of entry " + std::to_string(bad) +
                           " is not a whole number: '12 pairs'"),
              0);
    EXPECT_TRUE(cloud::is_online()); // not a lost connection
    EXPECT_FALSE(cloud::sync_entries_to_firestore(bad));
}

// A slash separates the parts of a Firestore path, so "B/C" cannot be a document id. D sorts after
// it and must still arrive, which shows that the pass goes on past the bad name.
TEST_F(SyncUpload, DepartmentThatIsNoDocumentIdIsSkippedByName)
{
    auto c = conn();
    c.exec("CREATE TABLE IF NOT EXISTS departments (name TEXT PRIMARY KEY)");
    for (const char* n : {"A", "B/C", "D"})
        c.run("INSERT INTO departments (name) VALUES (?1)", {n});
    ConsoleCapture out;
    EXPECT_FALSE(cloud::sync_departments_to_firestore());
    EXPECT_TRUE(cloud_doc("departments", "A"));
    EXPECT_TRUE(cloud_doc("departments", "D"));
    // Exactly two lines: one error that names the department, then the summary counting A and D.
    ASSERT_EQ(out.lines().size(), 2u);
    EXPECT_EQ(out.lines()[0].rfind("[Firebase] Error syncing departments: ", 0), 0u);
    EXPECT_NE(out.lines()[0].find("B/C"), std::string::npos);
    EXPECT_EQ(out.lines()[1], "[Firebase] Synced 2 department(s) to Firestore");
}

// One upload to try under each fault: the call itself, the start of the error line it must print,
// and whether the connection-loss rule applies to it.
struct LossCase {
    const char* name;
    std::function<bool()> upload;
    const char* error_prefix;
    // True if a connection failure in this upload must also take the program offline. Departments
    // has false: it reports its error and the program stays online.
    bool rule;
};

// Five uploads under three faults give 15 cases. The program goes offline only where the upload
// follows the rule and the fault is one of connection: entries under "refused" does, departments
// under "503" does not, and users under "permission denied" does not, since a refusal is still an
// answer. That makes 8 cases offline and 7 online.
TEST_F(SyncUpload, ConnectionLossRuleOnInjectedFaults)
{
    {
        auto c = conn();
        c.run("INSERT INTO patterns (id, ref, mould) VALUES (5, 'LARKO-0005', 'M')");
        c.run("INSERT INTO shortage (id, article, qty) VALUES (6, 'S', 1)");
        c.exec("CREATE TABLE IF NOT EXISTS departments (name TEXT PRIMARY KEY)");
        c.run("INSERT INTO departments (name) VALUES ('Cutting')");
        c.exec("CREATE TABLE IF NOT EXISTS transfer_log (id INTEGER PRIMARY KEY, origin_id INTEGER, "
               "new_id INTEGER, from_dept TEXT, to_dept TEXT, ref TEXT, transfer_type TEXT, "
               "created_by TEXT, created_at TEXT)");
        c.run("INSERT INTO transfer_log (id, origin_id) VALUES (8, 1)");
    }
    const int64_t e = add_entry("A");
    const std::vector<LossCase> ops = {
        {"entries", [&] { return cloud::sync_entries_to_firestore(e); }, "[Firebase] Error syncing entries: ", true},
        {"shortage", [] { return cloud::sync_shortage_to_firestore(6); }, "[Firebase] Error syncing shortage: ", true},
        {"users", [] { return cloud::sync_users_to_firestore(std::string(kAdminUser)); },
         "[Firebase] Error syncing users: ", true},
        {"patterns", [] { return cloud::sync_patterns_to_firestore(5); }, "[Firebase] Error syncing patterns: ", true},
        {"departments", [] { return cloud::sync_departments_to_firestore(); },
         "[Firebase] Error syncing departments: ", false},
    };
    struct Fault {
        const char* name;
        std::function<void()> inject;
        // Tells a service that cannot be reached or is unavailable from one that answers with a
        // refusal.
        bool connection;
    };
    const std::vector<Fault> faults = {
        {"refused", [&] { cloud.set_refuse_connections(true); }, true},
        {"503", [&] { cloud.set_unavailable_503(true); }, true},
        {"permission denied",
         [&] {
             for (const char* p : {"entries", "shortage", "users", "patterns", "departments"})
                 cloud.reject_path_prefix(p, 403);
         },
         false},
    };
    for (const auto& f : faults) {
        for (const auto& op : ops) {
            SCOPED_TRACE(std::string(f.name) + " / " + op.name);
            // Each case must start online: a case before it may have paused auto-sync, and
            // is_online() would then be false here whatever this upload did.
            go_online();
            // Taken before the fault is set, to be compared once the upload has failed.
            const std::string before = dump("entries") + dump("users") + dump("patterns");
            f.inject();
            ConsoleCapture out;
            EXPECT_FALSE(op.upload());
            const auto lines = out.lines();
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines[0].rfind(op.error_prefix, 0), 0u) << lines[0];
            const bool lost = op.rule && f.connection;
            EXPECT_EQ(out.contains("[Firebase] Connection lost; auto-sync paused"), lost);
            EXPECT_EQ(cloud::is_online(), !lost);
            // A failed upload never changes local data.
            EXPECT_EQ(dump("entries") + dump("users") + dump("patterns"), before);
        }
    }
    // The transfer log skips a failing document without a word and goes on.
    go_online();
    conn().run("INSERT INTO transfer_log (id, origin_id, ref) VALUES (9, 2, 'R')");
    // Row 8 gets a 500 and row 9 goes through, so the count is 1 and the result is still true,
    // unlike an entries pass, which returns false when a row fails.
    cloud.fail_document("transfer_logs", "8", 500);
    ConsoleCapture out;
    EXPECT_TRUE(cloud::sync_transfer_log_to_firestore());
    EXPECT_EQ(out.lines(), (std::vector<std::string>{"[Firebase] Synced 1 transfer_log(s) to Firestore"}));
    ASSERT_TRUE(cloud_doc("transfer_logs", "9"));
    // The id serves only as the document's name here, whereas an entries document repeats it as a
    // field.
    EXPECT_EQ(cloud_doc("transfer_logs", "9")->count("id"), 0u);
}

TEST_F(SyncUpload, ReadinessPreludeAndDeletes)
{
    const int64_t e = add_entry("A");
    ASSERT_TRUE(cloud::sync_entries_to_firestore(e));
    // Not ready, and initialising fails (the key is gone): every upload gives up.
    zorvik::test::reset_cloud_state();
    set_firebase_key_path(folder / "missing.json");
    ConsoleCapture out;
    EXPECT_FALSE(cloud::sync_entries_to_firestore(e));
    EXPECT_FALSE(cloud::sync_users_to_firestore());
    EXPECT_FALSE(cloud::delete_entry_in_firestore(e));
    // The refused delete must not have reached the cloud, so the document is still there.
    EXPECT_TRUE(cloud_doc("entries", std::to_string(e)));
    // The entries upload tried to initialise, the users upload did not.
    EXPECT_EQ(out.lines().size(), 1u);

    // Ready again through the prelude of the entries upload alone.
    set_firebase_key_path(key.key_file);
    zorvik::test::set_cloud_availability(true, false);
    EXPECT_TRUE(cloud::sync_entries_to_firestore(e));
    out.clear();
    EXPECT_TRUE(cloud::delete_entry_in_firestore(e));
    EXPECT_TRUE(cloud::delete_entry_in_firestore(e)); // already absent
    // No shortage 12 was ever stored: deleting an absent document succeeds and prints the same
    // line as a real deletion.
    EXPECT_TRUE(cloud::delete_shortage_in_firestore(12));
    EXPECT_EQ(out.lines(),
              (std::vector<std::string>{"[Firebase] Deleted entry " + std::to_string(e) + " from Firestore",
                                        "[Firebase] Deleted entry " + std::to_string(e) + " from Firestore",
                                        "[Firebase] Deleted shortage 12 from Firestore"}));
    // A 500 on a delete is reported and returns false, but it does not count as a lost connection,
    // so the program stays online.
    cloud.reject_path_prefix("shortage", 500);
    out.clear();
    EXPECT_FALSE(cloud::delete_shortage_in_firestore(12));
    ASSERT_EQ(out.lines().size(), 1u);
    EXPECT_EQ(out.lines()[0].rfind("[Firebase] Error deleting shortage 12: ", 0), 0u);
    EXPECT_TRUE(cloud::is_online());
}

// The account's document is given two fields that the upload does not write. They can only vanish
// if the second upload replaces the whole document; one that merged its fields into the stored
// document would leave them.
TEST_F(SyncUpload, WholeUploadRemovesMergedAccountFields)
{
    ASSERT_TRUE(cloud::sync_users_to_firestore(std::string(kAdminUser)));
    auto d = *cloud_doc("users", kAdminUser);
    d["deleted"] = true;
    d["deleted_at"] = "2024-03-01T09:00:00";
    cloud.put_document("users", kAdminUser, d);
    // The local row has not changed since the first upload, so this also relies on an upload of a
    // named account writing regardless.
    ASSERT_TRUE(cloud::sync_users_to_firestore(std::string(kAdminUser)));
    EXPECT_EQ(cloud_doc("users", kAdminUser)->count("deleted"), 0u);
    EXPECT_EQ(cloud_doc("users", kAdminUser)->count("deleted_at"), 0u);
}

} // namespace
} // namespace zorvik::test
