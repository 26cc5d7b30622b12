// Cloud side of user accounts against the stand-in: deletion marks, deletes,
// status merges, Authentication accounts and the pending_user_ops queue.
#include "cloud/test_workers_support.h"
#include "cloud/user_cloud.h"
#include "support/cloud_state.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zorvik::test {
namespace {
using namespace zorvik::cloud;
using nlohmann::json;

class UserCloudTest : public CloudFixture {
protected:
    void SetUp() override
    {
        // The base set-up runs first because init_firebase works in the surroundings it prepares.
        // A fatal failure in SetUp makes GoogleTest skip the test body.
        CloudFixture::SetUp();
        ASSERT_TRUE(init_firebase());
    }

    struct OpRow {
        int64_t id;
        std::string username, op, payload;
    };
    // Opens its own connection on each call and copies the rows out, so the result stays valid
    // after the connection closes. A missing table reads as an empty queue.
    std::vector<OpRow> op_rows()
    {
        std::vector<OpRow> out;
        auto c = conn();
        if (!c.has_table("pending_user_ops"))
            return out;
        // Tests address rows by position, so the order must be fixed. Sorting by id gives the
        // order of queueing.
        for (const auto& r : c.query("SELECT id, username, op, payload FROM pending_user_ops ORDER BY id"))
            out.push_back({r[0].to_int(), r[1].text(), r[2].text(), r[3].text()});
        return out;
    }
    // Puts a row in the queue without a failing cloud call first, which allows payloads of any
    // shape. A failed ASSERT leaves only this helper: the test is marked failed but its body goes
    // on.
    void queue_row(const std::string& username, const std::string& op, const std::string& payload)
    {
        ASSERT_TRUE(enqueue_pending_user_op(username, op, payload));
    }
};

// A missing field and a field that holds no string both give "<absent>", so a wrong type shows up
// as a failed comparison and not as an exception from std::get.
std::string text_of(const FieldMap& f, const std::string& k)
{
    auto it = f.find(k);
    return it != f.end() && std::holds_alternative<std::string>(it->second) ? std::get<std::string>(it->second)
                                                                            : std::string("<absent>");
}

TEST_F(UserCloudTest, OfflineMarkDeleteAndStatusAreNeitherWrittenNorQueued)
{
    set_online(false);
    ConsoleCapture cap;
    EXPECT_FALSE(mark_user_deleted_in_firestore("alice"));
    EXPECT_FALSE(delete_user_in_firestore("alice"));
    EXPECT_FALSE(set_user_status_in_firestore("alice", 1, "", ""));
    // Being offline differs from a request that fails: the calls return false before anything is
    // sent, queued or printed.
    EXPECT_TRUE(op_rows().empty());
    EXPECT_TRUE(cap.lines().empty());
    EXPECT_EQ(standin.document_writes(), 0u);
}

TEST_F(UserCloudTest, FailedMarkIsQueuedAndTheNextPassWritesItWithTheProcessingTime)
{
    // The role is there only to be looked for at the end; it would vanish if the mark replaced the
    // whole document.
    standin.put_document("users", "alice", fields_from_json({{"username", "alice"}, {"role", "operator"}}));
    standin.fail_document("users", "alice", 500);
    {
        // The inner scope ends this capture before the second one is created further down.
        ConsoleCapture cap;
        EXPECT_FALSE(mark_user_deleted_in_firestore("alice"));
        ASSERT_EQ(cap.lines().size(), 2u);
        // rfind with position 0 yields 0 only when the line starts with the text, so the error
        // detail after the colon may vary.
        EXPECT_EQ(cap.lines()[0].rfind("[Firebase] Error marking user deleted alice: ", 0), 0u);
        EXPECT_EQ(cap.lines()[1], "[Firebase] Enqueued pending user op mark_deleted for alice");
    }
    auto rows = op_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].op, "mark_deleted");
    // The user name in the row is all that a mark needs, so the payload stays empty.
    EXPECT_EQ(rows[0].payload, "");

    // Still failing: the row stays.
    EXPECT_TRUE(process_pending_user_ops());
    // The pass returned true although its one row failed. The result tells that the queue could be
    // worked through, not that each row succeeded.
    EXPECT_EQ(op_rows().size(), 1u);

    standin.clear_faults();
    // The clock is set after the failed call, so finding 10:30:00 plus 250000 microseconds in
    // deleted_at, written as ".250000", proves that the time is taken when the row is processed.
    set_now(2024, 3, 2, 10, 30, 0, 250000);
    ConsoleCapture cap;
    EXPECT_TRUE(process_pending_user_ops());
    EXPECT_TRUE(cap.contains("[Firebase] Processed pending mark_deleted for alice"));
    EXPECT_TRUE(op_rows().empty());
    auto doc = standin.document("users", "alice");
    ASSERT_TRUE(doc);
    EXPECT_EQ(std::get<bool>(doc->at("deleted")), true);
    EXPECT_EQ(text_of(*doc, "deleted_at"), "2024-03-02T10:30:00.250000");
    EXPECT_EQ(text_of(*doc, "role"), "operator"); // a merge keeps the other fields
}

TEST_F(UserCloudTest, QueuedMarkThenDeleteRunInThatOrder)
{
    standin.put_document("users", "bob", fields_from_json({{"username", "bob"}}));
    standin.fail_document("users", "bob", 503);
    EXPECT_FALSE(mark_user_deleted_in_firestore("bob"));
    EXPECT_FALSE(delete_user_in_firestore("bob"));
    auto rows = op_rows();
    // Two failed operations on one user give two rows; the later delete does not replace the mark.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].op, "mark_deleted");
    EXPECT_EQ(rows[1].op, "delete");

    standin.clear_faults();
    standin.reset_counters();
    ConsoleCapture cap;
    EXPECT_TRUE(process_pending_user_ops());
    const int mark = cap.index_of("[Firebase] Processed pending mark_deleted for bob");
    const int del = cap.index_of("[Firebase] Processed pending delete for bob");
    ASSERT_GE(mark, 0);
    // index_of gives -1 for a missing line, so being greater than a mark of at least 0 proves both
    // that the delete line exists and that it came second.
    EXPECT_GT(del, mark);
    EXPECT_FALSE(standin.document("users", "bob"));
    EXPECT_TRUE(op_rows().empty());
    const auto log = standin.request_log();
    ASSERT_GE(log.size(), 2u);
    // Counting from the end of the log leaves earlier requests out of account. The order matters
    // because a PATCH sent after the DELETE could bring the document back.
    EXPECT_EQ(log[log.size() - 2].rfind("PATCH", 0), 0u);
    EXPECT_EQ(log.back().rfind("DELETE", 0), 0u);
}

TEST_F(UserCloudTest, StatusMergeWritesOnlyStatusFieldsAndKeepsPatternAccessUnlessGiven)
{
    set_now(2024, 3, 10);
    standin.put_document("users", "carol",
                         fields_from_json({{"username", "carol"}, {"can_access_patterns", 1}, {"role", "designer"}}));
    ConsoleCapture cap;
    // Today is 10 March, the last day of a leave that began on the 9th, so the expected "on_leave"
    // shows that the end date still belongs to the leave.
    ASSERT_TRUE(set_user_status_in_firestore("carol", 0, "2024-03-09", "2024-03-10"));
    EXPECT_TRUE(cap.contains("[Firebase] Updated status for user carol in Firestore"));
    auto doc = standin.document("users", "carol");
    ASSERT_TRUE(doc);
    EXPECT_EQ(text_of(*doc, "current_status"), "on_leave");
    EXPECT_EQ(std::get<int64_t>(doc->at("can_access_patterns")), 1);
    EXPECT_EQ(text_of(*doc, "role"), "designer");
    EXPECT_EQ(text_of(*doc, "last_status_sync"), "2024-03-10T12:00:00");

    // Suspended is now 1, and the fifth argument is given, so this time can_access_patterns is
    // written and goes from 1 to 0.
    ASSERT_TRUE(set_user_status_in_firestore("carol", 1, "", "", 0));
    doc = standin.document("users", "carol");
    EXPECT_EQ(text_of(*doc, "current_status"), "suspended");
    EXPECT_EQ(std::get<int64_t>(doc->at("can_access_patterns")), 0);

    // No document yet: one holding just the status fields is created.
    ASSERT_TRUE(set_user_status_in_firestore("nobody", 0, "2024-03-01", "bad-date"));
    auto fresh = standin.document("users", "nobody");
    ASSERT_TRUE(fresh);
    // The start date has passed, but the end "bad-date" cannot be read as a date, so the pair does
    // not count as leave.
    EXPECT_EQ(text_of(*fresh, "current_status"), "active");
    EXPECT_EQ(fresh->count("username"), 0u);
    EXPECT_EQ(fresh->count("can_access_patterns"), 0u);
    // The exact size also catches stray fields that the two checks above do not name.
    EXPECT_EQ(fresh->size(), 5u);

    // A failed merge is reported and not queued.
    standin.fail_document("users", "carol", 500);
    // Clearing restarts the line numbering, which is why the error is expected at index 0.
    cap.clear();
    EXPECT_FALSE(set_user_status_in_firestore("carol", 0, "", ""));
    EXPECT_EQ(index_with_prefix(cap, "[Firebase] Error updating status for carol: "), 0);
    EXPECT_TRUE(op_rows().empty());
}

TEST_F(UserCloudTest, AuthAccountIsCreatedOnceAndAnExistingOneIsAccepted)
{
    ConsoleCapture cap;
    ASSERT_TRUE(create_firebase_auth_user("dina@example.com", "Strong#1", "dina", "Dina Roy"));
    EXPECT_EQ(index_with_prefix(cap, "[Firebase] Created auth user dina@example.com (uid="), 0);
    auto acc = standin.auth_account("dina@example.com");
    ASSERT_TRUE(acc);
    EXPECT_EQ(acc->display_name, "Dina Roy");

    cap.clear();
    // The call succeeds with another password because the address is already taken: an existing
    // account counts as the wanted result, so nothing is queued.
    EXPECT_TRUE(create_firebase_auth_user("dina@example.com", "Other#22", "dina", ""));
    EXPECT_TRUE(cap.contains("[Firebase] Auth user already exists for dina@example.com"));
    EXPECT_EQ(standin.auth_account_count(), 1u);
    EXPECT_TRUE(op_rows().empty());

    // Without a display name the user name stands in.
    ASSERT_TRUE(create_firebase_auth_user("eli@example.com", "Strong#1", "eli", ""));
    EXPECT_EQ(standin.auth_account("eli@example.com")->display_name, "eli");
}

// In UTF-8 the ä takes two bytes and the other four characters one each, so the password has 5
// characters in 2 + 4 = 6 bytes. Counting bytes would let it pass a minimum of six.
TEST_F(UserCloudTest, FivePasswordCharactersQueueAnInvalidRowThatTheNextPassDrops)
{
    ConsoleCapture cap;
    // Five characters, seven bytes: length counts characters.
    EXPECT_FALSE(create_firebase_auth_user("fay@example.com", "äbc12", "fay", "Fay"));
    EXPECT_TRUE(cap.contains("[Firebase] Enqueued create_auth_invalid for fay@example.com (password too short)"));
    auto rows = op_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].op, "create_auth_invalid");
    EXPECT_EQ(rows[0].username, "fay");
    const json p = json::parse(rows[0].payload);
    EXPECT_EQ(p.value("note", ""), "invalid_password");
    EXPECT_EQ(p.value("email", ""), "fay@example.com");
    EXPECT_FALSE(p.contains("password"));
    // Searching the raw text as well covers the password being stored under some other key.
    EXPECT_EQ(rows[0].payload.find("äbc12"), std::string::npos);

    EXPECT_TRUE(process_pending_user_ops());
    EXPECT_TRUE(op_rows().empty());
    EXPECT_EQ(standin.auth_account_count(), 0u);
}

TEST_F(UserCloudTest, FailedCreationIsQueuedSealedAndCreatedWhenTheServiceIsBack)
{
    standin.set_unavailable_503(true);
    ConsoleCapture cap;
    EXPECT_FALSE(create_firebase_auth_user("gus@example.com", "Secret#Gus1", "", "Gus"));
    const int q = cap.index_of("[Firebase] Enqueued pending create_auth for gus@example.com");
    ASSERT_GE(q, 0);
    // The error line follows directly at q + 1, so the row is already stored when the failure is
    // reported.
    EXPECT_EQ(index_with_prefix(cap, "[Firebase] Error creating auth user for gus@example.com: ", q), q + 1);

    auto rows = op_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].op, "create_auth");
    EXPECT_EQ(rows[0].username, "gus@example.com"); // no user name: the e-mail
    EXPECT_EQ(rows[0].payload.find("Secret#Gus1"), std::string::npos);
    const json p = json::parse(rows[0].payload);
    EXPECT_FALSE(p.contains("password"));
    // The password is kept only in sealed form under password_enc, and the pass must be able to
    // open it again: the account created below has the original text.
    EXPECT_EQ(p.value("password_enc", "").rfind(SEALED_PREFIX, 0), 0u);

    // Still refused: the row stays for the next pass.
    EXPECT_TRUE(process_pending_user_ops());
    // The capture was not cleared, so q + 2 means the pass printed its failure with nothing in
    // between.
    EXPECT_EQ(index_with_prefix(cap, "[Firebase] Failed pending create_auth for gus@example.com: "), q + 2);
    EXPECT_EQ(op_rows().size(), 1u);

    standin.clear_faults();
    cap.clear();
    EXPECT_TRUE(process_pending_user_ops());
    EXPECT_TRUE(cap.contains("[Firebase] Processed pending create_auth for gus@example.com"));
    auto acc = standin.auth_account("gus@example.com");
    ASSERT_TRUE(acc);
    EXPECT_EQ(acc->password, "Secret#Gus1");
    EXPECT_EQ(acc->display_name, "Gus");
    EXPECT_TRUE(op_rows().empty());

    // A second run of the same row (two passes at once) only repeats a line.
    queue_row("gus", "create_auth", json{{"email", "gus@example.com"}, {"password", "Secret#Gus1"}}.dump());
    cap.clear();
    EXPECT_TRUE(process_pending_user_ops());
    // A replay that finds the account there treats it as done, and "(pending)" tells this line
    // from that of a direct call.
    EXPECT_TRUE(cap.contains("[Firebase] Auth user already exists for gus@example.com (pending)"));
    EXPECT_EQ(standin.auth_account_count(), 1u);
}

TEST_F(UserCloudTest, ClearTextPayloadOfAnOlderRowIsStillReadAndSealedWhenKept)
{
    queue_row("hal", "create_auth",
              json{{"email", "hal@example.com"}, {"password", "Plain#Hal1"}, {"username", "hal"}, {"display_name", ""}}
                  .dump());
    standin.set_unavailable_503(true);
    EXPECT_TRUE(process_pending_user_ops());
    auto rows = op_rows();
    ASSERT_EQ(rows.size(), 1u);
    // The failed pass keeps the row but rewrites its payload, so the clear password no longer
    // stands in the table.
    EXPECT_EQ(rows[0].payload.find("Plain#Hal1"), std::string::npos) << rows[0].payload;

    standin.clear_faults();
    // This pass reads the rewritten payload, which shows that sealing lost neither the address nor
    // the password.
    EXPECT_TRUE(process_pending_user_ops());
    auto acc = standin.auth_account("hal@example.com");
    ASSERT_TRUE(acc);
    EXPECT_EQ(acc->password, "Plain#Hal1");
    EXPECT_EQ(acc->display_name, "hal");
    EXPECT_TRUE(op_rows().empty());
}

TEST_F(UserCloudTest, BadRowsAreDroppedOrKeptAsTheirOpSaysWithoutHarm)
{
    struct Case {
        std::string username, op, payload;
        std::string line; // expected line, "" for none
        bool kept;
    };
    // The expected lines contain ids 1 to 5, so they depend on the order of the cases and on ids
    // starting at 1. A case inserted near the top shifts the ids after it. Unusable create_auth
    // rows and unknown or empty ops are dropped, while a request the service refuses is kept.
    const std::vector<Case> cases = {
        {"u1", "create_auth", "", "[Firebase] Skipping pending create_auth id 1 due to missing email/password", false},
        {"u2", "create_auth", "{not json", "[Firebase] Skipping pending create_auth id 2 due to missing email/password",
         false},
        {"u3", "create_auth", R"({"password":"Strong#1"})",
         "[Firebase] Skipping pending create_auth id 3 due to missing email/password", false},
        {"u4", "create_auth", R"({"email":"u4@example.com","password":""})",
         "[Firebase] Skipping pending create_auth id 4 due to missing email/password", false},
        {"u5", "create_auth", R"({"email":"u5@example.com","password_enc":"v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"})",
         "[Firebase] Skipping pending create_auth id 5 due to missing email/password", false},
        {"u6", "rename_user", R"({"x":1})", "", false},
        {"u7", "", "", "", false},
        {"u8", "status_update", "[1,2]", "[Firebase] Processed pending status_update for u8", false},
        {"u9", "create_auth", R"({"email":"not-an-email","password":"Strong#1"})", "", true},
    };
    for (const auto& c : cases)
        queue_row(c.username, c.op, c.payload);

    ConsoleCapture cap;
    EXPECT_TRUE(process_pending_user_ops());
    for (const auto& c : cases) {
        // An empty line sets no expectation; this loop does not check that such a row printed
        // nothing.
        if (!c.line.empty()) {
            EXPECT_TRUE(cap.contains(c.line)) << c.line;
        }
    }
    // The refused e-mail stays queued, reported, and is tried again next time.
    EXPECT_GE(index_with_prefix(cap, "[Firebase] Failed pending create_auth for not-an-email: "), 0);
    auto rows = op_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].username, "u9");
    EXPECT_EQ(standin.auth_account_count(), 0u);

    auto doc = standin.document("users", "u8");
    ASSERT_TRUE(doc);
    // The payload "[1,2]" is valid JSON but has no named values, so suspended falls back to 0 and
    // no leave is set, which gives "active".
    EXPECT_EQ(std::get<int64_t>(doc->at("suspended")), 0);
    EXPECT_EQ(text_of(*doc, "current_status"), "active");

    cap.clear();
    EXPECT_TRUE(process_pending_user_ops());
    EXPECT_GE(index_with_prefix(cap, "[Firebase] Failed pending create_auth for not-an-email: "), 0);
    EXPECT_EQ(op_rows().size(), 1u);
}

TEST_F(UserCloudTest, StatusUpdateRowsReadTheirPayload)
{
    set_now(2024, 3, 10);
    queue_row("ivy", "status_update", R"({"suspended":"1","leave_start":null})");
    queue_row("jon", "status_update", R"({"suspended":null,"leave_start":"2024-03-01","leave_end":"2024-03-31"})");
    queue_row("kim", "status_update", R"({"suspended":"often"})");
    ConsoleCapture cap;
    EXPECT_TRUE(process_pending_user_ops());
    // The text "1" is taken as the number 1, and a null leave_start as no date.
    EXPECT_EQ(text_of(*standin.document("users", "ivy"), "current_status"), "suspended");
    // A null suspended reads as 0, and 10 March lies between 1 and 31 March, so the leave decides
    // the status.
    EXPECT_EQ(text_of(*standin.document("users", "jon"), "current_status"), "on_leave");
    // A value that is no whole number is reported and the row kept.
    EXPECT_EQ(index_with_prefix(cap, "[Firebase] Error processing pending op id 3 for kim: "), 2);
    auto rows = op_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].username, "kim");
}

TEST_F(UserCloudTest, QueueNeedsTheCloudAndAReadableDatabase)
{
    queue_row("lee", "mark_deleted", "");
    set_online(false);
    {
        ConsoleCapture cap;
        EXPECT_FALSE(process_pending_user_ops());
        EXPECT_EQ(cap.lines(), std::vector<std::string>{"[Firebase] Cannot process pending ops; Firestore not ready"});
    }
    // With the cloud back, the next failure can only come from the locked database.
    ASSERT_TRUE(init_firebase());

    // Another connection holds the database beyond the 5-second wait.
    auto locker = conn();
    locker.exec("BEGIN EXCLUSIVE");
    ConsoleCapture cap;
    // Here the pass itself could not work on the queue, so it returns false, unlike a pass in
    // which single rows fail.
    EXPECT_FALSE(process_pending_user_ops());
    EXPECT_EQ(index_with_prefix(cap, "[Firebase] Error processing pending user ops: "), 0);
    // The lock must go first, because op_rows opens a connection of its own and would run into it.
    locker.exec("ROLLBACK");
    EXPECT_EQ(op_rows().size(), 1u);
    EXPECT_TRUE(process_pending_user_ops());
    EXPECT_TRUE(op_rows().empty());
}

TEST_F(UserCloudTest, OlderQueueTableWithoutPayloadIsCompleted)
{
    {
        // The block closes this connection before the migration opens the same database.
        auto c = conn();
        c.exec("DROP TABLE pending_user_ops");
        c.exec("CREATE TABLE pending_user_ops (id INTEGER PRIMARY KEY AUTOINCREMENT, username TEXT, op TEXT, "
               "created_at TEXT)");
        c.run("INSERT INTO pending_user_ops (username, op, created_at) VALUES ('mo', 'delete', '2024-01-01T00:00:00')");
    }
    test::migrate_older_file();
    standin.put_document("users", "mo", fields_from_json({{"username", "mo"}}));
    // The old row has no payload value even after the column is added; a delete needs only the
    // user name, so it still runs.
    EXPECT_TRUE(process_pending_user_ops());
    EXPECT_FALSE(standin.document("users", "mo"));
    EXPECT_TRUE(conn().has_column("pending_user_ops", "payload"));
    EXPECT_TRUE(op_rows().empty());
}

TEST_F(UserCloudTest, WithoutTheCloudClientNoAccountIsAttempted)
{
    // SetUp has already initialised the cloud, so the client is taken away afterwards.
    zorvik::test::set_cloud_availability(false, false);
    ConsoleCapture cap;
    EXPECT_FALSE(create_firebase_auth_user("x@example.com", "Strong#1", "x", ""));
    EXPECT_EQ(cap.lines(), std::vector<std::string>{"[Firebase] Firebase SDK not available; cannot create auth user"});
    // A missing client is not treated like a failed request: no row is left, so no later pass will
    // create this account.
    EXPECT_TRUE(op_rows().empty());
}

} // namespace
} // namespace zorvik::test
