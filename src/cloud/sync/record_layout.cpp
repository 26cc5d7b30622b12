/*
 * Converts a local row into the fields of a cloud document and back, both ways driven by the
 * columns of one RecordLayout. Upwards, document_of turns each column into a field and then lets
 * the layout's hook add computed ones. Downwards, row_of first settles the record's key, then
 * walks the same columns and lists local values in layout order. A value that breaks its kind's
 * rule ends the conversion with an error text naming the record or document, while a successful
 * but empty optional tells the caller to skip the document.
 */
#include "cloud/sync/record_layout.h"

#include "cloud/sync/sync_layouts.h"

namespace zorvik::cloud {
namespace {

// The quotes keep an empty text ('') apart from a null (None) in messages.
std::string shown(const db::Value& v) { return v.is_null() ? std::string("None") : "'" + v.text() + "'"; }

std::string field_shown(const FieldValue& v)
{
    if (std::holds_alternative<std::monostate>(v))
        return "None";
    if (auto s = std::get_if<std::string>(&v))
        return "'" + *s + "'";
    if (auto b = std::get_if<bool>(&v))
        return *b ? "True" : "False";
    return to_db_value(v).text();
}

const FieldValue* find(const FieldMap& m, const char* key)
{
    auto it = m.find(key);
    return it == m.end() ? nullptr : &it->second;
}

// A missing mark, or one that is neither a boolean nor a whole number, counts as not deleted, so
// an odd value never hides a record.
bool marked_deleted(const FieldMap& m)
{
    const FieldValue* f = find(m, "deleted");
    if (!f)
        return false;
    if (auto b = std::get_if<bool>(f))
        return *b;
    auto w = whole_number(*f);
    return w && *w != 0;
}

std::string row_label(const RecordLayout& l, const db::Row& row)
{
    return std::string(l.what) + " " + row.get(l.key == KeyKind::Name ? l.name_column : "id").text("None");
}

// A missing column gives `def`; a null gives 0 when `null_counts_zero`,
// otherwise the row fails.
Result<int64_t> whole_field(const db::Row& row, const char* col, int64_t def, bool null_counts_zero,
                            const std::string& what)
{
    if (!row.has(col))
        return Result<int64_t>::success(def);
    const db::Value& v = row.get(col);
    if (v.is_null() && null_counts_zero)
        return Result<int64_t>::success(0);
    if (auto w = whole_number(v))
        return Result<int64_t>::success(*w);
    return Result<int64_t>::failure(std::string(col) + " of " + what + " is not a whole number: " + shown(v));
}

// The document may call the id something else than the local column does, so the name comes from
// the first RecordId column; "id" serves layouts that have none.
const char* id_field(const RecordLayout& l)
{
    for (const auto& c : l.columns)
        if (c.kind == ValueKind::RecordId)
            return c.field;
    return "id";
}

// The record id of a numbered document: its id field, or the document id
// when the field is absent.
Result<int64_t> record_id_of(const RecordLayout& l, const Document& doc)
{
    // An id field that is present decides alone: a bad value fails the document instead of falling
    // back to the document id, which could merge it into another record.
    if (const FieldValue* f = find(doc.fields, id_field(l))) {
        if (auto w = whole_number(*f))
            return Result<int64_t>::success(*w);
        return Result<int64_t>::failure("document " + doc.id + ": id is not a whole number: " + field_shown(*f));
    }
    // A document named 12 with no id field becomes record 12.
    if (auto w = whole_number(FieldValue(doc.id)))
        return Result<int64_t>::success(*w);
    return Result<int64_t>::failure("document id is not a whole number: '" + doc.id + "'");
}

} // namespace

// Null when the layout does not have the column. The pointer leads into the layout's own column
// data, so it is valid as long as that is.
const LayoutColumn* RecordLayout::find(const std::string& column) const
{
    for (const auto& c : columns)
        if (column == c.column)
            return &c;
    return nullptr;
}

// The first bad value fails the whole row and the fields gathered so far are dropped, so a caller
// never gets half a document.
Result<FieldMap> document_of(const RecordLayout& l, const db::Row& row, const Date& today)
{
    using R = Result<FieldMap>;
    const std::string what = row_label(l, row);
    FieldMap d;
    for (const LayoutColumn& c : l.columns) {
        switch (c.kind) {
        case ValueKind::RecordId:
        case ValueKind::Count:
        case ValueKind::Number: {
            // Just the RecordId kind refuses a null: a null Number or Count goes up as 0, while a
            // null id fails the row, since 0 would name a wrong record.
            auto w = whole_field(row, c.column, 0, c.kind != ValueKind::RecordId, what);
            if (!w)
                return R::failure(w.error);
            d[c.field] = w.value;
            break;
        }
        case ValueKind::Flag: {
            bool on = false;
            if (row.has(c.column)) {
                const db::Value& v = row.get(c.column);
                if (auto w = whole_number(v))
                    on = *w != 0;
                else
                    on = v.is_text() && !v.text().empty();
            }
            d[c.field] = on;
            break;
        }
        case ValueKind::Carried:
            // The fallback stands in for a column the row lacks. A null in a column that is there
            // goes through to_field like other values.
            if (row.has(c.column))
                d[c.field] = to_field(row.get(c.column));
            else
                d[c.field] = std::string(c.fallback);
            break;
        case ValueKind::Text:
            d[c.field] = row.has(c.column) ? row.get(c.column).text() : std::string(c.fallback);
            break;
        case ValueKind::Reference: {
            const db::Value& v = row.get(c.column);
            if (v.is_null()) {
                d[c.field] = std::monostate{};
            } else if (auto w = whole_number(v)) {
                d[c.field] = *w;
            } else {
                return R::failure(std::string(c.column) + " of " + what + " is not a whole number: " + shown(v));
            }
            break;
        }
        }
    }
    // Runs after the columns, so the hook can replace a field they wrote. It gets the raw row, not
    // the converted values.
    if (l.computed)
        l.computed(row, today, d);
    return R::success(std::move(d));
}

// There are three outcomes: a row, a success without a row (no fields, no name, or marked deleted)
// and a failure. Callers must check for the failure before looking into the optional.
Result<std::optional<DownloadedRow>> row_of(const RecordLayout& l, const Document& doc)
{
    using R = Result<std::optional<DownloadedRow>>;
    const FieldMap& f = doc.fields;
    if (f.empty())
        return R::success(std::nullopt);
    DownloadedRow r;
    std::string prefix;
    if (l.key == KeyKind::Name) {
        // The key comes from the name field, not from the document id, so a document without that
        // field is skipped even if its id looks like a name.
        const FieldValue* name = find(f, l.name_column);
        r.username = name ? to_db_value(*name).text() : std::string();
        // Records removed on some workstation stay removed: the mark is the
        // only trace of the removal the cloud keeps.
        if (r.username.empty() || (l.deletion_marks && marked_deleted(f)))
            return R::success(std::nullopt);
        prefix = std::string(l.what) + " " + r.username;
    } else {
        // Settled before the loop, because the RecordId column below writes r.id.
        auto id = record_id_of(l, doc);
        if (!id)
            return R::failure(id.error);
        r.id = id.value;
        prefix = "document " + doc.id;
    }
    auto& out = r.columns;
    out.reserve(l.columns.size());
    for (const LayoutColumn& c : l.columns) {
        // Written from r.username, so the key and its column hold the same text whatever type the
        // field had. The string_view compares characters; two `const char*` would compare
        // addresses.
        if (l.key == KeyKind::Name && std::string_view(c.column) == l.name_column) {
            out.emplace_back(c.column, db::Value(r.username));
            continue;
        }
        const FieldValue* v = find(f, c.field);
        if (c.kind == ValueKind::RecordId) {
            // For named records the id is an ordinary field: when absent, r.id keeps its initial
            // value, but when present it must be a whole number.
            if (l.key == KeyKind::Name && v) {
                auto w = whole_number(*v);
                if (!w)
                    return R::failure(prefix + ": id is not a whole number: " + field_shown(*v));
                r.id = *w;
            }
            out.emplace_back(c.column, db::Value(static_cast<long long>(r.id)));
            continue;
        }
        // Leaves the column out of the list, which can then be shorter than the layout, so values
        // must be matched by column name and not by position. The key and id columns are handled
        // above and are always written.
        if (c.optional && !v)
            continue;
        switch (c.kind) {
        case ValueKind::Number: {
            int64_t n = 0;
            // Absent and null both leave n at 0; other values must be whole numbers.
            if (v && !std::holds_alternative<std::monostate>(*v)) {
                auto w = whole_number(*v);
                if (!w)
                    return R::failure(prefix + ": " + c.field + " is not a whole number: " + field_shown(*v));
                n = *w;
            }
            out.emplace_back(c.column, db::Value(static_cast<long long>(n)));
            break;
        }
        case ValueKind::Flag: {
            int64_t n = 0;
            // Unlike Number, a null is not set aside here but handed to whole_number. The number
            // is kept as it is, so 2 stays 2 and is not reduced to 1.
            if (v) {
                auto w = whole_number(*v);
                if (!w)
                    return R::failure(prefix + ": " + c.field +
                                      " cannot be converted to an integer: " + field_shown(*v));
                n = *w;
            }
            out.emplace_back(c.column, db::Value(static_cast<long long>(n)));
            break;
        }
        case ValueKind::Count:
            // Not checked or converted, so a quantity stored as text arrives as text; 0 is for a
            // missing field.
            out.emplace_back(c.column, v ? to_db_value(*v) : db::Value(0));
            break;
        case ValueKind::Reference:
            out.emplace_back(c.column, v ? to_db_value(*v) : db::Value());
            break;
        // Carried and Text land here; RecordId has already left the loop body above.
        default:
            out.emplace_back(c.column, v ? to_db_value(*v) : db::Value(c.fallback));
            break;
        }
    }
    return R::success(std::move(r));
}

} // namespace zorvik::cloud
