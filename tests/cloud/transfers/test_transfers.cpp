// Transfer requests and receive codes against the stand-in Realtime Database.
#include "core/record_changes.h"
#include "cloud/cloud_mirror.h"
#include "cloud/cloud_worker.h"
#include "support/cloud_state.h"
#include "transfer_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <thread>

namespace zorvik::test {
namespace {

using nlohmann::json;

// Follows one request from creation to receipt. The steps build on each other: the copy's id is
// known only after the verification and is then looked for in the console, the log and the
// recorder.
TEST_F(TransferTest, CodesCompareAsExactTextAndOnlyTheFirstVerificationCreatesABatch)
{
    const int64_t src = add_completed("Cutting", "LARKO-AB12CD");
    ConsoleCapture console;
    ASSERT_TRUE(cloud::create_transfer_request(store, src, "0123", "Cutting", "Stitching", "ann"));
    EXPECT_TRUE(console.contains("[Firebase][RTDB] Created transfer request for entry " + std::to_string(src)));
    const json stored = cloud.rtdb_value("transfers/" + std::to_string(src));
    EXPECT_EQ(stored, (json{{"code", "0123"},
                            {"from", "Cutting"},
                            {"to", "Stitching"},
                            {"sender", "ann"},
                            {"created_at", "2024-03-05T14:07:09"},
                            {"verified", false}}));

    const int64_t before = count("entries");
    // Near misses of 0123: "123" is equal as a number, the two with a blank are equal after
    // trimming, and the last starts with the letter O instead of a zero.
    for (const char* wrong : {"123", "0123 ", " 0123", "O123"})
        EXPECT_FALSE(cloud::verify_transfer_code(store, src, wrong, "bob")) << wrong;
    EXPECT_EQ(count("entries"), before);

    // Moving the clock on from 14:07:09 separates verification time from creation time. The new
    // instant then appears in two forms: 2024-03-05T15:01:02 in the request and the log,
    // 2024-03-05 03:01:02 PM in the copied entry.
    set_now(2024, 3, 5, 15, 1, 2);
    ASSERT_TRUE(cloud::verify_transfer_code(store, src, "0123", "bob"));
    EXPECT_FALSE(cloud::verify_transfer_code(store, src, "0123", "carl"));
    EXPECT_EQ(count("entries"), before + 1);

    const json done = cloud.rtdb_value("transfers/" + std::to_string(src));
    EXPECT_EQ(done["verified"], true);
    EXPECT_EQ(done["receiver"], "bob");
    EXPECT_EQ(done["verified_at"], "2024-03-05T15:01:02");
    EXPECT_EQ(done["code"], "0123");
    EXPECT_EQ(done["sender"], "ann");

    auto c = conn();
    auto copy = c.query("SELECT id, article, card, qty, date, status, user, department, ref FROM entries "
                        "WHERE id <> ?1",
                        {src});
    ASSERT_EQ(copy.size(), 1u);
    const int64_t new_id = copy[0][0].to_int();
    // Card is text, so 0012 would lose its zeros if it passed through a number. Date, status, user
    // and department are set afresh, not taken from the source.
    EXPECT_EQ(copy[0][2].text(), "0012");
    EXPECT_EQ(copy[0][3].to_int(), 24);
    EXPECT_EQ(copy[0][4].text(), "2024-03-05 03:01:02 PM");
    EXPECT_EQ(copy[0][5].text(), "New");
    EXPECT_EQ(copy[0][6].text(), "");
    EXPECT_EQ(copy[0][7].text(), "Stitching");
    EXPECT_EQ(copy[0][8].text(), "LARKO-AB12CD");
    EXPECT_EQ(entry_value(src, "status").text(), "Completed"); // the source is left alone
    EXPECT_TRUE(console.contains("[Firebase][RTDB] Transfer verified and duplicated entry " + std::to_string(src) +
                                 " -> " + std::to_string(new_id) + " for dept Stitching"));

    // Sorted by id, row 0 comes from the request and row 1 from the verification. The first has a
    // null new_id because no copy existed yet; the second still names ann as creator, though bob
    // entered the code.
    const auto logs = log_rows();
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_TRUE(logs[0][1].is_null());
    EXPECT_EQ(logs[0][5].text(), "pending");
    EXPECT_EQ(logs[0][6].text(), "ann");
    EXPECT_EQ(logs[1][1].to_int(), new_id);
    EXPECT_EQ(logs[1][2].text(), "Cutting");
    EXPECT_EQ(logs[1][3].text(), "Stitching");
    EXPECT_EQ(logs[1][5].text(), "pending");
    EXPECT_EQ(logs[1][6].text(), "ann");
    EXPECT_EQ(logs[1][7].text(), "2024-03-05T15:01:02");
    // Log rows are announced in the order they were written. For entries only the copy's key
    // appears, because the source already had a reference and neither step changed its row.
    EXPECT_EQ(recorder->keys("changed", Collection::TransferLogs),
              (std::vector<std::string>{logs[0][8].text(), logs[1][8].text()}));
    EXPECT_EQ(recorder->keys("changed", Collection::Entries), (std::vector<std::string>{std::to_string(new_id)}));
}

TEST_F(TransferTest, BatchWithoutReferenceCarriesRefIdOnBothRowsAndTheLog)
{
    // An empty reference makes the request write one to the source, built from its id: entry 1
    // would get REF-1. The copy then carries the same text, which links the two batches.
    const int64_t src = add_completed("Cutting", "");
    ASSERT_TRUE(cloud::create_transfer_request(store, src, "4711", "Cutting", "Packing", "ann"));
    const std::string ref = "REF-" + std::to_string(src);
    EXPECT_EQ(entry_value(src, "ref").text(), ref);
    ASSERT_TRUE(cloud::verify_transfer_code(store, src, "4711", "bob"));
    auto c = conn();
    EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM entries WHERE ref = ?1", {ref}).to_int(), 2);
    for (const auto& r : log_rows())
        EXPECT_EQ(r[4].text(), ref);
    // The source's new reference is announced too.
    ASSERT_FALSE(recorder->keys("changed", Collection::Entries).empty());
    EXPECT_EQ(recorder->keys("changed", Collection::Entries).front(), std::to_string(src));
}

TEST_F(TransferTest, PendingListsFilterExactlyAndAReplacedRequestListsAgain)
{
    const int64_t a = add_completed("Cutting", "R1");
    const int64_t b = add_completed("Cutting", "R2");
    const int64_t c = add_completed("Cutting", "R3");
    ASSERT_TRUE(cloud::create_transfer_request(store, a, "1111", "Cutting", "Packing", "ann"));
    ASSERT_TRUE(cloud::create_transfer_request(store, b, "2222", "Cutting", "packing", "ann"));
    ASSERT_TRUE(cloud::create_transfer_request(store, c, "3333", "Cutting", "Packing", "ann"));
    // Writing null to a Realtime Database path deletes it, so the record for c stays without
    // verified and must count as pending.
    cloud.rtdb_put("transfers/" + std::to_string(c) + "/verified", nullptr); // an older record without the field

    auto ids = [](const cloud::PendingTransfers& p) {
        std::vector<int64_t> out;
        for (const auto& t : p)
            out.push_back(t.entry_id);
        return out;
    };
    EXPECT_EQ(ids(cloud::get_pending_transfers_for_department("Packing")), (std::vector<int64_t>{a, c}));
    EXPECT_EQ(ids(cloud::get_all_pending_transfers()), (std::vector<int64_t>{a, b, c}));

    ASSERT_TRUE(cloud::verify_transfer_code(store, a, "1111", "bob"));
    EXPECT_EQ(ids(cloud::get_pending_transfers_for_department("Packing")), (std::vector<int64_t>{c}));
    // Requests are stored under the entry id, so this one overwrites the verified record. The
    // entry is pending again, and only 5555 matches from here on.
    ASSERT_TRUE(cloud::create_transfer_request(store, a, "5555", "Cutting", "Packing", "ann"));
    EXPECT_EQ(ids(cloud::get_pending_transfers_for_department("Packing")), (std::vector<int64_t>{a, c}));
    EXPECT_FALSE(cloud::verify_transfer_code(store, a, "1111", "bob")); // the first code stopped working
}

TEST_F(TransferTest, PendingListsAskForUnverifiedRecordsAndFallBackWithoutTheIndex)
{
    const int64_t a = add_completed("Cutting", "R1");
    ASSERT_TRUE(cloud::create_transfer_request(store, a, "1111", "Cutting", "Packing", "ann"));
    cloud.reset_counters();
    EXPECT_EQ(cloud::get_pending_transfers_for_department("Packing").size(), 1u);
    auto log = cloud.request_log();
    ASSERT_EQ(log.size(), 1u);
    // %22 is the encoded quote around the child name. The database sorts a missing value before
    // false and false before true, so ending at false returns records without the flag along with
    // the unverified ones. A query orders by one child only, which leaves the department to be
    // matched after the answer arrives.
    EXPECT_NE(log[0].find("orderBy=%22verified%22"), std::string::npos) << log[0];
    EXPECT_NE(log[0].find("endAt=false"), std::string::npos) << log[0];

    // With no index declared, the ordered query is refused and the list is built from the whole
    // node: the same single record, at the cost of a second request.
    cloud.set_rtdb_index("transfers", {});
    ConsoleCapture console;
    cloud.reset_counters();
    EXPECT_EQ(cloud::get_pending_transfers_for_department("Packing").size(), 1u);
    EXPECT_EQ(cloud.request_log().size(), 2u); // refused query, then the whole node
    EXPECT_EQ(console.lines().size(), 1u);
    EXPECT_EQ(cloud::get_all_pending_transfers().size(), 1u);
    EXPECT_EQ(console.lines().size(), 1u); // said once
}

// The Realtime Database returns a node with small consecutive integer keys as an array, so ids 1,
// 2 and 3 arrive as [null, rec, rec, done]. The position is then the entry id, and the null at 0
// must be skipped.
TEST_F(TransferTest, TheArrayFormOfSmallBatchIdsIsRead)
{
    json rec = {
        {"code", "0001"},   {"from", "A"}, {"to", "Packing"}, {"sender", "s"}, {"created_at", "2024-01-01T10:00:00"},
        {"verified", false}};
    cloud.rtdb_put("transfers/1", rec);
    cloud.rtdb_put("transfers/2", rec);
    json done = rec;
    done["verified"] = true;
    cloud.rtdb_put("transfers/3", done);
    ASSERT_TRUE(cloud.rtdb_value("transfers").is_array());
    for (auto q : {cloud::PendingQuery::Indexed, cloud::PendingQuery::WholeNode}) {
        zorvik::test::set_pending_query(q);
        const auto p = cloud::get_pending_transfers_for_department("Packing");
        ASSERT_EQ(p.size(), 2u);
        EXPECT_EQ(p[0].entry_id, 1);
        EXPECT_EQ(p[1].entry_id, 2);
        EXPECT_EQ(cloud::record_text(p[1].record, "created_at"), "2024-01-01T10:00:00");
    }
    // In object form the key supplies the id. Here x is no number, 8 holds an empty object and 9 a
    // plain text, so only 7 remains.
    const auto mixed = cloud::records_by_id(json{{"7", rec}, {"x", rec}, {"8", json::object()}, {"9", "text"}});
    ASSERT_EQ(mixed.size(), 1u);
    EXPECT_EQ(mixed[0].entry_id, 7);
}

TEST_F(TransferTest, ReceiveCodesWrongRightReusedReplacedAndCheckedWithoutConsuming)
{
    ConsoleCapture console;
    ASSERT_TRUE(cloud::create_receive_code("Packing", "0420", "pat"));
    EXPECT_TRUE(console.contains("[Firebase][RTDB] Created receive code for dept Packing"));
    EXPECT_EQ(cloud.rtdb_value("receive_codes/Packing"),
              (json{{"code", "0420"}, {"creator", "pat"}, {"created_at", "2024-03-05T14:07:09"}}));
    EXPECT_EQ(cloud::get_receive_code("Packing")->value("code", ""), "0420");

    EXPECT_FALSE(cloud::check_receive_code("Packing", "420", ""));
    EXPECT_FALSE(cloud::check_receive_code("Packing", "0420 ", ""));
    // With false as the last argument the check only compares, so it can succeed twice. The next
    // check consumes the code by removing the record, which is why a repeat fails and the lookup
    // finds nothing.
    EXPECT_TRUE(cloud::check_receive_code("Packing", "0420", "", false));
    EXPECT_TRUE(cloud::check_receive_code("Packing", "0420", "", false));
    EXPECT_TRUE(cloud::check_receive_code("Packing", "0420", ""));
    EXPECT_FALSE(cloud::check_receive_code("Packing", "0420", ""));
    EXPECT_FALSE(cloud::get_receive_code("Packing").has_value());

    ASSERT_TRUE(cloud::create_receive_code("Packing", "1111", "pat"));
    ASSERT_TRUE(cloud::create_receive_code("Packing", "2222", "pat"));
    EXPECT_FALSE(cloud::check_receive_code("Packing", "1111", ""));
    EXPECT_TRUE(cloud::check_receive_code("Packing", "2222", ""));
}

// The race tests hold the first reader at the stand-in until the second
// arrives; on a slow sanitizer build the second may take longer to start than
// the short limits allow, and a timed-out reader is no race at all.
void allow_slow_racers()
{
    zorvik::test::set_transport_timeouts(std::chrono::milliseconds(10000), std::chrono::milliseconds(30000));
    // The outer limit has to grow along with the transport limits, or a call could give up while
    // its reader is still held. TearDown sets it back to 5000 ms.
    cloud::set_transfer_call_timeout(std::chrono::milliseconds(30000));
}

TEST_F(TransferTest, TwoVerificationsOfOneRequestAtOnceMakeExactlyOneBatch)
{
    const int64_t src = add_completed("Cutting", "LARKO-RACE01");
    ASSERT_TRUE(cloud::create_transfer_request(store, src, "0007", "Cutting", "Packing", "ann"));
    const int64_t before = count("entries");
    allow_slow_racers();
    // Reads of this record wait until two have arrived, so neither thread can see a verified flag
    // set by the other. The loser has to be stopped at its write, not by what it read.
    cloud.set_rtdb_read_barrier("transfers/" + std::to_string(src), 2); // both read the unverified record
    std::atomic<int> wins{0};
    std::thread t1([&] { wins += cloud::verify_transfer_code(store, src, "0007", "bob") ? 1 : 0; });
    std::thread t2([&] { wins += cloud::verify_transfer_code(store, src, "0007", "eve") ? 1 : 0; });
    t1.join();
    t2.join();
    EXPECT_EQ(wins.load(), 1);
    EXPECT_EQ(count("entries"), before + 1);
    // One refused conditional write shows that the calls really overlapped. Had they run one after
    // the other, the wins and the entry count would look just the same.
    EXPECT_EQ(cloud.rtdb_conditional_refusals(), 1u);
}

TEST_F(TransferTest, TwoConsumptionsOfOneReceiveCodeAtOnceSucceedOnce)
{
    ASSERT_TRUE(cloud::create_receive_code("Packing", "5150", "pat"));
    allow_slow_racers();
    // Both threads read 5150 before either can remove it, so both find a match and the removal
    // itself has to decide who wins.
    cloud.set_rtdb_read_barrier("receive_codes/Packing", 2);
    std::atomic<int> wins{0};
    std::thread t1([&] { wins += cloud::check_receive_code("Packing", "5150", "") ? 1 : 0; });
    std::thread t2([&] { wins += cloud::check_receive_code("Packing", "5150", "") ? 1 : 0; });
    t1.join();
    t2.join();
    EXPECT_EQ(wins.load(), 1);
}

TEST_F(TransferTest, DepartmentNamesThatCannotBeKeysAreRefusedWithTheFailureLines)
{
    // Realtime Database keys may not contain . $ # [ ] / or control characters, and an empty name
    // would leave no key below receive_codes.
    for (const std::string& dept : std::vector<std::string>{"A.B", "A/B", "A$", "#1", "[x]", "A\nB", ""}) {
        ConsoleCapture console;
        cloud.reset_counters();
        EXPECT_FALSE(cloud::create_receive_code(dept, "1234", "pat"));
        EXPECT_FALSE(cloud::check_receive_code(dept, "1234", ""));
        EXPECT_FALSE(cloud::get_receive_code(dept).has_value());
        EXPECT_EQ(cloud.requests(), 0u) << dept;
        ASSERT_EQ(console.lines().size(), 3u);
        EXPECT_EQ(console.lines()[0].rfind("[Firebase][RTDB] Error creating receive code: ", 0), 0u);
    }
    // Names that are valid keys stay exactly as they are.
    ASSERT_TRUE(cloud::create_receive_code("Stitching & Closing (2)", "1234", "pat"));
    EXPECT_FALSE(cloud.rtdb_value("receive_codes/Stitching & Closing (2)").is_null());
}

TEST_F(TransferTest, WithoutTheDatabaseEveryOperationAnswersItsFailure)
{
    const int64_t src = add_completed("Cutting", "R");
    // The second flag turns the database off. Six operations fail below but exactly three lines
    // are expected, so some of them answer silently; a message added to one of those breaks the
    // comparison.
    zorvik::test::set_cloud_availability(true, false);
    ConsoleCapture console;
    EXPECT_FALSE(cloud::create_transfer_request(store, src, "1234", "Cutting", "Packing", "ann"));
    EXPECT_FALSE(cloud::verify_transfer_code(store, src, "1234", "bob"));
    EXPECT_FALSE(cloud::create_receive_code("Packing", "1234", "pat"));
    EXPECT_FALSE(cloud::check_receive_code("Packing", "1234", ""));
    EXPECT_TRUE(cloud::get_pending_transfers_for_department("Packing").empty());
    EXPECT_FALSE(cloud::get_transfer_for_entry(src).has_value());
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"[Firebase][RTDB] RTDB not available",
                                                         "[Firebase][RTDB] RTDB not available for verification",
                                                         "[Firebase][RTDB] RTDB not available"}));
    EXPECT_EQ(count("entries"), 1);
}

TEST_F(TransferTest, AStalledServiceIsGivenUpWithinTheBoundedWait)
{
    const int64_t src = add_completed("Cutting", "R");
    ASSERT_TRUE(cloud::create_transfer_request(store, src, "1234", "Cutting", "Packing", "ann"));
    // The request is made first, while the service still answers. The 1500 ms bound lies between
    // the 400 ms limit and the 2500 ms stall, so passing means the call gave up early.
    cloud::set_transfer_call_timeout(std::chrono::milliseconds(400));
    cloud.set_stall(std::chrono::milliseconds(2500));
    ConsoleCapture console;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(cloud::verify_transfer_code(store, src, "1234", "bob"));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
    ASSERT_FALSE(console.lines().empty());
    EXPECT_EQ(console.lines()[0].rfind("[Firebase][RTDB] Error verifying transfer code: timeout", 0), 0u)
        << console.lines()[0];
    cloud.set_stall(std::chrono::milliseconds(0));
}

} // namespace
} // namespace zorvik::test

namespace zorvik::test {
namespace {

// The copy a verification makes on this workstation, through the cloud
// ports the composition root builds, reaches the store's feed: the
// receiving department's open list shows it without reading everything.
TEST_F(TransferTest, VerificationThroughTheCloudPortsPublishesTheCopy)
{
    const int64_t src = add_completed("Cutting", "LARKO-AB12CD");
    ASSERT_TRUE(cloud::create_transfer_request(store, src, "0123", "Cutting", "Stitching", "ann"));
    const CloudPorts ports = cloud::cloud_ports(worker(), db_name(), store.changes);
    RecordChanges seen;
    // Declared after seen and so destroyed before it, which ends the connection while the vector
    // it fills still exists.
    QObject context;
    QObject::connect(store.changes.get(), &ChangeFeed::changed, &context,
                     [&](const RecordChanges& c) { seen.insert(seen.end(), c.begin(), c.end()); });
    std::optional<VerifyOutcome> outcome;
    ports.transfers->verify(src, "0123", "bob", &context, [&](Reply<VerifyOutcome> r) { outcome = r.value; });
    QElapsedTimer t;
    t.start();
    // The reply comes in through the event loop, so a plain wait here would block it. After 10
    // seconds without one, outcome is still empty and the comparison below fails.
    while (!outcome && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(outcome, VerifyOutcome::Applied);
    const int64_t copy = conn().scalar("SELECT MAX(id) FROM entries WHERE department = 'Stitching'").to_int();
    ASSERT_NE(copy, 0);
    QCoreApplication::processEvents();
    // The feed may carry other changes as well, so it is enough that one of them names the copy.
    bool named = false;
    for (const auto& c : seen)
        named = named || (c.collection == Collection::Entries && c.key == RecordKey(copy));
    EXPECT_TRUE(named);
    ASSERT_TRUE(worker().wait_idle(std::chrono::seconds(10)));
}

} // namespace
} // namespace zorvik::test
