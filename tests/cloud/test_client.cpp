// The cloud client against the stand-in in emulator mode: value encoding,
// document semantics, listing, batches, the Realtime Database, accounts.
#include "core/console.h"
#include "client_fixture.h"
#include "support/cloud_state.h"

#include <QByteArray>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>

namespace zorvik::test {
namespace {

using cloud::FieldMap;
using cloud::FieldValue;
using nlohmann::json;

TEST_F(CloudClientTest, ValuesTravelInFirestoreEncodingAndReadBackUnchanged)
{
    make_instance();
    const FieldMap fields = {
        {"none", std::monostate{}},
        {"yes", true},
        {"no", false},
        {"big", std::numeric_limits<int64_t>::max()},
        {"small", std::numeric_limits<int64_t>::min()},
        {"zero", int64_t{0}},
        {"real", 1.5},
        {"text", std::string("Größe 42 – \"quoted\"\n")},
        {"empty", std::string()},
    };
    ASSERT_TRUE(client().write("entries", "7", fields));

    const json raw = cloud.document_json("entries", "7");
    // Integers travel as decimal text because a JSON number read as a double cannot hold
    // 9223372036854775807 exactly. Both int64_t limits must keep every digit.
    EXPECT_EQ(raw["big"], json({{"integerValue", "9223372036854775807"}}));
    EXPECT_EQ(raw["small"], json({{"integerValue", "-9223372036854775808"}}));
    EXPECT_EQ(raw["zero"], json({{"integerValue", "0"}}));
    EXPECT_EQ(raw["yes"], json({{"booleanValue", true}}));
    EXPECT_EQ(raw["none"], json({{"nullValue", nullptr}}));
    EXPECT_EQ(raw["real"], json({{"doubleValue", 1.5}}));
    EXPECT_EQ(raw["text"], json({{"stringValue", "Größe 42 – \"quoted\"\n"}}));

    auto docs = client().stream("entries");
    ASSERT_TRUE(docs.ok) << docs.error;
    ASSERT_EQ(docs.value.size(), 1u);
    EXPECT_EQ(docs.value[0].id, "7");
    // This comparison covers the variant alternative as well as the value: "zero" has to return as
    // int64_t 0, not as false or 0.0, and "none" as std::monostate.
    EXPECT_EQ(docs.value[0].fields, fields);
}

TEST_F(CloudClientTest, WriteReplacesMergeKeepsOthersAndDeleteToleratesAbsence)
{
    make_instance();
    auto c = client();
    ASSERT_TRUE(c.write("users", "ann", fields_from_json({{"a", 1}, {"b", "x"}})));
    // The second write leaves out "b", so "b" must be gone afterwards; a write that merged would
    // still hold "x".
    ASSERT_TRUE(c.write("users", "ann", fields_from_json({{"a", 2}})));
    EXPECT_EQ(*cloud.document("users", "ann"), fields_from_json({{"a", 2}}));

    // Names that need back-quoting in a field path.
    ASSERT_TRUE(c.merge("users", "ann", fields_from_json({{"b", "y"}, {"full name", "Ann B"}, {"a.b", true}})));
    // "a" was not named in the merge and keeps 2, while "b" changes from "x" to "y". "a.b" must
    // stay one key with a dot in it; unquoted, the path would mean field b inside a.
    EXPECT_EQ(*cloud.document("users", "ann"),
              fields_from_json({{"a", 2}, {"b", "y"}, {"full name", "Ann B"}, {"a.b", true}}));

    // No document "bob" exists yet, so merge also has to create one.
    ASSERT_TRUE(c.merge("users", "bob", fields_from_json({{"suspended", 1}})));
    EXPECT_EQ(*cloud.document("users", "bob"), fields_from_json({{"suspended", 1}}));

    ASSERT_TRUE(c.remove("users", "bob"));
    EXPECT_FALSE(cloud.document("users", "bob").has_value());
    // Deleting the same document again, or one that never existed, counts as success, so a caller
    // can repeat a deletion without checking first.
    EXPECT_TRUE(c.remove("users", "bob"));
    EXPECT_TRUE(c.remove("users", "never-there"));
    EXPECT_TRUE(cloud.document("users", "ann").has_value());
}

TEST_F(CloudClientTest, DocumentIdsArePercentEncodedAndInvalidIdsNeverLeave)
{
    make_instance();
    auto c = client();
    // Each id has a character that changes meaning in a URL or is not ASCII: a bare "?" would
    // start the query, "#" would cut off the rest, and "50%" would end in a broken escape.
    const std::vector<std::string> odd = {"a b", "x+y", "p#q", "50%", "q?x=1&y", "ü-ñ", "dept:1"};
    for (const auto& id : odd)
        ASSERT_TRUE(c.write("departments", id, fields_from_json({{"name", id}}))) << id;
    auto docs = cloud.documents("departments");
    // Equal counts show that no two ids collapsed into one document; the loop below then matches
    // each id with the name stored under it.
    ASSERT_EQ(docs.size(), odd.size());
    for (const auto& id : odd) {
        ASSERT_TRUE(docs.count(id)) << id;
        EXPECT_EQ(std::get<std::string>(docs[id]["name"]), id);
        EXPECT_TRUE(c.remove("departments", id)) << id;
    }
    EXPECT_TRUE(cloud.documents("departments").empty());

    // The request counter is taken before the invalid ids and compared after them, which proves
    // the refusals happen locally, for write and remove alike and for an empty collection name.
    const size_t before = cloud.requests();
    for (const std::string id : {"", ".", "..", "a/b", "__x__"}) {
        auto st = c.write("departments", id, {});
        EXPECT_FALSE(st.ok) << id;
        // A refused id must not look like a lost connection, since callers can tell the two apart
        // through is_connection_error.
        EXPECT_FALSE(cloud::is_connection_error(st.error)) << st.error;
        EXPECT_FALSE(c.remove("departments", id).ok) << id;
    }
    EXPECT_FALSE(c.write("", "1", {}).ok);
    EXPECT_EQ(cloud.requests(), before);
}

TEST_F(CloudClientTest, StreamFollowsEveryPageOnce)
{
    make_instance();
    // With 7 documents a page, 50 documents fill seven pages and leave one for an eighth, so the
    // last, partly filled page is covered too.
    cloud.set_max_page_size(7);
    for (int i = 0; i < 50; ++i)
        cloud.put_document("entries", std::to_string(1000 + i), {{"id", int64_t{1000 + i}}});
    auto r = client().stream("entries");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.value.size(), 50u);
    // The set catches a page delivered twice: the vector could still hold 50 entries, but the set
    // would then be smaller.
    std::set<std::string> ids;
    for (const auto& d : r.value) {
        ids.insert(d.id);
        EXPECT_EQ(std::get<int64_t>(d.fields.at("id")), std::stoll(d.id));
    }
    EXPECT_EQ(ids.size(), 50u);
    // Read this before the next stream call, which sends list requests of its own.
    EXPECT_EQ(cloud.list_requests(), 8u); // ceil(50 / 7)

    // A collection without documents is a success with an empty list, not an error.
    auto empty = client().stream("shortage");
    ASSERT_TRUE(empty.ok) << empty.error;
    EXPECT_TRUE(empty.value.empty());
}

TEST_F(CloudClientTest, WriteManySplitsRequestsAndReportsEachWrite)
{
    make_instance();
    std::vector<cloud::FirestoreClient::Write> writes;
    for (int i = 0; i < 1203; ++i)
        writes.push_back({"entries", std::to_string(i), {{"n", int64_t{i}}}});
    writes[10].doc_id = "9";      // second write of "9": its own request, later value wins
    writes[20].doc_id = "bad/id"; // refused before sending
    cloud.fail_document("entries", "30", 400);
    cloud.reset_counters();

    // Statuses come back one per write and in input order, whatever the split into requests, so
    // index i names the same write in both vectors.
    auto statuses = client().write_many(writes);
    ASSERT_EQ(statuses.size(), writes.size());
    for (size_t i = 0; i < statuses.size(); ++i) {
        if (i == 20 || i == 30) {
            EXPECT_FALSE(statuses[i].ok) << i;
            EXPECT_FALSE(cloud::is_connection_error(statuses[i].error)) << statuses[i].error;
        } else {
            EXPECT_TRUE(statuses[i].ok) << i << ": " << statuses[i].error;
        }
    }
    auto docs = cloud.documents("entries");
    EXPECT_EQ(docs.size(), 1203u - 3u); // "10" never written, "bad/id" and "30" refused
    // Writes 9 and 10 both target document "9". The later one carries n = 10, and it wins only if
    // the requests are sent in order.
    EXPECT_EQ(std::get<int64_t>(docs["9"]["n"]), 10);
    EXPECT_FALSE(docs.count("30"));
    const auto log = cloud.request_log();
    const auto batches = std::count_if(log.begin(), log.end(),
                                       [](const std::string& l) { return l.find(":batchWrite") != std::string::npos; });
    // Indexes 0 to 9 form the first batch, closed by the repeated "9". From index 10 on there are
    // 1193 writes, less the refused "bad/id": 1192 = 500 + 500 + 192.
    EXPECT_EQ(batches, 4); // 10 | 500 | 500 | 192 (the stand-in refuses more than 500)

    // With no connection at all, every write must carry its own connection error, so the result
    // still has one status per write.
    cloud.set_refuse_connections(true);
    auto lost = client().write_many({{"entries", "1", {}}, {"entries", "2", {}}});
    ASSERT_EQ(lost.size(), 2u);
    for (const auto& s : lost)
        EXPECT_TRUE(!s.ok && cloud::is_connection_error(s.error)) << s.error;
}

// 90 documents of about 160 KB make one request of 14 MB, which the service
// (and, above 4 MiB, Google's emulator) refuses whole: requests are split by
// size, and a document above the service's 1 MiB limit fails alone.
TEST_F(CloudClientTest, WriteManySplitsRequestsBySizeAndRefusesAnOversizeDocumentAlone)
{
    make_instance();
    // Some 14 MB cross loopback here: a sanitizer build on a busy machine needs
    // more than the fixture's short limit for that.
    zorvik::test::set_transport_timeouts(std::chrono::milliseconds(1000), std::chrono::milliseconds(60000));
    zorvik::ConsoleCapture console;
    std::vector<cloud::FirestoreClient::Write> writes;
    for (int i = 0; i < 90; ++i)
        writes.push_back({"entries", std::to_string(i), {{"notes", std::string(160 * 1024, 'n')}}});
    // The 2 MiB document sits in the middle, so writes before and after it show that its refusal
    // does not take a whole request down.
    writes[40].fields["notes"] = std::string(2 * 1024 * 1024, 'x');
    cloud.reset_counters();
    const auto statuses = client().write_many(writes);
    ASSERT_EQ(statuses.size(), writes.size());
    for (size_t i = 0; i < statuses.size(); ++i) {
        if (i == 40) {
            EXPECT_FALSE(statuses[i].ok);
            EXPECT_NE(statuses[i].error.find("1 MiB"), std::string::npos) << statuses[i].error;
        } else {
            EXPECT_TRUE(statuses[i].ok) << i << ": " << statuses[i].error;
        }
    }
    EXPECT_EQ(cloud.documents("entries").size(), 89u);
    const auto log = cloud.request_log();
    // Only a lower bound is checked, which leaves the exact packing by size free to change.
    EXPECT_GE(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.find(":batchWrite") != std::string::npos; }),
              2);
    bool named = false;
    // rfind with position 0 is a prefix test: the line has to begin with this text, and whatever
    // follows is left open.
    for (const auto& l : console.lines())
        named = named || l.rfind("[Firebase] Document entries/40 is larger than the service's 1 MiB limit", 0) == 0;
    EXPECT_TRUE(named);
}

// A broken cloud hands out a 50 MB document: refused with a line, the others taken.
TEST_F(CloudClientTest, StreamRefusesDocumentsAboveTheServiceLimit)
{
    make_instance();
    cloud.put_document("entries", "1", {{"article", std::string("A")}});
    cloud.put_document("entries", "2", {{"article", std::string(3 * 1024 * 1024, 'z')}});
    cloud.put_document("entries", "3", {{"article", std::string("C")}});
    zorvik::ConsoleCapture console;
    auto r = client().stream("entries");
    // The call stays ok although one document was skipped; the console line is what tells a reader
    // that the list is incomplete.
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.value.size(), 2u);
    EXPECT_EQ(r.value[0].id, "1");
    EXPECT_EQ(r.value[1].id, "3");
    EXPECT_TRUE(
        console.contains("[Firebase] Document entries/2 is larger than the service's 1 MiB limit and was not taken"));
}

// An empty page that names a next page is legal in Firestore listing, so the client cannot simply
// stop at the first one. It needs a limit, and reaching it must be an error, not a short list
// reported as complete.
TEST_F(CloudClientTest, StreamGivesUpOnEndlessEmptyPages)
{
    make_instance();
    cloud.set_endless_empty_pages(true);
    auto r = client().stream("entries");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("empty pages"), std::string::npos) << r.error;
    EXPECT_LE(cloud.list_requests(), 60u);
}

// A service error text with line breaks stays one console line.
TEST(ConsoleLines, ServiceTextsWithLineBreaksStayOneLine)
{
    zorvik::ConsoleCapture console;
    zorvik::console_line("[Firebase] Error: HTTP 400: first\r\nsecond\tthird\n");
    ASSERT_EQ(console.lines().size(), 1u);
    // The pair "\r\n" becomes one space rather than two, the tab becomes a space, and the trailing
    // line break leaves nothing behind.
    EXPECT_EQ(console.lines()[0], "[Firebase] Error: HTTP 400: first second third");
}

TEST_F(CloudClientTest, RealtimeDatabaseReadWriteUpdateDelete)
{
    make_instance();
    const json transfer = {{"entry_id", 12}, {"code", "0042"}, {"status", "pending"}};
    ASSERT_TRUE(cloud::rtdb_write("transfers/12", transfer));
    auto r = cloud::rtdb_read("transfers/12");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, transfer);

    // An update replaces the named children and keeps the others: "status" changes, "verified_by"
    // is added, "entry_id" and "code" stay. It needs an object, so the array below is refused.
    ASSERT_TRUE(cloud::rtdb_update("transfers/12", {{"status", "verified"}, {"verified_by", "ann"}}));
    EXPECT_EQ(cloud.rtdb_value("transfers/12"),
              json({{"entry_id", 12}, {"code", "0042"}, {"status", "verified"}, {"verified_by", "ann"}}));
    EXPECT_FALSE(cloud::rtdb_update("transfers/12", json::array({1})).ok);

    // The second argument asks for a shallow read: a child that holds data is answered as true
    // instead of with its contents.
    auto root = cloud::rtdb_read("/", true);
    ASSERT_TRUE(root.ok) << root.error;
    EXPECT_EQ(root.value, json({{"transfers", true}}));

    ASSERT_TRUE(cloud::rtdb_delete("transfers/12"));
    // A missing path reads as ok with a null value, so callers have to test the value for null and
    // not only the status.
    EXPECT_TRUE(cloud::rtdb_read("transfers/12").value.is_null());
    auto absent = cloud::rtdb_read("receive_codes/Cutting");
    ASSERT_TRUE(absent.ok) << absent.error;
    EXPECT_TRUE(absent.value.is_null());
    EXPECT_TRUE(cloud::rtdb_delete("receive_codes/Cutting"));

    // Department names with spaces and other characters travel encoded.
    ASSERT_TRUE(cloud::rtdb_write("receive_codes/Sole & Upper 2", {{"code", "0007"}}));
    EXPECT_EQ(cloud.rtdb_value("receive_codes/Sole & Upper 2"), json({{"code", "0007"}}));

    const size_t before = cloud.requests();
    // The characters . $ # [ ] are not allowed in Realtime Database keys. In a path they are
    // refused before sending, which the unchanged request counter confirms.
    for (const std::string bad : {"a.b/c", "x/$y", "t/#", "a/[b]"})
        EXPECT_FALSE(cloud::rtdb_write(bad, 1).ok) << bad;
    EXPECT_EQ(cloud.requests(), before);
    auto refused = cloud::rtdb_write("transfers/1", {{"bad.key", 1}});
    EXPECT_FALSE(refused.ok);
    EXPECT_FALSE(cloud::is_connection_error(refused.error)) << refused.error;
}

TEST_F(CloudClientTest, RealtimeDatabaseAnswersTheArrayFormForSmallIntegerKeys)
{
    make_instance();
    ASSERT_TRUE(cloud::rtdb_write("transfers", {{"0", "a"}, {"1", "b"}, {"3", "d"}}));
    auto dense = cloud::rtdb_read("transfers");
    ASSERT_TRUE(dense.ok) << dense.error;
    // Keys 0, 1 and 3 fill most of the range 0 to 3, so the service answers with an array and the
    // missing 2 becomes null. Code that reads numbered children must accept this form too.
    EXPECT_EQ(dense.value, json::array({"a", "b", nullptr, "d"}));

    // This write replaces the whole node. Keys 12 and 40 leave most of the range empty, so the
    // answer stays an object keyed by text.
    ASSERT_TRUE(cloud::rtdb_write("transfers", {{"12", {{"code", "0001"}}}, {"40", {{"code", "0002"}}}}));
    auto sparse = cloud::rtdb_read("transfers");
    ASSERT_TRUE(sparse.ok) << sparse.error;
    EXPECT_TRUE(sparse.value.is_object());
    EXPECT_EQ(sparse.value["40"]["code"], "0002");
}

TEST_F(CloudClientTest, RealtimeDatabaseNeedsAnInstanceWithADatabaseUrl)
{
    // This read has to come before make_instance: it covers the state without an instance, while
    // the write below covers an instance that has no database URL. Neither may send a request.
    auto none = cloud::rtdb_read("transfers");
    EXPECT_FALSE(none.ok);
    make_instance("");
    auto no_url = cloud::rtdb_write("transfers/1", 1);
    EXPECT_FALSE(no_url.ok);
    EXPECT_FALSE(cloud::is_connection_error(no_url.error)) << no_url.error;
    EXPECT_EQ(cloud.requests(), 0u);
}

TEST_F(CloudClientTest, AccountsAreLookedUpAndCreatedWithTheServiceCodes)
{
    make_instance();
    auto missing = cloud::auth_get_user_by_email("ann@example.com");
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.error.find("USER_NOT_FOUND"), std::string::npos) << missing.error;

    auto made = cloud::auth_create_user("ann@example.com", "secret7", "Ann B");
    ASSERT_TRUE(made.ok) << made.error;
    EXPECT_FALSE(made.value.uid.empty());
    auto found = cloud::auth_get_user_by_email("ann@example.com");
    ASSERT_TRUE(found.ok) << found.error;
    EXPECT_EQ(found.value.uid, made.value.uid);
    EXPECT_EQ(found.value.display_name, "Ann B");
    EXPECT_EQ(cloud.auth_account("ann@example.com")->password, "secret7");

    // The first case relies on the account created above. "12345" has five characters, one short
    // of the service's minimum of six.
    struct Case {
        const char* email;
        const char* password;
        const char* code;
    } cases[] = {
        {"ann@example.com", "secret7", "EMAIL_EXISTS"},
        {"cy@example.com", "12345", "WEAK_PASSWORD"},
        {"not an address", "secret7", "INVALID_EMAIL"},
    };
    for (const auto& c : cases) {
        auto r = cloud::auth_create_user(c.email, c.password, "");
        EXPECT_FALSE(r.ok) << c.email;
        EXPECT_NE(r.error.find(c.code), std::string::npos) << r.error;
        EXPECT_FALSE(cloud::is_connection_error(r.error)) << r.error;
    }
    // Still the one account from the start: none of the refused creations left anything behind.
    EXPECT_EQ(cloud.auth_account_count(), 1u);
}

TEST_F(CloudClientTest, InstanceIsSingleAndEmulatorTrafficCarriesTheOwnerToken)
{
    EXPECT_FALSE(cloud::instance_exists());
    make_instance();
    EXPECT_TRUE(cloud::instance_exists());
    // A second instance is refused while the first exists; it has to be deleted first, as at the
    // end of this test.
    EXPECT_FALSE(cloud::create_default_instance(credentials(), "").ok);
    // One call each to Firestore, the Realtime Database and the account service, so the
    // authorization check below sees traffic from all three.
    ASSERT_TRUE(client().write("entries", "1", {}));
    ASSERT_TRUE(cloud::rtdb_write("transfers/1", 1));
    ASSERT_TRUE(cloud::auth_get_user_by_email("x@example.com").error.find("USER_NOT_FOUND") != std::string::npos);
    for (const auto& a : cloud.authorizations())
        EXPECT_EQ(a, "Bearer owner");
    // Emulator mode uses the fixed owner token, so the client must not fetch an access token with
    // the credentials.
    EXPECT_EQ(cloud.tokens_issued(), 0u);
    EXPECT_EQ(cloud.rtdb_namespaces_seen(), std::vector<std::string>{"zorvik-test-default-rtdb"});
    cloud::delete_default_instance();
    EXPECT_FALSE(cloud::instance_exists());
    // After the instance is deleted, a write reports failure through its status.
    EXPECT_FALSE(client().write("entries", "1", {}).ok);
}

TEST_F(CloudClientTest, EmulatorHostWithASchemeIsRefused)
{
    make_instance();
    // The variable is expected to hold host:port alone. It is changed after make_instance, so the
    // test depends on the value being read no earlier than when the client is made or used.
    qputenv("FIRESTORE_EMULATOR_HOST", QByteArray::fromStdString("http://" + cloud.host_port()));
    auto st = client().write("entries", "1", {});
    EXPECT_FALSE(st.ok);
    EXPECT_EQ(cloud.requests(), 0u);
}

TEST_F(CloudClientTest, ManyThreadsShareOneClient)
{
    make_instance();
    auto c = std::make_shared<cloud::FirestoreClient>(cloud::get_default_instance());
    constexpr int kThreads = 16;
    constexpr int kRounds = 15;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by copy because the loop changes it while threads run. Everything else is
        // captured by reference, which holds because all threads are joined before those locals go
        // away.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Ids are disjoint between threads as long as kRounds stays at or below 100:
                // thread 1 starts at 100, thread 0 ends at 14. Overlapping ids would break the
                // document count below.
                const std::string id = std::to_string(t * 100 + i);
                auto note = [&](bool ok, const std::string& error) {
                    if (!ok) {
                        ++failures;
                        ADD_FAILURE() << error;
                    }
                };
                auto w = c->write("entries", id, {{"t", int64_t{t}}, {"i", int64_t{i}}});
                note(w.ok, w.error);
                auto m = c->merge("entries", id, {{"seen", true}});
                note(m.ok, m.error);
                auto r = cloud::rtdb_write("transfers/" + id, {{"t", t}});
                note(r.ok, r.error);
                // Streams run in rounds 0, 5 and 10 while other threads write, so only their
                // success is checked; how many documents they see depends on timing.
                if (i % 5 == 0) {
                    auto s = c->stream("entries");
                    note(s.ok, s.error);
                }
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    auto docs = cloud.documents("entries");
    EXPECT_EQ(docs.size(), static_cast<size_t>(kThreads * kRounds));
    for (const auto& [id, f] : docs)
        EXPECT_EQ(f.at("seen"), FieldValue(true)) << id;
    // One write and one merge per id give 2 * 16 * 15 = 480. The Realtime Database writes are not
    // part of this count, and a lost or repeated document write would change it.
    EXPECT_EQ(cloud.document_writes(), static_cast<size_t>(2 * kThreads * kRounds));
}

} // namespace
} // namespace zorvik::test
