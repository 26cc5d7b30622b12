// The stand-in's Firestore answers where the program depends on them, as
// Google's Firestore emulator gives them (checked against it): page sizes
// and the empty last page, a write that changes nothing, precondition
// refusals and their codes, commit, batchGet, server-time transforms, and
// times in queries. A stand-in kinder than the emulator would hide faults
// of the client that the emulator shows.
#include "client_fixture.h"

#include <regex>

namespace zorvik::test {
namespace {

using nlohmann::json;

// Sends raw Firestore REST requests to the fixture's server and checks the answers, with the
// program's own client left out of the exchange. Each call passes through request(), which puts
// the document root in front of the path and returns the status with the parsed body. The small
// builders make the JSON for writes, and tests add preconditions or transforms to it before
// sending it by commit or batch. Results are then checked twice: in the answer, and in the
// documents the server holds afterwards.
class StandInAnswersTest : public CloudClientTest {
protected:
    std::string root() const { return "projects/" + cloud.project_id() + "/databases/(default)/documents"; }
    // The full resource name, as writes and batchGet want it in their bodies. The paths given to
    // request() are relative to root() instead.
    std::string name_of(const std::string& coll, const std::string& id) const { return root() + "/" + coll + "/" + id; }

    struct Answer {
        long status = 0;
        json body;
    };
    // A null body sends none at all. The rest of the path follows the root directly, so it has to
    // bring its own separator: "/entries/1" for a document, ":commit" for an operation.
    Answer request(const std::string& method, const std::string& rest, const json* body = nullptr)
    {
        cloud::http::Request req;
        req.method = method;
        req.url = cloud.base_url() + "/v1/" + root() + rest;
        req.headers = {"Authorization: Bearer owner", "Content-Type: application/json"};
        if (body)
            req.body = body->dump();
        const auto res = cloud::http::perform(req);
        // Not fatal, because gtest's ASSERT macros can be used only in functions that return void.
        EXPECT_TRUE(res.transport_ok) << res.error;
        // Parsing without exceptions turns a body that is no JSON into a discarded value. The test
        // can then still report the status, instead of ending in a parse error. An empty body
        // becomes null.
        return {res.status, res.body.empty() ? json() : json::parse(res.body, nullptr, false)};
    }
    Answer post(const std::string& rest, const json& body) { return request("POST", rest, &body); }
    // Only the fields go into the body. An update mask or a precondition belongs in the query
    // string, so callers put it into rest.
    Answer patch(const std::string& rest, const json& fields)
    {
        const json body = {{"fields", fields}};
        return request("PATCH", rest, &body);
    }
    // One entry for a writes array. Callers add "currentDocument" or "updateTransforms" next to
    // "update", not inside it.
    json update(const std::string& coll, const std::string& id, const json& fields)
    {
        return {{"update", {{"name", name_of(coll, id)}, {"fields", fields}}}};
    }
    Answer commit(const json& writes) { return post(":commit", {{"writes", writes}}); }
};

json str(const std::string& s) { return {{"stringValue", s}}; }
// Firestore's JSON carries whole numbers as text, because a 64-bit value does not survive in
// readers that hold numbers as doubles.
json num(int64_t n) { return {{"integerValue", std::to_string(n)}}; }
// The explicit json::array keeps this a list holding one transform object, which is the form
// "updateTransforms" takes.
json stamp(const std::string& field)
{
    return json::array({{{"fieldPath", field}, {"setToServerValue", "REQUEST_TIME"}}});
}

TEST_F(StandInAnswersTest, ListPagesHoldAtMost150AndAFullPageAlwaysCarriesAToken)
{
    make_instance();
    for (int i = 0; i < 300; ++i)
        cloud.put_document("many", std::to_string(1000 + i), {{"i", int64_t{i}}});
    // With 300 documents, asking for 300 is cut to 150 and gives two full pages. The second still
    // carries a token, so a third, empty page ends the listing. Asking for 100 gives three full
    // pages and an empty one in the same way. The row for 7 has no list, since its 43 pages are
    // checked by count.
    struct Case {
        int asked;
        std::vector<size_t> pages; // the last one without a token
    };
    for (const Case& c : {Case{300, {150, 150, 0}}, Case{100, {100, 100, 100, 0}}, Case{7, {}}}) {
        SCOPED_TRACE(c.asked);
        std::vector<size_t> sizes;
        std::string token;
        // Bounds the loop in case a token never runs out. The longest listing here takes 43
        // requests, well under 100.
        for (int guard = 0; guard < 100; ++guard) {
            std::string rest = "/many?pageSize=" + std::to_string(c.asked);
            // The token is opaque text and may hold characters with a meaning in a query string.
            if (!token.empty())
                rest += "&pageToken=" + cloud::http::percent_encode(token);
            const auto a = request("GET", rest);
            ASSERT_EQ(a.status, 200) << a.body.dump();
            // An empty last page may leave out "documents" altogether, and this counts it as 0.
            sizes.push_back(a.body.value("documents", json::array()).size());
            token = a.body.value("nextPageToken", "");
            if (token.empty())
                break;
        }
        if (c.asked == 7) {
            // 42 full pages and a last one of 6, which ends the listing.
            ASSERT_EQ(sizes.size(), 43u);
            EXPECT_EQ(sizes.back(), 6u);
        } else {
            EXPECT_EQ(sizes, c.pages);
        }
    }
}

TEST_F(StandInAnswersTest, AWriteThatChangesNothingKeepsTheUpdateTime)
{
    make_instance();
    auto first = patch("/entries/1", {{"n", num(1)}, {"d", {{"doubleValue", 1.5}}}});
    ASSERT_EQ(first.status, 200) << first.body.dump();
    const std::string t0 = first.body["updateTime"];
    struct Case {
        const char* name;
        std::function<Answer()> write;
        bool changes;
    };
    // The rows run against one stored document and build on each other. The changing row has to
    // stay last: once n is stored as a real, writing it as a whole number would be a change as
    // well.
    const Case cases[] = {
        {"the same fields again",
         [&] {
             return patch("/entries/1", {{"n", num(1)}, {"d", {{"doubleValue", 1.5}}}});
         },
         false},
        {"a whole number written as a JSON number",
         [&] {
             return patch("/entries/1", {{"n", {{"integerValue", 1}}}, {"d", {{"doubleValue", 1.5}}}});
         },
         false},
        {"a merge of a value already there",
         [&] {
             return patch("/entries/1?updateMask.fieldPaths=n", {{"n", num(1)}});
         },
         false},
        {"the same in a batch",
         [&] {
             return post(
                 ":batchWrite",
                 {{"writes", json::array({update("entries", "1", {{"n", num(1)}, {"d", {{"doubleValue", 1.5}}}})})}});
         },
         false},
        {"the same in a commit",
         [&] {
             return commit(json::array({update("entries", "1", {{"n", num(1)}, {"d", {{"doubleValue", 1.5}}}})}));
         },
         false},
        {"a whole number as a real is another value",
         [&] {
             return patch("/entries/1", {{"n", {{"doubleValue", 1.0}}}, {"d", {{"doubleValue", 1.5}}}});
         },
         true},
    };
    std::string last = t0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto a = c.write();
        ASSERT_EQ(a.status, 200) << a.body.dump();
        // A PATCH answers with the document itself, its time at the top level. A batch or a commit
        // gives the time in the result of its first write.
        const std::string answered =
            a.body.contains("writeResults") ? a.body["writeResults"][0]["updateTime"] : a.body["updateTime"];
        const std::string stored = cloud.update_time("entries", "1");
        EXPECT_EQ(answered, stored);
        if (c.changes) {
            // Normalised before comparing because the served times vary in length. As plain text,
            // "10:00:00Z" sorts after "10:00:00.5Z", though it is the earlier time.
            EXPECT_GT(cloud::normalise_timestamp(stored), cloud::normalise_timestamp(last));
        } else {
            EXPECT_EQ(stored, last);
        }
        // The commit itself is later than the kept time.
        if (a.body.contains("commitTime")) {
            EXPECT_GT(cloud::normalise_timestamp(a.body["commitTime"]), cloud::normalise_timestamp(stored));
        }
        // Each row is held against the time the one before it left, not against the first.
        last = stored;
    }
}

TEST_F(StandInAnswersTest, PreconditionRefusalsCarryTheEmulatorsCodes)
{
    make_instance();
    ASSERT_EQ(patch("/entries/1", {{"n", num(1)}}).status, 200);
    const std::string t1 = cloud.update_time("entries", "1");
    const std::string gone = "2026-01-01T00:00:00.000001Z";
    // The error's name, such as "NOT_FOUND", or "" when the error has none.
    auto status_of = [](const Answer& a) { return a.body["error"].value("status", ""); };

    // A PATCH with an update time in its query string is refused for every
    // existing document, its own time included; an absent one is created.
    const json two = {{"fields", {{"n", num(2)}}}};
    auto own = request("PATCH", "/entries/1?currentDocument.updateTime=" + cloud::http::percent_encode(t1), &two);
    EXPECT_EQ(own.status, 400);
    EXPECT_EQ(status_of(own), "FAILED_PRECONDITION");
    // The stored version differs from run to run, so a pattern takes its digits. The base version
    // (0) is fixed, and shows that the time in the query string was not used as the base.
    static const std::regex version_zero(
        R"(the stored version \(\d+\) does not match the required base version \(0\))");
    EXPECT_TRUE(std::regex_match(own.body["error"].value("message", ""), version_zero)) << own.body.dump();
    // This creates entries/5 with n = 2. The create-only row below needs that document to exist,
    // and the check at the end expects it unchanged.
    auto absent = request("PATCH", "/entries/5?currentDocument.updateTime=" + cloud::http::percent_encode(t1), &two);
    EXPECT_EQ(absent.status, 200) << absent.body.dump();

    auto exists = request("PATCH", "/entries/1?currentDocument.exists=false", &two);
    EXPECT_EQ(exists.status, 409);
    EXPECT_EQ(exists.body["error"]["code"], 409);
    EXPECT_EQ(status_of(exists), "ALREADY_EXISTS");

    struct Case {
        const char* name;
        json write;
        long http;
        const char* status;
        // The gRPC status number, which a batch reports in place of an HTTP status.
        // FAILED_PRECONDITION is 9 but HTTP 400, ALREADY_EXISTS is 6 but 409, NOT_FOUND is 5 but
        // 404.
        int code; // in a batch
    };
    // Every such write sets n to 9, a value the documents did not hold before, so a write that
    // slipped past its precondition would show in the stored documents.
    auto with_pre = [&](const std::string& id, json pre) {
        json w = update("entries", id, {{"n", num(9)}});
        w["currentDocument"] = std::move(pre);
        return w;
    };
    const Case cases[] = {
        {"update time of an absent document", with_pre("7", {{"updateTime", t1}}), 400, "FAILED_PRECONDITION", 9},
        {"an update time left behind", with_pre("1", {{"updateTime", gone}}), 400, "FAILED_PRECONDITION", 9},
        {"create-only over an existing one", with_pre("5", {{"exists", false}}), 409, "ALREADY_EXISTS", 6},
        {"must exist, absent", with_pre("8", {{"exists", true}}), 404, "NOT_FOUND", 5},
    };
    json batch = json::array();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sent one to a commit, because a commit fails as a whole and would report only one
        // refusal for all four.
        const auto a = commit(json::array({c.write}));
        EXPECT_EQ(a.status, c.http) << a.body.dump();
        EXPECT_EQ(a.body["error"]["code"], c.http);
        EXPECT_EQ(status_of(a), c.status);
        batch.push_back(c.write);
    }
    // The same refusals in a batch, each in its place, with an empty result.
    const auto b = post(":batchWrite", {{"writes", batch}});
    // The batch as a whole answers 200 even though every write in it is refused. The outcomes
    // stand in "status", in the order of the writes.
    ASSERT_EQ(b.status, 200) << b.body.dump();
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        // A code left out reads as 0, the value for success, so a write wrongly accepted fails
        // this check.
        EXPECT_EQ(b.body["status"][i].value("code", 0), cases[i].code);
        EXPECT_EQ(b.body["writeResults"][i], json::object());
    }
    // The answers alone do not prove that nothing was stored, so the documents are read back as
    // well: the two existing ones keep their values, and the two absent ones were not created.
    EXPECT_EQ(cloud.document("entries", "1"), (cloud::FieldMap{{"n", int64_t{1}}}));
    EXPECT_EQ(cloud.document("entries", "5"), (cloud::FieldMap{{"n", int64_t{2}}}));
    EXPECT_FALSE(cloud.document("entries", "7").has_value());
    EXPECT_FALSE(cloud.document("entries", "8").has_value());
    // The time as written differently is still the document's time.
    const auto same_time = commit(json::array({with_pre("1", {{"updateTime", cloud::normalise_timestamp(t1)}})}));
    EXPECT_EQ(same_time.status, 200) << same_time.body.dump();
}

TEST_F(StandInAnswersTest, ACommitAppliesAllItsWritesOrNone)
{
    make_instance();
    cloud.put_document("entries", "1", {{"n", int64_t{1}}});
    // The last write fails: the others are not applied either.
    json bad_last = update("entries", "9", {{"n", num(9)}});
    bad_last["currentDocument"] = {{"exists", true}};
    // The first two writes would succeed alone. The 404 comes from the last, which demands that
    // the absent entries/9 exist. Afterwards entries/2 must not have been created, nor entries/1
    // deleted.
    auto refused = commit(
        json::array({update("entries", "2", {{"n", num(2)}}), json{{"delete", name_of("entries", "1")}}, bad_last}));
    EXPECT_EQ(refused.status, 404) << refused.body.dump();
    EXPECT_FALSE(cloud.document("entries", "2").has_value());
    EXPECT_TRUE(cloud.document("entries", "1").has_value());

    // Writes apply in order, each seeing the ones before it.
    json recreate = update("entries", "1", {{"n", num(4)}});
    // Demanding absence proves the order: if this write did not see the delete before it, it would
    // be refused with 409.
    recreate["currentDocument"] = {{"exists", false}};
    auto in_order = commit(json::array({json{{"delete", name_of("entries", "1")}}, recreate}));
    EXPECT_EQ(in_order.status, 200) << in_order.body.dump();
    EXPECT_EQ(cloud.document("entries", "1"), (cloud::FieldMap{{"n", int64_t{4}}}));

    auto done = commit(json::array({update("entries", "2", {{"n", num(2)}}), update("entries", "3", {{"n", num(3)}}),
                                    json{{"delete", name_of("entries", "1")}}}));
    ASSERT_EQ(done.status, 200) << done.body.dump();
    const json& results = done.body["writeResults"];
    ASSERT_EQ(results.size(), 3u);
    // Both documents are new, so their update time is the commit's own. A write that changes
    // nothing would keep its older time, see AWriteThatChangesNothingKeepsTheUpdateTime. A delete
    // has no time to give, hence the empty object in its place.
    EXPECT_EQ(results[0]["updateTime"], done.body["commitTime"]);
    EXPECT_EQ(results[1]["updateTime"], done.body["commitTime"]);
    EXPECT_EQ(results[2], json::object());
    EXPECT_EQ(cloud.update_time("entries", "2"), done.body["commitTime"].get<std::string>());
    EXPECT_FALSE(cloud.document("entries", "1").has_value());

    // Nothing to write: an empty answer object, never a 404.
    auto nothing = commit(json::array());
    EXPECT_EQ(nothing.status, 200);
    EXPECT_EQ(nothing.body, json::object());
    auto invalid = commit(json::array({update("entries", "a/b/c", {})}));
    EXPECT_EQ(invalid.status, 400) << invalid.body.dump();
}

TEST_F(StandInAnswersTest, RequestTimeTransformsStoreATimestamp)
{
    make_instance();
    // The map carries a text for the very field the transform sets. The transform has to win,
    // which the stored value below confirms.
    json w = update("entries", "1", {{"n", num(1)}, {"server_time", str("the map's")}});
    w["updateTransforms"] = stamp("server_time");
    const auto a = commit(json::array({w}));
    ASSERT_EQ(a.status, 200) << a.body.dump();
    const json& result = a.body["writeResults"][0];
    ASSERT_TRUE(result.contains("transformResults")) << a.body.dump();
    // The time the server chose is known only from its answer, so the stored field is compared
    // with that and not with the local clock.
    const std::string served = result["transformResults"][0]["timestampValue"];
    EXPECT_EQ(cloud.document_json("entries", "1")["server_time"], json({{"timestampValue", served}}));
    // Read back normalised, kept to the millisecond as by the emulator.
    const std::string normal = std::get<std::string>(cloud.document("entries", "1")->at("server_time"));
    EXPECT_EQ(normal, cloud::normalise_timestamp(served));
    // A normalised time has six digits after the point, and index 23 is where the last three
    // begin: "2026-12-21T10:00:00.500000Z" leaves "000Z". Three zeros there mean nothing finer
    // than a millisecond was kept.
    EXPECT_EQ(normal.substr(23), "000Z") << normal;
    // Comparing as text works here because both sides have the same fixed width.
    EXPECT_LE(normal, cloud::normalise_timestamp(a.body["commitTime"]));

    json b = update("entries", "2", {{"n", num(2)}});
    b["updateTransforms"] = stamp("server_time");
    // A batch handles transforms on its own path through the server, so it is checked apart from
    // the commit.
    const auto batch = post(":batchWrite", {{"writes", json::array({b})}});
    ASSERT_EQ(batch.status, 200) << batch.body.dump();
    ASSERT_TRUE(batch.body["writeResults"][0].contains("transformResults")) << batch.body.dump();
    EXPECT_TRUE(cloud.document_json("entries", "2")["server_time"].contains("timestampValue"));

    // An increment is a transform of another kind. Dropping it in silence would store a document
    // without n, and the caller would take the write as done.
    json other = update("entries", "3", {});
    other["updateTransforms"] = json::array({{{"fieldPath", "n"}, {"increment", num(1)}}});
    EXPECT_EQ(commit(json::array({other})).status, 400); // refused, not ignored
}

TEST_F(StandInAnswersTest, BatchGetAnswersEachNameFoundOrMissing)
{
    make_instance();
    cloud.put_document("entries", "1", {{"n", int64_t{1}}});
    const auto a =
        post(":batchGet",
             {{"documents", json::array({name_of("entries", "1"), name_of("entries", "2"), name_of("entries", "1")})}});
    ASSERT_EQ(a.status, 200) << a.body.dump();
    ASSERT_TRUE(a.body.is_array());
    // Three names were asked for. The answers come in the order of first mention, each with
    // "found" or "missing".
    ASSERT_EQ(a.body.size(), 2u); // a name repeated is answered once
    EXPECT_EQ(a.body[0]["found"]["name"], name_of("entries", "1"));
    EXPECT_EQ(a.body[0]["found"]["fields"]["n"], num(1));
    EXPECT_EQ(a.body[1]["missing"], name_of("entries", "2"));
    for (const auto& e : a.body)
        EXPECT_TRUE(e["readTime"].is_string()) << e.dump();
    const auto none = post(":batchGet", {{"documents", json::array()}});
    EXPECT_EQ(none.status, 200);
    EXPECT_EQ(none.body, json::array());
    // This names a collection, not a document, so the request is refused instead of being answered
    // as missing.
    EXPECT_EQ(post(":batchGet", {{"documents", json::array({root() + "/entries"})}}).status, 400);
}

TEST_F(StandInAnswersTest, QueriesOrderTimesAsTimesAndDateEveryEntry)
{
    make_instance();
    // The four values sit around the filter's bound of 10:00:00Z. a is exactly on it, and b is
    // 12:00:00.5 at +02:00, which is 10:00:00.5Z and so just after it. c lies one microsecond
    // before it. d looks like a later time but is stored as text.
    cloud.put_document_json("ts", "a", {{"t", {{"timestampValue", "2026-12-21T10:00:00Z"}}}});
    cloud.put_document_json("ts", "b", {{"t", {{"timestampValue", "2026-12-21T12:00:00.5+02:00"}}}});
    cloud.put_document_json("ts", "c", {{"t", {{"timestampValue", "2026-12-21T09:59:59.999999Z"}}}});
    cloud.put_document_json("ts", "d", {{"t", str("2026-12-21T11:00:00Z")}});
    // Served in the service's own form.
    EXPECT_EQ(cloud.document_json("ts", "b")["t"], json({{"timestampValue", "2026-12-21T10:00:00.500Z"}}));
    // The bound is written with six decimals and a's time with none. A comparison as text would
    // treat them as different, whereas as times they are equal and a is included.
    const json q = {{"from", json::array({{{"collectionId", "ts"}}})},
                    {"where",
                     {{"fieldFilter",
                       {{"field", {{"fieldPath", "t"}}},
                        {"op", "GREATER_THAN_OR_EQUAL"},
                        {"value", {{"timestampValue", "2026-12-21T10:00:00.000000Z"}}}}}}},
                    {"orderBy", json::array({{{"field", {{"fieldPath", "t"}}}}})}};
    const auto a = post(":runQuery", {{"structuredQuery", q}});
    ASSERT_EQ(a.status, 200) << a.body.dump();
    std::vector<std::string> ids;
    for (const auto& e : a.body) {
        EXPECT_TRUE(e["readTime"].is_string()) << e.dump();
        // An entry may carry only a read time or the closing mark, without a document.
        if (e.contains("document"))
            ids.push_back(e["document"]["name"].get<std::string>().substr(root().size() + 4));
    }
    // c falls before the bound, and d is left out because a filter on a timestamp matches no text.
    // a comes before b by half a second.
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));
    // The last entry closes the stream of results with "done"; a missing mark reads as false and
    // fails here.
    EXPECT_EQ(a.body.back().value("done", false), true);
}

} // namespace
} // namespace zorvik::test
