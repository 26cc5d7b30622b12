// The listing page reader that builds documents straight from the answer's
// text, held to the tree-based decoding (json::parse, decode_fields) over
// recorded emulator answers and over the awkward cases one by one; pages of
// any other form must be left to the tree. tests/data/listings holds the two
// pages of one listing (pageSize=4) as Google's Firestore emulator answered
// it, over documents written with awkward values (escapes, non-ASCII text,
// 64-bit ends, reals down to 4.9E-324, maps, arrays, a document without
// fields, a text of 3,000 characters).
#include "cloud/rest/document_json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>

namespace zorvik::cloud {
namespace {

using json = nlohmann::json;

// Runs two readers over the same page text and demands the same result from both.
// expect_same_as_tree parses the text into a tree, lets scan_listing_page read it directly, and
// compares the page, then each document, then each field. The tests feed it recorded files,
// hand-written field objects wrapped into a page, and one very large text. Texts the scanner must
// decline go to it alone, and there an empty optional is the expected result.
std::string read_text(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Equal as stored values: NaN equals NaN, and -0.0 differs from 0.0.
bool same_value(const FieldValue& a, const FieldValue& b)
{
    // The kinds have to match first: a whole number 1 and a real 1.0 are different stored values.
    // This also keeps the std::get on b from throwing.
    if (a.index() != b.index())
        return false;
    if (const double* x = std::get_if<double>(&a)) {
        const double y = std::get<double>(b);
        // Plain == is false for two NaNs, so they are matched by kind. One NaN against a number
        // still counts as different.
        if (std::isnan(*x) || std::isnan(y))
            return std::isnan(*x) && std::isnan(y);
        // Plain == also takes -0.0 for 0.0, hence the sign bit. The "reals" row, with -0.0 and -0
        // in it, depends on this.
        return *x == y && std::signbit(*x) == std::signbit(y);
    }
    return a == b;
}

// Used only in failure messages. The kind is named along with the value, because a whole number 1
// and a real 1 would otherwise print alike.
std::string shown(const FieldValue& v)
{
    if (std::holds_alternative<std::monostate>(v))
        return "null";
    if (const bool* b = std::get_if<bool>(&v))
        return *b ? "true" : "false";
    if (const int64_t* i = std::get_if<int64_t>(&v))
        return "int " + std::to_string(*i);
    if (const double* d = std::get_if<double>(&v)) {
        std::ostringstream s;
        // 17 significant digits tell any two different doubles apart. With the default of 6, two
        // neighbours of 0.1 would both print as 0.1 and the message would show no difference.
        s.precision(17);
        s << "double " << *d;
        return s.str();
    }
    return "text '" + std::get<std::string>(v) + "'";
}

std::optional<std::string> text_of(const json& d, const char* key)
{
    // The presence check must come first, since [] on a const json needs the key to exist. A
    // missing key and a value that is no string both give nullopt.
    if (!d.contains(key) || !d[key].is_string())
        return std::nullopt;
    return d[key].get<std::string>();
}

// The page as the tree reads it, against the scanner's reading.
void expect_same_as_tree(const std::string& text)
{
    // Throws on text that is no JSON, so only well-formed pages may be passed in. Malformed ones
    // belong in PagesOfAnotherFormAreLeftToTheTree.
    const json page = json::parse(text);
    const auto scanned = scan_listing_page(text);
    // Fatal because the result is dereferenced below. It leaves only this helper, so a calling
    // loop goes on with its next case.
    ASSERT_TRUE(scanned.has_value()) << text;
    // Tells a page without the key from one with an empty list: "{}" gives false, {"documents":
    // []} gives true, though both hold no documents.
    EXPECT_EQ(scanned->has_documents, page.contains("documents"));
    EXPECT_EQ(scanned->next_page_token, text_of(page, "nextPageToken"));
    const json docs = page.value("documents", json::array());
    ASSERT_EQ(scanned->documents.size(), docs.size());
    for (size_t i = 0; i < docs.size(); ++i) {
        const json& d = docs[i];
        const ScannedDocument& s = scanned->documents[i];
        EXPECT_EQ(s.name, text_of(d, "name"));
        EXPECT_EQ(s.update_time, text_of(d, "updateTime"));
        EXPECT_EQ(s.create_time, text_of(d, "createTime"));
        // A document without fields is not the same as one whose fields are empty, so presence is
        // compared before the contents. The continue below also keeps d["fields"] from being read
        // where it does not exist.
        EXPECT_EQ(s.has_fields, d.contains("fields"));
        if (!d.contains("fields"))
            continue;
        EXPECT_EQ(s.fields_bytes, approx_json_bytes(d["fields"]));
        const FieldMap want = decode_fields(d["fields"]);
        // Equal sizes together with every wanted name found mean the same set of names, so one
        // pass over the tree's map is enough.
        ASSERT_EQ(s.fields.size(), want.size());
        for (const auto& [name, value] : want) {
            auto it = s.fields.find(name);
            ASSERT_NE(it, s.fields.end()) << name;
            EXPECT_TRUE(same_value(it->second, value))
                << name << ": " << shown(it->second) << ", the tree reads " << shown(value);
        }
    }
}

TEST(ListingPage, RecordedEmulatorPagesReadAsTheTreeReadsThem)
{
    const auto dir = std::filesystem::path(ZORVIK_TEST_DATA_DIR) / "listings";
    int pages = 0;
    // Two pages without a token would also compare as equal, so the recordings must be shown to
    // contain one.
    bool token_seen = false;
    for (const char* name : {"entries_page1.json", "entries_page2.json"}) {
        SCOPED_TRACE(name);
        const std::string text = read_text(dir / name);
        // read_text gives "" for a file that cannot be opened. Stopping here reports that plainly,
        // before json::parse throws on the empty text.
        ASSERT_FALSE(text.empty());
        expect_same_as_tree(text);
        token_seen = token_seen || scan_listing_page(text)->next_page_token.has_value();
        ++pages;
    }
    EXPECT_EQ(pages, 2);
    EXPECT_TRUE(token_seen) << "the first recorded page carries a nextPageToken";
}

// One document with the given fields object, around a page.
std::string page_with_fields(const std::string& fields)
{
    // The fields are pasted in as raw text, not built through json, so that spellings such as \/,
    // 1.0E-7 or -0 reach both readers exactly as written.
    return R"({"documents": [{"name": "projects/p/databases/(default)/documents/entries/1", "fields": )" + fields +
           R"(, "createTime": "2024-03-01T09:00:00Z", "updateTime": "2024-03-01T09:00:00.123Z"}]})";
}

TEST(ListingPage, AwkwardValuesReadAsTheTreeReadsThem)
{
    struct Case {
        const char* what;
        std::string fields;
    };
    const Case cases[] = {
        {"escaped quotes and backslashes", R"({"a": {"stringValue": "say \"hi\" \\ and \/"}})"},
        {"control escapes", R"({"a": {"stringValue": "\b\f\n\r\t\u0000\u001f"}})"},
        {"\\u escapes and a surrogate pair", R"({"a": {"stringValue": "\u00e9\u65e5 \ud83d\ude00 \uD83E\uDDF5"}})"},
        {"raw non-ASCII text", "{\"a\": {\"stringValue\": \"Gr\xC3\xB6\xC3\x9F"
                               "e \xE6\x97\xA5 \xF0\x9F\x98\x80\"}}"},
        {"escaped field names", R"({"a\"b": {"stringValue": "x"}, "\u00e9": {"integerValue": "1"}})"},
        {"whole numbers at the ends of 64 bits",
         R"({"max": {"integerValue": "9223372036854775807"}, "min": {"integerValue": "-9223372036854775808"}})"},
        {"whole numbers beyond 64 bits stay text",
         R"({"over": {"integerValue": "9223372036854775808"}, "odd": {"integerValue": "+5"}, "x": {"integerValue": "1e3"}})"},
        {"a whole number given as a JSON number",
         R"({"n": {"integerValue": 42}, "big": {"integerValue": 18446744073709551615}})"},
        {"reals", R"({"a": {"doubleValue": 1e-7}, "b": {"doubleValue": 1.0E-7}, "c": {"doubleValue": 0.1},
                      "d": {"doubleValue": -0.0}, "e": {"doubleValue": 24}, "f": {"doubleValue": -0},
                      "g": {"doubleValue": 1.5E300}, "h": {"doubleValue": 123456789012345678901234567890}})"},
        {"a real too small for a normal double", R"({"a": {"doubleValue": 4.9E-324}})"},
        {"reals given as text",
         R"({"a": {"doubleValue": "NaN"}, "b": {"doubleValue": "Infinity"}, "c": {"doubleValue": "-Infinity"},
             "d": {"doubleValue": "1.5"}})"},
        {"null and booleans",
         R"({"n": {"nullValue": null}, "t": {"booleanValue": true}, "f": {"booleanValue": false}})"},
        {"values of another type than their kind",
         R"({"a": {"booleanValue": "yes"}, "b": {"booleanValue": 1}, "c": {"integerValue": true},
             "d": {"doubleValue": null}, "e": {"nullValue": "x"}, "f": {"stringValue": 5}, "g": {"integerValue": 2.5}})"},
        {"times",
         R"({"a": {"timestampValue": "2024-03-01T09:00:00Z"}, "b": {"timestampValue": "2024-03-01T10:00:00.5+01:00"},
                      "c": {"timestampValue": "not a time"}})"},
        {"empty and nested maps, arrays", R"({"m": {"mapValue": {}}, "a": {"arrayValue": {}},
             "n": {"mapValue": {"fields": {"z": {"integerValue": "1"}, "a": {"stringValue": "q\"q"}}}},
             "l": {"arrayValue": {"values": [{"integerValue": "1"}, {"doubleValue": 2.5}, {"nullValue": null}]}}})"},
        {"bytes, references, geo points",
         R"({"b": {"bytesValue": "AAEC/w=="}, "r": {"referenceValue": "projects/p/databases/(default)/documents/x/1"},
             "g": {"geoPointValue": {"latitude": 48.1, "longitude": 11.5}}})"},
        {"empty and odd value objects",
         R"({"e": {}, "s": "plain", "n": 5, "u": {"fooValue": "x"}, "v": {"fooValue": [1]}})"},
        {"no fields at all", R"({})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_same_as_tree(page_with_fields(c.fields));
    }
    // Pages without documents, or without fields, with and without a token.
    expect_same_as_tree("{}");
    expect_same_as_tree(R"({"documents": []})");
    // The token holds an escape, so it must come out decoded, as "abcA".
    expect_same_as_tree(R"({"nextPageToken": "abc\u0041"})");
    // Keys the reader does not know are stepped over, whether they hold an array, an object or
    // plain values, and must not disturb the keys around them.
    expect_same_as_tree(
        R"({"documents": [{"name": "n", "updateTime": "t"}], "nextPageToken": "x", "other": [1, {"a": null}]})");
    expect_same_as_tree(
        R"({"documents": [{"name": "n"}, {"updateTime": "t", "unknown": {"x": [true, false, null, -1.5e3]}}]})");
}

TEST(ListingPage, PagesOfAnotherFormAreLeftToTheTree)
{
    // Each either is no JSON the tree reads, or holds something the tree
    // reads its own way (a key given twice, several kinds in one value).
    const char* const pages[] = {
        "",
        "[]",
        "{\"documents\": {}}",
        "{\"documents\": [5]}",
        "{\"documents\": [{\"name\": 5}]}",
        "{\"documents\": [{\"name\": \"a\", \"name\": \"b\"}]}",
        "{\"documents\": [{\"fields\": []}]}",
        "{\"documents\": [{\"fields\": {\"a\": {\"stringValue\": \"x\"}, \"a\": {\"stringValue\": \"y\"}}}]}",
        "{\"documents\": [{\"fields\": {\"a\": {\"stringValue\": \"x\", \"integerValue\": \"1\"}}}]}",
        "{\"documents\": [], \"documents\": []}",
        "{\"nextPageToken\": 5}",
        "{\"nextPageToken\": \"a\"} x",
        "{\"documents\": [{\"fields\": {\"a\": {\"stringValue\": \"\\ud800\"}}}]}",
        "{\"documents\": [{\"fields\": {\"a\": {\"stringValue\": \"\\udc00\\ud800\"}}}]}",
        "{\"documents\": [{\"fields\": {\"a\": {\"stringValue\": \"\xC3\"}}}]}",
        "{\"documents\": [{\"fields\": {\"a\": {\"stringValue\": \"\xED\xA0\x80\"}}}]}",
        "{\"documents\": [{\"fields\": {\"a\": {\"stringValue\": \"tab\there\"}}}]}",
        "{\"documents\": [{\"fields\": {\"a\": {\"doubleValue\": 1e400}}}]}",
        "{\"documents\": [{\"fields\": {\"a\": {\"doubleValue\": 01}}}]}",
        "{\"documents\": [{\"fields\": {\"a\": {\"booleanValue\": tru}}}]}",
        "{\"documents\": [{\"fields\": {\"m\": {\"mapValue\": {\"a\": 1, \"a\": 2}}}}]}",
        "{\"documents\": [{\"fields\": {}}],}",
    };
    for (const char* text : pages) {
        SCOPED_TRACE(text);
        // An empty optional is how the scanner declines. It cannot be taken for an empty listing,
        // because "{}" gives a page that has a value.
        EXPECT_FALSE(scan_listing_page(text).has_value());
    }
}

TEST(ListingPage, OversizedFieldsAreMeasuredAsTheTreeMeasuresThem)
{
    // The 1 MiB check counts the fields as approx_json_bytes counts the tree:
    // decoded texts, nested maps and arrays, 24 for every other value.
    const std::string big(2 * 1024 * 1024, 'x');
    // The text is 2,097,152 bytes, twice the limit. The scanner still returns the page and reports
    // the size instead of declining it. The bare true in the array is no value object, and must be
    // counted alike by both readers too.
    const std::string text = page_with_fields(
        R"({"big": {"stringValue": ")" + big +
        R"("}, "m": {"mapValue": {"fields": {"k": {"arrayValue": {"values": [{"integerValue": "1"}, true]}}}}}})");
    expect_same_as_tree(text);
    // Strictly greater, because the small map beside the big text has to be counted as well.
    EXPECT_GT(scan_listing_page(text)->documents.at(0).fields_bytes, big.size());
}

} // namespace
} // namespace zorvik::cloud
