// The documents of every registered kind against a recorded copy
// (tests/data/layouts/<table>.json: per case the local row, the document this
// program wrote before its layouts became tables, and the columns a download
// takes from it): the older program reads these documents, so a field that
// changes name, type or value breaks it. A kind is found by its registration;
// its file names the rows it is checked with.
//
// ZORVIK_RECORD_LAYOUTS=1 writes the documents and columns afresh from the
// rows in the files (only ever from a version whose documents are known to be
// right); a kind without a file gets one with a row of every layout column.
#include "cloud/sync/record_kind.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace zorvik::cloud {
namespace {

using V = db::Value;
using json = nlohmann::json;

const Date kToday{2024, 3, 1};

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

db::Value local_value(const json& t)
{
    if (t.contains("integer"))
        return V(t["integer"].get<long long>());
    if (t.contains("double"))
        return V(t["double"].get<double>());
    if (t.contains("string"))
        return V(t["string"].get<std::string>());
    if (t.contains("null"))
        return V(nullptr);
    throw std::invalid_argument("no local value: " + t.dump());
}

// A row of every layout column, for a kind recorded the first time.
json row_of_every_column(const CollectionKind& k)
{
    json row = json::array();
    long long n = 0;
    auto add = [&](const std::string& column, const db::Value& v) {
        row.push_back({{"column", column}, {"value", typed(v)}});
    };
    if (k.layout->key == KeyKind::Id && !k.layout->find("id"))
        add("id", V(48213000099LL));
    for (const LayoutColumn& c : k.layout->columns) {
        ++n;
        switch (c.kind) {
        case ValueKind::RecordId:
            add(c.column, V(48213000000LL + n));
            break;
        case ValueKind::Count:
        case ValueKind::Number:
        case ValueKind::Reference:
            add(c.column, V(100 + n));
            break;
        case ValueKind::Flag:
            add(c.column, V(1));
            break;
        case ValueKind::Carried:
        case ValueKind::Text:
            add(c.column, V(std::string(c.column) + "-" + std::to_string(n)));
            break;
        }
    }
    return row;
}

// What the kind makes of one recorded row now: the row, its document, and the
// columns a download takes from that document.
json case_now(const CollectionKind& k, const json& row_json, size_t index)
{
    db::Rows rows;
    db::Row r;
    for (const json& cell : row_json) {
        rows.names.push_back(cell["column"].get<std::string>());
        r.values.push_back(local_value(cell["value"]));
    }
    rows.rows.push_back(std::move(r));
    rows.rows[0].names = &rows.names;
    const auto doc = k.build(rows.rows[0], kToday);
    if (!doc)
        return {{"row", row_json}, {"error", doc.error}};
    json fields = json::object();
    for (const auto& [name, v] : doc.value)
        fields[name] = typed(v);
    json c = {{"row", row_json}, {"document", fields}};
    if (k.map) {
        const auto back = k.map(Document{"d" + std::to_string(index), doc.value});
        if (!back) {
            c["columns"] = {{"error", back.error}};
        } else if (back.value) {
            json cols = json::array();
            for (const auto& [n, v] : back.value->columns)
                cols.push_back({{"column", n}, {"value", typed(v)}});
            c["columns"] = cols;
        }
    }
    return c;
}

std::filesystem::path fixture_path(const char* table)
{
    return std::filesystem::path(ZORVIK_TEST_DATA_DIR) / "layouts" / (std::string(table) + ".json");
}

TEST(SyncLayoutFixtures, EveryKindWritesTheDocumentsItAlwaysWrote)
{
    const bool record = std::getenv("ZORVIK_RECORD_LAYOUTS") != nullptr;
    for (const CollectionKind* k : registered_kinds()) {
        SCOPED_TRACE(k->table);
        ASSERT_NE(k->layout, nullptr);
        const auto path = fixture_path(k->table);
        json recorded;
        if (std::ifstream in(path); in)
            recorded = json::parse(in);
        else if (record)
            recorded = {{"every column", {{"row", row_of_every_column(*k)}}}};
        ASSERT_TRUE(recorded.is_object() && !recorded.empty()) << "missing fixture " << path;
        json now = json::object();
        for (const auto& [name, c] : recorded.items()) {
            ASSERT_TRUE(c.contains("row")) << name << ": the case names no row";
            // The index names the document as the recording did (the cases in file order).
            now[name] = case_now(*k, c["row"], now.size());
        }
        if (record) {
            std::filesystem::create_directories(path.parent_path());
            std::ofstream(path) << now.dump(2) << "\n";
            continue;
        }
        for (const auto& [name, c] : recorded.items()) {
            SCOPED_TRACE(name);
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
