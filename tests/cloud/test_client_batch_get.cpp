// Several documents in one batch read: every name asked answered once,
// found or missing, in the order asked; an answer that leaves a name out or
// names one twice fails the call rather than passing a document off as
// missing.
#include "client_fixture.h"

namespace zorvik::test {
namespace {

using cloud::FieldValue;
using Names = std::vector<std::pair<std::string, std::string>>;

TEST_F(CloudClientTest, ReadManyAnswersEveryNameInTheOrderAsked)
{
    make_instance();
    cloud.put_document("entries", "2", {{"qty", int64_t{2}}});
    cloud.put_document("users", "ann b", {{"role", std::string("admin")}});
    cloud.put_document("entries/2/sizes", "40", {{"pairs", int64_t{12}}});
    auto r = client().read_many({{"entries", "2"},
                                 {"entries", "404"},
                                 {"users", "ann b"},
                                 {"entries", "2"}, // asked twice, answered twice
                                 {"entries/2/sizes", "40"},
                                 {"users", "2"}});
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.value.size(), 6u);
    ASSERT_TRUE(r.value[0].has_value());
    EXPECT_EQ(r.value[0]->id, "2");
    EXPECT_EQ(r.value[0]->fields.at("qty"), FieldValue(int64_t{2}));
    EXPECT_EQ(r.value[0]->update_time, cloud.update_time("entries", "2"));
    EXPECT_FALSE(r.value[1].has_value());
    ASSERT_TRUE(r.value[2].has_value());
    EXPECT_EQ(r.value[2]->id, "ann b");
    EXPECT_EQ(r.value[2]->fields.at("role"), FieldValue(std::string("admin")));
    ASSERT_TRUE(r.value[3].has_value());
    EXPECT_EQ(r.value[3]->fields, r.value[0]->fields);
    ASSERT_TRUE(r.value[4].has_value());
    EXPECT_EQ(r.value[4]->id, "40");
    EXPECT_FALSE(r.value[5].has_value());

    auto none = client().read_many({});
    ASSERT_TRUE(none.ok) << none.error;
    EXPECT_TRUE(none.value.empty());
}

// More names than one request carries: each still answered in its place.
TEST_F(CloudClientTest, ReadManyOfHundredsOfNames)
{
    make_instance();
    Names names;
    for (int i = 0; i < 250; ++i) {
        names.push_back({"entries", std::to_string(i)});
        if (i % 3 == 0)
            cloud.put_document("entries", std::to_string(i), {{"id", int64_t{i}}});
    }
    auto r = client().read_many(names);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.value.size(), names.size());
    for (int i = 0; i < 250; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(r.value[i].has_value(), i % 3 == 0);
        if (r.value[i]) {
            EXPECT_EQ(r.value[i]->fields.at("id"), FieldValue(int64_t{i}));
        }
    }
}

TEST_F(CloudClientTest, ReadManyRefusesNamesThatCannotBeAsked)
{
    make_instance();
    for (const Names& bad : {Names{{"entries", "1"}, {"entries", "a/b"}}, Names{{"entries", ""}},
                             Names{{"entries/1", "x"}}, Names{{"", "1"}}}) {
        auto r = client().read_many(bad);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(cloud::is_connection_error(r.error)) << r.error;
    }
    cloud::delete_default_instance();
    EXPECT_FALSE(client().read_many({{"entries", "1"}}).ok);
}

TEST_F(CloudClientTest, StandInReadManyFailsOnAnswersThatDoNotAnswerEachNameOnce)
{
    make_instance();
    cloud.put_document("entries", "1", {{"qty", int64_t{1}}});
    const Names names = {{"entries", "1"}, {"entries", "2"}};
    using F = StandInCloud::Fault;
    struct Case {
        const char* name;
        F fault;
        const char* fragment;
    };
    for (const Case& c :
         {Case{"a name left out", F::batch_get_leaves_one_out, "leaves out"},
          Case{"a name answered twice", F::batch_get_repeats_one, "twice"},
          Case{"an empty answer", F::empty_answer, "unexpected form"}, Case{"503", F::unavailable_503, "503"}}) {
        SCOPED_TRACE(c.name);
        cloud.inject_fault(c.fault);
        auto r = client().read_many(names);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find(c.fragment), std::string::npos) << r.error;
    }
    cloud.clear_faults();
    EXPECT_TRUE(client().read_many(names).ok);
    cloud.set_refuse_connections(true);
    auto lost = client().read_many(names);
    EXPECT_FALSE(lost.ok);
    EXPECT_TRUE(cloud::is_connection_error(lost.error)) << lost.error;
}

} // namespace
} // namespace zorvik::test
