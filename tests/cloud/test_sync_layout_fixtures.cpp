// The documents of every mirrored kind against a recorded copy of what this
// program wrote before its layouts became tables: the older program reads
// these documents, so a field that changes name, type or value breaks it.
// The download side is pinned the same way (document -> local columns).
//
// ZORVIK_RECORD_LAYOUTS=1 writes the fixtures afresh (only ever from a
// version whose documents are known to be right).
#include "cloud/sync/sync_layouts.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

namespace zorvik::cloud {
namespace {

using V = db::Value;
using json = nlohmann::json;

const Date kToday{2024, 3, 1};

struct Row {
    std::vector<std::string> names;
    std::vector<V> values;
};

struct FixtureCase {
    const char* name;
    Row row;
};

struct KindFixture {
    const char* table;
    std::function<Result<FieldMap>(const db::Row&)> document;
    // Document -> local columns; null for kinds that only travel upwards.
    std::function<Result<std::optional<DownloadedRow>>(const Document&)> columns;
    std::vector<FixtureCase> cases;
};

json typed(const FieldValue& v)
{
    struct T {
        json operator()(std::monostate) const { return {{"null", nullptr}}; }
        json operator()(bool b) const { return {{"boolean", b}}; }
        json operator()(int64_t i) const { return {{"integer", i}}; }
        json operator()(double d) const { return {{"double", d}}; }
        json operator()(const std::string& s) const { return {{"string", s}}; }
    };
    return std::visit(T{}, v);
}

json typed(const db::Value& v)
{
    if (v.is_null())
        return {{"null", nullptr}};
    if (v.is_int())
        return {{"integer", std::get<int64_t>(v.raw())}};
    if (v.is_real())
        return {{"double", std::get<double>(v.raw())}};
    return {{"string", v.text()}};
}

const std::vector<std::string> kEntryCols = {"id",         "article",   "card",       "color", "size",
                                             "qty",        "component", "print_opt",  "date",  "status",
                                             "department", "ref",       "ref_locked", "user",  "completed_at"};
const std::vector<std::string> kShortageCols = {"id",    "article", "card",       "component",     "size",
                                                "qty",   "notes",   "date_added", "resolved_date", "status",
                                                "color", "ref",     "department"};
const std::vector<std::string> kUserCols = {"id",        "username",    "password",  "role",
                                            "fullname",  "mobile",      "email",     "department",
                                            "suspended", "leave_start", "leave_end", "can_access_patterns"};
const std::vector<std::string> kPatternCols = {"id",         "ref",    "mould",      "article",      "size",
                                               "name",       "note",   "created_by", "created_at",   "date",
                                               "department", "status", "locked",     "delivered_by", "delivered_at"};
const std::vector<std::string> kLogCols = {"id",  "origin_id",     "new_id",     "from_dept", "to_dept",
                                           "ref", "transfer_type", "created_by", "created_at"};

std::vector<KindFixture> kinds()
{
    return {
        {"entries",
         [](const db::Row& r) { return document_for_table("entries", r, kToday); },
         entry_row_from_document,
         {{"every column",
           {kEntryCols,
            {V(48213000001LL), V("A1"), V("C9"), V("Red"), V("42"), V(12LL), V("Sole"), V("Yes"), V("2024-03-01"),
             V("Completed"), V("Cutting"), V("LARKO-AB12CD"), V(1), V("ann"), V("2024-03-01T09:00:00")}}},
          {"old table", {{"id", "article", "qty"}, {V(7), V(nullptr), V("15")}}},
          {"odd values",
           {{"id", "qty", "ref_locked", "status", "card", "completed_at"},
            {V("8"), V(-12.9), V("yes"), V(nullptr), V(3.5), V(nullptr)}}},
          {"machine pause", {{"id", "qty", "ref_locked"}, {V(9), V(nullptr), V("")}}}}},
        {"shortage",
         [](const db::Row& r) { return document_for_table("shortage", r, kToday); },
         shortage_row_from_document,
         {{"every column",
           {kShortageCols,
            {V(48213000002LL), V("S1"), V("C1"), V("Lining"), V("40"), V(4), V("short by 4"), V("2024-02-28"),
             V("2024-03-01"), V("Resolved"), V("Blue"), V("LARKO-1234"), V("Stitching")}}},
          {"old table", {{"id", "article", "qty", "resolved_date"}, {V(3), V("S1"), V(nullptr), V(nullptr)}}}}},
        {"users",
         [](const db::Row& r) { return document_for_table("users", r, kToday); },
         user_row_from_document,
         {{"every column, on leave",
           {kUserCols,
            {V(48213000003LL), V("ann"), V("h$1"), V("admin"), V("Ann Lee"), V("0700"), V("ann@x.test"), V("Cutting"),
             V(0), V("2024-02-20"), V("2024-03-05"), V(1)}}},
          {"suspended",
           {kUserCols,
            {V(4), V("bob"), V("h$2"), V("user"), V("Bob"), V(""), V(""), V(""), V("1"), V(nullptr), V(nullptr),
             V(0)}}},
          {"old table", {{"id", "username", "password"}, {V(5), V("cy"), V("h$3")}}}}},
        {"departments",
         [](const db::Row& r) { return Result<FieldMap>::success(department_document(r.get("name").text())); },
         nullptr,
         {{"name", {{"name"}, {V("Cutting")}}}}},
        {"patterns",
         [](const db::Row& r) { return document_for_table("patterns", r, kToday); },
         nullptr,
         {{"every column",
           {kPatternCols,
            {V(48213000004LL), V("LARKO-P1"), V("M-3"), V("A1"), V("42"), V("Upper"), V("two pieces"), V("ann"),
             V("2024-02-01T10:00:00"), V("2024-02-01"), V("Cutting"), V("Delivered"), V(1), V("bob"),
             V("2024-02-02T11:00:00")}}},
          {"old table", {{"id", "ref", "locked"}, {V(6), V(nullptr), V(nullptr)}}}}},
        {"transfer_log",
         [](const db::Row& r) { return document_for_table("transfer_log", r, kToday); },
         nullptr,
         {{"every column",
           {kLogCols,
            {V(48213000005LL), V(48213000001LL), V(48213000006LL), V("Cutting"), V("Stitching"), V("LARKO-AB12CD"),
             V("full"), V("ann"), V("2024-03-01T09:30:00")}}},
          {"first transfer",
           {kLogCols,
            {V(10), V(nullptr), V("11"), V("Cutting"), V(nullptr), V(nullptr), V("partial"), V("bob"),
             V("2024-03-01T09:31:00")}}}}},
    };
}

json record_of(const KindFixture& k)
{
    json cases = json::object();
    for (const auto& fc : k.cases) {
        db::Rows rows;
        rows.names = fc.row.names;
        db::Row r;
        r.values = fc.row.values;
        rows.rows.push_back(std::move(r));
        rows.rows[0].names = &rows.names;
        const auto doc = k.document(rows.rows[0]);
        if (!doc) {
            cases[fc.name] = {{"error", doc.error}};
            continue;
        }
        json fields = json::object();
        for (const auto& [name, v] : doc.value)
            fields[name] = typed(v);
        json c = {{"document", fields}};
        if (k.columns) {
            const auto back = k.columns(Document{"d" + std::to_string(cases.size()), doc.value});
            if (!back) {
                c["columns"] = {{"error", back.error}};
            } else if (back.value) {
                json cols = json::array();
                for (const auto& [n, v] : back.value->columns)
                    cols.push_back({{"column", n}, {"value", typed(v)}});
                c["columns"] = cols;
            }
        }
        cases[fc.name] = c;
    }
    return cases;
}

std::filesystem::path fixture_path(const char* table)
{
    return std::filesystem::path(ZORVIK_TEST_DATA_DIR) / "layouts" / (std::string(table) + ".json");
}

TEST(SyncLayoutFixtures, EveryKindWritesTheDocumentsItAlwaysWrote)
{
    const bool record = std::getenv("ZORVIK_RECORD_LAYOUTS") != nullptr;
    for (const auto& k : kinds()) {
        SCOPED_TRACE(k.table);
        const json now = record_of(k);
        const auto path = fixture_path(k.table);
        if (record) {
            std::filesystem::create_directories(path.parent_path());
            std::ofstream(path) << now.dump(2) << "\n";
            continue;
        }
        std::ifstream in(path);
        ASSERT_TRUE(in) << "missing fixture " << path;
        const json recorded = json::parse(in);
        ASSERT_EQ(recorded.size(), now.size());
        for (const auto& [name, c] : recorded.items()) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(now.contains(name));
            // Field by field, so that a failure names the field.
            if (c.contains("document")) {
                ASSERT_TRUE(now[name].contains("document")) << now[name].dump();
                const json& want = c["document"];
                const json& got = now[name]["document"];
                for (const auto& [field, v] : want.items())
                    EXPECT_EQ(got.value(field, json()), v) << "field " << field;
                for (const auto& [field, v] : got.items())
                    EXPECT_TRUE(want.contains(field)) << "field " << field << " was never written";
            }
            EXPECT_EQ(now[name], c);
        }
    }
}

} // namespace
} // namespace zorvik::cloud
