// Listings and field queries handed over page by page: every document once,
// in order, across pages whose boundaries fall among equal values; a fault or
// a misbehaving answer fails the whole call, never loops, never passes as
// the end.
#include "client_fixture.h"

#include <limits>
#include <set>

namespace zorvik::test {
namespace {

using cloud::Document;
using cloud::FieldValue;

struct Pages {
    std::vector<std::vector<std::string>> ids; // per page handed over
    std::vector<std::string> all() const
    {
        std::vector<std::string> out;
        for (const auto& p : ids)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    }
    std::vector<size_t> sizes() const
    {
        std::vector<size_t> out;
        for (const auto& p : ids)
            out.push_back(p.size());
        return out;
    }
};

class ClientPagesTest : public CloudClientTest {
protected:
    cloud::FirestoreClient::PageSink recorder(Pages& pages, int stop_after = -1)
    {
        return [&pages, stop_after](std::vector<Document>&& docs) {
            std::vector<std::string> ids;
            for (const auto& d : docs)
                ids.push_back(d.id);
            pages.ids.push_back(std::move(ids));
            return stop_after < 0 || static_cast<int>(pages.ids.size()) < stop_after;
        };
    }

    cloud::Result<size_t> query(Pages& pages, const FieldValue& at_least, int page_size, int stop_after = -1)
    {
        return client().query_pages("entries", "last_synced", at_least, page_size, recorder(pages, stop_after));
    }

    // 7 documents share the bound's value, so page boundaries fall among
    // them; others are older, lack the field, or hold it as a number.
    void seed()
    {
        for (const char* id : {"k1", "k2", "k3", "k4", "k5", "k6", "k7"})
            cloud.put_document("entries", id, {{"last_synced", std::string("2026-12-20T09:00:00")}});
        cloud.put_document("entries", "late", {{"last_synced", std::string("2026-12-21T07:00:00")}});
        cloud.put_document("entries", "early", {{"last_synced", std::string("2026-12-21T06:00:00")}});
        cloud.put_document("entries", "old", {{"last_synced", std::string("2026-12-19T09:00:00")}});
        cloud.put_document("entries", "never", {{"qty", int64_t{4}}});
        cloud.put_document("entries", "number", {{"last_synced", int64_t{20261221}}});
    }

    const std::vector<std::string> expected = {"k1", "k2", "k3", "k4", "k5", "k6", "k7", "early", "late"};
    const FieldValue nine = std::string("2026-12-20T09:00:00");
};

TEST_F(ClientPagesTest, QueryPagesEveryMatchOnceInFieldThenNameOrder)
{
    make_instance();
    seed();
    struct Case {
        int page_size;
        std::vector<size_t> pages;
        size_t requests; // a full last page needs one more, empty, answer
    };
    for (const Case& c : {Case{3, {3, 3, 3}, 4}, Case{2, {2, 2, 2, 2, 1}, 5}, Case{4, {4, 4, 1}, 3}, Case{9, {9}, 2},
                          Case{500, {9}, 1}}) {
        SCOPED_TRACE(c.page_size);
        cloud.reset_counters();
        Pages pages;
        auto r = query(pages, nine, c.page_size);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.value, expected.size());
        EXPECT_EQ(pages.all(), expected);
        EXPECT_EQ(pages.sizes(), c.pages);
        EXPECT_EQ(cloud.query_requests(), c.requests);
        // Billed for what was returned, and one for the empty answer.
        EXPECT_EQ(cloud.document_reads(), expected.size() + (c.requests > c.pages.size() ? 1 : 0));
    }

    // A number bound meets the numbers only; a bound above everything, nothing.
    Pages numbers;
    auto r = query(numbers, int64_t{0}, 3);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(numbers.all(), std::vector<std::string>{"number"});
    Pages none;
    r = query(none, std::string("2027"), 3);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, 0u);
    EXPECT_TRUE(none.ids.empty());
}

TEST_F(ClientPagesTest, QueryAsksTheServiceForCursorPagesOnItsSingleFieldIndex)
{
    make_instance();
    seed();
    Pages pages;
    ASSERT_TRUE(query(pages, nine, 7).ok);
    // The second request starts after the last document of the first: its
    // value and full name, so equal values are not skipped or repeated.
    ASSERT_EQ(pages.sizes(), (std::vector<size_t>{7, 2}));
    // The stand-in refuses what the service refuses (other order, two
    // fields), so reaching here shows the requests were of the allowed form.
    Pages sub;
    cloud.put_document("entries/k1/sizes", "40", {{"last_synced", std::string("2026-12-21T00:00:00")}});
    auto r = client().query_pages("entries/k1/sizes", "last_synced", nine, 5, recorder(sub));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(sub.all(), std::vector<std::string>{"40"});
    // Field names that need quoting reach the same field.
    cloud.put_document("odd", "1", {{"last synced", std::string("x")}});
    Pages odd;
    r = client().query_pages("odd", "last synced", std::string(""), 5, recorder(odd));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(odd.all(), std::vector<std::string>{"1"});
}

// The stand-in keeps a query's sorted matches between pages; a change in
// between must reach the next page as it would at the service.
TEST_F(ClientPagesTest, ChangesBetweenPagesReachTheNextPage)
{
    make_instance();
    seed();
    Pages pages;
    auto r = client().query_pages("entries", "last_synced", nine, 3, [&](std::vector<Document>&& docs) {
        if (pages.ids.empty()) {
            cloud.put_document("entries", "k8", {{"last_synced", std::string("2026-12-20T09:00:00")}});
            cloud.remove_document("entries", "k5");
            EXPECT_TRUE(client().write("entries", "k6", {{"last_synced", std::string("2026-12-19T00:00:00")}}).ok);
        }
        std::vector<std::string> ids;
        for (const auto& d : docs)
            ids.push_back(d.id);
        pages.ids.push_back(std::move(ids));
        return true;
    });
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(pages.all(), (std::vector<std::string>{"k1", "k2", "k3", "k4", "k7", "k8", "early", "late"}));
}

TEST_F(ClientPagesTest, QueryFailsOnFaultsAndBadAnswersWithoutLooping)
{
    make_instance();
    seed();
    using F = StandInCloud::Fault;
    struct Case {
        const char* name;
        F fault;
        int skip;            // requests served well before the fault
        size_t pages_before; // pages handed over before the failure
        const char* fragment;
    };
    const Case cases[] = {
        {"503 on the first page", F::unavailable_503, 0, 0, "503"},
        {"503 on a later page", F::unavailable_503, 1, 1, "503"},
        {"empty answer", F::empty_answer, 1, 1, "unexpected form"},
        {"a page that starts over", F::query_ignores_cursor, 1, 1, "does not advance"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cloud.clear_faults();
        cloud.reset_counters();
        Pages pages;
        // The fault waits for its request: inject it once the page before has come.
        int seen = 0;
        auto sink = [&](std::vector<Document>&& docs) {
            pages.ids.emplace_back(docs.size());
            if (++seen == c.skip)
                cloud.inject_fault(c.fault);
            return true;
        };
        if (c.skip == 0)
            cloud.inject_fault(c.fault);
        auto r = client().query_pages("entries", "last_synced", nine, 3, sink);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find(c.fragment), std::string::npos) << r.error;
        EXPECT_EQ(pages.ids.size(), c.pages_before);
        EXPECT_LE(cloud.query_requests(), c.skip + 1u);
    }
    cloud.clear_faults();
    cloud.set_refuse_connections(true);
    Pages pages;
    auto r = query(pages, nine, 3);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(cloud::is_connection_error(r.error)) << r.error;
}

TEST_F(ClientPagesTest, StoppingFromThePageEndsTheCallAsStopped)
{
    make_instance();
    seed();
    cloud.reset_counters();
    Pages pages;
    auto r = query(pages, nine, 3, 2);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "stopped");
    EXPECT_EQ(pages.sizes(), (std::vector<size_t>{3, 3}));
    EXPECT_EQ(cloud.query_requests(), 2u);

    cloud.set_max_page_size(4);
    Pages listed;
    r = client().stream_pages("entries", recorder(listed, 1));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "stopped");
    EXPECT_EQ(listed.sizes(), std::vector<size_t>{4});
    EXPECT_EQ(cloud.list_requests(), 1u);
}

TEST_F(ClientPagesTest, QueryArgumentsThatCannotBeAskedNeverLeave)
{
    make_instance();
    cloud.reset_counters();
    Pages pages;
    auto sink = recorder(pages);
    auto c = client();
    EXPECT_FALSE(c.query_pages("entries", "last_synced", nine, 0, sink).ok);
    EXPECT_FALSE(c.query_pages("entries", "", nine, 10, sink).ok);
    EXPECT_FALSE(c.query_pages("entries", "last_synced", std::monostate{}, 10, sink).ok);
    EXPECT_FALSE(c.query_pages("entries", "last_synced", std::numeric_limits<double>::quiet_NaN(), 10, sink).ok);
    EXPECT_FALSE(c.query_pages("entries/1", "last_synced", nine, 10, sink).ok);
    EXPECT_EQ(cloud.requests(), 0u);
}

// The service hands out at most 150 a page and a token after every full one,
// so a collection of whole pages ends on an empty page without a token:
// the end of the listing, not a cut answer.
TEST_F(ClientPagesTest, AListingOfWholePagesEndsOnItsEmptyLastPage)
{
    make_instance();
    for (int i = 0; i < 300; ++i)
        cloud.put_document("entries", std::to_string(10000 + i), {{"id", int64_t{10000 + i}}});
    Pages pages;
    auto r = client().stream_pages("entries", recorder(pages));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, 300u);
    EXPECT_EQ(pages.sizes(), (std::vector<size_t>{150, 150}));
    const auto all = pages.all();
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), 300u);
    auto whole = client().stream("entries");
    ASSERT_TRUE(whole.ok) << whole.error;
    EXPECT_EQ(whole.value.size(), 300u);
}

TEST_F(ClientPagesTest, StreamPagesHandsEachListPageAsItComes)
{
    make_instance();
    cloud.set_max_page_size(7);
    for (int i = 0; i < 50; ++i)
        cloud.put_document("entries", std::to_string(1000 + i), {{"id", int64_t{1000 + i}}});
    Pages pages;
    auto r = client().stream_pages("entries", recorder(pages));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, 50u);
    EXPECT_EQ(pages.sizes(), (std::vector<size_t>{7, 7, 7, 7, 7, 7, 7, 1}));
    const auto all = pages.all();
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), 50u);

    // An empty collection hands nothing over and succeeds; a cut page fails.
    Pages none;
    r = client().stream_pages("nothing", recorder(none));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, 0u);
    EXPECT_TRUE(none.ids.empty());
    cloud.inject_fault(StandInCloud::Fault::empty_answer);
    Pages cut;
    EXPECT_FALSE(client().stream_pages("entries", recorder(cut)).ok);
}

} // namespace
} // namespace zorvik::test
