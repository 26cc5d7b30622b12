#include "support/real_emulators.h"

#include "support/standin_server.h"

#include <QCoreApplication>
#include <QtGlobal>

#include <gtest/gtest.h>
#include <httplib.h>

#include <cctype>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <variant>

namespace zorvik::test {
using json = nlohmann::json;

namespace {

// The emulators take "owner" as an administrator's token.
const httplib::Headers kOwner = {{"Authorization", "Bearer owner"}};

// Values as the client encodes and the stand-in decodes them (times in the
// one form of normalise_timestamp), so that a test reads the same maps from
// either cloud.
json encode_value(const cloud::FieldValue& v)
{
    if (std::holds_alternative<bool>(v))
        return {{"booleanValue", std::get<bool>(v)}};
    // Firestore's JSON form carries 64-bit integers as decimal strings, so 42 goes out as "42" and
    // no digit of a large value is lost on the way.
    if (std::holds_alternative<int64_t>(v))
        return {{"integerValue", std::to_string(std::get<int64_t>(v))}};
    if (std::holds_alternative<double>(v))
        return {{"doubleValue", std::get<double>(v)}};
    if (std::holds_alternative<std::string>(v))
        return {{"stringValue", std::get<std::string>(v)}};
    // Whatever alternative is left after the four above is written as null.
    return {{"nullValue", nullptr}};
}

// Reads the single pair of a typed value, so {"integerValue":"42"} gives the int64_t 42. The order
// of the tests matters: timestamps must be normalised before the general string case would return
// them as they came.
cloud::FieldValue decode_value(const json& v)
{
    if (!v.is_object() || v.empty())
        return {};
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
            // from_chars leaves n at 0 when the text has no leading number, so such a string
            // decodes as 0.
            std::from_chars(s.data(), s.data() + s.size(), n);
            return n;
        }
    }
    if (kind == "doubleValue" && x.is_number())
        return x.get<double>();
    if (kind == "timestampValue" && x.is_string())
        return cloud::normalise_timestamp(x.get<std::string>());
    // Other kinds whose payload is a string, such as stringValue or referenceValue, come back as
    // that plain string.
    if (x.is_string() && kind != "nullValue")
        return x.get<std::string>();
    if (kind == "nullValue")
        return {};
    // Arrays, maps and other kinds without a case above are kept as JSON text, so a test can still
    // compare them.
    return x.dump();
}

// Anything but an object gives an empty map.
cloud::FieldMap decode_fields(const json& fields)
{
    cloud::FieldMap out;
    if (fields.is_object())
        for (const auto& [k, v] : fields.items())
            out[k] = decode_value(v);
    return out;
}

// Starts from an explicit object so that an empty map is sent as {} and not as null.
json encode_fields(const cloud::FieldMap& fields)
{
    json f = json::object();
    for (const auto& [k, v] : fields)
        f[k] = encode_value(v);
    return f;
}

std::string percent_encode(const std::string& s)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters twice: isalnum needs a non-negative value, and the shift below
    // must give an index from 0 to 15 for bytes above 127 too.
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The high half of the byte comes first: a slash is 0x2F, which gives 2 and then F, so
            // "%2F".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// "entries/1/sizes" with each segment encoded, the slashes kept.
std::string encode_path(const std::string& path)
{
    std::string out;
    size_t start = 0;
    while (true) {
        const size_t slash = path.find('/', start);
        // For the last segment slash is npos, and the huge length that results is cut by substr at
        // the end of the string.
        out += percent_encode(path.substr(start, slash - start));
        if (slash == std::string::npos)
            return out;
        out += '/';
        start = slash + 1;
    }
}

std::optional<int> port_of(const std::string& host_port)
{
    const size_t colon = host_port.rfind(':');
    if (colon == std::string::npos)
        return std::nullopt;
    int port = 0;
    const char* b = host_port.data() + colon + 1;
    const char* e = host_port.data() + host_port.size();
    auto r = std::from_chars(b, e, port);
    // Comparing r.ptr with the end refuses trailing characters, which from_chars alone would
    // accept.
    if (r.ec != std::errc() || r.ptr != e || port <= 0 || port > 65535)
        return std::nullopt;
    return port;
}

} // namespace

bool real_emulators_wanted() { return qEnvironmentVariable("ZORVIK_TEST_CLOUD") == QStringLiteral("emulators"); }

std::string test_cloud_project()
{
    if (!real_emulators_wanted())
        return "zorvik-test";
    // Processes running at the same time have different ids, so their projects stay apart. An id
    // can come round again while the emulators keep running, which is why the project is emptied
    // before use.
    return "zorvik-t" + std::to_string(QCoreApplication::applicationPid());
}

RealEmulators::RealEmulators(std::string project, std::string firestore, std::string auth)
    : m_project(std::move(project)), m_firestore(std::move(firestore)), m_auth(std::move(auth))
{}

// Works in steps that each rely on the one before: find the file, read the hosts, check them, then
// probe both emulators. The caller must pass a valid error pointer, as it is written without a
// check.
std::shared_ptr<RealEmulators> RealEmulators::connect(const std::string& project, std::string* error)
{
    const std::string file = qEnvironmentVariable("ZORVIK_EMULATORS_ENV").toStdString();
    if (file.empty()) {
        *error = "ZORVIK_EMULATORS_ENV is not set (ctest's test_emulator label sets it)";
        return nullptr;
    }
    std::ifstream in(file);
    if (!in) {
        *error = "the real emulators are not running: " + file +
                 " is missing (scripts/emulators.sh start <build folder> writes it)";
        return nullptr;
    }
    std::map<std::string, std::string> vars;
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        // Splits at the first '=' only, so a value may contain more of them. Comments and lines
        // without '=' are skipped, and a name given twice keeps its last value.
        if (!line.empty() && line[0] != '#' && eq != std::string::npos)
            vars[line.substr(0, eq)] = line.substr(eq + 1);
    }
    // A name missing from the file yields an empty string here, which the host check below then
    // refuses.
    const std::string firestore = vars["FIRESTORE_EMULATOR_HOST"];
    const std::string auth = vars["FIREBASE_AUTH_EMULATOR_HOST"];
    // This check must come before the first call, which dereferences port_of without testing it.
    for (const auto& [name, host] :
         {std::pair{"FIRESTORE_EMULATOR_HOST", firestore}, std::pair{"FIREBASE_AUTH_EMULATOR_HOST", auth}}) {
        // Tests reach loopback only.
        if (host.rfind("127.0.0.1:", 0) != 0 || !port_of(host)) {
            *error = std::string(name) + " in " + file + " is not a loopback host:port: '" + host + "'";
            return nullptr;
        }
    }
    // The constructor is private, so make_shared could not reach it.
    std::shared_ptr<RealEmulators> r(new RealEmulators(project, firestore, auth));
    const Answer fs = r->call(firestore, "GET", "/");
    // Requires the body to start with "Ok" besides status 200, so another server that happens to
    // hold the port is less likely to pass.
    if (fs.status != 200 || fs.body.rfind("Ok", 0) != 0) {
        *error = "the Firestore emulator at " + firestore + " does not answer" +
                 (fs.error.empty() ? " (HTTP " + std::to_string(fs.status) + ")" : ": " + fs.error);
        return nullptr;
    }
    const Answer au = r->call(auth, "GET", "/");
    if (au.status != 200) {
        *error = "the Auth emulator at " + auth + " does not answer" +
                 (au.error.empty() ? " (HTTP " + std::to_string(au.status) + ")" : ": " + au.error);
        return nullptr;
    }
    return r;
}

// Sends one request on a client of its own, so calls share no connection. Only the port is taken
// from host; the address is fixed to loopback. A method other than GET, DELETE or PATCH is sent as
// POST, and the body is used for PATCH and POST alone.
RealEmulators::Answer RealEmulators::call(const std::string& host, const std::string& method, const std::string& path,
                                          const std::string& body) const
{
    httplib::Client c("127.0.0.1", *port_of(host));
    c.set_connection_timeout(5, 0);
    c.set_read_timeout(60, 0);
    c.set_write_timeout(60, 0);
    httplib::Result res = method == "GET"      ? c.Get(path, kOwner)
                          : method == "DELETE" ? c.Delete(path, kOwner)
                          : method == "PATCH"  ? c.Patch(path, kOwner, body, "application/json")
                                               : c.Post(path, kOwner, body, "application/json");
    Answer a;
    // Without a response the status stays 0, which tells expect to report the transport error in
    // place of an HTTP status.
    if (!res) {
        a.error = httplib::to_string(res.error());
        return a;
    }
    a.status = res->status;
    a.body = res->body;
    return a;
}

std::optional<json> RealEmulators::expect(const Answer& a, const std::string& what, int wanted) const
{
    if (a.status != wanted) {
        ADD_FAILURE() << "real emulator: " << what << " answered "
                      << (a.status ? "HTTP " + std::to_string(a.status) + " " + a.body : a.error);
        return std::nullopt;
    }
    // With exceptions turned off, bad JSON comes back as a discarded value and can be reported as
    // a test failure. An empty body counts as bad JSON as well.
    json j = json::parse(a.body, nullptr, false);
    if (j.is_discarded()) {
        ADD_FAILURE() << "real emulator: " << what << " answered no JSON: " << a.body.substr(0, 200);
        return std::nullopt;
    }
    return j;
}

std::string RealEmulators::documents_path() const
{
    return "/v1/projects/" + percent_encode(m_project) + "/databases/(default)/documents";
}

std::string RealEmulators::document_path(const std::string& collection, const std::string& id) const
{
    // The collection keeps its slashes as path separators, but the id must stay one segment: an id
    // "a/b" becomes "a%2Fb".
    return documents_path() + "/" + encode_path(collection) + "/" + percent_encode(id);
}

std::string RealEmulators::auth_path(const std::string& rest) const
{
    // The rest is appended unencoded, since percent_encode would turn the colon of
    // "accounts:lookup" into "%3A".
    return "/identitytoolkit.googleapis.com/v1/projects/" + percent_encode(m_project) + "/" + rest;
}

bool RealEmulators::clear_project() const
{
    const std::string p = "/emulator/v1/projects/" + percent_encode(m_project);
    // Both results are taken before they are combined, so the accounts are cleared even when
    // clearing the documents was refused.
    const bool docs =
        expect(call(m_firestore, "DELETE", p + "/databases/(default)/documents"), "clearing the project's documents")
            .has_value();
    const bool accounts =
        expect(call(m_auth, "DELETE", p + "/accounts"), "clearing the project's accounts").has_value();
    return docs && accounts;
}

std::optional<cloud::FieldMap> RealEmulators::document(const std::string& collection, const std::string& id) const
{
    const Answer a = call(m_firestore, "GET", document_path(collection, id));
    // An absent document is an ordinary answer to a test, so 404 is handled before expect could
    // count it as a failure.
    if (a.status == 404)
        return std::nullopt;
    auto j = expect(a, "GET " + collection + "/" + id);
    if (!j)
        return std::nullopt;
    // A document without fields may come without the "fields" member; it then gives an empty map,
    // distinct from the nullopt of an absent one.
    return decode_fields(j->value("fields", json::object()));
}

json RealEmulators::document_json(const std::string& collection, const std::string& id) const
{
    const Answer a = call(m_firestore, "GET", document_path(collection, id));
    // Null stands for an absent document, and also for a failed request, while an existing
    // document without fields gives {}.
    if (a.status == 404)
        return nullptr;
    auto j = expect(a, "GET " + collection + "/" + id);
    if (!j)
        return nullptr;
    return j->value("fields", json::object());
}

// Follows the page tokens until none is returned: with full pages, 650 documents take requests of
// 300, 300 and 50. If a page fails, the documents gathered so far are returned and the test has
// already been marked as failed.
std::vector<json> RealEmulators::list(const std::string& collection) const
{
    std::vector<json> out;
    std::string token;
    do {
        std::string path = documents_path() + "/" + encode_path(collection) + "?pageSize=300";
        // The token is opaque and may hold characters with a meaning in a query, so it is encoded.
        if (!token.empty())
            path += "&pageToken=" + percent_encode(token);
        auto j = expect(call(m_firestore, "GET", path), "listing " + collection);
        if (!j)
            return out;
        for (const auto& d : j->value("documents", json::array()))
            out.push_back(d);
        token = j->value("nextPageToken", "");
    } while (!token.empty());
    return out;
}

std::map<std::string, cloud::FieldMap> RealEmulators::documents(const std::string& collection) const
{
    std::map<std::string, cloud::FieldMap> out;
    for (const auto& d : list(collection)) {
        const std::string name = d.value("name", "");
        // The id is the last segment of the full resource name, so ".../documents/entries/7" is
        // stored under "7". Without a slash, npos + 1 wraps to 0 and the whole name is kept.
        out[name.substr(name.rfind('/') + 1)] = decode_fields(d.value("fields", json::object()));
    }
    return out;
}

// Pages through the collection ids and lists each collection in full. The ids are asked for at the
// root of the documents, so subcollections do not appear. A refused page of ids ends the walk with
// what was gathered.
std::map<std::string, std::string> RealEmulators::update_times() const
{
    std::map<std::string, std::string> out;
    std::string token;
    do {
        json body = {{"pageSize", 300}};
        if (!token.empty())
            body["pageToken"] = token;
        auto j = expect(call(m_firestore, "POST", documents_path() + ":listCollectionIds", body.dump()),
                        "listing the collections");
        if (!j)
            return out;
        for (const auto& c : j->value("collectionIds", json::array()))
            for (const auto& d : list(c.get<std::string>())) {
                const std::string name = d.value("name", "");
                out[c.get<std::string>() + "/" + name.substr(name.rfind('/') + 1)] = d.value("updateTime", "");
            }
        token = j->value("nextPageToken", "");
    } while (!token.empty());
    return out;
}

// A PATCH without an update mask creates the document or replaces all its fields, so fields left
// out of the map do not survive. Strings are sent as stringValue, even those that decode_value
// made from a timestamp; put_document_json can send other kinds.
void RealEmulators::put_document(const std::string& collection, const std::string& id,
                                 const cloud::FieldMap& fields) const
{
    expect(call(m_firestore, "PATCH", document_path(collection, id), json{{"fields", encode_fields(fields)}}.dump()),
           "writing " + collection + "/" + id);
}

void RealEmulators::put_document_json(const std::string& collection, const std::string& id, const json& fields) const
{
    expect(call(m_firestore, "PATCH", document_path(collection, id), json{{"fields", fields}}.dump()),
           "writing " + collection + "/" + id);
}

void RealEmulators::remove_document(const std::string& collection, const std::string& id) const
{
    // Firestore accepts the deletion of a document that does not exist, so removing one twice is
    // no failure.
    expect(call(m_firestore, "DELETE", document_path(collection, id)), "deleting " + collection + "/" + id);
}

// Leaves the accounts in place, unlike clear_project.
void RealEmulators::clear_documents() const
{
    expect(call(m_firestore, "DELETE",
                "/emulator/v1/projects/" + percent_encode(m_project) + "/databases/(default)/documents"),
           "clearing the project's documents");
}

// Empty both for an absent document and after a failed request.
std::string RealEmulators::update_time(const std::string& collection, const std::string& id) const
{
    const Answer a = call(m_firestore, "GET", document_path(collection, id));
    if (a.status == 404)
        return {};
    auto j = expect(a, "GET " + collection + "/" + id);
    return j ? j->value("updateTime", "") : std::string();
}

std::string RealEmulators::add_auth_account(const std::string& email, const std::string& password,
                                            const std::string& display_name) const
{
    json body = {{"email", email}, {"password", password}};
    // An empty name is left out of the request, so the account is created without a display name.
    if (!display_name.empty())
        body["displayName"] = display_name;
    auto j = expect(call(m_auth, "POST", auth_path("accounts"), body.dump()), "creating the account " + email);
    return j ? j->value("localId", "") : std::string();
}

std::optional<StandInAuthAccount> RealEmulators::auth_account(const std::string& email) const
{
    // The inner braces make a one-element array, as the lookup takes a list of addresses.
    auto j = expect(call(m_auth, "POST", auth_path("accounts:lookup"), json{{"email", {email}}}.dump()),
                    "looking up " + email);
    // An unknown address can be answered without a "users" member, so its presence is tested
    // before indexing, which would otherwise insert a null.
    if (!j || !j->contains("users") || (*j)["users"].empty())
        return std::nullopt;
    const json& u = (*j)["users"][0];
    StandInAuthAccount a;
    a.uid = u.value("localId", "");
    a.email = u.value("email", "");
    a.display_name = u.value("displayName", "");
    // The emulator keeps the password readable in its stand-in hash:
    // "fakeHash:salt=...:password=<password>".
    const std::string hash = u.value("passwordHash", "");
    const size_t at = hash.find(":password=");
    // The marker is 10 characters long, so "fakeHash:salt=x:password=pw1" gives "pw1". The first
    // match is used, so a password that contains the marker itself stays whole. Without a marker
    // the password is left empty.
    if (at != std::string::npos)
        a.password = hash.substr(at + 10);
    return a;
}

size_t RealEmulators::auth_account_count() const
{
    auto j = expect(call(m_auth, "POST", auth_path("accounts:query"), json{{"returnUserInfo", false}}.dump()),
                    "counting the accounts");
    if (!j)
        return 0;
    // The count may come as a string or a number; the default "0" takes the string branch. A
    // failed request also gives 0, with the test marked as failed.
    const json n = j->value("recordsCount", json("0"));
    return n.is_string() ? std::stoul(n.get<std::string>()) : n.get<size_t>();
}

void RealEmulators::stand_in_only(const char* method) const
{
    ADD_FAILURE() << "StandInCloud::" << method
                  << " is answered by the stand-in only: a test against the real emulators "
                     "(ZORVIK_TEST_CLOUD=emulators) cannot use it";
}

bool use_real_emulators_when_asked(StandInCloud& cloud)
{
    if (!real_emulators_wanted())
        return true;
    if (cloud.project_id() != test_cloud_project()) {
        ADD_FAILURE() << "the stand-in's project is " << cloud.project_id()
                      << "; against the real emulators it must be test_cloud_project() (" << test_cloud_project()
                      << ")";
        return false;
    }
    std::string error;
    auto real = RealEmulators::connect(cloud.project_id(), &error);
    if (!real) {
        ADD_FAILURE() << "Real emulators unavailable: " << error;
        return false;
    }
    if (!real->clear_project())
        return false;
    cloud.use_real_emulators(real);
    return true;
}

} // namespace zorvik::test
