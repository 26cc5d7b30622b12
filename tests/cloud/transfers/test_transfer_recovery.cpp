// Verifications that must not leave a request verified with nothing made:
// a workstation without the source batch, a copy that fails, and answers of
// the Realtime Database lost after the write was applied.
#include "transfer_fixture.h"

#include <algorithm>
#include <functional>

namespace zorvik::test {
namespace {

using nlohmann::json;

std::string path_of(int64_t id) { return "transfers/" + std::to_string(id); }

// Matches the start of a line and not the whole, for messages that end in a reason the test does
// not fix.
bool has_line_starting(const ConsoleCapture& console, const std::string& start)
{
    const auto lines = console.lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
}

// Workstation B has its own database without the source row, so the copy can be built just from
// the request and the Firestore document.
TEST_F(TransferTest, AWorkstationWithoutTheSourceCopiesTheBatchAsFirestoreHoldsIt)
{
    const int64_t src = add_completed("Cutting", "LARKO-FS0001");
    ASSERT_TRUE(cloud::create_transfer_request(store, src, "9999", "Cutting", "Packing", "ann"));
    // Puts the batch where B can read it; without this upload the verification would be refused,
    // as in the "no document" case of the next test.
    ASSERT_TRUE(cloud::sync_entries_to_firestore(src));
    use_workstation_b();
    // Drops the changes recorded while the batch was set up, so the exact key lists checked below
    // hold what the verification alone reported.
    recorder->clear();
    ConsoleCapture console;
    set_now(2024, 3, 5, 16, 0, 1);
    ASSERT_TRUE(cloud::verify_transfer_code(store, src, "9999", "bob"));

    auto c = conn();
    auto rows = c.query("SELECT id, article, card, color, size, qty, component, print_opt, date, status, user, "
                        "department, ref FROM entries");
    ASSERT_EQ(rows.size(), 1u);
    const int64_t new_id = rows[0][0].to_int();
    EXPECT_NE(new_id, src);
    // The batch's own fields and its ref come over unchanged, while the rest is set anew: status
    // "New", an empty user, the receiving department, and the time of the verification. The clock
    // stands at 16:00:01, which is stored in 12-hour form as "04:00:01 PM".
    const std::vector<std::string> expected = {"ART9", "0012",  "Red",     "40",
                                               "24",   "Upper", "Yes",     "2024-03-05 04:00:01 PM",
                                               "New",  "",      "Packing", "LARKO-FS0001"};
    // Column 0 is the id, which is checked apart, so expected[0] ("ART9") belongs to column 1, the
    // article, and so on.
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(rows[0][i + 1].text(), expected[i]) << rows.names[i + 1];
    const auto logs = log_rows();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0][0].to_int(), src);
    EXPECT_EQ(logs[0][1].to_int(), new_id);
    EXPECT_EQ(logs[0][4].text(), "LARKO-FS0001");
    EXPECT_EQ(recorder->keys("changed", Collection::Entries), (std::vector<std::string>{std::to_string(new_id)}));
    EXPECT_EQ(recorder->keys("changed", Collection::TransferLogs), (std::vector<std::string>{logs[0][8].text()}));
    EXPECT_EQ(cloud.rtdb_value(path_of(src))["receiver"], "bob");
    EXPECT_TRUE(console.contains("[Firebase][RTDB] Transfer verified and duplicated entry " + std::to_string(src) +
                                 " -> " + std::to_string(new_id) + " for dept Packing"));
}

// The source can be missing in three ways: never uploaded, refused with 503, or stored with a
// field of the wrong type. Each must end the same way, with a refusal, an unchanged request and no
// new row.
TEST_F(TransferTest, WithoutTheSourceHereOrReadableInFirestoreTheRequestStaysPending)
{
    struct Case {
        const char* name;
        std::function<void(StandInCloud&, int64_t)> arrange;
    };
    const std::vector<Case> cases = {
        {"no document", [](StandInCloud&, int64_t) {}},
        {"Firestore refuses",
         [](StandInCloud& s, int64_t id) { s.reject_path_prefix("entries/" + std::to_string(id), 503); }},
        {"unreadable document",
         [](StandInCloud& s, int64_t id) {
             // ref_locked holds text that is not a number, so the document is there and is
             // delivered, but cannot be turned into a batch.
             s.put_document("entries", std::to_string(id),
                            fields_from_json({{"id", id}, {"article", "A"}, {"ref_locked", "not a number"}}));
         }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // The previous round ended on workstation B, and the source has to be created on A for B
        // to lack it.
        use_workstation_a();
        const int64_t src = add_completed("Cutting", "R1");
        ASSERT_TRUE(cloud::create_transfer_request(store, src, "4242", "Cutting", "Packing", "ann"));
        // The whole record is kept for comparison, so a leftover receiver, time or verifier token
        // would show up as well as a changed verified flag.
        const json requested = cloud.rtdb_value(path_of(src));
        k.arrange(cloud, src);
        use_workstation_b();
        // Counted after the switch, because each workstation has its own entries table. B's count
        // must stay the same, whatever A holds.
        const int64_t before = count("entries");
        ConsoleCapture console;
        EXPECT_FALSE(cloud::verify_transfer_code(store, src, "4242", "bob"));
        EXPECT_EQ(cloud.rtdb_value(path_of(src)), requested); // not verified, nothing added
        EXPECT_EQ(count("entries"), before);
        EXPECT_TRUE(has_line_starting(console, "[Firebase][RTDB] Transfer for entry " + std::to_string(src) +
                                                   " not verified: the batch is not in this database and could "
                                                   "not be read from Firestore: "));
        // An unchanged record is not enough: the receiving department must still see the request
        // in its list, so that it can be tried again later.
        const auto pending = cloud::get_pending_transfers_for_department("Packing");
        EXPECT_TRUE(std::any_of(pending.begin(), pending.end(), [&](const auto& t) { return t.entry_id == src; }));
        // Ends the 503 rule set by the second case, so that it does not reach into the next round.
        cloud.clear_faults();
    }
}

// The verification is written to the cloud before the copy is made, so a copy that fails has to
// undo a write that already succeeded. The test checks the cloud record, the local rows, the
// reported changes and the noted tokens.
TEST_F(TransferTest, ACopyThatFailsTakesTheVerificationBackAndLeavesTheSourceAlone)
{
    const int64_t src = add_completed("Cutting", "R9");
    ASSERT_TRUE(cloud::create_transfer_request(store, src, "1234", "Cutting", "Packing", "ann"));
    pause_for_transfer(src, "ann");
    const json requested = cloud.rtdb_value(path_of(src));
    const std::string source_before = dump("entries");
    {
        auto c = conn(); // the copy's insert fails
        // RAISE(ABORT) makes SQLite reject every insert into entries with the text "no copies",
        // which comes back in the console line checked below. Updates still work, so a change to
        // the source would not be hidden by the trigger.
        c.exec("CREATE TRIGGER no_copies BEFORE INSERT ON entries BEGIN SELECT RAISE(ABORT, 'no copies'); END");
    }
    recorder->clear();
    ConsoleCapture console;
    EXPECT_FALSE(cloud::verify_transfer_code(store, src, "1234", "bob"));
    EXPECT_EQ(cloud.rtdb_value(path_of(src)), requested); // pending again, exactly as requested
    EXPECT_EQ(dump("entries"), source_before);            // the source is neither moved nor changed
    EXPECT_TRUE(console.contains("[Firebase][RTDB] Error duplicating/applying transfer locally: no copies"));
    EXPECT_TRUE(recorder->keys("changed", Collection::Entries).empty());
    // The token noted for this attempt must go too. Left behind, it would mark a verification as
    // still to be finished although it was taken back.
    EXPECT_TRUE(owed_verification_tokens().empty());

    // The code still works once the database takes the copy.
    conn().exec("DROP TRIGGER no_copies");
    ASSERT_TRUE(cloud::verify_transfer_code(store, src, "1234", "bob"));
    EXPECT_EQ(count("entries"), 2);
    // A copy that succeeds leaves the source where it was as well: still "Paused" and still in
    // Cutting. The second row is the receiver's.
    EXPECT_EQ(entry_value(src, "status").text(), "Paused");
    EXPECT_EQ(entry_value(src, "department").text(), "Cutting");
}

// The write reaches the database and its answer does not reach the
// workstation: cut after its first bytes, or the connection closed before a
// byte (on a reused connection the transport sends the request once more
// and meets 412; on a fresh one it reports the empty answer).
TEST_F(TransferTest, AVerificationWhoseAnswerWasLostIsFinishedOnce)
{
    // Each case pairs a fault with a connection mode, because the mode decides how the transport
    // meets a missing answer: a repeat of the request, or an error.
    struct Case {
        const char* name;
        StandInCloud::Fault fault;
        bool reuse_connections;
    };
    for (const Case& k :
         {Case{"cut after the first bytes", StandInCloud::Fault::rtdb_write_cut_answer, true},
          Case{"closed before a byte, reused connection", StandInCloud::Fault::rtdb_write_no_answer, true},
          Case{"closed before a byte, fresh connection", StandInCloud::Fault::rtdb_write_no_answer, false}}) {
        SCOPED_TRACE(k.name);
        // Starts from the current options and changes just the reuse flag, so the other transport
        // settings stay as they are.
        cloud::http::TransportOptions t = cloud::http::transport_options();
        t.reuse_connections = k.reuse_connections;
        cloud::http::set_transport_options(t);
        const int64_t src = add_completed("Cutting", "LARKO-LOST01");
        ASSERT_TRUE(cloud::create_transfer_request(store, src, "0077", "Cutting", "Packing", "ann"));
        const int64_t before = count("entries");
        // Compared after the call to prove that the fault really struck once. Without that check
        // the case could pass on an ordinary, undisturbed answer.
        const size_t faults = cloud.faults_injected();
        cloud.inject_fault(k.fault);
        ConsoleCapture console;
        EXPECT_TRUE(cloud::verify_transfer_code(store, src, "0077", "bob"));
        EXPECT_EQ(cloud.faults_injected(), faults + 1);
        EXPECT_EQ(count("entries"), before + 1);
        const json rec = cloud.rtdb_value(path_of(src));
        EXPECT_EQ(rec["verified"], true);
        EXPECT_EQ(rec["receiver"], "bob");
        EXPECT_EQ(rec["code"], "0077");
        auto c = conn();
        // A log row with new_id set stands for a copy that was made. Exactly one means that the
        // lost answer led neither to a missing copy nor to a second one.
        EXPECT_EQ(
            c.scalar("SELECT COUNT(*) FROM transfer_log WHERE origin_id = ?1 AND new_id IS NOT NULL", {src}).to_int(),
            1);
        // Once finished, the code is used: no second copy.
        EXPECT_FALSE(cloud::verify_transfer_code(store, src, "0077", "bob"));
        EXPECT_EQ(count("entries"), before + 1);
        EXPECT_TRUE(owed_verification_tokens().empty());
    }
}

// Removes the token from the record and compares all that is left, so any other additional child
// would fail the test. Both times are 14:07:09 because the test clock does not move between
// request and verification.
TEST_F(TransferTest, TheVerifiersTokenIsOneExtraChildThatOlderReadersPassOver)
{
    const int64_t src = add_completed("Cutting", "R5");
    ASSERT_TRUE(cloud::create_transfer_request(store, src, "5555", "Cutting", "Packing", "ann"));
    ASSERT_TRUE(cloud::verify_transfer_code(store, src, "5555", "bob"));
    json rec = cloud.rtdb_value(path_of(src));
    ASSERT_TRUE(rec[cloud::VERIFIER_TOKEN_FIELD].is_string());
    EXPECT_GE(rec[cloud::VERIFIER_TOKEN_FIELD].get<std::string>().size(), 16u);
    rec.erase(cloud::VERIFIER_TOKEN_FIELD);
    EXPECT_EQ(rec, (json{{"code", "5555"},
                         {"from", "Cutting"},
                         {"to", "Packing"},
                         {"sender", "ann"},
                         {"created_at", "2024-03-05T14:07:09"},
                         {"verified", true},
                         {"receiver", "bob"},
                         {"verified_at", "2024-03-05T14:07:09"}}));
    // A new request replaces the record whole, token and all.
    ASSERT_TRUE(cloud::create_transfer_request(store, src, "6666", "Cutting", "Packing", "ann"));
    EXPECT_FALSE(cloud.rtdb_value(path_of(src)).contains(cloud::VERIFIER_TOKEN_FIELD));
}

// The program stopped after the verification reached the database and before
// the copy was made: the token noted beforehand tells the verification for
// this workstation's after the restart, and it is listed and finished.
TEST_F(TransferTest, AnInterruptedVerificationOfThisWorkstationIsListedAndFinishedAfterARestart)
{
    // Two requests that differ in just one respect: the token of the first is noted on this
    // workstation, that of the second is not. Both end up verified in the cloud.
    const int64_t mine = add_completed("Cutting", "R-MINE");
    const int64_t theirs = add_completed("Cutting", "R-THEIRS");
    for (int64_t id : {mine, theirs})
        ASSERT_TRUE(cloud::create_transfer_request(store, id, "0303", "Cutting", "Packing", "ann"));
    auto verified_by = [&](int64_t id, const std::string& token) {
        json rec = cloud.rtdb_value(path_of(id));
        rec["verified"] = true;
        rec["receiver"] = "bob";
        rec["verified_at"] = "2024-03-05T14:08:00";
        rec[cloud::VERIFIER_TOKEN_FIELD] = token;
        cloud.rtdb_put(path_of(id), rec);
    };
    const std::string token = make_verification_token();
    // Noted before the record is written, in the order the program needs: a stop between the two
    // steps then still leaves the token to recognise the verification by.
    note_verification_token(mine, token);
    verified_by(mine, token);
    verified_by(theirs, make_verification_token()); // another workstation's verification

    // A verified request is normally no longer pending. "mine" is listed because its token matches
    // the noted one, while "theirs" stays out although it has the same departments and code.
    const auto listed = cloud::get_pending_transfers_for_department("Packing");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].entry_id, mine);
    EXPECT_TRUE(cloud::get_pending_transfers_for_department("Cutting").empty());

    const int64_t before = count("entries");
    // Here the code is right, but the verification belongs to another workstation, so finishing it
    // would make a second copy of the batch.
    EXPECT_FALSE(cloud::verify_transfer_code(store, theirs, "0303", "bob"));
    EXPECT_FALSE(cloud::verify_transfer_code(store, mine, "0404", "bob")); // the code still has to match
    EXPECT_EQ(count("entries"), before);
    EXPECT_TRUE(cloud::verify_transfer_code(store, mine, "0303", "bob"));
    EXPECT_EQ(count("entries"), before + 1);
    // With the copy made the token is no longer owed. That takes the request off the list and
    // makes the same code fail from now on.
    EXPECT_TRUE(owed_verification_tokens().empty());
    EXPECT_TRUE(cloud::get_pending_transfers_for_department("Packing").empty());
    EXPECT_FALSE(cloud::verify_transfer_code(store, mine, "0303", "bob"));
    EXPECT_EQ(count("entries"), before + 1);
}

// use_receive_code takes the code out of the database and hands back the removed record, which
// restore_receive_code needs to put it back exactly as it was.
TEST_F(TransferTest, AUsedReceiveCodeGoesBackOnlyWhileTheDepartmentHasNone)
{
    ASSERT_TRUE(cloud::create_receive_code("Packing", "0420", "pat"));
    const json first = cloud.rtdb_value("receive_codes/Packing");
    // A wrong code gives an empty result and leaves the stored one in place, as the successful use
    // on the next line shows.
    EXPECT_FALSE(cloud::use_receive_code("Packing", "0421", "").has_value());
    const auto used = cloud::use_receive_code("Packing", "0420", "");
    ASSERT_TRUE(used.has_value());
    EXPECT_EQ(*used, first);
    EXPECT_TRUE(cloud.rtdb_value("receive_codes/Packing").is_null());
    EXPECT_TRUE(cloud::restore_receive_code("Packing", *used));
    EXPECT_EQ(cloud.rtdb_value("receive_codes/Packing"), first);
    // Restoring a record that is already there counts as success, so a caller may repeat the step
    // without harm.
    EXPECT_TRUE(cloud::restore_receive_code("Packing", *used)); // back already

    // A code made meanwhile stays; the old one does not come back over it.
    ASSERT_TRUE(cloud::use_receive_code("Packing", "0420", "").has_value());
    ASSERT_TRUE(cloud::create_receive_code("Packing", "0999", "pat"));
    const json newer = cloud.rtdb_value("receive_codes/Packing");
    // The department now holds "0999", so putting "0420" back is refused. Overwriting it would
    // make the newer code useless to whoever was given it.
    EXPECT_FALSE(cloud::restore_receive_code("Packing", first));
    EXPECT_EQ(cloud.rtdb_value("receive_codes/Packing"), newer);
}

} // namespace
} // namespace zorvik::test
