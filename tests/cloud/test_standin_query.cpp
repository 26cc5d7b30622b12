// The stand-in's runQuery, spoken to over plain HTTP: the service's rules the
// program's incremental download depends on (typed filters, missing fields,
// implicit order, cursors, index refusals), the answer's form, billing and
// faults. A stand-in that is laxer than the service would let the program
// rely on what the service refuses.
#include "client_fixture.h"

#include <chrono>

namespace zorvik::test {
namespace {

using nlohmann::json;

class StandInQueryTest : public CloudClientTest {
protected:
    // Has no leading slash and no version prefix, because the same text serves in the request URL,
    // in reference values and in the document names compared with the answer.
    std::string root() const { return "projects/" + cloud.project_id() + "/databases/(default)/documents"; }
    std::string name_of(const std::string& id) const { return root() + "/entries/" + id; }

    // The parent goes between the root and ":runQuery", so it must be empty or start with a slash:
    // "/entries/a" gives ".../documents/entries/a:runQuery".
    cloud::http::Response post(const json& structured_query, const std::string& parent = "")
    {
        cloud::http::Request req;
        req.method = "POST";
        req.url = cloud.base_url() + "/v1/" + root() + parent + ":runQuery";
        req.headers = {"Authorization: Bearer owner", "Content-Type: application/json"};
        req.body = json{{"structuredQuery", structured_query}}.dump();
        return cloud::http::perform(req);
    }

    // Ids of the documents answered, in order; the answer must be a well-formed array.
    std::vector<std::string> ids_of(const cloud::http::Response& res)
    {
        std::vector<std::string> ids;
        // With exceptions off, a malformed or empty body parses to a discarded value. That is no
        // array, so the check below reports it along with the body instead of the parser throwing.
        const json a = json::parse(res.body, nullptr, false);
        EXPECT_TRUE(a.is_array()) << res.body;
        // The ASSERT macros need a function returning void, so the failed expectation is followed
        // by a return by hand.
        if (!a.is_array())
            return ids;
        for (const auto& e : a) {
            EXPECT_TRUE(e.contains("readTime")) << e.dump();
            // An answer without matches still holds an entry with only a read time. Skipping it
            // makes "nothing found" an empty list.
            if (e.contains("document")) {
                const std::string n = e["document"]["name"].get<std::string>();
                ids.push_back(n.substr(n.rfind('/') + 1));
            }
        }
        return ids;
    }
};

json field(const std::string& path) { return {{"fieldPath", path}}; }
json str(const std::string& s) { return {{"stringValue", s}}; }
// Firestore's JSON carries 64-bit integers as decimal strings: integer(7) is {"integerValue":
// "7"}. The key alone tells it from the text str("7").
json integer(int64_t n) { return {{"integerValue", std::to_string(n)}}; }
// The value must already be typed, that is, come from str() or integer(); a bare JSON number or
// string would lack the type key.
json filter(const std::string& f, const std::string& op, const json& v)
{
    return {{"fieldFilter", {{"field", field(f)}, {"op", op}, {"value", v}}}};
}
json order(const std::string& f, const std::string& dir = "ASCENDING")
{
    return {{"field", field(f)}, {"direction", dir}};
}

// Timestamps here are plain texts. In this fixed-width form, text order is also time order, which
// the range filters rely on.
const char* kNine = "2026-12-20T09:00:00";

TEST_F(StandInQueryTest, FiltersOrdersAndCursorsFollowTheServiceRules)
{
    make_instance();
    // Two documents share a value (ordered by name then); one lacks the
    // field, one holds it as a number, one as a real.
    cloud.put_document("entries", "a", {{"last_synced", std::string("2026-12-20T08:00:00")}, {"n", int64_t{5}}});
    cloud.put_document("entries", "b", {{"last_synced", std::string(kNine)}, {"n", int64_t{7}}});
    // A text that looks like b's number: an integer filter on n must pass it by.
    cloud.put_document("entries", "c", {{"last_synced", std::string(kNine)}, {"n", std::string("7")}});
    // Without last_synced this document drops out of every query that filters or orders by that
    // field, and shows up only through n or when there is no filter.
    cloud.put_document("entries", "d", {{"n", int64_t{9}}});
    // Only a numeric bound finds this one. Ordered by last_synced without a filter it comes first,
    // as numbers sort before texts.
    cloud.put_document("entries", "e", {{"last_synced", int64_t{42}}});
    // One hour before the midnight bound, so it fails ge_midnight but passes the "less than" and
    // "at most" cases.
    cloud.put_document("entries", "f", {{"last_synced", std::string("2026-12-19T23:00:00")}});
    // Equal to b's whole 7, so the two tie and the name decides: b, g ascending, but d (9), g, b
    // when n descends.
    cloud.put_document("entries", "g", {{"n", 7.0}});
    // json::array is spelled out because a bare brace list may be read as an object or as a single
    // value, depending on its contents.
    const json from = json::array({{{"collectionId", "entries"}}});
    const json ge_midnight = filter("last_synced", "GREATER_THAN_OR_EQUAL", str("2026-12-20T00:00:00"));
    // Lays the given parts over a query that has only the collection; with({}) adds nothing and so
    // asks for every document.
    auto with = [&](json extra) {
        json q = {{"from", from}};
        for (auto& [k, v] : extra.items())
            q[k] = v;
        return q;
    };
    const json ref_b = {{"referenceValue", name_of("b")}};

    struct Case {
        const char* name;
        json query;
        std::vector<std::string> ids;
    };
    // The cursor cases rest on the implicit order, last_synced then name, which under ge_midnight
    // gives a (08:00), b (09:00), c (09:00). A start cursor at 09:00 and b with "before" false
    // begins past b and leaves c; with "before" true it keeps b and c. The value 09:00 alone with
    // "before" false passes both equal documents and leaves nothing. For endAt, "before" false
    // includes the document named, hence a and b.
    const Case cases[] = {
        {"at least: missing field and other types left out", with({{"where", ge_midnight}}), {"a", "b", "c"}},
        {"greater than",
         with({{"where", filter("last_synced", "GREATER_THAN", str("2026-12-20T08:00:00"))}}),
         {"b", "c"}},
        {"less than, ordered by value", with({{"where", filter("last_synced", "LESS_THAN", str(kNine))}}), {"f", "a"}},
        {"at most", with({{"where", filter("last_synced", "LESS_THAN_OR_EQUAL", str(kNine))}}), {"f", "a", "b", "c"}},
        {"equal: ties by name", with({{"where", filter("last_synced", "EQUAL", str(kNine))}}), {"b", "c"}},
        {"a number bound meets numbers only",
         with({{"where", filter("last_synced", "GREATER_THAN_OR_EQUAL", integer(0))}}),
         {"e"}},
        {"whole and real numbers compare as numbers, texts do not",
         with({{"where", filter("n", "EQUAL", integer(7))}}),
         {"b", "g"}},
        {"descending order, names descending at ties",
         with({{"where", filter("n", "GREATER_THAN", integer(6))},
               {"orderBy", json::array({order("n", "DESCENDING")})}}),
         {"d", "g", "b"}},
        {"explicit order by the field then the name",
         with({{"where", ge_midnight}, {"orderBy", json::array({order("last_synced"), order("__name__")})}}),
         {"a", "b", "c"}},
        {"start after a document with an equal value",
         with({{"where", ge_midnight}, {"startAt", {{"values", json::array({str(kNine), ref_b})}, {"before", false}}}}),
         {"c"}},
        {"start at a document",
         with({{"where", ge_midnight}, {"startAt", {{"values", json::array({str(kNine), ref_b})}, {"before", true}}}}),
         {"b", "c"}},
        {"start after a value alone skips every equal one",
         with({{"where", ge_midnight}, {"startAt", {{"values", json::array({str(kNine)})}, {"before", false}}}}),
         {}},
        {"limit", with({{"where", ge_midnight}, {"limit", 2}}), {"a", "b"}},
        {"offset then limit", with({{"where", ge_midnight}, {"offset", 1}, {"limit", 1}}), {"b"}},
        {"end at a document",
         with({{"where", ge_midnight}, {"endAt", {{"values", json::array({str(kNine), ref_b})}, {"before", false}}}}),
         {"a", "b"}},
        {"a range on one field",
         with({{"where",
                {{"compositeFilter",
                  {{"op", "AND"},
                   {"filters", json::array({ge_midnight, filter("last_synced", "LESS_THAN", str(kNine))})}}}}}}),
         {"a"}},
        {"order alone: values by type then value, documents without it left out",
         with({{"orderBy", json::array({order("last_synced")})}}),
         {"e", "f", "a", "b", "c"}},
        {"no filter: every document by name", with({}), {"a", "b", "c", "d", "e", "f", "g"}},
        {"another collection", json{{"from", json::array({{{"collectionId", "users"}}})}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto res = post(c.query);
        // A failed ASSERT ends the whole test, so later cases do not run; a wrong id list below
        // only marks its own case and the loop goes on.
        ASSERT_TRUE(res.transport_ok) << res.error;
        ASSERT_EQ(res.status, 200) << res.body;
        // Vectors compare element by element, so the order is checked as well as the membership.
        EXPECT_EQ(ids_of(res), c.ids);
    }
}

TEST_F(StandInQueryTest, QueriesTheServiceRefusesAreRefused)
{
    make_instance();
    cloud.put_document("entries", "a", {{"last_synced", std::string(kNine)}, {"n", int64_t{1}}});
    const json from = json::array({{{"collectionId", "entries"}}});
    const json ge = filter("last_synced", "GREATER_THAN_OR_EQUAL", str(kNine));
    // The ge query with one more part.
    auto ge_with = [&](const char* part_name, json part) {
        // The base is a form the test above shows being answered, so a refusal can be put down to
        // the part added.
        json q = {{"from", from}, {"where", ge}};
        q[part_name] = std::move(part);
        return q;
    };
    // Cursor values pair with the orders by position. The ge query orders by last_synced and then
    // name, so the second value must be a reference to a document in the collection, and a third
    // has no order to pair with.
    auto cursor = [](json values) { return json{{"values", std::move(values)}, {"before", false}}; };
    // Document a satisfies both filters, so the refusal expected does not come from a lack of
    // matches.
    const json two_fields = {
        {"compositeFilter",
         {{"op", "AND"},
          {"filters", json::array({filter("last_synced", "EQUAL", str(kNine)), filter("n", "EQUAL", integer(1))})}}}};
    json equal_ordered_by_other = {{"from", from}, {"where", filter("last_synced", "EQUAL", str(kNine))}};
    equal_ordered_by_other["orderBy"] = json::array({order("n")});
    struct Case {
        const char* name;
        json query;
        const char* status;
    };
    const Case cases[] = {
        {"inequality field not the first order", ge_with("orderBy", json::array({order("n"), order("last_synced")})),
         "INVALID_ARGUMENT"},
        {"filters on two fields need a composite index", json{{"from", from}, {"where", two_fields}},
         "FAILED_PRECONDITION"},
        {"equality on one field ordered by another needs one too", equal_ordered_by_other, "FAILED_PRECONDITION"},
        {"name cursor that is no reference", ge_with("startAt", cursor(json::array({str(kNine), str("a")}))),
         "INVALID_ARGUMENT"},
        {"name cursor outside the collection",
         ge_with("startAt", cursor(json::array({str(kNine), json{{"referenceValue", root() + "/users/a"}}}))),
         "INVALID_ARGUMENT"},
        {"more cursor values than orders",
         ge_with("startAt", cursor(json::array({str(kNine), json{{"referenceValue", name_of("a")}}, str("x")}))),
         "INVALID_ARGUMENT"},
        {"negative limit", ge_with("limit", -1), "INVALID_ARGUMENT"},
        {"an operator not served is refused, not ignored",
         json{{"from", from}, {"where", filter("n", "NOT_EQUAL", integer(1))}}, "INVALID_ARGUMENT"},
        {"no collection", json{{"where", ge}}, "INVALID_ARGUMENT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto res = post(c.query);
        ASSERT_TRUE(res.transport_ok) << res.error;
        // Both kinds of refusal arrive as HTTP 400; only the status text in the body tells a bad
        // query from a needed index.
        EXPECT_EQ(res.status, 400) << res.body;
        const json body = json::parse(res.body, nullptr, false);
        EXPECT_EQ(body["error"]["status"], c.status) << res.body;
    }
    // Sent once more for its message, since the loop compares only the status.
    const auto index = post({{"from", from}, {"where", two_fields}});
    EXPECT_NE(index.body.find("requires an index"), std::string::npos) << index.body;
}

TEST_F(StandInQueryTest, AnswerFormBillingAndFaults)
{
    make_instance();
    cloud.put_document("entries", "a", {{"last_synced", std::string(kNine)}, {"qty", int64_t{3}}});
    cloud.put_document("entries", "b", {{"last_synced", std::string(kNine)}});
    // Its last_synced would match q as well, so the count of two below also shows that a query on
    // entries does not reach into sub-collections.
    cloud.put_document("entries/a/sizes", "40", {{"last_synced", std::string(kNine)}});
    const json q = {{"from", json::array({{{"collectionId", "entries"}}})},
                    {"where", filter("last_synced", "GREATER_THAN_OR_EQUAL", str(kNine))}};
    // From here to the next reset the counts add up: 2 reads after the first query, 3 after the
    // empty one, 8 at the end.
    cloud.reset_counters();

    auto res = post(q);
    // Has to stop the test on failure, as the parse that follows throws on a body that is not
    // JSON.
    ASSERT_EQ(res.status, 200) << res.body;
    const json a = json::parse(res.body);
    ASSERT_EQ(a.size(), 2u);
    const json& doc = a[0]["document"];
    EXPECT_EQ(doc["name"], name_of("a"));
    EXPECT_EQ(doc["fields"]["qty"], integer(3));
    EXPECT_EQ(doc["updateTime"], cloud.update_time("entries", "a"));
    EXPECT_TRUE(doc["createTime"].is_string());
    EXPECT_TRUE(a[0]["readTime"].is_string());
    EXPECT_EQ(cloud.document_reads(), 2u);

    // Nothing matching: one entry with the read time only, billed as one read.
    json none = q;
    // Both documents hold exactly this time, so a strict bound matches neither.
    none["where"] = filter("last_synced", "GREATER_THAN", str(kNine));
    res = post(none);
    ASSERT_EQ(res.status, 200) << res.body;
    const json empty = json::parse(res.body);
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_FALSE(empty[0].contains("document"));
    EXPECT_TRUE(empty[0]["readTime"].is_string());
    EXPECT_EQ(cloud.document_reads(), 3u);

    // A sub-collection is queried under its parent document.
    json sizes = q;
    // Only the collection is replaced; the filter stays, so the document "40" must satisfy it too.
    sizes["from"] = json::array({{{"collectionId", "sizes"}}});
    res = post(sizes, "/entries/a");
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(ids_of(res), std::vector<std::string>{"40"});

    // Other reads: a document 1, a list page one per document, an empty page 1.
    ASSERT_TRUE(client().read("entries", "a").value.has_value());
    ASSERT_TRUE(client().stream("entries").ok);
    ASSERT_TRUE(client().stream("nothing").ok);
    // 3 + 1 + 1 + 2 + 1 = 8, the 2 being the two documents of the listed page.
    EXPECT_EQ(cloud.document_reads(), 3u + 1u /* the sub-collection */ + 1u + 2u + 1u);
    // The three post() calls; the client's single read and its two listings do not count as
    // queries.
    EXPECT_EQ(cloud.query_requests(), 3u);
    cloud.reset_counters();
    EXPECT_EQ(cloud.document_reads(), 0u);
    EXPECT_EQ(cloud.query_requests(), 0u);

    // Faults meet queries as any Firestore request; a page fault passes them by.
    cloud.inject_fault(StandInCloud::Fault::page_without_token);
    // Queued behind the page fault, yet the next query meets this one: a waiting fault that does
    // not apply does not hold up those after it.
    cloud.inject_fault(StandInCloud::Fault::unavailable_503);
    EXPECT_EQ(post(q).status, 503);
    cloud.inject_fault(StandInCloud::Fault::empty_answer);
    res = post(q);
    EXPECT_EQ(res.status, 200);
    // Checked directly, because ids_of() would report an empty body as a failure.
    EXPECT_TRUE(res.body.empty());
    EXPECT_EQ(ids_of(post(q)), (std::vector<std::string>{"a", "b"})); // the page fault still waits
    // The 503 and the empty answer; the page fault has not been used and is not counted.
    EXPECT_EQ(cloud.faults_injected(), 2u);
    cloud.clear_faults();
    // The collection stands in the query's body, not in its URL, so the 403 below shows that the
    // prefix is also held against the collection queried.
    cloud.reject_path_prefix("entries", 403);
    EXPECT_EQ(post(q).status, 403);
}

// Every request, whatever the service, waits the line's delay before being
// served; only a lower bound is checked, so a slow machine cannot fail it.
TEST_F(StandInQueryTest, LatencyDelaysEveryServiceAndTheToken)
{
    // Made before the delay is set, so the set-up does not pay for it.
    make_instance();
    const auto delay = std::chrono::milliseconds(150);
    cloud.set_latency(delay);
    // Checks the call's success as well as its duration, so a call that waits and then fails does
    // not pass. The steady clock keeps changes of the system time out of the measurement.
    auto timed = [](const std::function<bool()>& f) {
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_TRUE(f());
        return std::chrono::steady_clock::now() - t0;
    };
    EXPECT_GE(timed([&] { return client().write("entries", "1", {}).ok; }), delay);
    EXPECT_GE(timed([&] { return cloud::rtdb_read("transfers").ok; }), delay);
    EXPECT_GE(timed([&] { return cloud::auth_create_user("a@example.com", "secret7", "").ok; }), delay);
    EXPECT_GE(timed([&] {
                  cloud::http::Request req;
                  req.method = "POST";
                  req.url = cloud.token_uri();
                  req.body = "grant_type=x";
                  // Only the transport counts here: the grant is a dummy, and whatever status the
                  // token endpoint answers will do for the timing.
                  return cloud::http::perform(req).transport_ok;
              }),
              delay);
    cloud.clear_faults(); // the line stays slow: it is no fault
    EXPECT_GE(timed([&] {
                  return post({{"from", json::array({{{"collectionId", "entries"}}})}}).status == 200;
              }),
              delay);
}

} // namespace
} // namespace zorvik::test
