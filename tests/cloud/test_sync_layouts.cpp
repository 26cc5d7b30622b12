// Document layouts as pure functions: local rows -> documents, documents ->
// local columns, fingerprints.
#include "cloud/sync/sync_layouts.h"

#include <gtest/gtest.h>

#include <functional>

namespace zorvik::cloud {
namespace {

using V = db::Value;
using F = FieldValue;

// One row with the given columns (a column absent from the list is a column
// the local table does not have).
struct RowFixture {
    db::Rows rows;
    // Names and values belong together by position, so both lists need the same length and order.
    RowFixture(std::vector<std::string> names, std::vector<V> values)
    {
        rows.names = std::move(names);
        db::Row r;
        r.values = std::move(values);
        rows.rows.push_back(std::move(r));
        // The row only points at its names, so this is set after both are in place. A copy of the
        // fixture would still point into the first one, so build one where it is used.
        rows.rows[0].names = &rows.names;
    }
    const db::Row& row() const { return rows.rows[0]; }
};

// User documents depend on the day. With this one, a leave from 2024-02-29 to 2024-03-01 still
// gives on_leave, so the last day counts; an unreadable end gives active, and suspended goes
// before leave.
const Date kToday{2024, 3, 1};

struct LayoutCase {
    const char* name;
    std::function<Result<FieldMap>(const db::Row&)> build;
    std::vector<std::string> cols;
    std::vector<V> vals;
    FieldMap expected;  // checked field by field; other fields are not compared
    size_t field_count; // exact number of fields of the document
};

// Fixes the date argument so that user_document fits the one-argument build of the cases.
Result<FieldMap> users_today(const db::Row& r) { return user_document(r, kToday); }

TEST(SyncLayouts, LocalRowsGiveTheirDocuments)
{
    // A missing column and a null are different input: an entry without status gives New, while a
    // null status stays null. Quantities become whole numbers: the text 15 gives 15, -12.9 is cut
    // towards zero to -12, and null gives 0. In transfer logs a null id stays null but a null text
    // becomes empty.
    const std::vector<LayoutCase> cases = {
        {"entry, every column",
         entry_document,
         {"id", "article", "card", "color", "size", "qty", "component", "print_opt", "date", "status", "department",
          "ref", "ref_locked", "user", "completed_at"},
         {V(48213000001LL), V("A1"), V("C9"), V("Red"), V("42"), V(12LL), V("Sole"), V("Yes"), V("2024-03-01"),
          V("Completed"), V("Cutting"), V("LARKO-AB12CD"), V(1), V("ann"), V("2024-03-01T09:00:00")},
         {{"id", int64_t(48213000001)},
          {"article", "A1"},
          {"qty", int64_t(12)},
          {"status", "Completed"},
          {"ref_locked", true},
          {"completed_at", "2024-03-01T09:00:00"},
          {"user", "ann"}},
         15},
        {"entry, old table: defaults",
         entry_document,
         {"id", "article", "qty"},
         {V(7), V(nullptr), V("15")},
         {{"id", int64_t(7)},
          {"article", F{}},
          {"qty", int64_t(15)},
          {"status", "New"},
          {"ref_locked", false},
          {"completed_at", ""},
          {"department", ""},
          {"user", ""}},
         15},
        {"entry, qty real truncated, ref_locked 0, missing qty counts 0",
         entry_document,
         {"id", "qty", "ref_locked", "status"},
         {V(8), V(-12.9), V(0), V(nullptr)},
         {{"qty", int64_t(-12)}, {"ref_locked", false}, {"status", F{}}},
         15},
        {"entry, null qty (machine pause batch)",
         entry_document,
         {"id", "qty"},
         {V(9), V(nullptr)},
         {{"qty", int64_t(0)}},
         15},
        {"shortage",
         shortage_document,
         {"id", "article", "qty", "resolved_date", "color", "ref", "department"},
         {V(3), V("S1"), V(4), V(nullptr), V("Blue"), V("LARKO-1234"), V("Stitching")},
         {{"id", int64_t(3)},
          {"qty", int64_t(4)},
          {"status", "Active"},
          {"resolved_date", F{}},
          {"notes", ""},
          {"ref", "LARKO-1234"}},
         13},
        {"user, late columns missing",
         users_today,
         {"id", "username", "password", "fullname", "mobile", "email", "department"},
         {V(2), V("ann"), V("ab12"), V("Ann"), V(""), V(""), V("Cutting")},
         {{"id", int64_t(2)},
          {"role", "user"},
          {"can_access_patterns", int64_t(0)},
          {"suspended", int64_t(0)},
          {"leave_start", ""},
          {"current_status", "active"},
          {"password", "ab12"}},
         13},
        {"user on leave yesterday to today",
         users_today,
         {"id", "username", "role", "suspended", "leave_start", "leave_end", "can_access_patterns"},
         {V(2), V("ann"), V("operator"), V(0), V("2024-02-29"), V("2024-03-01"), V(nullptr)},
         {{"current_status", "on_leave"}, {"can_access_patterns", int64_t(0)}, {"role", "operator"}},
         13},
        {"user leave with an unreadable end",
         users_today,
         {"id", "username", "suspended", "leave_start", "leave_end"},
         {V(2), V("ann"), V(0), V("2024-03-01"), V("soon")},
         {{"current_status", "active"}},
         13},
        {"user suspended beats leave",
         users_today,
         {"id", "username", "suspended", "leave_start", "leave_end", "can_access_patterns"},
         {V(2), V("ann"), V("1"), V("2024-02-29"), V("2024-03-02"), V(1)},
         {{"current_status", "suspended"}, {"suspended", int64_t(1)}, {"can_access_patterns", int64_t(1)}},
         13},
        {"pattern without status column",
         pattern_document,
         {"id", "ref", "mould", "locked"},
         {V(5), V("LARKO-0001"), V("M"), V(nullptr)},
         {{"id", int64_t(5)}, {"status", "Waiting"}, {"locked", int64_t(0)}, {"delivered_at", ""}},
         15},
        {"transfer log: null ids stay, null texts become empty, no id field",
         transfer_log_document,
         {"id", "origin_id", "new_id", "from_dept", "to_dept", "ref", "transfer_type", "created_by", "created_at"},
         {V(4), V(11), V(nullptr), V("Cutting"), V(nullptr), V("LARKO-X"), V("pending"), V(nullptr),
          V("2024-03-01T09:00:00")},
         {{"origin_id", int64_t(11)},
          {"new_id", F{}},
          {"to_dept", ""},
          {"created_by", ""},
          {"transfer_type", "pending"}},
         8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RowFixture f(c.cols, c.vals);
        Result<FieldMap> d = c.build(f.row());
        ASSERT_TRUE(d.ok) << d.error;
        // The expected list is partial, so the count is what catches an extra or lost field. An
        // entry from a table of three columns still has all 15.
        EXPECT_EQ(d.value.size(), c.field_count);
        EXPECT_EQ(d.value.count("last_synced"), 0u);
        for (const auto& [k, v] : c.expected) {
            ASSERT_TRUE(d.value.count(k)) << k;
            // Type counts as well as value: ref_locked is a boolean in an entry, whereas a user's
            // suspended and a pattern's locked are integers.
            EXPECT_EQ(d.value.at(k), v) << k;
        }
    }
    EXPECT_EQ(department_document("Cutting"), (FieldMap{{"name", "Cutting"}}));
}

// A value that cannot be read as a whole number fails the entire row instead of becoming 0 or
// being cut short: "12 pairs" is not taken as 12.
TEST(SyncLayouts, ValuesThatAreNoWholeNumberFailTheRow)
{
    struct Bad {
        std::function<Result<FieldMap>(const db::Row&)> build;
        std::vector<std::string> cols;
        std::vector<V> vals;
    };
    const std::vector<Bad> cases = {
        {entry_document, {"id", "qty"}, {V(1), V("12 pairs")}},
        {shortage_document, {"id", "qty"}, {V(1), V("")}},
        {users_today, {"id", "username", "suspended"}, {V(1), V("ann"), V("yes")}},
        {pattern_document, {"id", "locked"}, {V(1), V("x")}},
        {transfer_log_document, {"id", "origin_id"}, {V(1), V("abc")}},
    };
    for (const auto& c : cases) {
        RowFixture f(c.cols, c.vals);
        EXPECT_FALSE(c.build(f.row()).ok);
    }
    RowFixture e({"id", "qty"}, {V(1), V("12 pairs")});
    // The message quotes the offending value, so that the bad cell can be found.
    EXPECT_NE(entry_document(e.row()).error.find("12 pairs"), std::string::npos);
}

TEST(SyncLayouts, DocumentIdsAndFingerprints)
{
    RowFixture named({"id", "username"}, {V(3), V("ann")});
    RowFixture unnamed({"id", "username"}, {V(3), V(nullptr)});
    EXPECT_EQ(user_document_id(named.row()), "ann");
    // A user without a name falls back on the id; row_document_id takes the id even when there is
    // a name.
    EXPECT_EQ(user_document_id(unnamed.row()), "3");
    EXPECT_EQ(row_document_id(named.row()), "3");

    FieldMap a{{"id", int64_t(1)}, {"article", "A"}};
    FieldMap b = a;
    b["last_synced"] = "2024-03-01T09:00:00";
    b["deleted"] = true;
    // The sync stamp and the deletion mark are left out of the fingerprint, so setting them does
    // not read as an edit of the record.
    EXPECT_EQ(fingerprint(a), fingerprint(b));
    FieldMap c = a;
    c["article"] = "B";
    EXPECT_NE(fingerprint(a), fingerprint(c));
    // Same text, different type: a change.
    FieldMap d{{"id", "1"}, {"article", "A"}};
    EXPECT_NE(fingerprint(a), fingerprint(d));
    // A user's status apart: same content, other whole fingerprint.
    FieldMap u1 = a, u2 = a;
    u1["current_status"] = "active";
    u2["current_status"] = "on_leave";
    EXPECT_NE(fingerprint(u1), fingerprint(u2));
    // The status follows from the date as well as from the row, so it can change overnight with
    // nobody editing. same_content compares the rest and overlooks that part.
    EXPECT_TRUE(same_content(fingerprint(u1), fingerprint(u2)));
    EXPECT_FALSE(same_content(fingerprint(u1), fingerprint(c)));
}

// The document has an integer, a text, a real number, a boolean and a null, so a change in how one
// of these is written shows up. The article is split into two literals because a hex escape takes
// in every hex digit after it, and the next letter is an e.
TEST(SyncLayouts, FingerprintsStayThoseStoredByEarlierVersions)
{
    // Stored in sync_state: a fingerprint that changed its text with the
    // program would make every exchanged record read as edited here.
    const FieldMap doc{{"id", int64_t{48213000001}},
                       {"article", std::string("Gr\xC3\xB6\xC3\x9F"
                                               "e \"x\"")},
                       {"qty", int64_t{-5}},
                       {"ratio", 0.1},
                       {"ok", true},
                       {"none", std::monostate{}},
                       {"last_synced", std::string("2024-03-01T09:00:00")},
                       {"current_status", std::string("active")}};
    EXPECT_EQ(fingerprint(doc), "9222c3b6fd9d5c20965d0ca997d39fec|sactive");
}

Document doc(std::string id, FieldMap f) { return Document{std::move(id), std::move(f)}; }

// A missing column is recorded as a failure, since the default value returned could otherwise pass
// for an expected null.
db::Value column(const DownloadedRow& r, const std::string& name)
{
    for (const auto& [n, v] : r.columns)
        if (n == name)
            return v;
    ADD_FAILURE() << "no column " << name;
    return {};
}

bool has_column(const DownloadedRow& r, const std::string& name)
{
    for (const auto& [n, v] : r.columns)
        if (n == name)
            return true;
    return false;
}

TEST(SyncLayouts, DocumentsGiveTheirLocalColumns)
{
    // Entry without id field: the document id; defaults; ref_locked true -> 1.
    auto e = entry_row_from_document(
        doc("41", {{"article", "A"}, {"ref_locked", true}, {"last_synced", "x"}, {"qty", int64_t(3)}}));
    ASSERT_TRUE(e.ok) << e.error;
    // Result and optional together give three outcomes: not ok is an error, ok without a value
    // means the document is skipped, and ok with a value is a row to store.
    ASSERT_TRUE(e.value);
    // Without an id field, the document name 41 is read as the id.
    EXPECT_EQ(e.value->id, 41);
    EXPECT_EQ(column(*e.value, "id"), V(41));
    EXPECT_EQ(column(*e.value, "status"), V("New"));
    EXPECT_EQ(column(*e.value, "card"), V(""));
    EXPECT_EQ(column(*e.value, "ref_locked"), V(1));
    EXPECT_EQ(column(*e.value, "qty"), V(3));
    EXPECT_FALSE(has_column(*e.value, "completed_at")); // a missing field never resets it
    auto e2 =
        entry_row_from_document(doc("x", {{"id", int64_t(9)}, {"completed_at", "2024-01-01T10:00:00"}, {"user", F{}}}));
    // Here the id field is used, and the name x, which is no number, does not fail the row.
    ASSERT_TRUE(e2.ok && e2.value);
    EXPECT_EQ(column(*e2.value, "completed_at"), V("2024-01-01T10:00:00"));
    // A field present as null comes down as null, whereas the missing qty below gets its default
    // 0.
    EXPECT_EQ(column(*e2.value, "user"), V());
    EXPECT_EQ(column(*e2.value, "qty"), V(0));

    auto s = shortage_row_from_document(doc("5", {{"resolved_date", "2024-03-01 10:00:00 AM"}}));
    ASSERT_TRUE(s.ok && s.value);
    EXPECT_EQ(column(*s.value, "status"), V("Active"));
    EXPECT_EQ(column(*s.value, "resolved_date"), V("2024-03-01 10:00:00 AM"));

    auto u = user_row_from_document(doc(
        "ann",
        {{"username", "ann"}, {"suspended", F{}}, {"current_status", "active"}, {"can_access_patterns", int64_t(1)}}));
    ASSERT_TRUE(u.ok && u.value);
    // With no id field the id stays 0; the name ann is not read as a number, and the row does not
    // fail.
    EXPECT_EQ(u.value->id, 0);
    EXPECT_EQ(column(*u.value, "role"), V("user"));
    EXPECT_EQ(column(*u.value, "suspended"), V(0));
    EXPECT_EQ(column(*u.value, "can_access_patterns"), V(1));
    // current_status is worked out when the document is built, so it does not come back as a local
    // column.
    EXPECT_FALSE(has_column(*u.value, "current_status"));

    // Skipped documents.
    for (const Document& d : {doc("1", {}), doc("ann", {{"username", ""}}), doc("3", {{"id", int64_t(3)}}),
                              doc("bob", {{"username", "bob"}, {"deleted", true}})}) {
        // In turn: an empty document, an empty username, no username at all, and a deleted user.
        // None of them is an error.
        auto r = user_row_from_document(d);
        ASSERT_TRUE(r.ok) << d.id;
        EXPECT_FALSE(r.value) << d.id;
    }
    auto empty = entry_row_from_document(doc("1", {}));
    ASSERT_TRUE(empty.ok);
    EXPECT_FALSE(empty.value);
}

TEST(SyncLayouts, DocumentsThatCannotBeConvertedFail)
{
    EXPECT_FALSE(entry_row_from_document(doc("abc", {{"article", "A"}})).ok);
    EXPECT_FALSE(entry_row_from_document(doc("1", {{"id", "1x"}})).ok);
    // An id that is present but null fails; the name 1 is not used in its place, as it would be if
    // the field were missing.
    EXPECT_FALSE(entry_row_from_document(doc("1", {{"id", F{}}})).ok);
    // Unlike a user's suspended, where null becomes 0.
    EXPECT_FALSE(entry_row_from_document(doc("1", {{"ref_locked", F{}}})).ok);
    EXPECT_FALSE(shortage_row_from_document(doc("s-1", {{"article", "A"}})).ok);
    // A user may lack an id, but one that is present must be a number.
    EXPECT_FALSE(user_row_from_document(doc("ann", {{"username", "ann"}, {"id", "x"}})).ok);
    // The limit of the strictness: the text 12 is a whole number, and 0 will do for a boolean.
    EXPECT_TRUE(entry_row_from_document(doc("1", {{"id", "12"}, {"ref_locked", int64_t(0)}})).ok);
}

} // namespace
} // namespace zorvik::cloud
