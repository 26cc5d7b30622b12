#include "support/standin_server.h"

#include "support/real_emulators.h"
#include "support/standin_query.h"

#include <httplib.h>

#ifndef _WIN32
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <QByteArray>
#include <QtGlobal>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zorvik::test {
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Accepted by handle_token as an audience next to the server's own /token address, for a client
// that signs for the public endpoint but sends the request here.
constexpr const char* kGoogleTokenUri = "https://oauth2.googleapis.com/token";
constexpr const char* kAuthPrefix = "/identitytoolkit.googleapis.com/v1/projects/";
constexpr const char* kFirestorePrefix = "/v1/projects/";
// A DELETE under this prefix empties the whole document store; other methods get 404.
constexpr const char* kEmulatorPrefix = "/emulator/v1/projects/";

// Chosen from the path in handle(). It also decides the shape of an error body, since send_error
// writes a different JSON for the database, for tokens and for the rest.
enum class Service { token, firestore, rtdb, auth, other };

// substr clamps its length, so an s shorter than p compares unequal instead of throwing.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
// The size test must come first: with a shorter s the unsigned subtraction would wrap and substr
// would throw.
bool ends_with(std::string_view s, std::string_view p)
{
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// Empty pieces are kept, so n separators give n + 1 pieces: "" yields one empty piece and "/users"
// yields "" and "users". The Firestore routing counts pieces to tell collections from documents
// and depends on this.
std::vector<std::string> split(const std::string& s, char sep)
{
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

// Each random byte is reduced modulo 62, the alphabet without its terminating NUL (hence the - 1).
// Access tokens and account uids are made from it.
std::string random_text(size_t n)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::vector<unsigned char> bytes(n);
    RAND_bytes(bytes.data(), static_cast<int>(n));
    std::string out;
    for (unsigned char b : bytes)
        out += alphabet[b % (sizeof(alphabet) - 1)];
    return out;
}

// Lists use this for page tokens: the last document id in hex passes through a query string
// whatever bytes it holds, and unhex turns it back. "ab" becomes "6162". The loop variable is
// unsigned so that a byte above 0x7f still gives an index from 0 to 15.
std::string hex_of(const std::string& s)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Gives nothing for an odd length or a pair that is not hex. The test on r.ptr catches a pair such
// as "6g", where from_chars succeeds after one digit. An empty text decodes to an empty string.
std::optional<std::string> unhex(const std::string& s)
{
    if (s.size() % 2)
        return std::nullopt;
    std::string out;
    for (size_t i = 0; i < s.size(); i += 2) {
        int v = 0;
        auto r = std::from_chars(s.data() + i, s.data() + i + 2, v, 16);
        if (r.ec != std::errc() || r.ptr != s.data() + i + 2)
            return std::nullopt;
        out += static_cast<char>(v);
    }
    return out;
}

// "%2F" becomes "/", while an escape that is cut short or not hex, such as "%zz", is copied as it
// stands. A plus turns into a space only when the caller asks for it, as form bodies need.
std::string percent_decode(const std::string& s, bool plus_is_space)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            int v = 0;
            auto r = std::from_chars(s.data() + i + 1, s.data() + i + 3, v, 16);
            if (r.ec == std::errc() && r.ptr == s.data() + i + 3) {
                out += static_cast<char>(v);
                i += 2;
                continue;
            }
        }
        out += (plus_is_space && s[i] == '+') ? ' ' : s[i];
    }
    return out;
}

// Splits before decoding, so an encoded "&" or "=" inside a value cannot break a pair apart.
// Pieces without "=" are dropped, and a name given twice keeps its last value.
std::map<std::string, std::string> parse_form(const std::string& body)
{
    std::map<std::string, std::string> out;
    for (const auto& pair : split(body, '&')) {
        auto eq = pair.find('=');
        if (eq == std::string::npos)
            continue;
        out[percent_decode(pair.substr(0, eq), true)] = percent_decode(pair.substr(eq + 1), true);
    }
    return out;
}

// Undoes the URL alphabet of JWT parts ("-" and "_") and restores their padding before handing
// them to OpenSSL. Gives nothing when a character lies outside the alphabet.
std::optional<std::string> b64url_decode(std::string_view in)
{
    std::string s(in);
    for (char& c : s) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
    }
    // JWT parts come without padding, but EVP_DecodeBlock takes only whole groups of four
    // characters.
    while (s.size() % 4)
        s += '=';
    std::string out(s.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
    if (n < 0)
        return std::nullopt;
    // EVP_DecodeBlock counts padding as zero bytes in its result, so they are cut off here. "QQ"
    // is padded to "QQ==", decodes to 3 bytes and, less the 2 for padding, leaves the single byte
    // "A".
    size_t pad = 0;
    for (size_t i = s.size(); i > 0 && s[i - 1] == '='; --i)
        ++pad;
    out.resize(static_cast<size_t>(n) - std::min<size_t>(pad, static_cast<size_t>(n)));
    return out;
}

// Checks an RSA signature with SHA-256 over signed_part. An empty or unreadable key gives false,
// so no assertion passes until set_token_public_key has been called. The context and the key are
// freed whether or not the check succeeds.
bool verify_rs256(const std::string& public_pem, const std::string& signed_part, const std::string& signature)
{
    if (public_pem.empty())
        return false;
    BIO* bio = BIO_new_mem_buf(public_pem.data(), static_cast<int>(public_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!key)
        return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
              EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                               reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

// Precondition refusals carry their own status under one HTTP code each.
constexpr int kAlreadyExists = 4090;      // HTTP 409 ALREADY_EXISTS
// Kept apart from a plain 400 so that status_name and grpc_code can still tell the two refusals
// from each other; http_of folds the number back before it reaches the client.
constexpr int kFailedPrecondition = 4000; // HTTP 400 FAILED_PRECONDITION

// Turns an internal code into the one sent on the wire: 4090 becomes 409, 4000 becomes 400, and
// other codes pass unchanged.
int http_of(int code) { return code == kAlreadyExists ? 409 : code == kFailedPrecondition ? 400 : code; }

// Takes the internal code, not the result of http_of: 4090 names ALREADY_EXISTS, whereas the
// folded 409 would name ABORTED.
std::string status_name(int http)
{
    switch (http) {
    case kAlreadyExists:
        return "ALREADY_EXISTS";
    case kFailedPrecondition:
        return "FAILED_PRECONDITION";
    case 400:
        return "INVALID_ARGUMENT";
    case 401:
        return "UNAUTHENTICATED";
    case 403:
        return "PERMISSION_DENIED";
    case 404:
        return "NOT_FOUND";
    case 409:
        return "ABORTED";
    case 429:
        return "RESOURCE_EXHAUSTED";
    case 500:
        return "INTERNAL";
    case 503:
        return "UNAVAILABLE";
    case 504:
        return "DEADLINE_EXCEEDED";
    default:
        return "UNKNOWN";
    }
}

// Number reported for a failed write inside a batchWrite answer, whose HTTP status stays 200. Like
// status_name it needs the internal code: 4090 gives 6 but 409 gives 10. A code without a case
// gives 2, the number for UNKNOWN.
int grpc_code(int http)
{
    switch (http) {
    case kAlreadyExists:
        return 6;
    case kFailedPrecondition:
        return 9;
    case 400:
        return 3;
    case 401:
        return 16;
    case 403:
        return 7;
    case 404:
        return 5;
    case 409:
        return 10;
    case 429:
        return 8;
    case 500:
        return 13;
    case 503:
        return 14;
    case 504:
        return 4;
    default:
        return 2;
    }
}

// Text for errors raised without a message of their own, among them those a test sets with
// fail_document or reject_path_prefix.
std::string default_message(int http)
{
    switch (http) {
    case 400:
        return "Request contains an invalid argument.";
    case 401:
        return "Request had invalid authentication credentials.";
    case 403:
        return "Missing or insufficient permissions.";
    case 404:
        return "Requested entity was not found.";
    case 503:
        return "The service is currently unavailable.";
    default:
        return "Request failed.";
    }
}

// Also applied to the collection id of a query. The limit counts bytes, not characters. Names that
// begin and end with two underscores are reserved; the length test keeps "__" and "___" valid,
// where the two ends would overlap, while "____" is refused.
bool valid_document_id(const std::string& id)
{
    if (id.empty() || id == "." || id == ".." || id.size() > 1500 || id.find('/') != std::string::npos)
        return false;
    if (id.size() >= 4 && starts_with(id, "__") && ends_with(id, "__"))
        return false;
    return true;
}

// Length is counted in bytes. Reading them as unsigned char matters: with a signed char the bytes
// of non-ASCII UTF-8 text would be negative, fall below 0x20 and be refused as control characters.
bool valid_rtdb_key(const std::string& k)
{
    if (k.empty() || k.size() > 768)
        return false;
    for (unsigned char c : k)
        if (c == '.' || c == '$' || c == '#' || c == '[' || c == ']' || c == '/' || c < 0x20 || c == 0x7f)
            return false;
    return true;
}

// A Firestore Value must carry exactly one known kind; integers must parse.
bool valid_value(const json& v)
{
    if (!v.is_object() || v.size() != 1)
        return false;
    // Not items(): a binding to its iterator dangles after this statement.
    const std::string& kind = v.begin().key();
    const json& x = v.begin().value();
    if (kind == "nullValue")
        return x.is_null() || x == "NULL_VALUE";
    if (kind == "booleanValue")
        return x.is_boolean();
    if (kind == "integerValue") {
        if (x.is_number_integer())
            return true;
        if (!x.is_string())
            return false;
        const std::string s = x.get<std::string>();
        int64_t n = 0;
        auto r = std::from_chars(s.data(), s.data() + s.size(), n);
        // All three tests are needed: the error code refuses numbers beyond 64 bits such as
        // "9223372036854775808", and the end pointer refuses trailing text such as "12abc", which
        // from_chars would read as 12.
        return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
    }
    if (kind == "doubleValue")
        return x.is_number() || x == "NaN" || x == "Infinity" || x == "-Infinity";
    if (kind == "timestampValue")
        return x.is_string() && cloud::is_timestamp(x.get<std::string>());
    if (kind == "stringValue" || kind == "referenceValue" || kind == "bytesValue")
        return x.is_string();
    // For maps, arrays and points only the outer shape is checked here; the values inside are not
    // looked at.
    if (kind == "mapValue")
        return x.is_object();
    if (kind == "arrayValue")
        return x.is_object();
    if (kind == "geoPointValue")
        return x.is_object();
    return false;
}

// Flattens a stored Value to what the tests compare. Times come back as normalised text,
// references and bytes as plain strings, and maps, arrays and points as the JSON text of their
// content. Anything that is not an object, or is empty, gives the null value.
cloud::FieldValue decode_value(const json& v)
{
    if (!v.is_object() || v.empty())
        return {};
    // Not items(): a binding to its iterator dangles after this statement.
    const std::string& kind = v.begin().key();
    const json& x = v.begin().value();
    if (kind == "booleanValue" && x.is_boolean())
        return x.get<bool>();
    if (kind == "integerValue") {
        if (x.is_number_integer())
            return x.get<int64_t>();
        if (x.is_string()) {
            int64_t n = 0;
            const std::string s = x.get<std::string>();
            std::from_chars(s.data(), s.data() + s.size(), n);
            return n;
        }
    }
    if (kind == "doubleValue" && x.is_number())
        return x.get<double>();
    if (kind == "timestampValue" && x.is_string())
        return cloud::normalise_timestamp(x.get<std::string>());
    // Takes strings, references and bytes, and also the non-finite doubles, which are carried as
    // "NaN" or "Infinity". A null written as the text "NULL_VALUE" is kept out so that it reaches
    // the null case below.
    if (x.is_string() && kind != "nullValue")
        return x.get<std::string>();
    if (kind == "nullValue")
        return {};
    return x.dump();
}

// Integers are written as decimal text, the form the REST interface uses because JSON numbers lose
// precision beyond 53 bits. Not a full inverse of decode_value: a time decoded to text is encoded
// again as a stringValue. Use put_document_json to store a real timestampValue.
json encode_value(const cloud::FieldValue& v)
{
    if (std::holds_alternative<bool>(v))
        return {{"booleanValue", std::get<bool>(v)}};
    if (std::holds_alternative<int64_t>(v))
        return {{"integerValue", std::to_string(std::get<int64_t>(v))}};
    if (std::holds_alternative<double>(v))
        return {{"doubleValue", std::get<double>(v)}};
    if (std::holds_alternative<std::string>(v))
        return {{"stringValue", std::get<std::string>(v)}};
    return {{"nullValue", nullptr}};
}

// Anything but an object gives an empty map, so a document without fields reads as one with none.
cloud::FieldMap decode_fields(const json& fields)
{
    cloud::FieldMap out;
    if (fields.is_object())
        for (const auto& [k, v] : fields.items())
            out[k] = decode_value(v);
    return out;
}

// Field paths arrive in the query as written: simple names or back-quoted.
std::string unquote_field_path(const std::string& p)
{
    if (p.size() >= 2 && p.front() == '`' && p.back() == '`') {
        std::string out;
        for (size_t i = 1; i + 1 < p.size(); ++i) {
            // A backslash makes the next character literal, as long as that character still lies
            // inside the closing quote; a backslash right before the closing quote is kept as it
            // is.
            if (p[i] == '\\' && i + 2 < p.size())
                ++i;
            out += p[i];
        }
        return out;
    }
    return p;
}

// RTDB stores no arrays and no nulls: arrays become index-keyed objects.
json normalise_rtdb(const json& v)
{
    if (v.is_array()) {
        json o = json::object();
        for (size_t i = 0; i < v.size(); ++i) {
            json c = normalise_rtdb(v[i]);
            if (!c.is_null())
                o[std::to_string(i)] = std::move(c);
        }
        // A container left empty turns into null, so its parent drops it in turn: {"a":{"b":null}}
        // shrinks to null as a whole. In an array the gaps vanish but the positions stay:
        // [1,null,3] becomes {"0":1,"2":3}.
        return o.empty() ? json() : o;
    }
    if (v.is_object()) {
        json o = json::object();
        for (const auto& [k, c] : v.items()) {
            json n = normalise_rtdb(c);
            if (!n.is_null())
                o[k] = std::move(n);
        }
        return o.empty() ? json() : o;
    }
    return v;
}

// Walks the whole value and refuses it if a key at any depth is not allowed. Array positions need
// no check, as they become decimal keys. Run it before rtdb_set, which does not check keys itself.
bool keys_valid(const json& v)
{
    if (v.is_object()) {
        for (const auto& [k, c] : v.items())
            if (!valid_rtdb_key(k) || !keys_valid(c))
                return false;
    } else if (v.is_array()) {
        for (const auto& c : v)
            if (!keys_valid(c))
                return false;
    }
    return true;
}

// Reads a key only in the form std::to_string would write, because rtdb_output looks entries up by
// that text: "0" and "10" are read, "01" is not. Nine digits at most keep the sum far from
// overflow.
std::optional<size_t> array_index(const std::string& k)
{
    if (k.empty() || k.size() > 9 || (k.size() > 1 && k[0] == '0'))
        return std::nullopt;
    size_t n = 0;
    for (char c : k) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + static_cast<size_t>(c - '0');
    }
    return n;
}

// The service answers a node whose keys are all small integers, filling
// more than half of 0..max, as a JSON array with null gaps.
json rtdb_output(const json& v)
{
    if (!v.is_object())
        return v;
    json o = json::object();
    size_t max_index = 0;
    bool all_int = !v.empty();
    for (const auto& [k, c] : v.items()) {
        // Children are converted first, so both the object and the array built from it below hold
        // finished values.
        o[k] = rtdb_output(c);
        auto idx = array_index(k);
        if (!idx)
            all_int = false;
        else
            max_index = std::max(max_index, *idx);
    }
    // Keys 0, 1 and 3 give 3 * 2 > 4, so the answer is an array with null at position 2; keys 0
    // and 3 give 4 > 4, which fails, and stay an object. The test also keeps the loop shorter than
    // twice the number of children, however large a single key is.
    if (all_int && v.size() * 2 > max_index + 1) {
        json a = json::array();
        for (size_t i = 0; i <= max_index; ++i) {
            auto it = o.find(std::to_string(i));
            a.push_back(it == o.end() ? json() : *it);
        }
        return a;
    }
    return o;
}

// Empty pieces are dropped, so "/a//b/" and "a/b" name the same node, and an empty list stands for
// the root.
std::vector<std::string> rtdb_segments(const std::string& path)
{
    std::vector<std::string> out;
    for (auto& s : split(path, '/'))
        if (!s.empty())
            out.push_back(s);
    return out;
}

// Returns a copy. A missing child, or a scalar met on the way down, gives null, which is also how
// the database answers for a place that holds nothing.
json rtdb_get(const json& root, const std::vector<std::string>& segs)
{
    const json* node = &root;
    for (const auto& s : segs) {
        if (!node->is_object())
            return nullptr;
        auto it = node->find(s);
        if (it == node->end())
            return nullptr;
        node = &*it;
    }
    return *node;
}

// Writes or, for null, deletes a node. The value must already have gone through normalise_rtdb,
// since arrays and nested nulls are stored as given. Parents left empty are removed on the way
// back: deleting a/b from {"a":{"b":1}} also removes a.
void rtdb_set(json& root, const std::vector<std::string>& segs, const json& value)
{
    if (segs.empty()) {
        // Deleting the root leaves an empty object rather than null, the same state the database
        // starts in.
        root = value.is_null() ? json::object() : value;
        if (!root.is_object())
            root = value;
        return;
    }
    // A scalar in the middle of the path gives way to an object, as writing below a leaf replaces
    // the leaf.
    if (!root.is_object())
        root = json::object();
    json& child = root[segs.front()];
    std::vector<std::string> rest(segs.begin() + 1, segs.end());
    if (rest.empty()) {
        if (value.is_null())
            root.erase(segs.front());
        else
            child = value;
        return;
    }
    rtdb_set(child, rest, value);
    // operator[] above created the child even when the path did not exist, so this also clears
    // what a delete of a missing place would leave behind. The reference child is dead after the
    // erase.
    if (child.is_null() || (child.is_object() && child.empty()))
        root.erase(segs.front());
}

// The ETag of a location: a digest of its stored value (null when absent).
std::string rtdb_etag(const json& v)
{
    // The JSON objects keep their keys sorted, so equal values give the same text, and thus the
    // same tag, whatever order they were written in.
    const std::string text = v.dump();
    uint64_t h = 1469598103934665603ull; // FNV-1a
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    // Holds 16 hex digits and the terminating NUL.
    char buf[24];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

// Order of child values in a query: null, false, true, numbers, strings, objects.
int rtdb_rank(const json& v)
{
    if (v.is_null())
        return 0;
    if (v.is_boolean())
        return v.get<bool>() ? 2 : 1;
    if (v.is_number())
        return 3;
    if (v.is_string())
        return 4;
    return 5;
}

// Different kinds are ordered by rank alone. Numbers are compared as doubles, so 1 equals 1.0;
// strings go byte by byte. Two objects always compare equal, so a query bound cannot separate
// them.
int rtdb_compare(const json& a, const json& b)
{
    const int ra = rtdb_rank(a), rb = rtdb_rank(b);
    if (ra != rb)
        return ra < rb ? -1 : 1;
    if (ra == 3) {
        const double x = a.get<double>(), y = b.get<double>();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (ra == 4)
        return a.get<std::string>().compare(b.get<std::string>()) < 0 ? -1 : (a == b ? 0 : 1);
    return 0;
}

// Reads the wall clock, which can stand still between two calls or step back; next_update_time
// makes up for that.
long long now_micros()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// RFC 3339 in UTC with microseconds.
std::string timestamp_text(long long micros)
{
    std::time_t secs = static_cast<std::time_t>(micros / 1000000);
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &secs);
#else
    gmtime_r(&secs, &tm);
#endif
    char buf[40], out[72];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    // The zero-padded fraction gives every text the same width, so 5 microseconds print as
    // ".000005". next_update_time compares such texts as strings, which only works with a fixed
    // width.
    std::snprintf(out, sizeof out, "%s.%06lldZ", buf, micros % 1000000);
    return std::string(out);
}

// Microseconds since the epoch of a time the service reads.
std::optional<long long> micros_of(const std::string& text)
{
    if (!cloud::is_timestamp(text))
        return std::nullopt;
    const std::string n = cloud::normalise_timestamp(text); // YYYY-MM-DDTHH:MM:SS.ffffffZ
    // Reads the digits at a fixed place of the normalised text; position 20 is the first of the
    // six fraction digits.
    auto num = [&](size_t pos, size_t len) {
        long long v = 0;
        std::from_chars(n.data() + pos, n.data() + pos + len, v);
        return v;
    };
    // Days from the civil date (proleptic Gregorian), as in the service.
    long long y = num(0, 4);
    const long long m = num(5, 2), d = num(8, 2);
    // Years are counted from March, with January and February belonging to the year before, so
    // that a leap day comes last and needs no special case.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    // (153 * month + 2) / 5 is the number of days before a month counted from March: 0 for March,
    // 31 for April, 306 for January.
    const long long doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    // 719468 moves the count to 1970. For 1 January 1970 the year is 1969, so era is 4, yoe 369
    // and doy 306: 584388 + 134685 + 92 - 3 + 306 - 719468 = 0.
    const long long days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
    const long long secs = days * 86400 + num(11, 2) * 3600 + num(14, 2) * 60 + num(17, 2);
    return secs * 1000000 + num(20, 6);
}

// A time as the service writes it: UTC, with no, three or six fraction
// digits, as few as the value needs.
std::string service_time_text(long long micros)
{
    std::string t = timestamp_text(micros); // six digits
    if (micros % 1000000 == 0)
        return t.substr(0, 19) + "Z";
    // The first 23 characters end after the third fraction digit: 1500000 gives
    // "1970-01-01T00:00:01.500Z", while 1500001 keeps all six digits.
    if (micros % 1000 == 0)
        return t.substr(0, 23) + "Z";
    return t;
}

// A value as the service stores it: times in its own form, inside maps and
// arrays too.
json stored_value(const json& v)
{
    if (!v.is_object() || v.size() != 1)
        return v;
    const std::string& kind = v.begin().key();
    const json& x = v.begin().value();
    // A time that micros_of cannot read is not refused here but falls through and is returned
    // unchanged.
    if (kind == "timestampValue" && x.is_string())
        if (auto us = micros_of(x.get<std::string>()))
            return {{"timestampValue", service_time_text(*us)}};
    if (kind == "mapValue" && x.is_object() && x.contains("fields") && x["fields"].is_object()) {
        json out = v;
        for (auto& [k, c] : out["mapValue"]["fields"].items())
            c = stored_value(c);
        return out;
    }
    if (kind == "arrayValue" && x.is_object() && x.contains("values") && x["values"].is_array()) {
        json out = v;
        for (auto& c : out["arrayValue"]["values"])
            c = stored_value(c);
        return out;
    }
    return v;
}

// A value in one form per meaning: what decides whether a write changes a
// document (integerValue "1" and 1 are one value, 1 and 1.0 are not).
json canonical_value(const json& v)
{
    if (!v.is_object() || v.size() != 1)
        return v;
    const std::string& kind = v.begin().key();
    const json& x = v.begin().value();
    // A null may arrive as JSON null or as the text "NULL_VALUE"; both count as the same value.
    if (kind == "nullValue")
        return {{"nullValue", nullptr}};
    if (kind == "integerValue") {
        if (x.is_number_integer())
            return {{kind, std::to_string(x.get<int64_t>())}};
        if (x.is_string()) {
            int64_t n = 0;
            const std::string t = x.get<std::string>();
            std::from_chars(t.data(), t.data() + t.size(), n);
            return {{kind, std::to_string(n)}};
        }
    }
    if (kind == "doubleValue" && x.is_number())
        return {{kind, x.get<double>()}};
    if (kind == "timestampValue" && x.is_string())
        return {{kind, cloud::normalise_timestamp(x.get<std::string>())}};
    if (kind == "mapValue" && x.is_object()) {
        json fields = json::object();
        for (const auto& [k, c] : x.value("fields", json::object()).items())
            fields[k] = canonical_value(c);
        return {{kind, {{"fields", fields}}}};
    }
    // An array value without "values" takes the same form as one with an empty list.
    if (kind == "arrayValue" && x.is_object()) {
        json values = json::array();
        for (const auto& c : x.value("values", json::array()))
            values.push_back(canonical_value(c));
        return {{kind, {{"values", values}}}};
    }
    return v;
}

// Equal sizes plus every key of a found in b mean the same set of keys. The plain comparison comes
// first because it settles most fields without building canonical copies; only values that differ
// as written are converted.
bool same_fields(const json& a, const json& b)
{
    if (!a.is_object() || !b.is_object() || a.size() != b.size())
        return false;
    for (const auto& [k, v] : a.items()) {
        auto it = b.find(k);
        if (it == b.end())
            return false;
        if (v != *it && canonical_value(v) != canonical_value(*it))
            return false;
    }
    return true;
}

bool valid_email(const std::string& e)
{
    static const std::regex re(R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)");
    return std::regex_match(e, re);
}

// Accounts are keyed by this form of the e-mail. The lambda takes unsigned char because tolower is
// undefined for negative values.
std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

} // namespace

// State behind the public class. Members from the server downwards are read and written with m
// held, apart from public_pem's like only through the setters that take it; handlers get the lock
// from handle(). Functions with _locked in their name expect the caller to hold it.
struct StandInCloud::Impl {
    std::string project;
    // Read by the public methods before they take the lock, so it has to be set before other
    // threads use the object.
    std::shared_ptr<RealEmulators> real; // Firestore and Authentication there

    mutable std::mutex m;
    // One condition for latency, stalls and the read barrier. Each wait also ends when stopping is
    // set; without that stop_locked would wait for a sleeping handler.
    std::condition_variable cv;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    // Kept after a stop, so that a restart comes back at the address clients already know.
    int port = 0;
    bool listening = false;
    // True only while stop_locked waits for the running handlers to end.
    bool stopping = false;

    std::string public_pem;
    std::chrono::seconds lifetime{3600};
    bool refuse_tokens = false;
    bool accept_owner = true;
    // Token to expiry on the steady clock, which a change of the system time does not affect.
    // Expired entries stay in the map and simply no longer authorise.
    std::map<std::string, std::chrono::steady_clock::time_point> tokens;
    size_t tokens_issued = 0;
    json last_claims;

    std::map<std::string, std::map<std::string, json>>
        docs; // collection path -> id -> {fields, createTime, updateTime}
    // Counts accepted writes, including those that leave the document as it was; a failed commit
    // puts the old count back.
    size_t doc_writes = 0;
    size_t doc_deletes = 0;
    size_t list_requests = 0;
    size_t doc_reads = 0; // as the service bills them
    // Every change of the documents is told to query_cache (its sorted
    // matches point into them), so this generation never moves.
    uint64_t docs_generation = 0;
    standin::QueryCache query_cache;
    size_t query_requests = 0; // runQuery requests received
    std::chrono::milliseconds latency{0};
    int max_page = 150; // the emulator's largest page
    bool endless_empty_pages = false;
    // Makes each token of the endless empty pages different, so a client cannot end the loop by
    // noticing a repeated token.
    int64_t endless_counter = 0;

    json rtdb = json::object();
    std::set<std::string> namespaces;
    std::vector<std::string> ns_seen;
    size_t rtdb_writes = 0;
    size_t rtdb_bytes = 0;                                     // answer bodies of database requests
    std::map<std::string, std::set<std::string>> rtdb_indexes; // path -> indexed children
    std::string barrier_path;                                  // reads of this path wait for each other
    int barrier_count = 0;
    int barrier_arrived = 0;
    json barrier_value; // what the barrier's readers get
    size_t conditional_refusals = 0;

    std::map<std::string, StandInAuthAccount> accounts; // by lower-case e-mail

    size_t requests = 0;
    std::vector<std::string> log;
    std::vector<std::string> auths;

    bool refuse = false;
    bool unavailable = false;
    std::chrono::milliseconds stall{0};
    // Keyed by collection path and document id. The number may be one of the internal codes, as it
    // goes through send_error or grpc_code.
    std::map<std::pair<std::string, std::string>, int> failing_docs;
    std::vector<std::pair<std::string, int>> rejected_prefixes;

    std::map<StandInCloud::Fault, int> injected;      // fault -> requests still to meet it
    std::map<StandInCloud::Fault, int> rtdb_injected; // the database writes' faults, apart
    double fault_probability = 0;
    // Starts from a fixed seed, so random faults repeat for the same sequence of requests.
    std::mt19937_64 fault_rng{1};
    std::chrono::milliseconds fault_stall{30};
    size_t faults_done = 0;
    size_t precondition_failures = 0;
    // Text of the latest stamp handed out by next_update_time, which never gives one that is not
    // later.
    std::string last_update_time;
    // A fresh updateTime, strictly after the previous one.
    std::string next_update_time();
    std::optional<StandInCloud::Fault> draw_fault(bool list, bool batch, bool query, bool batch_get = false);
    bool ignore_cursor = false; // the request being handled meets query_ignores_cursor

    // Ends in a slash, so a relative path can be appended directly. The query and each call of
    // query_cache.changed build the collection's full name from it; if the two differed, the cache
    // would miss changes.
    std::string doc_prefix() const { return "projects/" + project + "/databases/(default)/documents/"; }

    // Points to the lock on the stack of the handler now running. While a handler waits on cv the
    // mutex is free and another request sets this pointer to its own lock, so each wait is
    // followed by setting it again.
    std::unique_lock<std::mutex>* handle_lock = nullptr; // the lock of the request being handled
    std::unique_lock<std::mutex>& lock_of_handle() { return *handle_lock; }

    // Both take the caller's held lock. stop_locked releases it in the middle and takes it back
    // before it returns, so state read before the call may have changed after it.
    bool start_locked(std::unique_lock<std::mutex>& lock, int wanted_port);
    void stop_locked(std::unique_lock<std::mutex>& lock);

    void handle(const httplib::Request& req, httplib::Response& res);
    void send_error(httplib::Response& res, Service s, int http, const std::string& message = {});
    std::optional<int> rejected(const std::string& rel) const;
    bool authorised(const httplib::Request& req);

    void handle_token(const httplib::Request& req, httplib::Response& res);
    void handle_firestore(const httplib::Request& req, httplib::Response& res, const std::string& rest);
    void handle_rtdb(const httplib::Request& req, httplib::Response& res);
    // An injected database-write fault: the answer of a write already applied is lost.
    void lose_rtdb_answer(const httplib::Request& req, httplib::Response& res);
    void handle_auth(const httplib::Request& req, httplib::Response& res, const std::string& rest);

    // Firestore helpers (lock held)
    // A write of one document. `at`: the time a commit gives all its writes
    // (else a fresh one); `transforms`: updateTransforms, whose results go
    // to transform_results.
    std::optional<std::pair<int, std::string>> apply_update(const std::string& coll, const std::string& id,
                                                            const json& fields, const json* mask,
                                                            const json* precondition = nullptr,
                                                            const std::string* at = nullptr,
                                                            const json* transforms = nullptr,
                                                            json* transform_results = nullptr);
    // One write of a commit or a batch ({"update"...} or {"delete"...});
    // its result ({} or {"updateTime", "transformResults"}) on success.
    std::optional<std::pair<int, std::string>> apply_write(const json& w, const std::string* at, json& result);
    void handle_commit(const httplib::Request& req, httplib::Response& res);
    void handle_batch_get(const httplib::Request& req, httplib::Response& res);
    std::optional<std::pair<int, std::string>> check_precondition(const std::string& coll, const std::string& id,
                                                                  const json& precondition);
    json document_resource(const std::string& coll, const std::string& id) const;
    void handle_query(const httplib::Request& req, httplib::Response& res, const std::string& parent);
};

// Takes an internal code and writes the error in the shape of the service: a bare string for the
// database, the OAuth pair for tokens, and an object with code, message and status for Firestore
// and Authentication. An empty message is replaced by default_message.
void StandInCloud::Impl::send_error(httplib::Response& res, Service s, int http, const std::string& message)
{
    const std::string msg = message.empty() ? default_message(http) : message;
    json body;
    if (s == Service::rtdb)
        body = {{"error", msg}};
    else if (s == Service::token)
        body = {{"error", http == 503 ? "temporarily_unavailable" : "invalid_request"}, {"error_description", msg}};
    else
        body = {{"error", {{"code", http_of(http)}, {"message", msg}, {"status", status_name(http)}}}};
    res.status = http_of(http);
    res.set_content(body.dump(), "application/json; charset=UTF-8");
}

// The path is relative and has no leading slash. Prefixes are tried in the order they were added
// and the first match wins. They are compared as plain text, so "users" also matches "users2/x".
std::optional<int> StandInCloud::Impl::rejected(const std::string& rel) const
{
    for (const auto& [prefix, status] : rejected_prefixes)
        if (starts_with(rel, prefix))
            return status;
    return std::nullopt;
}

// The fixed token "owner", which emulators accept as administrator, passes unless a test has
// switched it off. Other tokens must have been issued by handle_token and not have expired.
bool StandInCloud::Impl::authorised(const httplib::Request& req)
{
    const std::string h = req.get_header_value("Authorization");
    if (!starts_with(h, "Bearer "))
        return false;
    const std::string t = h.substr(7);
    if (t == "owner")
        return accept_owner;
    auto it = tokens.find(t);
    return it != tokens.end() && it->second > std::chrono::steady_clock::now();
}

// Runs on a pool thread with the mutex held except during waits, so requests change the state one
// at a time. The order matters: count and log first, then delay, then the 503 switch, then the
// token check, then the handler. A request that is refused later has therefore still been logged.
void StandInCloud::Impl::handle(const httplib::Request& req, httplib::Response& res)
{
    std::unique_lock lock(m);
    handle_lock = &lock;
    ++requests;
    log.push_back(req.method + " " + req.target);
    auths.push_back(req.get_header_value("Authorization"));
    if (ends_with(req.path, ":runQuery"))
        ++query_requests;

    // A slow line delays every request alike, whatever else happens to it.
    if (latency.count() > 0) {
        const auto until = std::chrono::steady_clock::now() + latency;
        // Waiting releases the mutex, so requests delayed together sleep side by side rather than
        // one after another.
        cv.wait_until(lock, until, [&] { return stopping; });
    }
    if (stall.count() > 0) {
        const auto until = std::chrono::steady_clock::now() + stall;
        // Unlike the latency, this wait also ends early when the stall is set back to zero, which
        // is how set_stall and clear_faults let waiting requests go.
        cv.wait_until(lock, until, [&] { return stopping || stall.count() == 0; });
    }
    handle_lock = &lock; // other requests were handled while this one waited

    const std::string& path = req.path;
    Service service = Service::other;
    if (path == "/token")
        service = Service::token;
    else if (starts_with(path, kFirestorePrefix) || starts_with(path, kEmulatorPrefix))
        service = Service::firestore;
    else if (starts_with(path, kAuthPrefix))
        service = Service::auth;
    else if (ends_with(path, ".json"))
        service = Service::rtdb;

    // Comes after the delays and before the token check, so the token endpoint is unavailable too.
    if (unavailable) {
        send_error(res, service, 503);
        return;
    }
    switch (service) {
    case Service::token:
        if (req.method != "POST")
            return send_error(res, service, 405, "Method not allowed.");
        return handle_token(req, res);
    case Service::firestore: {
        if (!authorised(req))
            return send_error(res, service, 401);
        if (starts_with(path, kEmulatorPrefix)) {
            if (req.method == "DELETE") {
                docs.clear();
                query_cache.cleared();
                res.set_content("{}", "application/json; charset=UTF-8");
                return;
            }
            return send_error(res, service, 404);
        }
        const std::string want = std::string(kFirestorePrefix) + project + "/databases/(default)/documents";
        if (!starts_with(path, want))
            return send_error(res, service, 404, "Project or database not found.");
        const std::string rest = path.substr(want.size());
        const bool batch = rest == ":batchWrite";
        // The rest begins with a slash, so its first piece is empty: "/users" splits into 2 pieces
        // and is a collection, "/users/u1" splits into 3 and is a document.
        const bool list = !batch && req.method == "GET" && split(rest, '/').size() % 2 == 0;
        const bool query = ends_with(rest, ":runQuery");
        const bool batch_get = rest == ":batchGet";
        // Drawn before the request is handled, because two kinds act before it. A 503 is answered
        // with nothing applied, whereas the faults further down spoil the answer of a request that
        // has already taken effect.
        const auto fault = draw_fault(list, batch, query, batch_get);
        ignore_cursor = fault == StandInCloud::Fault::query_ignores_cursor;
        if (fault == StandInCloud::Fault::unavailable_503)
            return send_error(res, service, 503);
        if (fault == StandInCloud::Fault::stall) {
            const auto until = std::chrono::steady_clock::now() + fault_stall;
            cv.wait_until(lock, until, [&] { return stopping; });
            handle_lock = &lock;
        }
        handle_firestore(req, res, rest);
        // The library sets 200 after the handler when no status was given.
        const bool ok = res.status == -1 || (res.status >= 200 && res.status < 300);
        // Only successful answers are spoiled. The fault was used up and counted when it was
        // drawn, even if the handler then refused the request.
        if (ok && fault) {
            if (*fault == StandInCloud::Fault::empty_answer) {
                res.set_content("", "application/json; charset=UTF-8");
            } else if (*fault == StandInCloud::Fault::page_without_token) {
                // The parser is told not to throw; a body that is not JSON gives a discarded
                // value, which is not an object.
                json page = json::parse(res.body, nullptr, false);
                if (page.is_object())
                    page.erase("nextPageToken");
                res.set_content(page.dump(), "application/json; charset=UTF-8");
            } else if (*fault == StandInCloud::Fault::batch_without_status) {
                json a = json::parse(res.body, nullptr, false);
                if (a.is_object())
                    a.erase("status");
                res.set_content(a.dump(), "application/json; charset=UTF-8");
            } else if (*fault == StandInCloud::Fault::batch_get_leaves_one_out ||
                       *fault == StandInCloud::Fault::batch_get_repeats_one) {
                json a = json::parse(res.body, nullptr, false);
                if (a.is_array() && !a.empty()) {
                    // Repeating adds the first entry once more at the end; leaving out drops the
                    // last one.
                    if (*fault == StandInCloud::Fault::batch_get_repeats_one)
                        a.push_back(a.front());
                    else
                        a.erase(a.size() - 1);
                }
                res.set_content(a.dump(), "application/json; charset=UTF-8");
            }
        }
        return;
    }
    case Service::auth: {
        if (!authorised(req))
            return send_error(res, service, 401);
        const std::string want = std::string(kAuthPrefix) + project + "/";
        if (!starts_with(path, want))
            return send_error(res, service, 404, "CONFIGURATION_NOT_FOUND");
        return handle_auth(req, res, path.substr(want.size()));
    }
    case Service::rtdb: {
        if (!authorised(req))
            return send_error(res, service, 401, "Unauthorized request.");
        handle_rtdb(req, res);
        // Faults on database writes are applied after the handler, so the write stands and only
        // its answer is lost. This lets a test see whether a client copes with a retry.
        const bool write = req.method == "PUT" || req.method == "PATCH" || req.method == "DELETE";
        const bool ok = res.status == -1 || (res.status >= 200 && res.status < 300);
        if (write && ok)
            lose_rtdb_answer(req, res);
        return;
    }
    case Service::other:
        return send_error(res, service, 404);
    }
}

// Exchanges a signed JWT for a bearer token. The checks go from form to signature to claims, so a
// badly signed assertion is refused before its times or audience are looked at. The token is
// stored in tokens, where authorised() finds it.
void StandInCloud::Impl::handle_token(const httplib::Request& req, httplib::Response& res)
{
    auto form = parse_form(req.body);
    // Writes "invalid_grant", the OAuth error for a bad assertion; send_error has no such case for
    // the token service.
    auto refuse_grant = [&](const std::string& why) {
        res.status = 400;
        res.set_content(json{{"error", "invalid_grant"}, {"error_description", why}}.dump(),
                        "application/json; charset=UTF-8");
    };
    if (form["grant_type"] != "urn:ietf:params:oauth:grant-type:jwt-bearer")
        return send_error(res, Service::token, 400, "Invalid grant_type.");
    if (refuse_tokens)
        return refuse_grant("Invalid JWT Signature.");
    const auto parts = split(form["assertion"], '.');
    if (parts.size() != 3)
        return refuse_grant("Invalid JWT: malformed assertion.");
    auto header_text = b64url_decode(parts[0]);
    auto claims_text = b64url_decode(parts[1]);
    auto signature = b64url_decode(parts[2]);
    if (!header_text || !claims_text || !signature)
        return refuse_grant("Invalid JWT: malformed assertion.");
    json header = json::parse(*header_text, nullptr, false);
    json claims = json::parse(*claims_text, nullptr, false);
    if (!header.is_object() || header.value("alg", "") != "RS256" || !claims.is_object())
        return refuse_grant("Invalid JWT: unsupported header.");
    // The signature covers the first two parts exactly as they were sent, still encoded and joined
    // by a dot, so the decoded texts cannot be used here.
    if (!verify_rs256(public_pem, parts[0] + "." + parts[1], *signature))
        return refuse_grant("Invalid JWT Signature.");
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    // operator[] on this mutable object adds a null for a missing claim, so an absent time fails
    // the type test instead of throwing.
    if (!claims["iat"].is_number_integer() || !claims["exp"].is_number_integer())
        return refuse_grant("Invalid JWT: missing times.");
    const int64_t iat = claims["iat"].get<int64_t>();
    const int64_t exp = claims["exp"].get<int64_t>();
    // Allows the client's clock to run up to 60 seconds ahead. A lifetime of exactly one hour
    // passes: iat 1000 with exp 4600 differs by 3600, while exp 4601 would be refused.
    if (iat > now + 60 || exp <= now || exp - iat > 3600)
        return refuse_grant(
            "Invalid JWT: Token must be a short-lived token (60 minutes) and in a reasonable timeframe.");
    const std::string aud = claims.value("aud", "");
    const std::string own_uri = "http://127.0.0.1:" + std::to_string(port) + "/token";
    if (aud != own_uri && aud != kGoogleTokenUri)
        return refuse_grant("Invalid JWT: wrong audience.");
    if (claims.value("iss", "").empty() || claims.value("scope", "").empty())
        return refuse_grant("Invalid JWT: missing issuer or scope.");

    const std::string token = "standin." + random_text(32);
    // The configured lifetime decides the expiry and is also reported as expires_in, whatever the
    // assertion's own exp said. A lifetime of zero gives a token that has already run out when it
    // is first used.
    tokens[token] = std::chrono::steady_clock::now() + lifetime;
    ++tokens_issued;
    last_claims = claims;
    res.set_content(json{{"access_token", token}, {"expires_in", lifetime.count()}, {"token_type", "Bearer"}}.dump(),
                    "application/json; charset=UTF-8");
}

// Uses at(), which throws for a missing document, so callers make sure it exists first, under the
// same lock. The result is a copy and stays valid after later writes.
json StandInCloud::Impl::document_resource(const std::string& coll, const std::string& id) const
{
    const json& stored = docs.at(coll).at(id);
    json out = {{"name", doc_prefix() + coll + "/" + id},
                {"fields", stored.value("fields", json::object())},
                {"createTime", stored.value("createTime", "")},
                {"updateTime", stored.value("updateTime", "")}};
    return out;
}

// Answers a structured query on one collection. It works out the collection path, lets run_query
// choose and order the ids, and then builds the result entries from the stored documents, all
// under one lock, so the ids cannot go stale in between.
void StandInCloud::Impl::handle_query(const httplib::Request& req, httplib::Response& res, const std::string& parent)
{
    const Service S = Service::firestore;
    const json body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("structuredQuery") || !body["structuredQuery"].is_object())
        return send_error(res, S, 400, "Invalid JSON payload received: a structuredQuery is needed.");
    const json& q = body["structuredQuery"];
    std::string collection_id;
    if (q.contains("from") && q["from"].is_array() && !q["from"].empty() && q["from"][0].is_object() &&
        q["from"][0].contains("collectionId") && q["from"][0]["collectionId"].is_string())
        collection_id = q["from"][0]["collectionId"].get<std::string>();
    if (!collection_id.empty() && !valid_document_id(collection_id))
        return send_error(res, S, 400, "Invalid collection id.");
    // With the parent "users/u1" and the collection id "notes" this is "users/u1/notes", the form
    // in which docs is keyed.
    const std::string coll = parent.empty() ? collection_id : parent + "/" + collection_id;
    if (auto r = rejected(coll))
        return send_error(res, S, *r);
    static const std::map<std::string, json> kNone;
    const auto cit = docs.find(coll);
    const auto& in_collection = cit == docs.end() ? kNone : cit->second;
    // A copy, since the fault query_ignores_cursor takes the start cursor out and so answers from
    // the beginning again.
    json asked = q;
    if (ignore_cursor)
        asked.erase("startAt");
    const auto answer =
        standin::run_query(asked, doc_prefix() + coll, collection_id, in_collection, &query_cache, docs_generation);
    using Refusal = standin::QueryAnswer::Refusal;
    if (answer.refusal == Refusal::invalid_argument)
        return send_error(res, S, 400, answer.message);
    if (answer.refusal == Refusal::failed_precondition)
        return send_error(res, S, kFailedPrecondition, answer.message);

    const std::string read_time = timestamp_text(now_micros());
    json out = json::array();
    for (const auto& id : answer.ids) {
        json doc = document_resource(coll, id);
        // With a projection only the named fields that the document has are kept; a name it lacks
        // is left out rather than answered as null.
        if (answer.select) {
            json kept = json::object();
            for (const auto& path : *answer.select) {
                const std::string name = unquote_field_path(path);
                if (doc["fields"].contains(name))
                    kept[name] = doc["fields"][name];
            }
            doc["fields"] = std::move(kept);
        }
        json entry = {{"document", std::move(doc)}, {"readTime", read_time}};
        // The number skipped by the offset is reported once, on the first entry, or on the lone
        // entry without a document when nothing matched.
        if (out.empty() && answer.skipped > 0)
            entry["skippedResults"] = answer.skipped;
        out.push_back(std::move(entry));
    }
    // No match still answers the time the query ran (and is billed as one read).
    if (out.empty()) {
        json entry = {{"readTime", read_time}};
        if (answer.skipped > 0)
            entry["skippedResults"] = answer.skipped;
        out.push_back(std::move(entry));
    }
    out.back()["done"] = true;
    doc_reads += std::max<size_t>(1, answer.ids.size());
    res.set_content(out.dump(), "application/json; charset=UTF-8");
}

// Creates or changes one document. Everything that can refuse the write is checked first, so a
// refusal leaves the document as it was. Success returns nothing; otherwise the pair holds an
// internal code and a message. Whole documents replace the fields, masks touch only the ones they
// name.
std::optional<std::pair<int, std::string>> StandInCloud::Impl::apply_update(
    const std::string& coll, const std::string& id, const json& fields, const json* mask, const json* precondition,
    const std::string* at, const json* transforms, json* transform_results)
{
    if (!valid_document_id(id))
        return std::make_pair(400, "Document name is not valid.");
    // Set by fail_document; checked before the fields, so the chosen status wins over errors in
    // the content.
    if (auto it = failing_docs.find({coll, id}); it != failing_docs.end())
        return std::make_pair(it->second, default_message(it->second));
    if (!fields.is_object())
        return std::make_pair(400, "Invalid JSON payload received.");
    for (const auto& [k, v] : fields.items())
        if (k.empty() || !valid_value(v))
            return std::make_pair(400, "Invalid value at 'document.fields' (" + k + ").");
    std::vector<std::string> stamped;
    if (transforms) {
        if (!transforms->is_array())
            return std::make_pair(400, "Invalid JSON payload received: updateTransforms.");
        for (const auto& t : *transforms) {
            if (!t.is_object() || !t.value("fieldPath", json()).is_string() ||
                t.value("setToServerValue", "") != "REQUEST_TIME")
                return std::make_pair(400, "Only setToServerValue REQUEST_TIME transforms are served here.");
            const std::string raw = t["fieldPath"].get<std::string>();
            const std::string name = unquote_field_path(raw);
            // A dot in a plain path means a nested field, which is refused; in back quotes it is
            // part of the name. So a.b is refused, while the same text in quotes differs from its
            // unquoted form and is accepted.
            if (name.empty() || (raw == name && name.find('.') != std::string::npos))
                return std::make_pair(400, "Transforms of nested fields are not served here.");
            stamped.push_back(name);
        }
    }
    if (precondition)
        if (auto err = check_precondition(coll, id, *precondition))
            return err;
    // A commit passes one time for all its writes; other callers get a fresh one, later than the
    // last.
    const std::string now = at ? *at : next_update_time();
    // Told under the same lock as the change below, so no query can run between the two. A write
    // that turns out to change nothing is told as well.
    query_cache.changed(doc_prefix() + coll, id);
    auto& coll_docs = docs[coll];
    auto existing = coll_docs.find(id);
    // Works on a copy, so that the old fields are still there to compare with at the end. An
    // existing document keeps its createTime.
    json stored =
        existing == coll_docs.end() ? json{{"fields", json::object()}, {"createTime", now}} : existing->second;
    if (mask == nullptr) {
        stored["fields"] = json::object();
        for (const auto& [k, v] : fields.items())
            stored["fields"][k] = stored_value(v);
    } else {
        // A field named in the mask but absent from the request is deleted. Stored {a, b} with the
        // mask [b, c] and only c sent becomes {a, c}: a is not named and stays, b goes, c is set.
        for (const auto& p : *mask) {
            const std::string name = unquote_field_path(p.get<std::string>());
            if (fields.contains(name))
                stored["fields"][name] = stored_value(fields[name]);
            else
                stored["fields"].erase(name);
        }
    }
    // The time of the request, to the millisecond as the emulator keeps it.
    if (!stamped.empty()) {
        // Cuts the commit time down to the millisecond: a fraction of .123456 is stored as .123.
        // If the time could not be read, the clock is used.
        const long long us = micros_of(now).value_or(now_micros());
        const json stamp = {{"timestampValue", service_time_text(us - us % 1000)}};
        json results = json::array();
        for (const auto& name : stamped) {
            // Applied after the ordinary fields, so a transform wins over a value sent for the
            // same field. The results are gathered in the order of the transforms.
            stored["fields"][name] = stamp;
            results.push_back(stamp);
        }
        if (transform_results)
            *transform_results = std::move(results);
    }
    ++doc_writes;
    // A write that changes nothing keeps the document's update time.
    if (existing != coll_docs.end() && same_fields(stored["fields"], existing->second.value("fields", json::object())))
        return std::nullopt;
    stored["updateTime"] = now;
    coll_docs[id] = stored;
    return std::nullopt;
}

// Splits a write's full document name into collection and id and applies it. Nothing returned
// means success, and result is filled only then. Shared by commit, which undoes earlier writes on
// an error, and batchWrite, which records the error and goes on.
std::optional<std::pair<int, std::string>> StandInCloud::Impl::apply_write(const json& w, const std::string* at,
                                                                           json& result)
{
    const bool is_delete = w.contains("delete");
    const std::string name =
        is_delete ? (w["delete"].is_string() ? w["delete"].get<std::string>() : std::string())
                  : (w.contains("update") && w["update"].is_object() ? w["update"].value("name", "") : "");
    if (!starts_with(name, doc_prefix()))
        return std::make_pair(400, "Document name is not valid.");
    const std::string rel = name.substr(doc_prefix().size());
    const auto slash = rel.rfind('/');
    // A document path has an odd number of slashes: "users/u1" has 1 and "users/u1/notes/n1" has
    // 3, while "users/u1/notes" has 2 and names a collection.
    if (slash == std::string::npos || std::count(rel.begin(), rel.end(), '/') % 2 != 1)
        return std::make_pair(400, "Document name is not valid.");
    const std::string coll = rel.substr(0, slash);
    const std::string id = rel.substr(slash + 1);
    if (auto r = rejected(rel))
        return std::make_pair(*r, default_message(*r));
    const json pre = w.value("currentDocument", json::object());
    if (is_delete) {
        if (auto it = failing_docs.find({coll, id}); it != failing_docs.end())
            return std::make_pair(it->second, default_message(it->second));
        if (auto perr = check_precondition(coll, id, pre))
            return perr;
        // Deleting a document that does not exist succeeds and is counted. The test avoids
        // creating an empty collection through operator[].
        if (docs.count(coll))
            docs[coll].erase(id);
        query_cache.changed(doc_prefix() + coll, id);
        ++doc_deletes;
        result = json::object();
        return std::nullopt;
    }
    const json fields = w["update"].value("fields", json::object());
    // A null mask replaces all fields. A mask that was sent but is empty is not null and leaves
    // the stored fields alone. mask_paths is declared outside the block because the pointer refers
    // to it until the write is done.
    const json* mask = nullptr;
    json mask_paths;
    if (w.contains("updateMask")) {
        mask_paths = w["updateMask"].value("fieldPaths", json::array());
        mask = &mask_paths;
    }
    const json* transforms = w.contains("updateTransforms") ? &w["updateTransforms"] : nullptr;
    json transform_results;
    if (auto err = apply_update(coll, id, fields, mask, &pre, at, transforms, &transform_results))
        return err;
    // Read back from the store rather than taken from the commit time, since a write without
    // effect keeps the document's older update time.
    result = {{"updateTime", docs[coll][id].value("updateTime", "")}};
    if (transforms && !transform_results.empty())
        result["transformResults"] = std::move(transform_results);
    return std::nullopt;
}

// Applies all writes or none. The mutex stays held throughout, so no other request sees a
// half-done commit. Unlike batchWrite it accepts several writes to one document, which are applied
// in order.
void StandInCloud::Impl::handle_commit(const httplib::Request& req, httplib::Response& res)
{
    const Service S = Service::firestore;
    json body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || (body.contains("writes") && !body["writes"].is_array()))
        return send_error(res, S, 400, "Invalid JSON payload received.");
    const json writes = body.value("writes", json::array());
    if (writes.size() > 500)
        return send_error(res, S, 400, "A maximum of 500 writes allowed per request.");
    // The emulator refuses anything above its 4 MiB message limit (the service: 10 MiB).
    if (req.body.size() > 4u * 1024 * 1024)
        return send_error(res, S, 429, "gRPC message exceeds maximum size 4194304: " + std::to_string(req.body.size()));
    // The emulator answers a commit of nothing with an empty object.
    if (writes.empty()) {
        res.set_content("{}", "application/json; charset=UTF-8");
        return;
    }
    for (const auto& w : writes)
        if (!w.is_object() || (w.contains("delete") == w.contains("update")))
            return send_error(res, S, 400, "Write has neither update nor delete.");
    // All or nothing: the documents a write touches are kept as they were
    // until the last write has been applied.
    std::map<std::pair<std::string, std::string>, std::optional<json>> before;
    // Names that cannot be split are passed over without an error here; apply_write refuses them
    // later, and the rollback then needs no copy of them.
    for (const auto& w : writes) {
        const std::string name = w.contains("delete") ? w.value("delete", "")
                                                      : (w["update"].is_object() ? w["update"].value("name", "") : "");
        if (!starts_with(name, doc_prefix()))
            continue;
        const std::string rel = name.substr(doc_prefix().size());
        const auto slash = rel.rfind('/');
        if (slash == std::string::npos)
            continue;
        const std::string coll = rel.substr(0, slash), id = rel.substr(slash + 1);
        if (before.count({coll, id}))
            continue;
        auto cit = docs.find(coll);
        // Left empty when the document does not exist yet, which tells the rollback to erase it
        // rather than restore it.
        std::optional<json> was;
        if (cit != docs.end())
            if (auto it = cit->second.find(id); it != cit->second.end())
                was = it->second;
        before[{coll, id}] = std::move(was);
    }
    const size_t writes_before = doc_writes, deletes_before = doc_deletes;
    // One time for the whole commit, given to each write and reported as commitTime.
    const std::string commit_time = next_update_time();
    json results = json::array();
    for (const auto& w : writes) {
        json result;
        // Puts back every document touched, including those whose write had not been reached yet,
        // and tells the cache about each. The write and delete counts return to their old values
        // too; the count of failed preconditions does not.
        if (auto err = apply_write(w, &commit_time, result)) {
            for (const auto& [key, was] : before) {
                if (was)
                    docs[key.first][key.second] = *was;
                else if (docs.count(key.first))
                    docs[key.first].erase(key.second);
                query_cache.changed(doc_prefix() + key.first, key.second);
            }
            doc_writes = writes_before;
            doc_deletes = deletes_before;
            return send_error(res, S, err->first, err->second);
        }
        results.push_back(std::move(result));
    }
    res.set_content(json{{"writeResults", results}, {"commitTime", commit_time}}.dump(),
                    "application/json; charset=UTF-8");
}

// Looks up many documents in one request and answers in the order they were first named. All names
// are checked before any entry is built, so a bad or rejected name refuses the whole request.
void StandInCloud::Impl::handle_batch_get(const httplib::Request& req, httplib::Response& res)
{
    const Service S = Service::firestore;
    json body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("documents") || !body["documents"].is_array())
        return send_error(res, S, 400, "Invalid JSON payload received.");
    // Without the closing slash, unlike doc_prefix(), so that the bare root or a name missing the
    // slash is recognised here and refused.
    const std::string root = "projects/" + project + "/databases/(default)/documents";
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (const auto& n : body["documents"]) {
        if (!n.is_string())
            return send_error(res, S, 400, "Invalid JSON payload received.");
        const std::string name = n.get<std::string>();
        // Names inside this database must name a document; a name repeated
        // is answered once.
        if (starts_with(name, root)) {
            const std::string rel = name.size() > root.size() ? name.substr(root.size() + 1) : std::string();
            // Inside the database a name must have an even number of pieces: "users/u1" has 2,
            // "users" alone is a collection and is refused.
            if (name.size() <= root.size() || name[root.size()] != '/' || rel.empty() ||
                split(rel, '/').size() % 2 != 0)
                return send_error(res, S, 400,
                                  "Document name \"" + name + "\" lacks \"/\" at index " + std::to_string(name.size()) +
                                      ".");
            if (auto r = rejected(rel))
                return send_error(res, S, *r);
        }
        if (seen.insert(name).second)
            names.push_back(name);
    }
    const std::string read_time = timestamp_text(now_micros());
    json out = json::array();
    for (const auto& name : names) {
        std::optional<json> found;
        // A name belonging to another project or database is not an error; it is answered as
        // missing.
        if (starts_with(name, doc_prefix())) {
            const std::string rel = name.substr(doc_prefix().size());
            const auto slash = rel.rfind('/');
            const std::string coll = rel.substr(0, slash), id = rel.substr(slash + 1);
            auto cit = docs.find(coll);
            if (cit != docs.end() && cit->second.count(id))
                found = document_resource(coll, id);
        }
        if (found) {
            ++doc_reads; // as a GET: only documents returned are billed
            out.push_back({{"found", std::move(*found)}, {"readTime", read_time}});
        } else {
            out.push_back({{"missing", name}, {"readTime", read_time}});
        }
    }
    res.set_content(out.dump(), "application/json; charset=UTF-8");
}

// Gives each write a time later than the one before, even when the clock has not moved or has gone
// back, so two versions of a document never share an updateTime. Needs the lock, as it reads and
// sets last_update_time.
std::string StandInCloud::Impl::next_update_time()
{
    // Microseconds, as the service aligns them; never equal to the last one.
    const long long us = now_micros();
    auto text_of = [](long long v) { return timestamp_text(v); };
    std::string t = text_of(us);
    if (t <= last_update_time) {
        // Step past the last one by a microsecond.
        std::tm tm{};
        std::istringstream in(last_update_time.substr(0, 19));
        in >> std::get_time(&tm, "%Y-%m-%dT%H:%M:%S");
#ifdef _WIN32
        // Reads the broken-down time as UTC; mktime would shift it by the local time zone.
        const long long secs = _mkgmtime(&tm);
#else
        const long long secs = timegm(&tm);
#endif
        // The six digits after the dot. Adding one carries into the seconds by itself: a last
        // stamp ending in 05.999999 gives 1000000 microseconds on top of second 5, so the next one
        // is 06.000000.
        const long long frac = std::stoll(last_update_time.substr(20, 6));
        t = text_of(secs * 1000000 + frac + 1);
    }
    last_update_time = t;
    return t;
}

// Picks the fault for one Firestore request. Injected ones come first, in the order of the enum;
// one that does not suit the request keeps its count for a later request. Only then is a random
// fault considered.
std::optional<StandInCloud::Fault> StandInCloud::Impl::draw_fault(bool list, bool batch, bool query, bool batch_get)
{
    using F = StandInCloud::Fault;
    auto applies = [&](F f) {
        // Each clause reads: either f is not this kind, or the request is of the kind it needs.
        // Faults without a clause suit all requests.
        return (f != F::page_without_token || list) && (f != F::batch_without_status || batch) &&
               (f != F::query_ignores_cursor || query) &&
               ((f != F::batch_get_leaves_one_out && f != F::batch_get_repeats_one) || batch_get);
    };
    for (auto& [f, n] : injected) {
        if (n > 0 && applies(f)) {
            --n;
            ++faults_done;
            return f;
        }
    }
    if (fault_probability <= 0)
        return std::nullopt;
    // The generator is advanced once per request that gets here and once more when a fault is due,
    // so a seed repeats its faults only if the requests arrive in the same order.
    if (std::uniform_real_distribution<double>(0, 1)(fault_rng) >= fault_probability)
        return std::nullopt;
    std::vector<F> kinds;
    // The first three suit every request, so the list is never empty and the index below is valid.
    // The cursor and batchGet faults are not drawn at random; they come only through inject_fault.
    for (F f : {F::unavailable_503, F::stall, F::empty_answer, F::page_without_token, F::batch_without_status})
        if (applies(f))
            kinds.push_back(f);
    ++faults_done;
    return kinds[std::uniform_int_distribution<size_t>(0, kinds.size() - 1)(fault_rng)];
}

// Tests a write's currentDocument condition against the store. An absent or empty condition
// passes. Nothing but the failure counter is changed, so it can run before the write; a malformed
// condition gives 400 and is not counted.
std::optional<std::pair<int, std::string>> StandInCloud::Impl::check_precondition(const std::string& coll,
                                                                                  const std::string& id,
                                                                                  const json& pre)
{
    if (!pre.is_object() || pre.empty())
        return std::nullopt;
    const auto cit = docs.find(coll);
    const json* existing = nullptr;
    if (cit != docs.end())
        if (auto it = cit->second.find(id); it != cit->second.end())
            existing = &it->second;
    // When both conditions are given, only this one is looked at.
    if (pre.contains("exists")) {
        if (!pre["exists"].is_boolean())
            return std::make_pair(400, "Invalid precondition.");
        const bool want = pre["exists"].get<bool>();
        if (want && !existing) {
            ++precondition_failures;
            return std::make_pair(404, "No document to update: " + doc_prefix() + coll + "/" + id);
        }
        if (!want && existing) {
            ++precondition_failures;
            return std::make_pair(kAlreadyExists, "Document already exists: " + doc_prefix() + coll + "/" + id);
        }
        return std::nullopt;
    }
    if (pre.contains("updateTime")) {
        // Versions are the times in microseconds, 0 for an absent document,
        // compared as times whatever their text.
        const auto required =
            pre["updateTime"].is_string() ? micros_of(pre["updateTime"].get<std::string>()) : std::nullopt;
        if (!required)
            return std::make_pair(400, "Invalid precondition.");
        const long long stored = existing ? micros_of(existing->value("updateTime", "")).value_or(0) : 0;
        // The test for absence is needed next to the comparison: an absent document counts as
        // version 0, which would equal a required time of exactly the epoch.
        if (!existing || stored != *required) {
            ++precondition_failures;
            return std::make_pair(kFailedPrecondition, "the stored version (" + std::to_string(stored) +
                                                           ") does not match the required base version (" +
                                                           std::to_string(*required) + ")");
        }
        return std::nullopt;
    }
    return std::make_pair(400, "Invalid precondition.");
}

// Routes what follows ".../documents". Methods with a colon are matched first; the remaining paths
// are split, and an odd number of pieces means a collection to list, an even number a single
// document.
void StandInCloud::Impl::handle_firestore(const httplib::Request& req, httplib::Response& res, const std::string& rest)
{
    const Service S = Service::firestore;
    if (ends_with(rest, ":runQuery")) {
        if (req.method != "POST")
            return send_error(res, S, 405, "Method not allowed.");
        // The parent: the database's documents, or a document holding sub-collections.
        const std::string parent = rest.substr(0, rest.size() - std::string(":runQuery").size());
        // A parent must be a document path: "/users/u1" gives 2 pieces and passes, "/users" gives
        // 1 and is refused.
        if (!parent.empty() && (parent[0] != '/' || split(parent.substr(1), '/').size() % 2 != 0))
            return send_error(res, S, 400, "Invalid parent for a query.");
        return handle_query(req, res, parent.empty() ? std::string() : parent.substr(1));
    }
    if (rest == ":batchWrite") {
        if (req.method != "POST")
            return send_error(res, S, 405, "Method not allowed.");
        json body = json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("writes") || !body["writes"].is_array())
            return send_error(res, S, 400, "Invalid JSON payload received.");
        const json& writes = body["writes"];
        if (writes.size() > 500)
            return send_error(res, S, 400, "A maximum of 500 writes allowed per request.");
        if (req.body.size() > 4u * 1024 * 1024)
            return send_error(res, S, 429,
                              "gRPC message exceeds maximum size 4194304: " + std::to_string(req.body.size()));
        // A batch applies its writes independently, without a common order, so two writes to one
        // document are refused before any is applied.
        std::set<std::string> names;
        for (const auto& w : writes) {
            std::string name = w.contains("delete") ? w.value("delete", "")
                                                    : (w.contains("update") ? w["update"].value("name", "") : "");
            if (name.empty())
                return send_error(res, S, 400, "Write has neither update nor delete.");
            if (!names.insert(name).second)
                return send_error(res, S, 400, "Cannot have more than one write per document.");
        }
        json results = json::array();
        json statuses = json::array();
        for (const auto& w : writes) {
            json result;
            // Each write stands alone: a failure is noted at its place and the rest go on. Both
            // arrays get one entry per write, so position i of each belongs to write i. Passing no
            // time gives each write its own.
            if (auto err = apply_write(w, nullptr, result)) {
                results.push_back(json::object());
                statuses.push_back({{"code", grpc_code(err->first)}, {"message", err->second}});
            } else {
                results.push_back(std::move(result));
                statuses.push_back(json::object());
            }
        }
        res.set_content(json{{"writeResults", results}, {"status", statuses}}.dump(),
                        "application/json; charset=UTF-8");
        return;
    }
    if (rest == ":commit" || rest == ":batchGet") {
        if (req.method != "POST")
            return send_error(res, S, 405, "Method not allowed.");
        return rest == ":commit" ? handle_commit(req, res) : handle_batch_get(req, res);
    }
    if (rest.empty() || rest[0] != '/')
        return send_error(res, S, 404);
    const std::string rel = rest.substr(1);
    if (auto r = rejected(rel))
        return send_error(res, S, *r);
    auto segs = split(rel, '/');
    if (segs.size() % 2 == 1) {
        // A collection: list it.
        if (req.method != "GET")
            return send_error(res, S, 400, "Invalid request for a collection.");
        ++list_requests;
        int page = 20;
        if (req.has_param("pageSize")) {
            try {
                page = std::stoi(req.get_param_value("pageSize"));
            } catch (...) {
                return send_error(res, S, 400, "Invalid pageSize.");
            }
        }
        // Zero or a negative size means the default, not an empty page.
        if (page <= 0)
            page = 20;
        // A larger request is cut to the limit without an error, so clients have to follow the
        // page token instead of trusting their own page size.
        page = std::min(page, max_page);
        std::string after;
        if (req.has_param("pageToken") && !req.get_param_value("pageToken").empty()) {
            // The token is the last id of the previous page in hex.
            auto t = unhex(req.get_param_value("pageToken"));
            if (!t)
                return send_error(res, S, 400, "Invalid page token.");
            after = *t;
        }
        if (endless_empty_pages) {
            json o = {{"nextPageToken", hex_of("~" + std::to_string(++endless_counter))}};
            ++doc_reads;
            res.set_content(o.dump(), "application/json; charset=UTF-8");
            return;
        }
        json out = json::object();
        auto cit = docs.find(rel);
        if (cit != docs.end()) {
            // Starts strictly after that id in the map's byte order, so paging goes on correctly
            // even if that document has since been deleted.
            auto it = after.empty() ? cit->second.begin() : cit->second.upper_bound(after);
            json list = json::array();
            std::string last;
            for (; it != cit->second.end() && static_cast<int>(list.size()) < page; ++it) {
                list.push_back(document_resource(rel, it->first));
                last = it->first;
            }
            if (!list.empty())
                out["documents"] = list;
            // A full page always hands out a token, as the emulator does:
            // a collection of whole pages ends on an empty page.
            if (static_cast<int>(list.size()) == page)
                out["nextPageToken"] = hex_of(last);
        }
        // An empty page is billed as one read.
        doc_reads += std::max<size_t>(1, out.contains("documents") ? out["documents"].size() : 0);
        res.set_content(out.dump(), "application/json; charset=UTF-8");
        return;
    }
    const std::string id = segs.back();
    // Takes off the id and the slash before it: "users/u1" leaves "users".
    const std::string coll = rel.substr(0, rel.size() - id.size() - 1);
    if (req.method == "GET") {
        auto cit = docs.find(coll);
        if (cit == docs.end() || !cit->second.count(id))
            return send_error(res, S, 404, "Document not found.");
        ++doc_reads;
        res.set_content(document_resource(coll, id).dump(), "application/json; charset=UTF-8");
        return;
    }
    if (req.method == "PATCH") {
        json body = json::parse(req.body, nullptr, false);
        if (!body.is_object())
            return send_error(res, S, 400, "Invalid JSON payload received.");
        const json fields = body.value("fields", json::object());
        json mask_paths = json::array();
        // The parameter is repeated once per field. None at all means no mask, and the whole
        // document is replaced.
        const size_t n = req.get_param_value_count("updateMask.fieldPaths");
        for (size_t i = 0; i < n; ++i)
            mask_paths.push_back(req.get_param_value("updateMask.fieldPaths", i));
        json pre = json::object();
        if (req.has_param("currentDocument.exists"))
            pre["exists"] = req.get_param_value("currentDocument.exists") == "true";
        // The emulator reads an update time in the query string as version 0
        // (no document): an existing document is always refused, an absent
        // one created.
        if (req.has_param("currentDocument.updateTime")) {
            auto cit = docs.find(coll);
            if (cit != docs.end() && cit->second.count(id)) {
                ++precondition_failures;
                const long long stored = micros_of(cit->second[id].value("updateTime", "")).value_or(0);
                return send_error(res, S, kFailedPrecondition,
                                  "the stored version (" + std::to_string(stored) +
                                      ") does not match the required base version (0)");
            }
        }
        // The condition may be an empty object, which check_precondition takes as none.
        if (auto err = apply_update(coll, id, fields, n ? &mask_paths : nullptr, &pre))
            return send_error(res, S, err->first, err->second);
        res.set_content(document_resource(coll, id).dump(), "application/json; charset=UTF-8");
        return;
    }
    if (req.method == "DELETE") {
        if (!valid_document_id(id))
            return send_error(res, S, 400, "Document name is not valid.");
        if (auto it = failing_docs.find({coll, id}); it != failing_docs.end())
            return send_error(res, S, it->second);
        if (docs.count(coll))
            docs[coll].erase(id);
        query_cache.changed(doc_prefix() + coll, id);
        ++doc_deletes;
        res.set_content("{}", "application/json; charset=UTF-8");
        return;
    }
    send_error(res, S, 405, "Method not allowed.");
}

// Serves the database tree. After the namespace, path and if-match checks it answers reads, plain
// or queried, and applies PUT, PATCH and DELETE. Values are stored in the normalised form and
// turned back into arrays only on output.
void StandInCloud::Impl::handle_rtdb(const httplib::Request& req, httplib::Response& res)
{
    const Service S = Service::rtdb;
    const std::string ns = req.has_param("ns") ? req.get_param_value("ns") : std::string();
    // Recorded before the check, so a test also sees namespaces that were refused.
    ns_seen.push_back(ns);
    // An empty set accepts any namespace.
    if (!namespaces.empty() && !namespaces.count(ns))
        return send_error(res, S, 404,
                          "Firebase error. Please ensure that you spelled the name of your Firebase correctly");
    // "/a/b.json" has 9 characters, so 9 - 1 - 5 = 3 are kept: "a/b". "/.json" leaves nothing,
    // which is the root.
    std::string rel = req.path.substr(1, req.path.size() - 1 - 5); // without "/" and ".json"
    if (auto r = rejected(rel))
        return send_error(res, S, *r, *r == 401 ? "Permission denied" : "Request refused.");
    const auto segs = rtdb_segments(rel);
    for (const auto& s : segs)
        if (!valid_rtdb_key(s))
            return send_error(res, S, 400, "Invalid path: Invalid token in path");
    const bool silent = req.has_param("print") && req.get_param_value("print") == "silent";
    // Single way out for successful answers, so that silent requests get 204 without a body and
    // the bytes served are counted.
    auto answer = [&](const json& v) {
        if (silent) {
            res.status = 204;
            return;
        }
        std::string text = v.dump();
        rtdb_bytes += text.size();
        res.set_content(std::move(text), "application/json; charset=UTF-8");
    };
    // Joined in the same way as in set_rtdb_index and set_rtdb_read_barrier, so that the keys
    // match whatever extra slashes the request had.
    const std::string path_key = [&] {
        std::string k;
        for (const auto& sg : segs)
            k += (k.empty() ? "" : "/") + sg;
        return k;
    }();
    // Compare-and-set: "if-match" on PUT and DELETE.
    if (req.has_header("if-match") && (req.method == "PUT" || req.method == "DELETE")) {
        // Comparison and write happen under one hold of the lock, so no other write can come
        // between. A refusal carries the current value and its tag, which lets the client try
        // again without another read.
        const json current = rtdb_get(rtdb, segs);
        if (req.get_header_value("if-match") != rtdb_etag(current)) {
            ++conditional_refusals;
            res.status = 412;
            res.set_header("ETag", rtdb_etag(current));
            std::string text = rtdb_output(current).dump();
            rtdb_bytes += text.size();
            res.set_content(std::move(text), "application/json; charset=UTF-8");
            return;
        }
    }
    if (req.method == "GET") {
        std::optional<json> held;
        // The first barrier_count readers of the path wait here for one another; later ones pass
        // straight through. Tests use it to make several clients read the same old value before
        // any of them writes.
        if (!barrier_path.empty() && path_key == barrier_path && barrier_arrived < barrier_count) {
            // Every reader of the barrier gets the value as it stood when the
            // last one arrived: a write let in before a woken reader reads
            // again would otherwise end the race.
            if (++barrier_arrived >= barrier_count)
                barrier_value = rtdb_get(rtdb, segs);
            cv.notify_all();
            auto* mine = handle_lock;
            // The lock is free during the wait, so the other readers can arrive; stopping also
            // ends it, even if they never do.
            cv.wait(*mine, [&] { return stopping || barrier_arrived >= barrier_count; });
            // Other handlers have set the pointer to their own locks in the meantime.
            handle_lock = mine;
            held = barrier_value;
        }
        json v = held ? *held : rtdb_get(rtdb, segs);
        if (req.get_header_value("X-Firebase-ETag") == "true")
            res.set_header("ETag", rtdb_etag(v));
        if (req.has_param("orderBy")) {
            const json order = json::parse(req.get_param_value("orderBy"), nullptr, false);
            if (!order.is_string())
                return send_error(res, S, 400, "orderBy must be a valid JSON encoded path");
            const std::string child = order.get<std::string>();
            const bool by_key = child == "$key";
            // Sorting by key needs no index, while a child must have been declared through
            // set_rtdb_index for exactly this path.
            if (!by_key && (!rtdb_indexes.count(path_key) || !rtdb_indexes[path_key].count(child)))
                return send_error(res, S, 400,
                                  "Index not defined, add \".indexOn\": \"" + child + "\", for path \"/" + path_key +
                                      "\", to the rules");
            auto bound = [&](const char* name) -> std::optional<json> {
                if (!req.has_param(name))
                    return std::nullopt;
                json b = json::parse(req.get_param_value(name), nullptr, false);
                return b.is_discarded() ? std::nullopt : std::optional<json>(b);
            };
            const auto eq = bound("equalTo"), lo = bound("startAt"), hi = bound("endAt");
            json out = json::object();
            if (v.is_object()) {
                for (const auto& [k, c] : v.items()) {
                    json key_value = json(k);
                    const json& val = by_key ? key_value : (c.is_object() && c.contains(child) ? c[child] : json());
                    // An entry without the child counts as null, the lowest rank: a startAt of 1
                    // leaves it out, but an endAt alone keeps it. Both bounds include values equal
                    // to them.
                    if (eq && rtdb_compare(val, *eq) != 0)
                        continue;
                    if (lo && rtdb_compare(val, *lo) < 0)
                        continue;
                    if (hi && rtdb_compare(val, *hi) > 0)
                        continue;
                    out[k] = c;
                }
            }
            // The matches go through the array rule again, so a result whose keys are 0 and 1 is
            // answered as an array.
            return answer(rtdb_output(out));
        }
        if (req.has_param("shallow") && req.get_param_value("shallow") == "true" && v.is_object()) {
            json s = json::object();
            for (const auto& [k, c] : v.items())
                s[k] = c.is_object() ? json(true) : c;
            return answer(s);
        }
        return answer(rtdb_output(v));
    }
    json body = json::parse(req.body, nullptr, false);
    // A DELETE has no body to read, so only the other methods are refused for one that does not
    // parse.
    if (req.method != "DELETE" && body.is_discarded())
        return send_error(res, S, 400, "Invalid data; couldn't parse JSON object, array, or value.");
    if (req.method == "PUT") {
        if (!keys_valid(body))
            return send_error(res, S, 400, "Invalid data; couldn't parse key beginning at 1:1.");
        // keys_valid has passed by now; normalising drops nulls, so putting null deletes the node.
        // The answer repeats the body as it was sent, not as it is stored.
        rtdb_set(rtdb, segs, normalise_rtdb(body));
        ++rtdb_writes;
        return answer(body);
    }
    if (req.method == "PATCH") {
        if (!body.is_object())
            return send_error(
                res, S, 400,
                "Invalid data; couldn't parse JSON object. Are you sending a JSON object with valid key names?");
        // All keys are checked before the first one is written, so a bad key leaves the tree
        // untouched.
        for (const auto& [k, c] : body.items()) {
            auto sub = rtdb_segments(k);
            if (sub.empty() || !std::all_of(sub.begin(), sub.end(), valid_rtdb_key) || !keys_valid(c))
                return send_error(res, S, 400, "Invalid data; couldn't parse key beginning at 1:1.");
        }
        // A key may itself be a path: patching "a" with {"b/c": 1} sets a/b/c and leaves the other
        // children of a and b alone. A null deletes. The whole request counts as one write.
        for (const auto& [k, c] : body.items()) {
            auto full = segs;
            for (auto& s : rtdb_segments(k))
                full.push_back(s);
            rtdb_set(rtdb, full, normalise_rtdb(c));
        }
        ++rtdb_writes;
        return answer(body);
    }
    if (req.method == "DELETE") {
        rtdb_set(rtdb, segs, nullptr);
        ++rtdb_writes;
        return answer(nullptr);
    }
    send_error(res, S, 405, "Method not allowed.");
}

// Serves account lookup and creation; both are POST requests with a JSON object as the body.
void StandInCloud::Impl::handle_auth(const httplib::Request& req, httplib::Response& res, const std::string& rest)
{
    const Service S = Service::auth;
    if (auto r = rejected(rest))
        return send_error(res, S, *r, *r == 403 ? "INSUFFICIENT_PERMISSION" : "");
    if (req.method != "POST")
        return send_error(res, S, 405, "Method not allowed.");
    json body = json::parse(req.body, nullptr, false);
    if (!body.is_object())
        return send_error(res, S, 400, "INVALID_JSON_PAYLOAD");
    // Leaves the password out, so it never appears in a lookup.
    auto account_json = [](const StandInAuthAccount& a) {
        return json{{"localId", a.uid},
                    {"email", a.email},
                    {"displayName", a.display_name},
                    {"emailVerified", false},
                    {"disabled", false}};
    };
    if (rest == "accounts:lookup") {
        json users = json::array();
        if (body.contains("email") && body["email"].is_array())
            for (const auto& e : body["email"])
                if (e.is_string())
                    if (auto it = accounts.find(lower(e.get<std::string>())); it != accounts.end())
                        users.push_back(account_json(it->second));
        // Accounts are keyed by e-mail, so a search by uid goes through all of them.
        if (body.contains("localId") && body["localId"].is_array())
            for (const auto& id : body["localId"])
                for (const auto& [k, a] : accounts)
                    if (id.is_string() && a.uid == id.get<std::string>())
                        users.push_back(account_json(a));
        json out = {{"kind", "identitytoolkit#GetAccountInfoResponse"}};
        // When nobody is found the key is absent rather than an empty list, so a client must not
        // expect it.
        if (!users.empty())
            out["users"] = users;
        res.set_content(out.dump(), "application/json; charset=UTF-8");
        return;
    }
    if (rest == "accounts") {
        const std::string email = body.value("email", "");
        const std::string password = body.value("password", "");
        if (!email.empty() && !valid_email(email))
            return send_error(res, S, 400, "INVALID_EMAIL");
        if (!email.empty() && accounts.count(lower(email)))
            return send_error(res, S, 400, "EMAIL_EXISTS");
        // The length is checked only when a password was sent; an account may be created without
        // one.
        if (body.contains("password") && password.size() < 6)
            return send_error(res, S, 400, "WEAK_PASSWORD : Password should be at least 6 characters");
        StandInAuthAccount a{random_text(28), lower(email), password, body.value("displayName", "")};
        accounts[a.email] = a;
        res.set_content(
            json{{"kind", "identitytoolkit#SignupNewUserResponse"}, {"localId", a.uid}, {"email", a.email}}.dump(),
            "application/json; charset=UTF-8");
        return;
    }
    send_error(res, S, 404, "Requested entity was not found.");
}

// Binds, starts the listening thread and returns true once the server runs, or false if the port
// cannot be had. Does nothing when it is already listening. Members are set only after the bind
// has succeeded, so a failure leaves the object stopped.
bool StandInCloud::Impl::start_locked(std::unique_lock<std::mutex>& lock, int wanted_port)
{
    if (listening)
        return true;
    auto srv = std::make_unique<httplib::Server>();
    // Many client threads keep a connection each; a short idle time bounds stop().
    srv->new_task_queue = [] { return new httplib::ThreadPool(48); };
    srv->set_keep_alive_max_count(100000);
    srv->set_keep_alive_timeout(1);
    // Headers and body go out in separate writes: without this, delayed
    // acknowledgements hold every kept-alive answer back by ~40 ms.
    srv->set_tcp_nodelay(true);
    // Answers go out uncompressed: the library compresses only a bare
    // "application/json", and every answer here names its charset.
    srv->set_payload_max_length(64 * 1024 * 1024);
    // One function for every method and path: the routing lives in handle(), so that each request
    // is counted, delayed and logged in the same way.
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    srv->Get(".*", handler);
    srv->Post(".*", handler);
    srv->Put(".*", handler);
    srv->Patch(".*", handler);
    srv->Delete(".*", handler);
    // The library's listen backlog is small; a burst of client threads
    // would see dropped connection attempts. Keep the socket to widen it.
    auto listen_socket = std::make_shared<std::atomic<long long>>(-1);
    // The callback replaces the library's default socket options, so address reuse is set here.
    // Reuse lets a restart take the same port at once although old connections are still closing.
    srv->set_socket_options([listen_socket](::socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
        listen_socket->store(static_cast<long long>(sock));
    });
    // Port 0 means the port of the last run, or any free one the first time. Addresses already
    // given to clients thus survive a stop and a start.
    int p = wanted_port;
    if (p == 0)
        p = port;
    if (p == 0) {
        p = srv->bind_to_any_port("127.0.0.1");
        if (p <= 0)
            return false;
    } else if (!srv->bind_to_port("127.0.0.1", p)) {
        return false;
    }
    // Calling listen again on a socket that already listens only changes the length of its queue.
    if (listen_socket->load() >= 0)
        ::listen(static_cast<::socket_t>(listen_socket->load()), 256);
    port = p;
    stopping = false;
    listening = true;
    // The thread uses a plain pointer, as the owning one moves into the member. stop_locked joins
    // the thread before it destroys the server, so the pointer stays valid.
    httplib::Server* raw = srv.get();
    server = std::move(srv);
    thread = std::thread([raw] { raw->listen_after_bind(); });
    // stop() is a no-op until the loop runs: wait for it so a quick
    // start/stop pair cannot leave the thread listening forever.
    for (int i = 0; i < 2000 && !raw->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    (void)lock;
    return true;
}

// Stops the server and waits for its thread. listening is cleared before the lock is released, so
// a second call meanwhile returns at once. Must not be called from a handler, which would wait for
// itself.
void StandInCloud::Impl::stop_locked(std::unique_lock<std::mutex>& lock)
{
    if (!listening)
        return;
    listening = false;
    stopping = true;
    // Wakes handlers that sleep in a delay, a stall or the barrier; they see stopping and finish.
    cv.notify_all();
    // Moved out while the lock is still held, so the members are already empty for whoever takes
    // the lock during the shutdown.
    auto srv = std::move(server);
    auto t = std::move(thread);
    lock.unlock(); // handlers need the lock to finish
    srv->stop();
    if (t.joinable())
        t.join();
    srv.reset();
    lock.lock();
    // Cleared only after all handlers have ended, or a waiting one could miss it.
    stopping = false;
}

// Only stores the project; nothing listens until start() is called.
StandInCloud::StandInCloud(std::string project_id) : d(std::make_unique<Impl>()) { d->project = std::move(project_id); }

// The thread has to be joined before the state it uses is destroyed.
StandInCloud::~StandInCloud() { stop(); }

// Also forgets an earlier set_refuse_connections(true), so clear_faults will not try to start the
// server again. Port 0 reuses the last port or takes a free one.
bool StandInCloud::start(int port)
{
    std::unique_lock lock(d->m);
    d->refuse = false;
    return d->start_locked(lock, port);
}

void StandInCloud::stop()
{
    std::unique_lock lock(d->m);
    d->stop_locked(lock);
}

bool StandInCloud::running() const
{
    std::lock_guard lock(d->m);
    return d->listening;
}

// Zero before the first start; after a stop it still gives the last port.
int StandInCloud::port() const
{
    std::lock_guard lock(d->m);
    return d->port;
}

std::string StandInCloud::host_port() const { return "127.0.0.1:" + std::to_string(port()); }
std::string StandInCloud::base_url() const { return "http://" + host_port(); }
std::string StandInCloud::token_uri() const { return base_url() + "/token"; }
const std::string& StandInCloud::project_id() const { return d->project; }

// Call after start(), since the address contains the port. The variables hold for the whole
// process. With real emulators attached, Firestore and Authentication point there, but the
// database stays with this server.
void StandInCloud::use_as_emulator() const
{
    const QByteArray hp = QByteArray::fromStdString(host_port());
    qputenv("FIRESTORE_EMULATOR_HOST", d->real ? QByteArray::fromStdString(d->real->firestore_host()) : hp);
    qputenv("FIREBASE_DATABASE_EMULATOR_HOST", hp);
    qputenv("FIREBASE_AUTH_EMULATOR_HOST", d->real ? QByteArray::fromStdString(d->real->auth_host()) : hp);
}

// Takes no lock: attach them before the client threads start.
void StandInCloud::use_real_emulators(std::shared_ptr<RealEmulators> real) { d->real = std::move(real); }
std::shared_ptr<const RealEmulators> StandInCloud::real_emulators() const { return d->real; }

void StandInCloud::clear_emulator_env()
{
    qunsetenv("FIRESTORE_EMULATOR_HOST");
    qunsetenv("FIREBASE_DATABASE_EMULATOR_HOST");
    qunsetenv("FIREBASE_AUTH_EMULATOR_HOST");
}

// Until a key is set, every assertion is refused as badly signed.
void StandInCloud::set_token_public_key(const std::string& pem)
{
    std::lock_guard lock(d->m);
    d->public_pem = pem;
}

// Applies to tokens issued from now on; those already handed out keep their expiry.
void StandInCloud::set_token_lifetime(std::chrono::seconds lifetime)
{
    std::lock_guard lock(d->m);
    d->lifetime = lifetime;
}

// Only new grants are refused; a client that holds a valid token goes on working.
void StandInCloud::set_refuse_tokens(bool refuse)
{
    std::lock_guard lock(d->m);
    d->refuse_tokens = refuse;
}

void StandInCloud::set_accept_owner(bool accept)
{
    std::lock_guard lock(d->m);
    d->accept_owner = accept;
}

size_t StandInCloud::tokens_issued() const
{
    std::lock_guard lock(d->m);
    return d->tokens_issued;
}

json StandInCloud::last_assertion_claims() const
{
    std::lock_guard lock(d->m);
    return d->last_claims;
}

std::optional<cloud::FieldMap> StandInCloud::document(const std::string& collection, const std::string& id) const
{
    if (d->real)
        return d->real->document(collection, id);
    std::lock_guard lock(d->m);
    auto c = d->docs.find(collection);
    if (c == d->docs.end())
        return std::nullopt;
    auto it = c->second.find(id);
    if (it == c->second.end())
        return std::nullopt;
    return decode_fields(it->second["fields"]);
}

// Gives the fields in their typed form, or null when the document does not exist, so a document
// without fields, {}, can be told from a missing one.
json StandInCloud::document_json(const std::string& collection, const std::string& id) const
{
    if (d->real)
        return d->real->document_json(collection, id);
    std::lock_guard lock(d->m);
    auto c = d->docs.find(collection);
    if (c == d->docs.end())
        return nullptr;
    auto it = c->second.find(id);
    if (it == c->second.end())
        return nullptr;
    return it->second["fields"];
}

std::map<std::string, cloud::FieldMap> StandInCloud::documents(const std::string& collection) const
{
    if (d->real)
        return d->real->documents(collection);
    std::lock_guard lock(d->m);
    std::map<std::string, cloud::FieldMap> out;
    auto c = d->docs.find(collection);
    if (c != d->docs.end())
        for (const auto& [id, stored] : c->second)
            out[id] = decode_fields(stored["fields"]);
    return out;
}

// Replaces the whole document as if newly created, with both times fresh. Writes made through this
// and the other direct setters are not counted, so document_writes() shows only what came in over
// HTTP.
void StandInCloud::put_document(const std::string& collection, const std::string& id, const cloud::FieldMap& fields)
{
    if (d->real)
        return d->real->put_document(collection, id, fields);
    json f = json::object();
    for (const auto& [k, v] : fields)
        f[k] = encode_value(v);
    std::lock_guard lock(d->m);
    const std::string now = d->next_update_time();
    d->docs[collection][id] = {{"fields", f}, {"createTime", now}, {"updateTime", now}};
    d->query_cache.changed(d->doc_prefix() + collection, id);
}

// Stores the given text as both times without touching last_update_time, so a test can place a
// document in the past or the future. The text is not checked.
void StandInCloud::put_document_as_of(const std::string& collection, const std::string& id,
                                      const cloud::FieldMap& fields, const std::string& update_time)
{
    if (d->real)
        return d->real->stand_in_only("put_document_as_of");
    json f = json::object();
    for (const auto& [k, v] : fields)
        f[k] = encode_value(v);
    std::lock_guard lock(d->m);
    d->docs[collection][id] = {{"fields", f}, {"createTime", update_time}, {"updateTime", update_time}};
    d->query_cache.changed(d->doc_prefix() + collection, id);
}

// Takes fields in typed form, such as {"n":{"integerValue":"1"}}, and rewrites times as a client's
// write would. The values are not validated.
void StandInCloud::put_document_json(const std::string& collection, const std::string& id, const json& fields)
{
    if (d->real)
        return d->real->put_document_json(collection, id, fields);
    json f = json::object();
    for (const auto& [k, v] : fields.items())
        f[k] = stored_value(v);
    std::lock_guard lock(d->m);
    const std::string now = d->next_update_time();
    d->docs[collection][id] = {{"fields", f}, {"createTime", now}, {"updateTime", now}};
    d->query_cache.changed(d->doc_prefix() + collection, id);
}

void StandInCloud::remove_document(const std::string& collection, const std::string& id)
{
    if (d->real)
        return d->real->remove_document(collection, id);
    std::lock_guard lock(d->m);
    auto c = d->docs.find(collection);
    if (c != d->docs.end())
        c->second.erase(id);
    d->query_cache.changed(d->doc_prefix() + collection, id);
}

// The cache is emptied in the same locked step, as its entries point into the documents just
// removed.
void StandInCloud::clear_documents()
{
    if (d->real)
        return d->real->clear_documents();
    std::lock_guard lock(d->m);
    d->docs.clear();
    d->query_cache.cleared();
}

size_t StandInCloud::document_writes() const
{
    if (d->real)
        d->real->stand_in_only("document_writes");
    std::lock_guard lock(d->m);
    return d->doc_writes;
}

size_t StandInCloud::document_deletes() const
{
    if (d->real)
        d->real->stand_in_only("document_deletes");
    std::lock_guard lock(d->m);
    return d->doc_deletes;
}

// With real emulators only switching it on is reported to stand_in_only, so common clean-up code
// may still switch it off.
void StandInCloud::set_endless_empty_pages(bool on)
{
    if (d->real && on)
        d->real->stand_in_only("set_endless_empty_pages");
    std::lock_guard lock(d->m);
    d->endless_empty_pages = on;
}

// At least 1, because with 0 each page would be empty and a client following the tokens would
// never get further.
void StandInCloud::set_max_page_size(int n)
{
    if (d->real)
        d->real->stand_in_only("set_max_page_size");
    std::lock_guard lock(d->m);
    d->max_page = std::max(1, n);
}

size_t StandInCloud::list_requests() const
{
    if (d->real)
        d->real->stand_in_only("list_requests");
    std::lock_guard lock(d->m);
    return d->list_requests;
}

size_t StandInCloud::document_reads() const
{
    if (d->real)
        d->real->stand_in_only("document_reads");
    std::lock_guard lock(d->m);
    return d->doc_reads;
}

size_t StandInCloud::query_requests() const
{
    if (d->real)
        d->real->stand_in_only("query_requests");
    std::lock_guard lock(d->m);
    return d->query_requests;
}

// Negative delays count as none.
void StandInCloud::set_latency(std::chrono::milliseconds delay)
{
    if (d->real && delay.count() > 0)
        d->real->stand_in_only("set_latency");
    std::lock_guard lock(d->m);
    d->latency = std::max(std::chrono::milliseconds(0), delay);
}

// Shown as a client would read it, so children keyed 0, 1, 2 come back as an array.
json StandInCloud::rtdb_value(const std::string& path) const
{
    std::lock_guard lock(d->m);
    return rtdb_output(rtdb_get(d->rtdb, rtdb_segments(path)));
}

// Places a value directly: keys are not checked and the write is not counted. Null deletes the
// node.
void StandInCloud::rtdb_put(const std::string& path, const json& value)
{
    std::lock_guard lock(d->m);
    rtdb_set(d->rtdb, rtdb_segments(path), normalise_rtdb(value));
}

void StandInCloud::set_rtdb_namespaces(const std::set<std::string>& names)
{
    std::lock_guard lock(d->m);
    d->namespaces = names;
}

std::vector<std::string> StandInCloud::rtdb_namespaces_seen() const
{
    std::lock_guard lock(d->m);
    return d->ns_seen;
}

// The path is joined as handle_rtdb does it, so "/a/b/" and "a/b" declare the same index. An empty
// set removes the declaration, after which queries by child on the path are refused.
void StandInCloud::set_rtdb_index(const std::string& path, const std::set<std::string>& children)
{
    std::lock_guard lock(d->m);
    std::string k;
    for (const auto& sg : rtdb_segments(path))
        k += (k.empty() ? "" : "/") + sg;
    if (children.empty())
        d->rtdb_indexes.erase(k);
    else
        d->rtdb_indexes[k] = children;
}

// Starts a new round with no one arrived. Waiting readers are woken to look at the new count; 0
// readers switches the barrier off and lets them go.
void StandInCloud::set_rtdb_read_barrier(const std::string& path, int readers)
{
    std::lock_guard lock(d->m);
    d->barrier_path.clear();
    for (const auto& sg : rtdb_segments(path))
        d->barrier_path += (d->barrier_path.empty() ? "" : "/") + sg;
    d->barrier_count = readers;
    d->barrier_arrived = 0;
    d->cv.notify_all();
}

std::string StandInCloud::rtdb_etag_of(const std::string& path) const
{
    std::lock_guard lock(d->m);
    return rtdb_etag(rtdb_get(d->rtdb, rtdb_segments(path)));
}

size_t StandInCloud::rtdb_bytes_served() const
{
    std::lock_guard lock(d->m);
    return d->rtdb_bytes;
}

size_t StandInCloud::rtdb_conditional_refusals() const
{
    std::lock_guard lock(d->m);
    return d->conditional_refusals;
}

size_t StandInCloud::rtdb_writes() const
{
    std::lock_guard lock(d->m);
    return d->rtdb_writes;
}

// Checks neither the address nor the password. An account already stored under the same e-mail is
// replaced and gets a new uid.
std::string StandInCloud::add_auth_account(const std::string& email, const std::string& password,
                                           const std::string& display_name)
{
    if (d->real)
        return d->real->add_auth_account(email, password, display_name);
    std::lock_guard lock(d->m);
    StandInAuthAccount a{random_text(28), lower(email), password, display_name};
    d->accounts[a.email] = a;
    return a.uid;
}

std::optional<StandInAuthAccount> StandInCloud::auth_account(const std::string& email) const
{
    if (d->real)
        return d->real->auth_account(email);
    std::lock_guard lock(d->m);
    auto it = d->accounts.find(lower(email));
    if (it == d->accounts.end())
        return std::nullopt;
    return it->second;
}

size_t StandInCloud::auth_account_count() const
{
    if (d->real)
        return d->real->auth_account_count();
    std::lock_guard lock(d->m);
    return d->accounts.size();
}

size_t StandInCloud::requests() const
{
    if (d->real)
        d->real->stand_in_only("requests");
    std::lock_guard lock(d->m);
    return d->requests;
}

std::vector<std::string> StandInCloud::request_log() const
{
    if (d->real)
        d->real->stand_in_only("request_log");
    std::lock_guard lock(d->m);
    return d->log;
}

std::vector<std::string> StandInCloud::authorizations() const
{
    if (d->real)
        d->real->stand_in_only("authorizations");
    std::lock_guard lock(d->m);
    return d->auths;
}

// Clears the traffic counts and logs only. Documents, accounts, issued tokens, the count of failed
// preconditions and the count of injected faults stay as they are.
void StandInCloud::reset_counters()
{
    std::lock_guard lock(d->m);
    d->requests = 0;
    d->log.clear();
    d->auths.clear();
    d->doc_writes = 0;
    d->doc_deletes = 0;
    d->list_requests = 0;
    d->doc_reads = 0;
    d->query_requests = 0;
    d->rtdb_writes = 0;
    d->rtdb_bytes = 0;
    d->conditional_refusals = 0;
    d->ns_seen.clear();
    d->tokens_issued = 0;
}

// Refusing means closing the listener, so that clients see a failed connection and not an HTTP
// error. Passing false starts the server again on the same port.
void StandInCloud::set_refuse_connections(bool refuse)
{
    if (d->real && refuse)
        d->real->stand_in_only("set_refuse_connections");
    std::unique_lock lock(d->m);
    d->refuse = refuse;
    if (refuse)
        d->stop_locked(lock);
    else
        d->start_locked(lock, d->port);
}

void StandInCloud::set_unavailable_503(bool on)
{
    if (d->real && on)
        d->real->stand_in_only("set_unavailable_503");
    std::lock_guard lock(d->m);
    d->unavailable = on;
}

// Requests already waiting go on at once when the new value is zero; another value affects only
// requests that arrive later.
void StandInCloud::set_stall(std::chrono::milliseconds dur)
{
    if (d->real && dur.count() > 0)
        d->real->stand_in_only("set_stall");
    std::lock_guard lock(d->m);
    d->stall = dur;
    d->cv.notify_all();
}

// Makes writes and deletes of this document fail with the status, while reads still succeed.
// clear_faults undoes it.
void StandInCloud::fail_document(const std::string& collection, const std::string& id, int http_status)
{
    if (d->real)
        d->real->stand_in_only("fail_document");
    std::lock_guard lock(d->m);
    d->failing_docs[{collection, id}] = http_status;
}

// The prefix is relative to the service: "users/" for documents, a database path without ".json",
// or "accounts:lookup" for Authentication. Prefixes add up, and the earliest that matches decides.
void StandInCloud::reject_path_prefix(const std::string& prefix, int http_status)
{
    if (d->real)
        d->real->stand_in_only("reject_path_prefix");
    std::lock_guard lock(d->m);
    d->rejected_prefixes.emplace_back(prefix, http_status);
}

std::string StandInCloud::update_time(const std::string& collection, const std::string& id) const
{
    if (d->real)
        return d->real->update_time(collection, id);
    std::lock_guard lock(d->m);
    auto cit = d->docs.find(collection);
    if (cit == d->docs.end())
        return {};
    auto it = cit->second.find(id);
    return it == cit->second.end() ? std::string() : it->second.value("updateTime", "");
}

size_t StandInCloud::precondition_failures() const
{
    if (d->real)
        d->real->stand_in_only("precondition_failures");
    std::lock_guard lock(d->m);
    return d->precondition_failures;
}

// Counts add to those still waiting. Faults of database writes are kept apart, since they are
// taken by lose_rtdb_answer and must not be used up by a Firestore request.
void StandInCloud::inject_fault(Fault f, int count)
{
    if (d->real)
        d->real->stand_in_only("inject_fault");
    std::lock_guard lock(d->m);
    if (f == Fault::rtdb_write_cut_answer || f == Fault::rtdb_write_no_answer)
        d->rtdb_injected[f] += count;
    else
        d->injected[f] += count;
}

namespace {

#ifndef _WIN32
// Other address families give -1, which equals no port.
int port_of(const sockaddr_storage& a)
{
    if (a.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
    if (a.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
    return -1;
}
#endif

// Shuts the server's end of the request's connection, so that the client
// reads the end of the stream before any byte of an answer. The library
// does not hand the socket to a handler: it is the one whose ends are this
// server's port and the request's remote port.
bool shut_connection(const httplib::Request& req, int server_port)
{
#ifndef _WIN32
    // Looks at every possible descriptor, but at most 65536, as a very high limit would make the
    // search slow.
    const long most = std::min(sysconf(_SC_OPEN_MAX), 65536L);
    for (int fd = 0; fd < most; ++fd) {
        sockaddr_storage local{}, peer{};
        socklen_t ll = sizeof local, pl = sizeof peer;
        // Fails for descriptors that are not sockets, which are passed over. A client in the same
        // process has the two ports the other way round, so its end is not taken for the server's.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0 || port_of(local) != server_port)
            continue;
        // The listening socket shares the local port but has no peer, so it is skipped here.
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0 || port_of(peer) != req.remote_port)
            continue;
        // Shut down rather than closed: the library still owns the descriptor and closes it
        // itself. Closing it here could hit a descriptor reused by another thread.
        return ::shutdown(fd, SHUT_RDWR) == 0;
    }
#else
    (void)req;
    (void)server_port;
#endif
    return false;
}

} // namespace

// Runs after a successful write and takes the first injected fault with a count left, in the order
// of the enum. One kind ends the connection with no answer at all, the other cuts the body short.
void StandInCloud::Impl::lose_rtdb_answer(const httplib::Request& req, httplib::Response& res)
{
    using F = StandInCloud::Fault;
    std::optional<F> fault;
    for (auto& [f, n] : rtdb_injected) {
        if (n > 0) {
            --n;
            fault = f;
            break;
        }
    }
    if (!fault)
        return;
    ++faults_done;
    if (*fault == F::rtdb_write_no_answer) {
        shut_connection(req, port);
        return;
    }
    // Headers promise the whole answer; the body stops after its first bytes.
    const std::string body = res.body.empty() ? std::string("null") : res.body;
    // Half of the body: for an answer of 10 bytes the header announces 10 and 5 are sent.
    const size_t sent = std::max<size_t>(1, body.size() / 2);
    // The provider supplies the body now. Returning false makes the library give up the answer, so
    // the client sees the stream end early.
    res.body.clear();
    res.set_content_provider(body.size(), "application/json; charset=UTF-8",
                             [body, sent](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset < sent)
                                     sink.write(body.data() + offset, sent - offset);
                                 return false;
                             });
}

// The same seed gives the same faults for the same order of requests. A probability of 0 switches
// them off; the stall is how long a request hit by the stall fault waits.
void StandInCloud::set_random_faults(unsigned long long seed, double probability, std::chrono::milliseconds stall)
{
    if (d->real && probability > 0)
        d->real->stand_in_only("set_random_faults");
    std::lock_guard lock(d->m);
    d->fault_rng.seed(seed);
    d->fault_probability = probability;
    d->fault_stall = stall;
}

size_t StandInCloud::faults_injected() const
{
    std::lock_guard lock(d->m);
    return d->faults_done;
}

// Returns to normal service: waiting requests are released and a refused listener is started
// again. Latency, the owner setting, the page size and the read barrier are not touched.
void StandInCloud::clear_faults()
{
    std::unique_lock lock(d->m);
    d->injected.clear();
    d->rtdb_injected.clear();
    d->fault_probability = 0;
    d->unavailable = false;
    d->stall = std::chrono::milliseconds(0);
    d->endless_empty_pages = false;
    d->failing_docs.clear();
    d->rejected_prefixes.clear();
    d->refuse_tokens = false;
    d->cv.notify_all();
    if (d->refuse) {
        d->refuse = false;
        d->start_locked(lock, d->port);
    }
}

// Sets the variables for the life of the object. The cloud must have been started, as its port
// goes into them; the destructor unsets them and does not restore earlier values.
EmulatorEnv::EmulatorEnv(const StandInCloud& cloud) { cloud.use_as_emulator(); }
EmulatorEnv::~EmulatorEnv() { StandInCloud::clear_emulator_env(); }

// Generated once per process and shared, because making a 2048-bit key is slow. Initialising a
// local static is thread-safe in C++, so tests may call it from several threads. If generation
// fails it throws, and the next call tries again.
const TestRsaKey& test_rsa_key()
{
    static const TestRsaKey key = [] {
        TestRsaKey k;
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
        EVP_PKEY* pkey = nullptr;
        if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 2048) != 1 ||
            EVP_PKEY_keygen(ctx, &pkey) != 1)
            throw std::runtime_error("RSA key generation failed");
        EVP_PKEY_CTX_free(ctx);
        // The data belongs to the BIO, so it is copied before the BIO is freed.
        auto to_text = [](BIO* bio) {
            char* data = nullptr;
            long n = BIO_get_mem_data(bio, &data);
            std::string s(data, static_cast<size_t>(n));
            BIO_free(bio);
            return s;
        };
        BIO* priv = BIO_new(BIO_s_mem());
        // No cipher and no passphrase: the key is written unencrypted, as service account files
        // hold it.
        PEM_write_bio_PrivateKey(priv, pkey, nullptr, nullptr, 0, nullptr, nullptr);
        k.private_pem = to_text(priv);
        BIO* pub = BIO_new(BIO_s_mem());
        // The form that PEM_read_bio_PUBKEY in verify_rs256 reads.
        PEM_write_bio_PUBKEY(pub, pkey);
        k.public_pem = to_text(pub);
        EVP_PKEY_free(pkey);
        return k;
    }();
    return key;
}

// Writes a service account file that leads a client to this server, and by default-style options
// also a project file. Call it after start(), since the token address contains the port, and again
// if the port changes.
TestKeyFiles write_test_key(const fs::path& folder, StandInCloud& cloud, const TestKeyOptions& options)
{
    fs::create_directories(folder);
    const TestRsaKey& key = test_rsa_key();
    TestKeyFiles out;
    out.project_id = cloud.project_id();
    out.client_email = "zorvik-sync@" + out.project_id + ".iam.gserviceaccount.com";
    json k = {{"type", "service_account"},
              {"project_id", out.project_id},
              {"private_key_id", "standin-key-1"},
              {"client_email", out.client_email},
              {"client_id", "100000000000000000001"},
              {"auth_uri", cloud.base_url() + "/auth"},
              {"token_uri", cloud.token_uri()}};
    // Can be left out, so that a test can try a key file that is incomplete.
    if (options.include_private_key)
        k["private_key"] = key.private_pem;
    out.key_file = folder / options.key_file_name;
    std::ofstream(out.key_file, std::ios::binary) << k.dump(2);
    if (options.write_firebase_json) {
        // A configuration given by the test replaces the default one entirely; the two are not
        // merged.
        json cfg = options.firebase_json.value_or(
            json{{"projectId", out.project_id},
                 {"databaseURL", "https://" + out.project_id + "-default-rtdb.firebaseio.com"}});
        out.firebase_json = folder / "firebase.json";
        std::ofstream(out.firebase_json, std::ios::binary) << cfg.dump(2);
    }
    // Without this the server does not know the key and refuses the client's assertions with
    // "Invalid JWT Signature.", unless the same key was registered before.
    if (options.register_with_server)
        cloud.set_token_public_key(key.public_pem);
    return out;
}

// Integers are tested before numbers in general, because is_number is also true for them and 1
// would turn into 1.0. Null, arrays and objects all become the null value.
cloud::FieldMap fields_from_json(const json& object)
{
    cloud::FieldMap out;
    for (const auto& [k, v] : object.items()) {
        if (v.is_boolean())
            out[k] = v.get<bool>();
        else if (v.is_number_integer())
            out[k] = v.get<int64_t>();
        else if (v.is_number())
            out[k] = v.get<double>();
        else if (v.is_string())
            out[k] = v.get<std::string>();
        else
            out[k] = std::monostate{};
    }
    return out;
}

} // namespace zorvik::test
