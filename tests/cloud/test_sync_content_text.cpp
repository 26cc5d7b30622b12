// The stored base of a version (sync_state.base) is the text encode_content
// writes. It is written without a JSON tree now; the text must stay byte for
// byte what the tree's compact dump wrote, so that bases stored by earlier
// versions and new ones read and compare alike.
#include "cloud/sync/sync_merge.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>

namespace zorvik::cloud {
namespace {

using json = nlohmann::json;

// The tree's form of the text, as the stored bases were written.
std::string tree_text(const FieldMap& content)
{
    json o = json::object();
    for (const auto& [k, v] : content) {
        if (std::holds_alternative<bool>(v))
            o[k] = {{"b", std::get<bool>(v)}};
        else if (std::holds_alternative<int64_t>(v))
            o[k] = {{"i", std::to_string(std::get<int64_t>(v))}};
        else if (std::holds_alternative<double>(v))
            o[k] = {{"d", std::get<double>(v)}};
        else if (std::holds_alternative<std::string>(v))
            o[k] = {{"s", std::get<std::string>(v)}};
        else
            o[k] = {{"n", nullptr}};
    }
    return o.dump(-1, ' ', false, json::error_handler_t::replace);
}

TEST(SyncContentText, WrittenAsTheTreeWroteIt)
{
    const FieldMap cases[] = {
        {},
        {{"article", std::string("A-1")}, {"qty", int64_t{24}}, {"ref_locked", false}, {"done", true}},
        {{"min", std::numeric_limits<int64_t>::min()}, {"max", std::numeric_limits<int64_t>::max()}},
        {{"a", 0.1}, {"b", 1e-7}, {"c", -0.0}, {"d", 24.0}, {"e", 1.5e300}, {"f", 5e-324}},
        {{"nan", std::numeric_limits<double>::quiet_NaN()}, {"inf", std::numeric_limits<double>::infinity()}},
        {{"n", std::monostate{}}, {"empty", std::string()}},
        {{"quotes", std::string("say \"hi\" \\ /")}, {"controls", std::string("\b\f\n\r\t\x01\x1f\x7f", 8)}},
        {{"text", std::string("Gr\xC3\xB6\xC3\x9F"
                              "e \xE6\x97\xA5 \xF0\x9F\x98\x80")}},
        {{"broken", std::string("ok \xC3 \xFF \xED\xA0\x80 end")}},
        {{"nul", std::string("a\0b", 3)}},
        {{"we\"ird key", std::string("x")}, {"\xC3\xA9", int64_t{1}}, {"z\n", std::monostate{}}},
    };
    for (const FieldMap& c : cases) {
        const std::string want = tree_text(c);
        SCOPED_TRACE(want);
        EXPECT_EQ(encode_content(c), want);
    }
}

TEST(SyncContentText, BaseOfADocumentIsItsContentWithTheBookkeepingItKeeps)
{
    const FieldMap doc{{"article", std::string("A-1")},
                       {"qty", int64_t{3}},
                       {"last_synced", std::string("2024-03-01T09:00:00")},
                       {kServerTimeField, std::string("2024-03-01T09:00:00.500000Z")},
                       {kOriginField, std::string("0123456789abcdef0123456789abcdef")},
                       {"deleted", true},
                       {"deleted_at", std::string("2024-03-02")},
                       {"last_status_sync", std::string("2024-03-02")},
                       {"current_status", std::string("active")}};
    EXPECT_EQ(encode_base(doc), encode_content(base_of(doc)));
    EXPECT_EQ(encode_base(doc), tree_text(base_of(doc)));
    EXPECT_EQ(encode_base({}), "{}");
}

} // namespace
} // namespace zorvik::cloud
