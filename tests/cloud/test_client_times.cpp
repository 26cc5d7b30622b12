// Times the service stores (timestampValue) as the program reads them: one
// text form that compares as the times do, whatever form the service writes
// (the emulator: "…02.730Z", "…02Z"); queries on such a field; the
// service's own clock.
#include "client_fixture.h"

#include <regex>

namespace zorvik::test {
namespace {

using cloud::Document;
using cloud::FieldValue;
using nlohmann::json;

json at(const std::string& t) { return {{"timestampValue", t}}; }

TEST(Timestamps, NormalisedToOneFormThatComparesAsTheTimes)
{
    struct Case {
        const char* text;
        const char* normal; // nullptr: not a time, comes back unchanged
    };
    // An offset is subtracted to reach UTC: 13:12:02.5+02:00 becomes 11:12:02.500000Z, and 23:30
    // at -01:00 on 31 December becomes 00:30 in the next year. Extra digits are cut and not
    // rounded, so .999999999 does not carry into the next second. Nine fraction digits are
    // accepted; ten are not, nor is a point with none.
    const Case cases[] = {
        {"2026-12-21T11:12:02.730Z", "2026-12-21T11:12:02.730000Z"},
        {"2026-12-21T11:12:02Z", "2026-12-21T11:12:02.000000Z"},
        {"2026-12-21T11:12:02.730000Z", "2026-12-21T11:12:02.730000Z"},
        {"2026-12-21T11:12:02.123456789Z", "2026-12-21T11:12:02.123456Z"}, // cut, as the service keeps it
        {"2026-12-21T11:12:02.999999999Z", "2026-12-21T11:12:02.999999Z"},
        {"2026-12-21T13:12:02.5+02:00", "2026-12-21T11:12:02.500000Z"},
        {"2026-12-31T23:30:00-01:00", "2027-01-01T00:30:00.000000Z"},
        {"2024-03-01T00:15:00+01:00", "2024-02-29T23:15:00.000000Z"},
        {"2026-12-21t11:12:02.1z", "2026-12-21T11:12:02.100000Z"},
        {"1970-01-01T00:00:00Z", "1970-01-01T00:00:00.000000Z"},
        {"1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59.500000Z"},
        {"2026-12-21T11:12:02", nullptr}, // no zone: the uploads' local text
        {"2026-12-21T11:12:02.Z", nullptr},
        {"2026-12-21T11:12:02.1234567890Z", nullptr},
        {"2026-13-01T00:00:00Z", nullptr},
        {"2026-12-21 11:12:02Z", nullptr},
        {"2026-12-21T11:12:02+0200", nullptr},
        {"yesterday", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cloud::is_timestamp(c.text), c.normal != nullptr);
        EXPECT_EQ(cloud::normalise_timestamp(c.text), c.normal ? c.normal : c.text);
    }
    // As served, a whole second sorts after its own fractions ('Z' > '.').
    const std::string whole = "2026-12-21T11:12:02Z", tenth = "2026-12-21T11:12:02.1Z";
    ASSERT_GT(whole, tenth);
    EXPECT_LT(cloud::normalise_timestamp(whole), cloud::normalise_timestamp(tenth));
    // 13:00 at +02:00 is 11:00Z and so comes before 11:30Z, although the raw texts sort the other
    // way.
    EXPECT_LT(cloud::normalise_timestamp("2026-12-21T13:00:00+02:00"),
              cloud::normalise_timestamp("2026-12-21T11:30:00Z"));
}

TEST_F(CloudClientTest, TimesTheServiceStoredReadBackNormalised)
{
    make_instance();
    // Raw JSON keeps the field types apart and the times in the form given here, so that the
    // reading side has to do the normalising.
    cloud.put_document_json("entries", "1",
                            {{"t", at("2026-12-21T13:12:02+02:00")},
                             {"u", at("2026-12-21T11:12:02.730Z")},
                             {"s", {{"stringValue", "2026-12-21T11:12:02Z"}}}});
    auto one = client().read("entries", "1");
    ASSERT_TRUE(one.ok && one.value) << one.error;
    EXPECT_EQ(one.value->fields.at("t"), FieldValue(std::string("2026-12-21T11:12:02.000000Z")));
    EXPECT_EQ(one.value->fields.at("u"), FieldValue(std::string("2026-12-21T11:12:02.730000Z")));
    // A text that looks like a time stays the text it is.
    EXPECT_EQ(one.value->fields.at("s"), FieldValue(std::string("2026-12-21T11:12:02Z")));
    auto all = client().stream("entries");
    ASSERT_TRUE(all.ok) << all.error;
    ASSERT_EQ(all.value.size(), 1u);
    EXPECT_EQ(all.value[0].fields, one.value->fields);
}

class ClientTimeQueryTest : public CloudClientTest {
protected:
    // Times in several written forms; "b" and "c" share one, so page
    // boundaries fall among equal times; others are texts, numbers, absent,
    // or just before the bound.
    void seed()
    {
        cloud.put_document_json("entries", "a", {{"t", at("2026-12-21T12:00:00+02:00")}}); // the bound itself
        cloud.put_document_json("entries", "b", {{"t", at("2026-12-21T10:00:00.5Z")}});
        cloud.put_document_json("entries", "c", {{"t", at("2026-12-21T10:00:00.500000Z")}});
        // One microsecond past the bound: it comes before "b" and "c" by time, though after them
        // by name.
        cloud.put_document_json("entries", "d", {{"t", at("2026-12-21T10:00:00.000001Z")}});
        cloud.put_document_json("entries", "e", {{"t", at("2026-12-21T09:59:59.999999Z")}});
        cloud.put_document_json("entries", "f", {{"t", at("2026-12-22T00:00:00Z")}});
        // Reads like a time past the bound but is stored as text, and a time bound matches
        // timestamps only.
        cloud.put_document_json("entries", "s", {{"t", {{"stringValue", "2026-12-21T11:00:00Z"}}}});
        cloud.put_document_json("entries", "n", {{"t", {{"integerValue", "20261221"}}}});
        cloud.put_document_json("entries", "m", {{"u", at("2026-12-21T11:00:00Z")}});
    }

    // Both vectors are captured by reference and must outlive the call that uses the sink. Ids are
    // kept per page and times in one run, so tests can check page boundaries and time order
    // separately.
    cloud::FirestoreClient::PageSink recorder(std::vector<std::vector<std::string>>& pages,
                                              std::vector<std::string>& times)
    {
        return [&pages, &times](std::vector<Document>&& docs) {
            pages.emplace_back();
            for (const auto& d : docs) {
                pages.back().push_back(d.id);
                // std::get and at() throw if "t" is no text or is absent, so a document like "n"
                // or "m" in the answer fails the test.
                times.push_back(std::get<std::string>(d.fields.at("t")));
            }
            return true;
        };
    }
};

TEST_F(ClientTimeQueryTest, TimesFromTheBoundOnInTimeThenNameOrder)
{
    make_instance();
    seed();
    const std::vector<std::string> expected = {"a", "d", "b", "c", "f"};
    struct Case {
        int page_size;
        std::vector<size_t> pages;
    };
    // With size 3 the pages are a, d, b and then c, f: the break falls between two equal times, so
    // the next page can start right only if the name counts as well as the time.
    for (const Case& c :
         {Case{1, {1, 1, 1, 1, 1}}, Case{2, {2, 2, 1}}, Case{3, {3, 2}}, Case{5, {5}}, Case{100, {5}}}) {
        SCOPED_TRACE(c.page_size);
        std::vector<std::vector<std::string>> pages;
        std::vector<std::string> times;
        std::string read_time;
        const auto before = client().service_time();
        ASSERT_TRUE(before.ok) << before.error;
        // The bound in another form than the one stored.
        auto r = client().query_pages_after_time("entries", "t", "2026-12-21T10:00:00Z", c.page_size,
                                                 recorder(pages, times), &read_time);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.value, expected.size());
        std::vector<std::string> ids;
        std::vector<size_t> sizes;
        for (const auto& p : pages) {
            ids.insert(ids.end(), p.begin(), p.end());
            sizes.push_back(p.size());
        }
        EXPECT_EQ(ids, expected);
        EXPECT_EQ(sizes, c.pages);
        EXPECT_EQ(times, (std::vector<std::string>{"2026-12-21T10:00:00.000000Z", "2026-12-21T10:00:00.000001Z",
                                                   "2026-12-21T10:00:00.500000Z", "2026-12-21T10:00:00.500000Z",
                                                   "2026-12-22T00:00:00.000000Z"}));
        // The service's time when the query began.
        EXPECT_EQ(read_time, cloud::normalise_timestamp(read_time));
        EXPECT_LE(before.value, read_time);
    }

    std::vector<std::vector<std::string>> pages;
    std::vector<std::string> times;
    // One microsecond past "b" and "c", so only "f" is left; a bound cut to a coarser step would
    // let them in again.
    auto later =
        client().query_pages_after_time("entries", "t", "2026-12-21T10:00:00.500001Z", 2, recorder(pages, times));
    ASSERT_TRUE(later.ok) << later.error;
    EXPECT_EQ(times, std::vector<std::string>{"2026-12-22T00:00:00.000000Z"});
}

TEST_F(ClientTimeQueryTest, BoundsThatAreNoTimesNeverLeave)
{
    make_instance();
    seed();
    std::vector<std::vector<std::string>> pages;
    std::vector<std::string> times;
    for (const std::string bad : {"2026-12-21", "2026-12-21T10:00:00", "", "soon"}) {
        SCOPED_TRACE(bad);
        auto r = client().query_pages_after_time("entries", "t", bad, 10, recorder(pages, times));
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(cloud::is_connection_error(r.error)) << r.error;
    }
    // The bound is a proper time here, so the empty field name and then the zero page size are
    // what is refused.
    EXPECT_FALSE(client().query_pages_after_time("entries", "", "2026-12-21T10:00:00Z", 10, recorder(pages, times)).ok);
    EXPECT_FALSE(client().query_pages_after_time("entries", "t", "2026-12-21T10:00:00Z", 0, recorder(pages, times)).ok);
    EXPECT_TRUE(pages.empty());
}

TEST_F(ClientTimeQueryTest, AQueryOnTextsAnswersItsReadTimeToo)
{
    make_instance();
    cloud.put_document("entries", "1", {{"last_synced", std::string("2026-12-20T09:00:00")}});
    std::string read_time;
    size_t seen = 0;
    // The date alone is a prefix of the stored text and so sorts before it. A text bound need not
    // be a whole time, unlike in query_pages_after_time().
    auto r = client().query_pages(
        "entries", "last_synced", FieldValue(std::string("2026-12-20")), 10,
        [&](std::vector<Document>&& docs) {
            seen += docs.size();
            return true;
        },
        &read_time);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(seen, 1u);
    // Needed beside the next check, because normalise_timestamp() gives back a text that is no
    // time unchanged and would let it pass.
    EXPECT_TRUE(cloud::is_timestamp(read_time)) << read_time;
    EXPECT_EQ(read_time, cloud::normalise_timestamp(read_time));
}

TEST_F(CloudClientTest, ServiceTimeIsTheServicesClock)
{
    make_instance();
    auto c = client();
    const auto first = c.service_time();
    ASSERT_TRUE(first.ok) << first.error;
    ASSERT_TRUE(c.write("entries", "1", {{"qty", int64_t{1}}}));
    const auto second = c.service_time();
    ASSERT_TRUE(second.ok) << second.error;
    static const std::regex form(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)");
    EXPECT_TRUE(std::regex_match(first.value, form)) << first.value;
    // Equality is allowed, as two readings may fall on the same microsecond.
    EXPECT_LE(first.value, second.value);
    // The write between the two happened between them by the service's clock.
    const std::string written = cloud::normalise_timestamp(cloud.update_time("entries", "1"));
    EXPECT_LE(first.value, written);
    EXPECT_LE(written, second.value);

    // With the default instance gone there is no service to ask, so the call has to fail and not
    // fall back on the local clock.
    cloud::delete_default_instance();
    EXPECT_FALSE(client().service_time().ok);
}

// The service's clock costs at most one read, however full the database.
TEST_F(CloudClientTest, StandInServiceTimeCostsOneReadAndFailsLikeAnyRequest)
{
    make_instance();
    for (const char* coll : {"entries", "users", "zorvik_service_time"})
        for (int i = 0; i < 5; ++i)
            cloud.put_document(coll, std::to_string(i), {{"n", int64_t{i}}});
    // Only the service_time() call below is to be counted, not the filling of the collections.
    cloud.reset_counters();
    ASSERT_TRUE(client().service_time().ok);
    EXPECT_LE(cloud.document_reads(), 1u);
    EXPECT_EQ(cloud.requests(), 1u);

    cloud.inject_fault(StandInCloud::Fault::empty_answer);
    EXPECT_FALSE(client().service_time().ok);
    cloud.set_refuse_connections(true);
    auto lost = client().service_time();
    EXPECT_FALSE(lost.ok);
    EXPECT_TRUE(cloud::is_connection_error(lost.error)) << lost.error;
}

} // namespace
} // namespace zorvik::test
