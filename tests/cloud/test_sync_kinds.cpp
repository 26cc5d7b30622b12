// The registered kinds: every kind's layout carries a row to its document
// and back without losing a value, and the registration is complete.
#include "cloud/sync/record_kind.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace zorvik::cloud {
namespace {

using V = db::Value;

// One value per column, each distinct and of the type the column keeps.
V value_for(const LayoutColumn& c, size_t i)
{
    switch (c.kind) {
    case ValueKind::RecordId:
        return V(48213000000LL + static_cast<long long>(i));
    case ValueKind::Count:
    case ValueKind::Number:
    case ValueKind::Reference:
        return V(static_cast<long long>(100 + i));
    case ValueKind::Flag:
        return V(1);
    case ValueKind::Carried:
    case ValueKind::Text:
        break;
    }
    return V(std::string(c.column) + "-" + std::to_string(i));
}

TEST(SyncKinds, EveryKindCarriesARowToItsDocumentAndBack)
{
    for (const CollectionKind* k : registered_kinds()) {
        SCOPED_TRACE(k->table);
        ASSERT_NE(k->layout, nullptr);
        const RecordLayout& l = *k->layout;
        db::Rows rows;
        db::Row r;
        for (size_t i = 0; i < l.columns.size(); ++i) {
            rows.names.emplace_back(l.columns[i].column);
            r.values.push_back(value_for(l.columns[i], i));
        }
        // The id of a kind whose document does not carry it still names the document.
        if (l.key == KeyKind::Id && !l.find("id")) {
            rows.names.emplace_back("id");
            r.values.emplace_back(48213000099LL);
        }
        rows.rows.push_back(std::move(r));
        rows.rows[0].names = &rows.names;
        const db::Row& row = rows.rows[0];

        auto doc = k->build(row, Date{2024, 3, 1});
        ASSERT_TRUE(doc.ok) << doc.error;
        // Exactly the layout's fields, plus those the kind computes.
        std::set<std::string> fields;
        for (const auto& c : l.columns)
            fields.insert(c.field);
        for (const auto& [name, v] : doc.value)
            EXPECT_TRUE(fields.erase(name) == 1 || l.computed) << "field " << name << " is in no layout column";
        EXPECT_TRUE(fields.empty()) << "missing field " << (fields.empty() ? "" : *fields.begin());

        auto back = row_of(l, Document{k->doc_id(row), doc.value});
        ASSERT_TRUE(back.ok) << back.error;
        ASSERT_TRUE(back.value.has_value());
        std::set<std::string> seen;
        for (const auto& [column, v] : back.value->columns) {
            SCOPED_TRACE(column);
            ASSERT_TRUE(row.has(column));
            EXPECT_EQ(v.text(), row.get(column).text());
            EXPECT_EQ(v.is_int(), row.get(column).is_int());
            seen.insert(column);
        }
        EXPECT_EQ(seen.size(), l.columns.size());
        if (l.key == KeyKind::Id) {
            EXPECT_EQ(std::to_string(back.value->id), row.get("id").text());
        } else {
            EXPECT_EQ(back.value->username, row.get(l.name_column).text());
        }
    }
}

TEST(SyncKinds, EveryKindIsRegisteredOnceWithItsFixture)
{
    std::set<std::string> tables, collections;
    for (const CollectionKind* k : registered_kinds()) {
        EXPECT_TRUE(tables.insert(k->table).second) << k->table;
        EXPECT_TRUE(collections.insert(k->collection).second) << k->collection;
        EXPECT_EQ(kind_for_table(k->table), k);
        // A kind the store names takes its notices.
        if (k->notice) {
            EXPECT_EQ(kind_for_notice(*k->notice), k) << k->table;
            EXPECT_NE(k->changed_here, nullptr) << k->table;
        }
        EXPECT_STREQ(k->layout->table, k->table);
        // The documents a kind writes are pinned by a recorded fixture
        // (test_sync_layout_fixtures.cpp).
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(ZORVIK_TEST_DATA_DIR) / "layouts" /
                                            (std::string(k->table) + ".json")))
            << k->table;
    }
    for (Collection c : {Collection::Entries, Collection::Shortage, Collection::Users, Collection::Departments,
                         Collection::Patterns, Collection::TransferLogs})
        EXPECT_NE(kind_for_notice(c), nullptr) << collection_name(c);
    EXPECT_EQ(kind_for_table("sync_state"), nullptr);
}

} // namespace
} // namespace zorvik::cloud
