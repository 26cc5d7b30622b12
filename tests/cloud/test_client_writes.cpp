// Compare-and-set writes and the service's time stamps as the Firestore
// emulator answers them: a precondition travels in the body of a commit (the
// emulator misreads an update time in a PATCH query string and refuses every
// such write), a refused precondition is told apart from other failures, and
// server-time fields hold the service's time of the write.
#include "client_fixture.h"

#include <regex>

namespace zorvik::test {
namespace {

using cloud::FieldMap;
using cloud::FieldValue;
using Pre = cloud::FirestoreClient::Precondition;
using Write = cloud::FirestoreClient::Write;

bool normalised(const std::string& t)
{
    static const std::regex form(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)");
    return std::regex_match(t, form);
}

// The emulator keeps a request's time to the millisecond.
std::string to_millisecond(const std::string& t) { return t.substr(0, 23) + "000Z"; }

TEST_F(CloudClientTest, ConditionalWritesGoThroughOnlyWhileTheirPreconditionHolds)
{
    make_instance();
    auto c = client();
    const FieldMap one = {{"qty", int64_t{1}}}, two = {{"qty", int64_t{2}}}, three = {{"qty", int64_t{3}}};

    auto created = c.write_checked("entries", "1", one, Pre::create_only());
    ASSERT_TRUE(created.ok) << created.error;
    EXPECT_FALSE(created.update_time.empty());
    EXPECT_EQ(created.update_time, cloud.update_time("entries", "1"));
    auto replaced = c.write_checked("entries", "1", two, Pre::unchanged_since(created.update_time));
    ASSERT_TRUE(replaced.ok) << replaced.error;
    EXPECT_NE(replaced.update_time, created.update_time);
    EXPECT_EQ(cloud.document("entries", "1"), two);

    struct Case {
        const char* name;
        std::string id;
        Pre pre;
        const char* error_head;
    };
    const Case refused[] = {
        {"create-only over an existing document", "1", Pre::create_only(), "HTTP 409 ALREADY_EXISTS"},
        {"an update time the document has left", "1", Pre::unchanged_since(created.update_time),
         "HTTP 400 FAILED_PRECONDITION"},
        {"an update time of a document that is not there", "2", Pre::unchanged_since(replaced.update_time),
         "HTTP 400 FAILED_PRECONDITION"},
    };
    for (const auto& rc : refused) {
        SCOPED_TRACE(rc.name);
        auto o = c.write_checked("entries", rc.id, three, rc.pre);
        EXPECT_FALSE(o.ok);
        EXPECT_TRUE(o.precondition_failed);
        EXPECT_EQ(o.error.rfind(rc.error_head, 0), 0u) << o.error;
        EXPECT_FALSE(cloud::is_connection_error(o.error)) << o.error;
        EXPECT_TRUE(o.update_time.empty());
    }
    EXPECT_EQ(cloud.document("entries", "1"), two);
    EXPECT_FALSE(cloud.document("entries", "2").has_value());

    // The same content again changes nothing: the document keeps its time,
    // which stays the base of the next write.
    auto again = c.write_checked("entries", "1", two, Pre::unchanged_since(replaced.update_time));
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_EQ(again.update_time, replaced.update_time);
    auto next = c.write_checked("entries", "1", three, Pre::unchanged_since(again.update_time));
    ASSERT_TRUE(next.ok) << next.error;
    EXPECT_EQ(cloud.document("entries", "1"), three);

    // Without a precondition a write always goes through.
    auto plain = c.write_checked("entries", "1", one, Pre{});
    ASSERT_TRUE(plain.ok) << plain.error;
    EXPECT_EQ(cloud.document("entries", "1"), one);
}

// A misbehaving or failing service: only a refused precondition reads as one,
// and an answer that does not show the write's time is no success.
TEST_F(CloudClientTest, StandInConditionalWriteFailuresThatAreNoPreconditionStayApart)
{
    make_instance();
    auto c = client();
    cloud.fail_document("entries", "5", 409); // ABORTED: contention, not the document's state
    auto aborted = c.write_checked("entries", "5", {}, Pre::create_only());
    EXPECT_FALSE(aborted.ok);
    EXPECT_FALSE(aborted.precondition_failed) << aborted.error;
    EXPECT_EQ(aborted.error.rfind("HTTP 409 ABORTED", 0), 0u) << aborted.error;

    cloud.fail_document("entries", "6", 503);
    auto lost = c.write_checked("entries", "6", {}, Pre::create_only());
    EXPECT_FALSE(lost.precondition_failed);
    EXPECT_TRUE(cloud::is_connection_error(lost.error)) << lost.error;

    cloud.inject_fault(StandInCloud::Fault::empty_answer);
    auto unseen = c.write_checked("entries", "7", {{"qty", int64_t{1}}}, Pre::create_only());
    EXPECT_FALSE(unseen.ok);
    EXPECT_FALSE(unseen.precondition_failed);
    EXPECT_NE(unseen.error.find("no update time"), std::string::npos) << unseen.error;
}

TEST_F(CloudClientTest, ServerTimeFieldsHoldTheServiceTimeOfTheWrite)
{
    make_instance();
    auto c = client();
    const auto before = c.service_time();
    ASSERT_TRUE(before.ok) << before.error;
    // The service's time replaces what the map holds under the name.
    auto o = c.write_checked("entries", "1", {{"qty", int64_t{1}}, {"server_time", std::string("from the map")}},
                             Pre::create_only(), {"server_time"});
    ASSERT_TRUE(o.ok) << o.error;
    const auto after = c.service_time();
    ASSERT_TRUE(after.ok) << after.error;
    EXPECT_TRUE(normalised(o.server_time)) << o.server_time;
    EXPECT_LE(to_millisecond(before.value), o.server_time);
    EXPECT_LE(o.server_time, after.value);

    auto doc = c.read("entries", "1");
    ASSERT_TRUE(doc.ok && doc.value) << doc.error;
    EXPECT_EQ(doc.value->fields.at("server_time"), FieldValue(o.server_time));
    EXPECT_EQ(doc.value->fields.at("qty"), FieldValue(int64_t{1}));
    EXPECT_TRUE(cloud.document_json("entries", "1")["server_time"].contains("timestampValue"))
        << cloud.document_json("entries", "1").dump();

    // A later conditional write stamps again, on the time just answered.
    auto later =
        c.write_checked("entries", "1", {{"qty", int64_t{2}}}, Pre::unchanged_since(o.update_time), {"server_time"});
    ASSERT_TRUE(later.ok) << later.error;
    EXPECT_LE(o.server_time, later.server_time);
    doc = c.read("entries", "1");
    ASSERT_TRUE(doc.ok && doc.value) << doc.error;
    EXPECT_EQ(doc.value->fields.at("server_time"), FieldValue(later.server_time));

    // The old call form asks for no time.
    auto unstamped = c.write_checked("entries", "2", {{"qty", int64_t{1}}}, Pre::create_only());
    ASSERT_TRUE(unstamped.ok) << unstamped.error;
    EXPECT_TRUE(unstamped.server_time.empty());
    EXPECT_FALSE(cloud.document("entries", "2")->count("server_time"));
}

TEST_F(CloudClientTest, BatchWritesStampEachWriteThatAsks)
{
    make_instance();
    auto c = client();
    ASSERT_TRUE(c.write("entries", "9", {{"qty", int64_t{9}}}));
    std::vector<Write> writes = {
        {"entries", "1", {{"qty", int64_t{1}}}, Pre::create_only(), false, {"server_time"}},
        {"entries", "2", {{"qty", int64_t{2}}}},
        {"entries", "9", {}, {}, true, {"server_time"}}, // a delete takes no time
        {"entries", "3", {{"qty", int64_t{3}}}, {}, false, {"server_time", "stamped_too"}},
    };
    const auto out = c.write_many_checked(writes);
    ASSERT_EQ(out.size(), writes.size());
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_TRUE(out[i].ok) << i << ": " << out[i].error;
    EXPECT_TRUE(normalised(out[0].server_time)) << out[0].server_time;
    EXPECT_TRUE(out[1].server_time.empty());
    EXPECT_TRUE(out[2].server_time.empty());
    EXPECT_TRUE(normalised(out[3].server_time)) << out[3].server_time;

    auto docs = c.read_many({{"entries", "1"}, {"entries", "2"}, {"entries", "9"}, {"entries", "3"}});
    ASSERT_TRUE(docs.ok) << docs.error;
    ASSERT_TRUE(docs.value[0] && docs.value[1] && docs.value[3]);
    EXPECT_FALSE(docs.value[2].has_value());
    EXPECT_EQ(docs.value[0]->fields.at("server_time"), FieldValue(out[0].server_time));
    EXPECT_FALSE(docs.value[1]->fields.count("server_time"));
    EXPECT_EQ(docs.value[3]->fields.at("server_time"), FieldValue(out[3].server_time));
    EXPECT_EQ(docs.value[3]->fields.at("stamped_too"), FieldValue(out[3].server_time));

    // An empty field name never leaves.
    auto bad = c.write_many_checked({{"entries", "4", {}, {}, false, {""}}});
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_FALSE(bad[0].ok);
    EXPECT_FALSE(cloud.document("entries", "4").has_value());
}

} // namespace
} // namespace zorvik::test
