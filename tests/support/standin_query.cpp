/*
 * Answers a Firestore-style structured query from a map of documents held in memory, returning
 * document ids in answer order or a refusal with a message. run_query checks the whole request
 * first, then gets a sorted list of matching rows and cuts it down by cursors, offset and limit.
 * Rows hold pointers into the stored documents, and compare_values orders the values behind them.
 * With a QueryCache, sorted lists survive between calls, so QueryCache::changed has to name a
 * changed document before the next query reads them; a new generation number drops them all.
 */
#include "support/standin_query.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <set>
#include <utility>

namespace zorvik::test::standin {
using json = nlohmann::json;

namespace {

// Pseudo field for the document's own name. It is never looked up in the stored fields: rows keep
// a null key for it and compare by id.
constexpr const char* kName = "__name__";

// Value types in the service's order; integers and reals are one type.
int type_rank(const json& v)
{
    // A missing or empty value ranks with null. Unknown kinds get 10, which sorts them last and
    // lets valid_value turn them away.
    if (!v.is_object() || v.empty())
        return 0;
    const std::string& kind = v.begin().key();
    if (kind == "nullValue")
        return 0;
    if (kind == "booleanValue")
        return 1;
    if (kind == "integerValue" || kind == "doubleValue")
        return 2;
    if (kind == "timestampValue")
        return 3;
    if (kind == "stringValue")
        return 4;
    if (kind == "bytesValue")
        return 5;
    if (kind == "referenceValue")
        return 6;
    if (kind == "geoPointValue")
        return 7;
    if (kind == "arrayValue")
        return 8;
    if (kind == "mapValue")
        return 9;
    return 10;
}

// Reads the first member's key, so the value must be a non-empty object; callers check the rank or
// size first.
bool is_integer(const json& v) { return v.begin().key() == "integerValue"; }

// Takes a JSON integer or its decimal text. The whole text must be consumed, so "12x" gives
// nothing, as does "9223372036854775808", which overflows int64.
std::optional<int64_t> integer_of(const json& x)
{
    if (x.is_number_integer())
        return x.get<int64_t>();
    if (!x.is_string())
        return std::nullopt;
    const std::string s = x.get<std::string>();
    int64_t n = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), n);
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size())
        return std::nullopt;
    return n;
}

// Numeric value of an integer or real, for comparisons where at least one side is real. Text other
// than the two infinities, "NaN" included, becomes NaN.
double double_of(const json& v)
{
    const json& x = v.begin().value();
    if (is_integer(v))
        return static_cast<double>(integer_of(x).value_or(0));
    if (x.is_number())
        return x.get<double>();
    if (x == "Infinity")
        return HUGE_VAL;
    if (x == "-Infinity")
        return -HUGE_VAL;
    return std::nan("");
}

// The rank test comes first because is_integer and double_of need a non-empty numeric value.
bool is_nan(const json& v) { return type_rank(v) == 2 && !is_integer(v) && std::isnan(double_of(v)); }

int sign(long double d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }
// Needs only operator<, so it serves strings, pairs and vectors as well as numbers, and compares
// the latter two element by element.
template <class T>
int three_way(const T& a, const T& b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Two integers are compared as int64, because as doubles 9007199254740992 and 9007199254740993
// would come out equal.
int compare_numbers(const json& a, const json& b)
{
    if (is_integer(a) && is_integer(b))
        return three_way(integer_of(a.begin().value()).value_or(0), integer_of(b.begin().value()).value_or(0));
    const double x = double_of(a), y = double_of(b);
    // NaN sorts before every other number.
    if (std::isnan(x) || std::isnan(y))
        return std::isnan(x) && std::isnan(y) ? 0 : (std::isnan(x) ? -1 : 1);
    // Equal infinities subtract to NaN, which sign turns into 0, so they still compare as equal.
    return sign(static_cast<long double>(x) - static_cast<long double>(y));
}

// Days from 1970-01-01 to a Gregorian date, negative before it. Years are counted from March so
// that the leap day falls at the end: 1970-01-01 becomes year 1969, era 4, yoe 369, doy 306, doe
// 135080, and 4 * 146097 + 135080 - 719468 = 0.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// RFC 3339 text as (seconds, nanoseconds) since the epoch.
std::optional<std::pair<int64_t, int64_t>> timestamp_of(const std::string& s)
{
    // Reads exactly len characters as a number. The bounds check comes before the pointers are
    // formed, so short text yields nothing instead of reading past its end.
    auto num = [&](size_t pos, size_t len) -> std::optional<int64_t> {
        if (pos + len > s.size())
            return std::nullopt;
        int64_t n = 0;
        auto r = std::from_chars(s.data() + pos, s.data() + pos + len, n);
        if (r.ec != std::errc() || r.ptr != s.data() + pos + len)
            return std::nullopt;
        return n;
    };
    // The fields sit at fixed positions, so "2025-03-07T02:05:09Z" puts the hour at 11 and the
    // second at 17. The size test below is evaluated before s[4], s[7] and s[10] are read.
    auto y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), se = num(17, 2);
    if (!y || !mo || !d || !h || !mi || !se || s.size() < 20 || s[4] != '-' || s[7] != '-' ||
        (s[10] != 'T' && s[10] != 't'))
        return std::nullopt;
    size_t pos = 19;
    int64_t nanos = 0;
    if (pos < s.size() && s[pos] == '.') {
        // The first fraction digit is worth 100000000 ns, so ".5" gives 500000000. After nine
        // digits the scale is 0 and further digits add nothing.
        int64_t scale = 100000000;
        ++pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            nanos += (s[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
    }
    int64_t offset = 0;
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        auto oh = num(pos + 1, 2), om = num(pos + 4, 2);
        if (!oh || !om)
            return std::nullopt;
        // The offset is subtracted from the local time below, so 02:00:00+02:00 and 00:00:00Z give
        // the same second.
        offset = (s[pos] == '-' ? -1 : 1) * (*oh * 3600 + *om * 60);
        pos += 6;
    } else {
        return std::nullopt;
    }
    // Text left over after the zone makes the whole timestamp unreadable; compare_values then
    // falls back to comparing the raw text.
    if (pos != s.size())
        return std::nullopt;
    const int64_t secs = days_from_civil(*y, static_cast<unsigned>(*mo), static_cast<unsigned>(*d)) * 86400 +
                         *h * 3600 + *mi * 60 + *se - offset;
    return std::make_pair(secs, nanos);
}

// Names compare segment by segment (a shorter path first at a tie).
int compare_references(const std::string& a, const std::string& b)
{
    auto segments = [](const std::string& s) {
        std::vector<std::string> out;
        size_t i = 0;
        while (true) {
            const size_t e = s.find('/', i);
            out.push_back(s.substr(i, e == std::string::npos ? std::string::npos : e - i));
            if (e == std::string::npos)
                return out;
            i = e + 1;
        }
    };
    return three_way(segments(a), segments(b));
}

// Splits a field path at dots outside backquotes, so a.`b.c`.d gives "a", "b.c" and "d". A
// backslash escapes the next character only inside quotes. An empty path still gives one empty
// segment.
std::vector<std::string> path_segments(const std::string& path)
{
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false;
    for (size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        if (quoted) {
            if (c == '\\' && i + 1 < path.size())
                cur += path[++i];
            else if (c == '`')
                quoted = false;
            else
                cur += c;
        } else if (c == '`') {
            quoted = true;
        } else if (c == '.') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

// Exactly one member of a known kind, and an integer must parse. The size test also protects
// is_integer, which reads the first member. Filter and cursor values pass through here before they
// are compared.
bool valid_value(const json& v)
{
    return v.is_object() && v.size() == 1 && type_rank(v) < 10 &&
           (!is_integer(v) || integer_of(v.begin().value()).has_value());
}

// One checked condition. field_filter leaves segments empty; run_query fills them in once the
// request is accepted.
struct Filter {
    std::string field;
    std::string op;
    json value;
    std::vector<std::string> segments = {}; // of the field path, split once
};

struct Order {
    std::string field;
    bool descending = false;
    std::vector<std::string> segments = {};
};

// A position in the sort order. It may hold fewer values than there are orders, and then compares
// on those leading orders only.
struct Cursor {
    std::vector<json> values;
    std::string name_id; // of the __name__ value, when given
    bool before = false;
};

// Relies on field_filter having checked the operator against kOps, so anything but EQUAL is a
// range comparison.
bool inequality(const std::string& op) { return op != "EQUAL"; }

const std::set<std::string> kOps = {"EQUAL", "GREATER_THAN", "GREATER_THAN_OR_EQUAL", "LESS_THAN",
                                    "LESS_THAN_OR_EQUAL"};

QueryAnswer refuse(QueryAnswer::Refusal r, std::string message)
{
    QueryAnswer a;
    a.refusal = r;
    a.message = std::move(message);
    return a;
}

QueryAnswer invalid(std::string message) { return refuse(QueryAnswer::Refusal::invalid_argument, std::move(message)); }

// Turns one JSON field filter into a Filter, or fills error and returns nothing; run_query passes
// that text on as an invalid argument.
std::optional<Filter> field_filter(const json& f, std::string& error)
{
    if (!f.is_object() || !f.contains("field") || !f["field"].is_object() || !f["field"].contains("fieldPath") ||
        !f["field"]["fieldPath"].is_string() || f["field"]["fieldPath"].get<std::string>().empty()) {
        error = "A field filter needs a field path.";
        return std::nullopt;
    }
    // A missing op becomes empty text and a missing value becomes JSON null, so both fail the
    // checks below with their own messages.
    Filter out{f["field"]["fieldPath"].get<std::string>(), f.value("op", ""), f.value("value", json())};
    if (out.field == kName) {
        error = "Filters on __name__ are not served here.";
        return std::nullopt;
    }
    if (!kOps.count(out.op)) {
        error = "Unsupported filter operator: " + (out.op.empty() ? std::string("(none)") : out.op);
        return std::nullopt;
    }
    if (!valid_value(out.value)) {
        error = "Invalid filter value.";
        return std::nullopt;
    }
    return out;
}

std::optional<int64_t> whole_number(const json& j)
{
    if (j.is_number_integer())
        return j.get<int64_t>();
    if (j.is_string())
        return integer_of(j);
    return std::nullopt;
}

const json* field_at_segments(const json& fields, const std::vector<std::string>& segs);

// A null v means the document lacks the field, which no filter matches. The rank test keeps the
// text "5" from matching the number 5, while a stored null does equal a null filter value.
bool matches_value(const Filter& f, const json* v)
{
    // Filters compare within one type only; NaN equals and orders nothing here.
    if (!v || type_rank(*v) != type_rank(f.value) || is_nan(*v) || is_nan(f.value))
        return false;
    const int c = compare_values(*v, f.value);
    if (f.op == "EQUAL")
        return c == 0;
    if (f.op == "GREATER_THAN")
        return c > 0;
    if (f.op == "GREATER_THAN_OR_EQUAL")
        return c >= 0;
    if (f.op == "LESS_THAN")
        return c < 0;
    // Only LESS_THAN_OR_EQUAL is left here, since kOps admits no other operator.
    return c <= 0;
}

bool matches(const Filter& f, const json& fields) { return matches_value(f, field_at_segments(fields, f.segments)); }

} // namespace

// Splits the path on each call. run_query goes to field_at_segments with segments split
// beforehand, as it looks up the same path in many documents.
const json* field_at(const json& fields, const std::string& path)
{
    return field_at_segments(fields, path_segments(path));
}

namespace {

// Walks down from the fields map; each step but the last must pass through mapValue and its
// fields. For "a.b", {"a": {"mapValue": {"fields": {"b": V}}}} gives V. The result points into the
// given JSON and is null when any step is missing.
const json* field_at_segments(const json& fields, const std::vector<std::string>& segs)
{
    const json* node = &fields;
    for (size_t i = 0; i < segs.size(); ++i) {
        if (!node->is_object())
            return nullptr;
        auto it = node->find(segs[i]);
        if (it == node->end())
            return nullptr;
        node = &*it;
        if (i + 1 < segs.size()) {
            if (!node->is_object() || !node->contains("mapValue"))
                return nullptr;
            const json& m = (*node)["mapValue"];
            if (!m.is_object() || !m.contains("fields"))
                return nullptr;
            node = &m["fields"];
        }
    }
    return node;
}

} // namespace

// Total order over stored values, as -1, 0 or 1: type rank decides first, and only values of the
// same rank are looked into. Arrays and maps recurse. Sorting, filters and cursors all use it, so
// a change here moves all three together.
int compare_values(const json& a, const json& b)
{
    const int ra = type_rank(a), rb = type_rank(b);
    if (ra != rb)
        return ra < rb ? -1 : 1;
    const json& x = a.begin().value();
    const json& y = b.begin().value();
    switch (ra) {
    case 0:
        return 0;
    case 1:
        return three_way(x.is_boolean() && x.get<bool>(), y.is_boolean() && y.get<bool>());
    case 2:
        return compare_numbers(a, b);
    case 3: {
        const auto tx = timestamp_of(x.is_string() ? x.get<std::string>() : "");
        const auto ty = timestamp_of(y.is_string() ? y.get<std::string>() : "");
        // Parsed instants compare equal across zones and fraction lengths. If either side cannot
        // be read, both are compared as JSON text.
        if (tx && ty)
            return three_way(*tx, *ty);
        return three_way(x.dump(), y.dump());
    }
    case 4:
    case 5: {
        // Byte order of the UTF-8 text (char_traits compares as unsigned).
        static const std::string kNone;
        const std::string& sx = x.is_string() ? x.get_ref<const std::string&>() : kNone;
        const std::string& sy = y.is_string() ? y.get_ref<const std::string&>() : kNone;
        const int c = sx.compare(sy);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case 6:
        return compare_references(x.is_string() ? x.get<std::string>() : "", y.is_string() ? y.get<std::string>() : "");
    case 7:
        return three_way(std::make_pair(x.value("latitude", 0.0), x.value("longitude", 0.0)),
                         std::make_pair(y.value("latitude", 0.0), y.value("longitude", 0.0)));
    case 8: {
        const json xs = x.value("values", json::array()), ys = y.value("values", json::array());
        // The first differing element decides and length only breaks a tie, so [1, 2] comes before
        // [1, 2, 0], and [1, 9] before [2].
        for (size_t i = 0; i < xs.size() && i < ys.size(); ++i)
            if (int c = compare_values(xs[i], ys[i]))
                return c;
        return three_way(xs.size(), ys.size());
    }
    case 9: {
        // Keys in order, each key before its value.
        const json xs = x.value("fields", json::object()), ys = y.value("fields", json::object());
        // nlohmann::json keeps object members sorted by key, so the two walks meet the keys in
        // order without sorting. {"a": 9} comes before {"b": 1} because the key decides before the
        // value.
        auto i = xs.begin();
        auto j = ys.begin();
        for (; i != xs.end() && j != ys.end(); ++i, ++j) {
            if (int c = three_way(i.key(), j.key()))
                return c;
            if (int c = compare_values(i.value(), j.value()))
                return c;
        }
        return three_way(xs.size(), ys.size());
    }
    default:
        return three_way(x.dump(), y.dump());
    }
}

// The ordered values of one document, pointing into the store; the name
// position holds null and compares by id (one collection, so ids order as
// the full names do).
struct Row {
    std::string id;
    std::vector<const json*> keys; // into the store: valid while the document is unchanged
};

// A sorted row list, used both for a query shape's matches and for a field's index. The collection
// name lets QueryCache::changed find the lists a document may belong to.
struct QueryCacheEntry {
    std::string collection_name;
    std::vector<Row> rows;       // every match, in answer order
    std::set<std::string> stale; // documents changed since: their rows may point at freed values
};

// Past this many changed documents a shape is built afresh.
constexpr size_t kStaleBeforeRebuild = 20000;

// Every refusal is returned before the cache is touched, so a bad request leaves it as it was. The
// order of work matters: the order list must be complete, with the name at its end, before cursors
// are checked against it and rows are built from it.
QueryAnswer run_query(const json& q, const std::string& collection_name, const std::string& collection_id,
                      const std::map<std::string, json>& docs, QueryCache* cache, std::uint64_t generation)
{
    using R = QueryAnswer::Refusal;
    if (!q.is_object())
        return invalid("Invalid structured query.");

    // from: exactly the one collection of the request's parent.
    const json from = q.value("from", json());
    if (!from.is_array() || from.size() != 1 || !from[0].is_object() || !from[0].contains("collectionId") ||
        !from[0]["collectionId"].is_string())
        return invalid("A query names exactly one collection.");
    if (from[0].value("allDescendants", false))
        return invalid("Collection group queries are not served here.");
    if (from[0]["collectionId"].get<std::string>() != collection_id)
        return {}; // another collection under this parent: nothing there

    // where
    std::vector<Filter> filters;
    if (q.contains("where")) {
        const json& w = q["where"];
        std::string error;
        if (w.is_object() && w.contains("fieldFilter")) {
            auto f = field_filter(w["fieldFilter"], error);
            if (!f)
                return invalid(error);
            filters.push_back(*f);
        } else if (w.is_object() && w.contains("compositeFilter")) {
            const json& c = w["compositeFilter"];
            if (!c.is_object() || c.value("op", "") != "AND" || !c.contains("filters") || !c["filters"].is_array() ||
                c["filters"].empty())
                return invalid("Only AND composite filters with at least one filter are served.");
            for (const auto& sub : c["filters"]) {
                if (!sub.is_object() || !sub.contains("fieldFilter"))
                    return invalid("Only field filters may be combined.");
                auto f = field_filter(sub["fieldFilter"], error);
                if (!f)
                    return invalid(error);
                filters.push_back(*f);
            }
        } else {
            return invalid("Unsupported filter.");
        }
    }
    std::optional<std::string> inequality_field;
    for (const auto& f : filters) {
        if (!inequality(f.op))
            continue;
        // Several ranges on one field are fine, such as qty > 3 and qty < 9; a range on a second
        // field is refused.
        if (inequality_field && *inequality_field != f.field)
            return invalid("Cannot have inequality filters on multiple properties: " + *inequality_field + ", " +
                           f.field);
        inequality_field = f.field;
    }

    // orderBy
    std::vector<Order> order;
    if (q.contains("orderBy")) {
        if (!q["orderBy"].is_array())
            return invalid("orderBy must be a list.");
        for (const auto& o : q["orderBy"]) {
            if (!o.is_object() || !o.contains("field") || !o["field"].is_object() ||
                !o["field"].value("fieldPath", json()).is_string() ||
                o["field"]["fieldPath"].get<std::string>().empty())
                return invalid("An order needs a field path.");
            const std::string dir = o.value("direction", "ASCENDING");
            if (dir != "ASCENDING" && dir != "DESCENDING" && dir != "DIRECTION_UNSPECIFIED")
                return invalid("Invalid order direction: " + dir);
            order.push_back({o["field"]["fieldPath"].get<std::string>(), dir == "DESCENDING"});
        }
    }
    // A range needs its field as the first order. Without any orderBy it becomes an ascending one,
    // which also puts the matches into one run of the sorted index.
    if (inequality_field) {
        if (order.empty())
            order.push_back({*inequality_field, false});
        else if (order.front().field != *inequality_field)
            return invalid("inequality filter property and first sort order must be the same: " + *inequality_field +
                           " and " + order.front().field);
    }
    for (size_t i = 0; i < order.size(); ++i)
        if (order[i].field == kName && i + 1 != order.size())
            return invalid("__name__ must be the last sort order.");
    // The name is appended as tie-breaker and follows the last direction: ordering by qty
    // descending also gives ids descending. Ids are unique, so no two rows tie.
    if (order.empty() || order.back().field != kName)
        order.push_back({kName, order.empty() ? false : order.back().descending});

    // Single-field indexes serve one field at most, beside the name.
    std::set<std::string> indexed;
    // Equality filters count as well: qty == 5 ordered by qty needs one field, while qty == 5
    // ordered by size needs two and is refused. all_matches depends on this limit.
    for (const auto& f : filters)
        indexed.insert(f.field);
    for (const auto& o : order)
        if (o.field != kName)
            indexed.insert(o.field);
    if (indexed.size() > 1)
        return refuse(R::failed_precondition, "The query requires an index. You can create it here: "
                                              "https://console.firebase.google.com/project/-/firestore/indexes");

    // Cursors: one value per order, a reference inside the collection for the name.
    const std::string name_prefix = collection_name + "/";
    // Reads "startAt" or "endAt". An absent cursor is a success that leaves out empty; false means
    // that error has been set.
    auto cursor_of = [&](const char* key, std::optional<Cursor>& out, std::string& error) {
        if (!q.contains(key))
            return true;
        const json& c = q[key];
        if (!c.is_object() || !c.contains("values") || !c["values"].is_array()) {
            error = std::string("Invalid cursor: ") + key;
            return false;
        }
        // The order list already includes the added name, so a query ordered by qty alone accepts
        // two values: a qty and a document reference.
        if (c["values"].size() > order.size()) {
            error = "Too many cursor values specified. The specified order has " + std::to_string(order.size()) +
                    " fields.";
            return false;
        }
        Cursor cur;
        cur.before = c.value("before", false);
        for (size_t i = 0; i < c["values"].size(); ++i) {
            const json& v = c["values"][i];
            if (!valid_value(v)) {
                error = "Invalid cursor value.";
                return false;
            }
            if (order[i].field == kName) {
                if (type_rank(v) != 6) {
                    error = "Cursor position for __name__ must be a document reference.";
                    return false;
                }
                const std::string ref = v.begin().value().get<std::string>();
                // The trailing slash in the prefix and the search for a further one admit direct
                // children only: for collection "x/items", "x/items/7" gives id "7", while
                // "x/items/7/sub/1" is refused.
                if (ref.size() <= name_prefix.size() || ref.compare(0, name_prefix.size(), name_prefix) != 0 ||
                    ref.find('/', name_prefix.size()) != std::string::npos) {
                    error = "Cursor reference must be a document of the queried collection: " + ref;
                    return false;
                }
                cur.name_id = ref.substr(name_prefix.size());
            }
            cur.values.push_back(v);
        }
        out = std::move(cur);
        return true;
    };
    std::optional<Cursor> start, end;
    std::string cursor_error;
    if (!cursor_of("startAt", start, cursor_error) || !cursor_of("endAt", end, cursor_error))
        return invalid(cursor_error);

    std::optional<int64_t> limit, offset;
    if (q.contains("limit")) {
        limit = whole_number(q["limit"]);
        if (!limit || *limit < 0)
            return invalid("limit is negative or not a number.");
    }
    if (q.contains("offset")) {
        offset = whole_number(q["offset"]);
        if (!offset || *offset < 0)
            return invalid("offset is negative or not a number.");
    }

    // Unset when the query has no select, but an empty list when select names no fields. The paths
    // are only handed on in the answer; rows and ids do not depend on them.
    std::optional<std::vector<std::string>> select;
    if (q.contains("select")) {
        const json& s = q["select"];
        std::vector<std::string> paths;
        if (!s.is_object())
            return invalid("Invalid projection.");
        for (const auto& f : s.value("fields", json::array())) {
            if (!f.is_object() || !f.value("fieldPath", json()).is_string())
                return invalid("Invalid projection.");
            paths.push_back(f["fieldPath"].get<std::string>());
        }
        select = std::move(paths);
    }

    // Has to happen before any row is built: with empty segments, field_at_segments would return
    // the whole fields map instead of one value.
    for (auto& f : filters)
        f.segments = path_segments(f.field);
    for (auto& o : order)
        o.segments = path_segments(o.field);

    // Compares one order position of a row with a value or id. The sign is flipped here for
    // descending orders, so rows and cursors follow the same direction. At the name position value
    // may be null and is not read.
    auto compare_at = [&](size_t i, const Row& r, const json* value, const std::string& id) {
        const int c = order[i].field == kName ? three_way(r.id, id) : compare_values(*r.keys[i], *value);
        return order[i].descending ? -c : c;
    };
    auto compare_rows = [&](const Row& a, const Row& b) {
        for (size_t i = 0; i < order.size(); ++i)
            if (int c = compare_at(i, a, b.keys[i], b.id))
                return c;
        return 0;
    };
    auto compare_cursor = [&](const Row& r, const Cursor& cur) {
        for (size_t i = 0; i < cur.values.size(); ++i)
            if (int c = compare_at(i, r, &cur.values[i], cur.name_id))
                return c;
        return 0;
    };
    // Builds a document's row, or nothing if it does not belong in the list. With filtered false
    // the filters are skipped, which the shared index needs because other queries use it with
    // other filters. The keys point into stored, so no value is copied.
    auto row_of = [&](const std::string& id, const json& stored, bool filtered) -> std::optional<Row> {
        static const json kNoFields = json::object();
        const auto fit = stored.find("fields");
        const json& fields = fit == stored.end() ? kNoFields : *fit;
        if (filtered)
            for (const auto& f : filters)
                if (!matches(f, fields))
                    return std::nullopt;
        Row row{id, {}};
        row.keys.reserve(order.size());
        for (const auto& o : order) {
            const json* v = o.field == kName ? nullptr : field_at_segments(fields, o.segments);
            if (o.field != kName && !v) // ordering by a field leaves out the documents without it
                return std::nullopt;
            row.keys.push_back(v);
        }
        return row;
    };
    auto by_answer_order = [&](const Row& a, const Row& b) { return compare_rows(a, b) < 0; };
    // The rows of the documents changed since: out, and in again as they are now.
    auto bring_up_to_date = [&](QueryCacheEntry& e, bool filtered) {
        std::vector<Row> kept;
        kept.reserve(e.rows.size());
        for (const auto& r : e.rows)
            if (!e.stale.count(r.id))
                kept.push_back(r);
        std::vector<Row> fresh;
        for (const auto& id : e.stale)
            if (auto it = docs.find(id); it != docs.end())
                if (auto row = row_of(it->first, it->second, filtered))
                    fresh.push_back(std::move(*row));
        std::sort(fresh.begin(), fresh.end(), by_answer_order);
        e.rows.clear();
        e.rows.reserve(kept.size() + fresh.size());
        std::merge(kept.begin(), kept.end(), fresh.begin(), fresh.end(), std::back_inserter(e.rows), by_answer_order);
        e.stale.clear();
    };
    // Builds the full match list for the filters and orders, before cursors, offset and limit.
    auto all_matches = [&] {
        auto entry = std::make_shared<QueryCacheEntry>();
        entry->collection_name = collection_name;
        // Two orders with a field first means every filter is on that field, as at most one field
        // was admitted above; keys[0] is then the value each filter tests. Other queries, such as
        // an equality filter without orderBy, scan all documents.
        const bool one_field = order.size() == 2 && order[0].field != kName;
        if (!cache || !one_field) {
            for (const auto& [id, stored] : docs)
                if (auto row = row_of(id, stored, true))
                    entry->rows.push_back(std::move(*row));
            std::sort(entry->rows.begin(), entry->rows.end(), by_answer_order);
            return entry;
        }
        // The field's index (every document that has it, in this order),
        // kept up to date like the shapes; the filters then pick from it.
        auto& index = cache->indexes[collection_name + "\n" + order[0].field + (order[0].descending ? "-" : "+")];
        if (index && index->stale.size() > kStaleBeforeRebuild)
            index.reset();
        if (!index) {
            index = std::make_shared<QueryCacheEntry>();
            index->collection_name = collection_name;
            for (const auto& [id, stored] : docs)
                if (auto row = row_of(id, stored, false))
                    index->rows.push_back(std::move(*row));
            std::sort(index->rows.begin(), index->rows.end(), by_answer_order);
        } else if (!index->stale.empty()) {
            bring_up_to_date(*index, false);
        }
        // Ascending, the values of one type that pass a comparison lie
        // together (values order by type first): two searches per filter.
        auto first = index->rows.begin(), last = index->rows.end();
        if (!order[0].descending)
            for (const auto& f : filters) {
                const int rank = type_rank(f.value);
                // True for rows ahead of the filter's run. For qty > 5 over null, 3, 5, 7, "a" it
                // holds for null, 3 and 5, so first lands on 7.
                auto before = [&](const Row& r) {
                    const int tr = type_rank(*r.keys[0]);
                    if (tr != rank)
                        return tr < rank;
                    const int c = compare_values(*r.keys[0], f.value);
                    return f.op == "GREATER_THAN"                               ? c <= 0
                           : f.op == "GREATER_THAN_OR_EQUAL" || f.op == "EQUAL" ? c < 0
                                                                                : false;
                };
                // True up to the end of the run. For qty > 5 over the same rows it also holds for
                // 7 but not for "a", so last lands on "a" and only 7 remains.
                auto within = [&](const Row& r) {
                    const int tr = type_rank(*r.keys[0]);
                    if (tr != rank)
                        return tr < rank;
                    const int c = compare_values(*r.keys[0], f.value);
                    return f.op == "LESS_THAN"                               ? c < 0
                           : f.op == "LESS_THAN_OR_EQUAL" || f.op == "EQUAL" ? c <= 0
                                                                             : true;
                };
                // Each filter can only narrow the range, so several of them intersect.
                first = std::max(first, std::partition_point(index->rows.begin(), index->rows.end(), before));
                last = std::min(last, std::partition_point(index->rows.begin(), index->rows.end(), within));
            }
        // Contradictory filters can leave first beyond last: qty > 7 and qty < 3 over 1, 5, 9 give
        // positions 2 and 1. Hence the test is < and not !=.
        for (auto it = first; it < last; ++it) {
            bool ok = true;
            // Still needed after the searches: NaN sorts below the numbers and so falls inside the
            // run of qty < 5, but matches_value rejects it. For a descending order this is the
            // only filtering.
            for (const auto& f : filters)
                ok = ok && matches_value(f, it->keys[0]);
            if (ok)
                entry->rows.push_back(*it);
        }
        return entry;
    };
    std::shared_ptr<QueryCacheEntry> entry;
    if (cache) {
        // Must come before slot is taken, since clearing the map would leave that reference
        // dangling. Both maps go, because their rows point into documents of the earlier
        // generation.
        if (cache->generation != generation) {
            cache->entries.clear();
            cache->indexes.clear();
            cache->generation = generation;
        }
        // Cursors, limit, offset and select are left out of the key, so the pages of one query
        // share a single sorted list.
        json shape = {{"c", collection_name}, {"w", q.value("where", json())}, {"o", q.value("orderBy", json())}};
        auto& slot = cache->entries[shape.dump()];
        if (slot && slot->stale.size() > kStaleBeforeRebuild)
            slot.reset();
        // A slot with stale ids is repaired with the filters applied, so a document that stopped
        // matching leaves the list and one that began to match enters it.
        if (!slot)
            slot = all_matches();
        else if (!slot->stale.empty())
            bring_up_to_date(*slot, true);
        entry = slot;
    } else {
        entry = all_matches();
    }
    const std::vector<Row>& rows = entry->rows;

    // Rows are in cursor order: the cursors are two searches.
    auto first = rows.begin();
    auto last = rows.end();
    // With before set, rows equal to the cursor are kept; otherwise they are skipped. Over ids a,
    // b, c, a start at b begins at b in the first case and at c in the second.
    if (start)
        first = std::partition_point(rows.begin(), rows.end(), [&](const Row& r) {
            const int c = compare_cursor(r, *start);
            return start->before ? c < 0 : c <= 0;
        });
    // Here before drops the rows equal to the cursor, and without it they are included. The search
    // begins at first, so an end that lies ahead of the start gives an empty range and not a
    // negative size.
    if (end)
        last = std::partition_point(first, rows.end(), [&](const Row& r) {
            const int c = compare_cursor(r, *end);
            return end->before ? c < 0 : c <= 0;
        });
    const size_t available = static_cast<size_t>(last - first);
    // Capped at what is available, so skipped reports the rows really passed over and not the
    // offset asked for.
    const size_t skip = std::min(available, static_cast<size_t>(offset.value_or(0)));
    // An end position, not a count: with 10 available, offset 3 and limit 4 it is 7, and rows 3 to
    // 6 are returned. A limit of 0 returns none.
    const size_t wanted = limit ? std::min(available, skip + static_cast<size_t>(*limit)) : available;

    QueryAnswer out;
    out.select = std::move(select);
    out.skipped = skip;
    for (size_t i = skip; i < wanted; ++i)
        out.ids.push_back(first[static_cast<std::ptrdiff_t>(i)].id);
    return out;
}

// Marks a document as added, changed or deleted in each list of its collection; the next query
// using a list re-reads it from the store. Rows not marked are compared through their old
// pointers, so every changed document must be reported. Repeated changes of one document count
// once towards the rebuild threshold.
void QueryCache::changed(const std::string& collection_name, const std::string& id)
{
    for (auto* all : {&entries, &indexes})
        for (auto& [shape, e] : *all)
            if (e && e->collection_name == collection_name)
                e->stale.insert(id);
}

} // namespace zorvik::test::standin
