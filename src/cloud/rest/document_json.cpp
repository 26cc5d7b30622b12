/*
 * Turns Firestore field values into FieldValue and back, either over a parsed JSON tree or
 * straight from the text of a listing page. encode_fields and decode_fields walk a tree, while
 * scan_listing_page runs a PageScanner over the text: page, document, fields and value move one
 * shared cursor forward, and a false from any of them ends the read with nullopt. Both routes must
 * give equal results, so a change in how decode_value reads a kind, or in how approx_json_bytes
 * counts, has to be made in the scanner as well. A single value the scanner cannot settle is
 * parsed on its own and handed to decode_value.
 */
#include "cloud/rest/document_json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>

namespace zorvik::cloud {

using json = nlohmann::json;

// About the encoded size of a JSON value, without encoding it.
size_t approx_json_bytes(const json& j)
{
    // Recursive estimate: text counts its UTF-8 bytes plus two quotes, without the extra bytes
    // that escapes would add. For {"a":"xy"} it gives 2 + (1 + 4) + (2 + 2) = 11.
    switch (j.type()) {
    case json::value_t::object: {
        size_t n = 2;
        // The 4 covers the key's quotes, the colon and a comma, which is counted for the last
        // entry too.
        for (auto it = j.begin(); it != j.end(); ++it)
            n += it.key().size() + 4 + approx_json_bytes(it.value());
        return n;
    }
    case json::value_t::array: {
        size_t n = 2;
        for (const auto& v : j)
            n += approx_json_bytes(v) + 1;
        return n;
    }
    case json::value_t::string:
        return j.get_ref<const std::string&>().size() + 2;
    default:
        // Numbers, booleans and null all count the same; PageScanner uses this figure too, and the
        // two must stay equal for fields_bytes to match the tree.
        return 24;
    }
}

// The result is an object with one key that names the kind. An alternative not tested here is
// written as nullValue, so a new one in FieldValue needs its own branch.
json encode_value(const FieldValue& v)
{
    if (std::holds_alternative<bool>(v))
        return {{"booleanValue", std::get<bool>(v)}};
    // Firestore's JSON carries whole numbers as decimal text, which keeps all 64 bits even where a
    // reader holds JSON numbers as doubles.
    if (std::holds_alternative<int64_t>(v))
        return {{"integerValue", std::to_string(std::get<int64_t>(v))}};
    if (std::holds_alternative<double>(v)) {
        const double d = std::get<double>(v);
        // JSON has no number token for NaN or the infinities, so they travel as the texts
        // decode_value looks for.
        if (std::isnan(d))
            return {{"doubleValue", "NaN"}};
        if (std::isinf(d))
            return {{"doubleValue", d > 0 ? "Infinity" : "-Infinity"}};
        return {{"doubleValue", d}};
    }
    if (std::holds_alternative<std::string>(v))
        return {{"stringValue", std::get<std::string>(v)}};
    return {{"nullValue", nullptr}};
}

json encode_fields(const FieldMap& fields)
{
    // Started as an object on purpose: a default json is null, and an empty map would then be
    // encoded as null instead of {}.
    json out = json::object();
    for (const auto& [k, v] : fields)
        out[k] = encode_value(v);
    return out;
}

// Only the first key of the object decides the kind. A value whose JSON type does not fit its kind
// is not refused but falls through to the last two returns: {"booleanValue": 1} becomes the text
// 1.
FieldValue decode_value(const json& v)
{
    if (!v.is_object() || v.empty())
        return {};
    // Not items(): a binding to its iterator dangles after this statement.
    const std::string& kind = v.begin().key();
    const json& x = v.begin().value();
    if (kind == "nullValue")
        return {};
    if (kind == "booleanValue" && x.is_boolean())
        return x.get<bool>();
    if (kind == "integerValue") {
        if (x.is_number_integer())
            return x.get<int64_t>();
        if (x.is_string()) {
            const std::string s = x.get<std::string>();
            // from_chars stops at the first character it cannot use without calling that an error,
            // so the end pointer is checked as well. "42" gives 42, while "42x", an empty text or
            // a number beyond int64_t stays text.
            int64_t n = 0;
            auto r = std::from_chars(s.data(), s.data() + s.size(), n);
            if (r.ec == std::errc() && r.ptr == s.data() + s.size())
                return n;
            return s;
        }
    }
    if (kind == "doubleValue") {
        if (x.is_number())
            return x.get<double>();
        // Comparing a json with a literal is simply false for other types, and any other text
        // under doubleValue goes on to be returned as it is.
        if (x == "NaN")
            return std::numeric_limits<double>::quiet_NaN();
        if (x == "Infinity")
            return std::numeric_limits<double>::infinity();
        if (x == "-Infinity")
            return -std::numeric_limits<double>::infinity();
    }
    // The service writes a time with as few fraction digits as it needs: one
    // form, so that texts of times compare as the times.
    if (kind == "timestampValue" && x.is_string())
        return normalise_timestamp(x.get<std::string>());
    if (x.is_string()) // stringValue, referenceValue, bytesValue
        return x.get<std::string>();
    return x.dump(); // maps, arrays, geo points: as JSON text
}

FieldMap decode_fields(const json& fields)
{
    FieldMap out;
    // Anything but an object, such as null for a document without fields, gives an empty map.
    if (fields.is_object())
        for (const auto& [k, v] : fields.items())
            out[k] = decode_value(v);
    return out;
}

namespace {

// Nesting beyond this is read through the tree.
constexpr int kMaxDepth = 64;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the well-formed UTF-8 sequence at p (the forms the JSON parser
// accepts), 0 when there is none.
size_t utf8_length(const char* p, const char* end)
{
    // Tests the byte at offset i against a range and answers false past the end, so a sequence cut
    // off by the end of the text has length 0. The caller must make sure that p itself is before
    // end.
    auto in = [&](size_t i, unsigned char lo, unsigned char hi) {
        if (p + i >= end)
            return false;
        const auto c = static_cast<unsigned char>(p[i]);
        return c >= lo && c <= hi;
    };
    const auto c = static_cast<unsigned char>(p[0]);
    // The narrowed second-byte ranges keep out what UTF-8 forbids: overlong forms (lead bytes C0
    // and C1, E0 below A0, F0 below 90), surrogates (ED above 9F) and code points beyond U+10FFFF
    // (F4 above 8F). A stray continuation byte ends at the final return 0.
    if (c >= 0xC2 && c <= 0xDF)
        return in(1, 0x80, 0xBF) ? 2 : 0;
    if (c == 0xE0)
        return in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
        return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
    if (c == 0xED)
        return in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF) ? 3 : 0;
    if (c == 0xF0)
        return in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
    if (c >= 0xF1 && c <= 0xF3)
        return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
    if (c == 0xF4)
        return in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
    return 0;
}

// Splits the code point into groups of six bits from the low end, with the lead byte taking the
// rest. U+20AC becomes E2 82 AC: 2 goes into the lead byte, then 02 and 2C into the two that
// follow. A surrogate must not be passed in; string() pairs or refuses them beforehand.
void append_utf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// A value given as text, by its kind (as decode_value reads it).
FieldValue text_value(const std::string& kind, std::string&& s)
{
    // Text that does not parse for its kind is kept as text, and so is any kind not named here,
    // booleanValue included, just as decode_value does after its own tests.
    if (kind == "integerValue") {
        int64_t n = 0;
        auto r = std::from_chars(s.data(), s.data() + s.size(), n);
        if (r.ec == std::errc() && r.ptr == s.data() + s.size())
            return n;
    } else if (kind == "doubleValue") {
        if (s == "NaN")
            return std::numeric_limits<double>::quiet_NaN();
        if (s == "Infinity")
            return std::numeric_limits<double>::infinity();
        if (s == "-Infinity")
            return -std::numeric_limits<double>::infinity();
    } else if (kind == "timestampValue") {
        return normalise_timestamp(s);
    }
    return std::move(s);
}

// Reads one page's text. Every step answers false when the text leaves the
// service's plain form; nothing is then kept, and the page goes through the
// tree instead.
class PageScanner {
public:
    // Only pointers into the text are kept, so the text must outlive the scanner.
    explicit PageScanner(std::string_view text) : m_p(text.data()), m_end(text.data() + text.size()) {}

    // Keys may come in any order, and unknown ones are checked and passed over. When the answer is
    // false, `out` may be partly filled and must be dropped.
    bool page(ScannedPage& out)
    {
        if (!take('{'))
            return false;
        if (!take('}')) {
            do {
                if (!string(m_name) || !take(':'))
                    return false;
                if (m_name == "documents") {
                    // The flag refuses a second "documents" key and also lets the caller tell an
                    // empty list from a missing one.
                    if (out.has_documents || !take('['))
                        return false;
                    out.has_documents = true;
                    if (!take(']')) {
                        do {
                            // The entry is added first and then filled in place, so a finished
                            // document need not be moved into the vector.
                            out.documents.emplace_back();
                            if (!document(out.documents.back()))
                                return false;
                        } while (take(','));
                        if (!take(']'))
                            return false;
                    }
                } else if (m_name == "nextPageToken") {
                    // peek leaves the quote for string() to take. A token that is null or a number
                    // is refused here.
                    if (out.next_page_token || !peek('"'))
                        return false;
                    if (!string(out.next_page_token.emplace()))
                        return false;
                } else {
                    size_t ignored = 0;
                    if (!skip(ignored, 1))
                        return false;
                }
            } while (take(','));
            if (!take('}'))
                return false;
        }
        // Whitespace may follow the closing brace; anything else makes the text no single JSON
        // value.
        ws();
        return m_p == m_end;
    }

private:
    void ws()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }
    // Skips whitespace even when the answer is false, so after a failed peek or take the cursor
    // stands on the next token or at the end.
    bool peek(char c)
    {
        ws();
        return m_p < m_end && *m_p == c;
    }
    bool take(char c)
    {
        if (!peek(c))
            return false;
        ++m_p;
        return true;
    }

    // Skips no whitespace and does not look at what follows the word: in "truex" the literal
    // matches, and the x then fails the caller's next take.
    bool literal(std::string_view word)
    {
        if (static_cast<size_t>(m_end - m_p) < word.size() || std::string_view(m_p, word.size()) != word)
            return false;
        m_p += word.size();
        return true;
    }

    // Builds the value four bits at a time, so 00e9 gives 0xE9. On a bad digit the cursor has
    // already moved, which does no harm because the failure ends the whole read.
    std::optional<uint32_t> hex4()
    {
        if (m_end - m_p < 4)
            return std::nullopt;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *m_p++;
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= static_cast<uint32_t>(c - 'A' + 10);
            else
                return std::nullopt;
        }
        return v;
    }

    // A string, its escapes resolved; raw text must be well-formed UTF-8
    // without control characters, as the JSON parser demands.
    bool string(std::string& out)
    {
        // m_name and m_kind are passed in again and again, so the previous text has to go first.
        out.clear();
        if (!take('"'))
            return false;
        for (;;) {
            // Copies a run of plain bytes in one append, then looks at the byte that stopped it:
            // the closing quote, a control character, the start of a multi-byte sequence or a
            // backslash.
            const char* start = m_p;
            while (m_p < m_end) {
                const auto c = static_cast<unsigned char>(*m_p);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
                    break;
                ++m_p;
            }
            out.append(start, m_p);
            if (m_p >= m_end)
                return false;
            const auto c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                ++m_p;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c >= 0x80) {
                const size_t n = utf8_length(m_p, m_end);
                if (n == 0)
                    return false;
                out.append(m_p, n);
                m_p += n;
                continue;
            }
            if (++m_p >= m_end)
                return false;
            switch (*m_p++) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                // A low surrogate with no high one before it is refused.
                auto cp = hex4();
                if (!cp || (*cp >= 0xDC00 && *cp <= 0xDFFF))
                    return false;
                uint32_t code = *cp;
                if (code >= 0xD800 && code <= 0xDBFF) {
                    // A high surrogate stands only before a low one.
                    if (m_end - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u')
                        return false;
                    m_p += 2;
                    auto low = hex4();
                    if (!low || *low < 0xDC00 || *low > 0xDFFF)
                        return false;
                    // Each half gives ten bits above 0x10000. For D83D DE00 that is 0x10000 +
                    // (0x3D << 10) + 0x200 = 0x1F600.
                    code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
                }
                append_utf8(out, code);
                break;
            }
            default:
                return false;
            }
        }
    }

    // A number's text, by JSON's grammar.
    bool number(std::string_view& token)
    {
        ws();
        const char* start = m_p;
        if (m_p < m_end && *m_p == '-')
            ++m_p;
        if (m_p >= m_end)
            return false;
        // A leading zero stands alone: for "01" only the 0 is taken, and the 1 then fails whatever
        // the caller expects next.
        if (*m_p == '0') {
            ++m_p;
        } else if (*m_p >= '1' && *m_p <= '9') {
            while (m_p < m_end && is_digit(*m_p))
                ++m_p;
        } else {
            return false;
        }
        if (m_p < m_end && *m_p == '.') {
            ++m_p;
            if (m_p >= m_end || !is_digit(*m_p))
                return false;
            while (m_p < m_end && is_digit(*m_p))
                ++m_p;
        }
        if (m_p < m_end && (*m_p == 'e' || *m_p == 'E')) {
            ++m_p;
            if (m_p < m_end && (*m_p == '+' || *m_p == '-'))
                ++m_p;
            if (m_p >= m_end || !is_digit(*m_p))
                return false;
            while (m_p < m_end && is_digit(*m_p))
                ++m_p;
        }
        // The token is a view into the page's text, not a copy.
        token = std::string_view(start, static_cast<size_t>(m_p - start));
        return true;
    }

    // Any JSON value, checked and passed over; `bytes` as approx_json_bytes
    // counts it in the tree (which keeps one of a key given twice: such an
    // object is read through the tree).
    bool skip(size_t& bytes, int depth)
    {
        ws();
        // The limit bounds the recursion, and with it the stack that deeply nested text can use.
        // `bytes` has a meaning only when the answer is true.
        if (m_p >= m_end || depth > kMaxDepth)
            return false;
        switch (*m_p) {
        case '"': {
            // Local strings are used here and for keys because value() still needs m_kind after
            // calling skip.
            std::string s;
            if (!string(s))
                return false;
            bytes = s.size() + 2;
            return true;
        }
        case '{': {
            ++m_p;
            bytes = 2;
            if (take('}'))
                return true;
            std::set<std::string> keys;
            do {
                std::string key;
                if (!string(key) || !take(':'))
                    return false;
                size_t inner = 0;
                if (!skip(inner, depth + 1))
                    return false;
                bytes += key.size() + 4 + inner;
                if (!keys.insert(std::move(key)).second)
                    return false;
            } while (take(','));
            return take('}');
        }
        case '[': {
            ++m_p;
            bytes = 2;
            if (take(']'))
                return true;
            do {
                size_t inner = 0;
                if (!skip(inner, depth + 1))
                    return false;
                bytes += inner + 1;
            } while (take(','));
            return take(']');
        }
        case 't':
            bytes = 24;
            return literal("true");
        case 'f':
            bytes = 24;
            return literal("false");
        case 'n':
            bytes = 24;
            return literal("null");
        default: {
            std::string_view token;
            bytes = 24;
            return number(token);
        }
        }
    }

    // A number given for a whole number or a real, as the tree would hold
    // it; false where the tree is asked instead (a whole number beyond 64
    // bits, a real for a whole number, a real out of the normal range).
    static bool number_value(std::string_view token, bool whole_wanted, FieldValue& v)
    {
        const char* b = token.data();
        const char* e = b + token.size();
        // The spelling decides, as in the tree: 5 is a whole number, while 5.0 and 5e0 are reals.
        const bool integer = token.find_first_of(".eE") == std::string_view::npos;
        if (integer) {
            if (token[0] == '-') {
                int64_t n = 0;
                auto r = std::from_chars(b, e, n);
                if (r.ec != std::errc() || r.ptr != e)
                    return false;
                v = whole_wanted ? FieldValue(n) : FieldValue(static_cast<double>(n));
            } else {
                // The tree holds whole numbers without a minus sign as unsigned, so they are read
                // as such here and converted afterwards, as get<int64_t>() would.
                uint64_t n = 0;
                auto r = std::from_chars(b, e, n);
                if (r.ec != std::errc() || r.ptr != e)
                    return false;
                v = whole_wanted ? FieldValue(static_cast<int64_t>(n)) : FieldValue(static_cast<double>(n));
            }
            return true;
        }
        // value() then asks decode_value, which returns such a number as its JSON text: 1.5 under
        // integerValue becomes the text 1.5.
        if (whole_wanted)
            return false;
        double d = 0;
        auto r = std::from_chars(b, e, d);
        if (r.ec != std::errc() || r.ptr != e || !std::isfinite(d))
            return false;
        v = d;
        return true;
    }

    // One field's value object ({"stringValue": ...}), as decode_value reads it.
    bool value(FieldValue& v, size_t& bytes)
    {
        ws();
        if (m_p >= m_end)
            return false;
        // decode_value gives an empty value for anything but an object; the text must still be
        // valid JSON, and its size is still counted.
        if (*m_p != '{') {
            v = std::monostate{};
            return skip(bytes, 1);
        }
        // Remembers where the value object begins, so that exactly this piece can be parsed on its
        // own below.
        const char* start = m_p;
        ++m_p;
        if (take('}')) {
            v = std::monostate{};
            bytes = 2;
            return true;
        }
        if (!string(m_kind) || !take(':'))
            return false;
        ws();
        if (m_p >= m_end)
            return false;
        size_t inner_bytes = 24;
        const char first = *m_p;
        bool read = true; // false: the value object goes through the tree
        // Tested before the quote: under nullValue even a text is read as null, whatever it holds.
        if (m_kind == "nullValue") {
            if (!skip(inner_bytes, 2))
                return false;
            v = std::monostate{};
        } else if (first == '"') {
            std::string s;
            if (!string(s))
                return false;
            inner_bytes = s.size() + 2;
            v = text_value(m_kind, std::move(s));
        } else if (m_kind == "booleanValue" && (first == 't' || first == 'f')) {
            if (!literal(first == 't' ? "true" : "false"))
                return false;
            v = first == 't';
        } else if ((m_kind == "integerValue" || m_kind == "doubleValue") && (first == '-' || is_digit(first))) {
            std::string_view token;
            if (!number(token))
                return false;
            // A false here does not give up the page: it only sends this one value object through
            // decode_value.
            read = number_value(token, m_kind == "integerValue", v);
        } else {
            // Maps, arrays, geo points, values of another type than their kind.
            if (!skip(inner_bytes, 2))
                return false;
            read = false;
        }
        // A second key in one value object: the page goes through the tree.
        if (!take('}'))
            return false;
        if (!read) {
            // Exceptions are switched off, so a failed parse is reported through is_discarded().
            const json x = json::parse(std::string_view(start, static_cast<size_t>(m_p - start)), nullptr, false);
            if (x.is_discarded())
                return false;
            v = decode_value(x);
        }
        // The same sum approx_json_bytes makes for an object with one entry: {"integerValue":"42"}
        // counts 2 + 12 + 4 + 4 = 22.
        bytes = 2 + m_kind.size() + 4 + inner_bytes;
        return true;
    }

    bool fields(ScannedDocument& d)
    {
        if (!take('{'))
            return false;
        // Set before the contents are read, so an empty `fields` object still differs from none,
        // and document() can refuse a second one.
        d.has_fields = true;
        d.fields_bytes = 2;
        if (take('}'))
            return true;
        do {
            if (!string(m_name) || !take(':'))
                return false;
            FieldValue v;
            size_t bytes = 0;
            const size_t name_size = m_name.size();
            const size_t before = d.fields.size();
            // The service sends the fields in name order: each goes at the end.
            auto at = d.fields.emplace_hint(d.fields.end(), m_name, FieldValue{});
            // An unchanged size means the name was there already. The tree would keep one of the
            // two values, so the page is left to it.
            if (d.fields.size() == before || !value(v, bytes))
                return false;
            at->second = std::move(v);
            d.fields_bytes += name_size + 4 + bytes;
        } while (take(','));
        return take('}');
    }

    bool document(ScannedDocument& d)
    {
        if (!take('{'))
            return false;
        if (take('}'))
            return true;
        do {
            if (!string(m_name) || !take(':'))
                return false;
            // Picks the member the key belongs to, so the three texts share one set of checks:
            // given once, and as a string.
            std::optional<std::string>* text = m_name == "name"         ? &d.name
                                               : m_name == "updateTime" ? &d.update_time
                                               : m_name == "createTime" ? &d.create_time
                                                                        : nullptr;
            if (text) {
                if (text->has_value() || !peek('"') || !string(text->emplace()))
                    return false;
            } else if (m_name == "fields") {
                if (d.has_fields || !fields(d))
                    return false;
            } else {
                size_t ignored = 0;
                if (!skip(ignored, 1))
                    return false;
            }
        } while (take(','));
        return take('}');
    }

    const char* m_p;
    const char* m_end;
    // value() and skip() must leave m_name alone, as fields() relies on m_kind and locals being
    // used below it.
    std::string m_name, m_kind; // reused for every key and value kind
};

} // namespace

std::optional<ScannedPage> scan_listing_page(std::string_view text)
{
    ScannedPage page;
    PageScanner scanner(text);
    // A refused page may already hold documents; they go away with `page`, and the caller gets
    // nothing partial.
    if (!scanner.page(page))
        return std::nullopt;
    return page;
}

} // namespace zorvik::cloud
