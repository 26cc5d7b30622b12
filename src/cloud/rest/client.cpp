/*
 * Talks to Firestore, the Realtime Database and the account service over REST, and keeps the
 * default application instance with its credentials, project id and database URL. A request checks
 * its names, builds a URL for the real service, an emulator or a configured base, and reaches
 * send() through call() or call_for_text(); send() adds the token and repeats once after a 401.
 * Answers are checked for shape before documents or outcomes are handed on. Failures travel as
 * texts whose "HTTP nnn" start is tested here. The instance is shared under instance_mutex;
 * requests work on their own shared_ptr to it.
 */
#include "cloud/rest/client.h"

#include "core/console.h"
#include "core/settings.h"
#include "cloud/cloud_app.h"
#include "cloud/cloud_services.h"
#include "cloud/rest/credentials.h"
#include "cloud/rest/document_json.h"
#include "cloud/rest/http.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <set>

namespace zorvik::cloud {

using json = nlohmann::json;

namespace {

constexpr const char* kFirestoreBase = "https://firestore.googleapis.com/v1/";
constexpr const char* kAuthBase = "https://identitytoolkit.googleapis.com/v1/";
constexpr int kListPageSize = 300;
constexpr size_t kMaxBatchWrites = 500;
// Further names go into further requests: 250 different names given to read_many make three calls
// of 100, 100 and 50.
constexpr size_t kMaxBatchGetNames = 100;
// The service refuses a request above 10 MiB, Google's emulator above 4 MiB;
// the estimate below may run a little short of the encoded size (escapes),
// so requests stay well under the smaller.
constexpr size_t kMaxBatchBytes = 3u * 1024 * 1024;
// The service's own limit per document.
constexpr size_t kMaxDocumentBytes = 1024u * 1024;
// Counts pages in a row that hold no document yet announce another page; one page with a document
// sets the count back to 0.
constexpr int kMaxEmptyPages = 50;

enum class Service { firestore, rtdb, auth };

std::string env_text(const char* name)
{
    // Qt's accessors lock the environment, unlike getenv.
    return qEnvironmentVariable(name).toStdString();
}

// Where the requests of one service go. With error set no request may be made; with an empty root
// and no error the callers use the service's real address.
struct Endpoint {
    std::string root;        // "http://host:port" or "https://..."
    bool emulator = false;   // "Bearer owner", no token exchange
    bool local_form = false; // emulator path forms (RTDB with ?ns=)
    std::string error;
};

// The emulator variable wins over the configured base URL. Both use the local path forms, but only
// the emulator sets the emulator flag, so requests to a configured base still carry a real access
// token. The environment and the options are read anew on each call, and send() asks again after
// the URL was built.
Endpoint endpoint(Service s)
{
    const char* var = s == Service::firestore ? "FIRESTORE_EMULATOR_HOST"
                      : s == Service::rtdb    ? "FIREBASE_DATABASE_EMULATOR_HOST"
                                              : "FIREBASE_AUTH_EMULATOR_HOST";
    Endpoint e;
    const std::string host = env_text(var);
    if (!host.empty()) {
        // The scheme is put in front below, so a value that brings its own would end up with two.
        // A slash would add a path, and an @ would turn the part before it into user information.
        if (host.find("//") != std::string::npos || host.find('/') != std::string::npos ||
            host.find('@') != std::string::npos) {
            e.error = std::string(var) + " must be host:port without a scheme";
            return e;
        }
        e.root = "http://" + host;
        e.emulator = true;
        e.local_form = true;
        return e;
    }
    const auto cloud = current_cloud();
    if (!cloud->options().service_base_url.empty()) {
        e.root = cloud->options().service_base_url;
        e.local_form = true;
    }
    return e;
}

// Stands in where an answer names no status itself. A bare 409 reads as ABORTED, which
// refused_by_precondition does not count, while a bare 404 or 412 does count there. Codes without
// an entry give an empty name, and failure_text then shows the number alone.
std::string http_status_name(long code)
{
    switch (code) {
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
    case 412:
        return "FAILED_PRECONDITION";
    case 429:
        return "RESOURCE_EXHAUSTED";
    case 500:
        return "INTERNAL";
    case 501:
        return "NOT_IMPLEMENTED";
    case 503:
        return "UNAVAILABLE";
    case 504:
        return "DEADLINE_EXCEEDED";
    default:
        return "";
    }
}

// Turns the status code of a single batch write into the HTTP form the other errors use.
// Distinctions are lost on the way: 3, 9 and 11 become 400, and 6 and 10 become 409. Whoever needs
// the exact cause must look at the original code, as precondition_code does.
long http_of_grpc(int code)
{
    switch (code) {
    case 1:
        return 499;
    case 3:
        return 400;
    case 4:
        return 504;
    case 5:
        return 404;
    case 6:
        return 409;
    case 7:
        return 403;
    case 8:
        return 429;
    case 9:
        return 400;
    case 10:
        return 409;
    case 11:
        return 400;
    case 12:
        return 501;
    case 13:
        return 500;
    case 14:
        return 503;
    case 16:
        return 401;
    default:
        return 500;
    }
}

// "HTTP 404 NOT_FOUND: message". Only a 503 may read like a lost
// connection; a refusal whose message happens to contain such words (a
// document name, say) is reported without the message.
std::string failure_text(long code, std::string status, const std::string& message)
{
    if (status.empty())
        status = http_status_name(code);
    std::string head = "HTTP " + std::to_string(code) + (status.empty() ? "" : " " + one_line(status));
    const std::string text = one_line(message);
    if (text.empty())
        return head;
    std::string full = head + ": " + text;
    if (code != 503 && is_connection_error(full))
        return head;
    return full;
}

std::string error_text_from_body(long code, const std::string& body)
{
    // With exceptions switched off, broken JSON gives a discarded value. That is not an object, so
    // the text then consists of the HTTP code and the name from the table.
    json j = json::parse(body, nullptr, false);
    std::string status, message;
    if (j.is_object() && j.contains("error")) {
        const json& e = j["error"];
        // Two forms are understood: the error as a plain text, as the Realtime Database sends it,
        // and as an object with message and status.
        if (e.is_string()) {
            message = e.get<std::string>();
        } else if (e.is_object()) {
            if (e.contains("message") && e["message"].is_string())
                message = e["message"].get<std::string>();
            if (e.contains("status") && e["status"].is_string())
                status = e["status"].get<std::string>();
        }
    }
    if (message.size() > 300)
        message = message.substr(0, 300);
    return failure_text(code, status, message);
}

// Extra request headers in, the answer's status, ETag and body out.
struct CallExtras {
    std::vector<std::string> headers;
    // Stays 0 when no answer arrived at all, which lets a caller tell a lost connection from a
    // refusal.
    long status = 0;
    std::string etag;
    json answer; // the parsed body, also of a refusal
};

// One request to a service: token, request, one retry after a refused token.
// Answers the last answer of any status.
Result<http::Response> send(const CloudApp& app, Service s, const std::string& method, const std::string& url,
                            const json* body, std::optional<std::chrono::milliseconds> connect_timeout,
                            std::optional<std::chrono::milliseconds> total_timeout, const CallExtras* extras)
{
    using R = Result<http::Response>;
    // The URL is already built by the caller; here the endpoint decides about the token. An
    // endpoint error stops the call before any request goes out, which is why the functions that
    // build Firestore and account URLs need not report it.
    const Endpoint ep = endpoint(s);
    if (!ep.error.empty())
        return R::failure(ep.error);
    for (int attempt = 0; attempt < 2; ++attempt) {
        http::Request req;
        req.method = method;
        req.url = url;
        req.connect_timeout = connect_timeout;
        req.total_timeout = total_timeout;
        // Emulators accept this fixed word as an administrator's token, so a run against one needs
        // no credentials.
        std::string token = "owner";
        if (!ep.emulator) {
            if (!app.credentials())
                return R::failure("no service-account credentials");
            auto t = app.credentials()->access_token();
            if (!t)
                return R::failure(t.error);
            token = t.value;
        }
        req.headers.push_back("Authorization: Bearer " + token);
        req.headers.push_back("Accept: application/json");
        if (extras)
            req.headers.insert(req.headers.end(), extras->headers.begin(), extras->headers.end());
        if (body) {
            req.headers.push_back("Content-Type: application/json; charset=utf-8");
            // The replace handler puts the Unicode replacement character where a string holds
            // invalid UTF-8. The default handler would throw from here instead.
            req.body = body->dump(-1, ' ', false, json::error_handler_t::replace);
        }
        http::Response res = http::perform(req);
        // No HTTP answer was received. This is not repeated; the loop's second round is meant for
        // a refused token alone.
        if (!res.transport_ok)
            return R::failure(res.error);
        // A token can be refused before its expected end. The refused one is named to the
        // credentials, and the second round asks them for a token again. A second 401 is returned
        // like any other answer, and call() makes the failure text from it.
        if (res.status == 401 && !ep.emulator && attempt == 0) {
            app.credentials()->invalidate_token(token);
            continue;
        }
        return R::success(std::move(res));
    }
    return R::failure("HTTP 401 UNAUTHENTICATED");
}

// One call to a service, its answer parsed.
Result<json> call(const CloudApp& app, Service s, const std::string& method, const std::string& url, const json* body,
                  std::optional<std::chrono::milliseconds> connect_timeout = {},
                  std::optional<std::chrono::milliseconds> total_timeout = {}, CallExtras* extras = nullptr)
{
    auto sent = send(app, s, method, url, body, connect_timeout, total_timeout, extras);
    if (!sent)
        return Result<json>::failure(sent.error);
    const http::Response& res = sent.value;
    // Filled before the status is judged, so that conditional() can see a 412 and
    // refused_by_precondition() the body of a refusal, although call() itself returns a failure
    // for both.
    if (extras) {
        extras->status = res.status;
        extras->etag = res.etag;
        extras->answer = res.body.empty() ? json() : json::parse(res.body, nullptr, false);
    }
    if (res.status < 200 || res.status >= 300)
        return Result<json>::failure(error_text_from_body(res.status, res.body));
    // An empty body with a 2xx status is a success with a null value. Callers that need content
    // must test the form of the value; the Firestore queries do so by asking for an array.
    if (res.body.empty())
        return Result<json>::success(json());
    json j = json::parse(res.body, nullptr, false);
    if (j.is_discarded())
        return Result<json>::failure("the service's answer is not JSON (HTTP " + std::to_string(res.status) + ")");
    return Result<json>::success(std::move(j));
}

// The same for an answer the caller reads from its text: a 2xx answer as it came.
Result<http::Response> call_for_text(const CloudApp& app, Service s, const std::string& method, const std::string& url)
{
    // An empty body is no failure here, and the text is not checked for being JSON; stream_pages
    // does both after it has the answer.
    auto sent = send(app, s, method, url, nullptr, std::nullopt, std::nullopt, nullptr);
    if (sent && (sent.value.status < 200 || sent.value.status >= 300))
        return Result<http::Response>::failure(error_text_from_body(sent.value.status, sent.value.body));
    return sent;
}

bool valid_document_id(const std::string& id)
{
    // Also used for the segments of a collection path. "." and ".." would change the path of the
    // URL, and a slash would make two segments out of one. The length is counted in bytes, not
    // characters.
    if (id.empty() || id == "." || id == ".." || id.size() > 1500 || id.find('/') != std::string::npos)
        return false;
    // Names of the form __x__ are reserved by the service. With at least four bytes asked for, the
    // leading and trailing pairs can't overlap: "____" is refused, while "___" passes.
    if (id.size() >= 4 && id.rfind("__", 0) == 0 && id.compare(id.size() - 2, 2, "__") == 0)
        return false;
    return true;
}

// Field names other than identifiers are back-quoted in field paths.
std::string field_path(const std::string& name)
{
    // A name such as "a.b" must be quoted, since the service would otherwise read it as field b
    // inside the map a; it becomes `a.b`. The cast matters: passing a negative char to isalpha is
    // undefined, and bytes of UTF-8 letters are negative where char is signed.
    bool simple = !name.empty() && (std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_');
    for (unsigned char c : name)
        if (!(std::isalnum(c) || c == '_'))
            simple = false;
    if (simple)
        return name;
    std::string out = "`";
    for (char c : name) {
        // Inside the quotes a back-quote and a backslash need a backslash in front, or the path
        // would end early or change its meaning.
        if (c == '`' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "`";
}

std::string firestore_root(const CloudApp& app)
{
    // The emulator and a configured base get the same path below /v1/ as the real service, so the
    // code that appends collections and ids needs no distinction.
    const Endpoint ep = endpoint(Service::firestore);
    const std::string base = ep.local_form ? ep.root + "/v1/" : kFirestoreBase;
    return base + "projects/" + http::percent_encode(app.project_id()) + "/databases/(default)/documents";
}

std::string document_name(const CloudApp& app, const std::string& collection, const std::string& id)
{
    // The name as it stands in request bodies and answers, so nothing is percent-encoded, unlike
    // in URLs. With an empty id the result ends in a slash and serves as the prefix that the names
    // of a collection's documents must start with.
    return "projects/" + app.project_id() + "/databases/(default)/documents/" + collection + "/" + id;
}

// Collection paths may name sub-collections ("a/b/c"); each segment is checked and encoded.
std::optional<std::string> encoded_collection(const std::string& collection)
{
    if (collection.empty())
        return std::nullopt;
    std::string out;
    size_t start = 0;
    int segments = 0;
    while (true) {
        const size_t slash = collection.find('/', start);
        const std::string seg =
            collection.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // An empty segment is refused as well, so "a//b", a leading slash and a trailing slash all
        // fail here.
        if (!valid_document_id(seg))
            return std::nullopt;
        // Separate appends: GCC 12 misreads the chained form in Release (-Wrestrict).
        if (!out.empty())
            out += '/';
        out += http::percent_encode(seg);
        ++segments;
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    // Paths alternate between collection and document, so a collection has an odd number of
    // segments. "a" and "a/b/c" pass; "a/b" names a document and is refused.
    if (segments % 2 == 0)
        return std::nullopt;
    return out;
}

const char* kBadId =
    "invalid document id (empty, \".\", \"..\", containing \"/\", of the form __x__ or over 1500 bytes)";
const char* kBadCollection = "invalid collection name";

Status to_status(const Result<json>& r) { return r ? Status::success() : Status::failure(r.error); }

std::shared_ptr<CloudApp> app_or_default(const std::shared_ptr<CloudApp>& app)
{
    // A client made without an instance follows whatever the default is at the time of each call.
    // The result can still be null, which the callers test before they use it.
    return app ? app : get_default_instance();
}

const char* kNoInstance = "the cloud is not initialised (no application instance)";

// The URL of one document, or the reason no request may be made for it.
Result<std::string> document_url(const std::shared_ptr<CloudApp>& app, const std::string& collection,
                                 const std::string& doc_id)
{
    // This test comes first, so callers may use *app without a test of their own once a URL came
    // back.
    if (!app)
        return Result<std::string>::failure(kNoInstance);
    auto coll = encoded_collection(collection);
    if (!coll)
        return Result<std::string>::failure(kBadCollection);
    if (!valid_document_id(doc_id))
        return Result<std::string>::failure(kBadId);
    return Result<std::string>::success(firestore_root(*app) + "/" + *coll + "/" + http::percent_encode(doc_id));
}

// --- Realtime Database ---

bool valid_rtdb_key(const std::string& k)
{
    // The slash needs no test, because rtdb_url has already split the path at it. The length is
    // counted in bytes.
    if (k.empty() || k.size() > 768)
        return false;
    for (unsigned char c : k)
        if (c == '.' || c == '$' || c == '#' || c == '[' || c == ']' || c < 0x20 || c == 0x7f)
            return false;
    return true;
}

Result<std::string> rtdb_url(const CloudApp& app, const std::string& path, const std::string& query)
{
    if (app.database_url().empty())
        return Result<std::string>::failure("no Realtime Database URL is configured for this instance");
    std::string encoded;
    size_t start = 0;
    int depth = 0;
    // Empty segments are dropped, so "/a//b/" and "a/b" name the same place and an empty path
    // names the root. With <= the loop also runs for an empty path and after a trailing slash,
    // where substr at the very end gives an empty text.
    while (start <= path.size()) {
        const size_t slash = path.find('/', start);
        const std::string seg = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!seg.empty()) {
            if (!valid_rtdb_key(seg))
                return Result<std::string>::failure(
                    "invalid database path (a key is empty, too long or holds . $ # [ ] or a control character)");
            encoded += "/" + http::percent_encode(seg);
            // The database allows 32 levels; the 32nd key of a path is refused here, so paths of
            // up to 31 keys pass.
            if (++depth > 31)
                return Result<std::string>::failure("invalid database path (too deep)");
        }
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    const Endpoint ep = endpoint(Service::rtdb);
    if (!ep.error.empty())
        return Result<std::string>::failure(ep.error);
    std::string url;
    std::string q = query;
    // A local server holds several databases at one address, so the database is named in the
    // query. For a database host starting with "demo", the path "a/b" read shallowly ends in
    // /a/b.json?ns=demo&shallow=true. The real service has the database in its host name and needs
    // no ns.
    if (ep.local_form) {
        url = ep.root + (encoded.empty() ? "/" : encoded) + ".json";
        q = "ns=" + http::percent_encode(database_namespace(app.database_url())) + (q.empty() ? "" : "&" + q);
    } else {
        std::string base = app.database_url();
        // A configured URL may end in slashes. The path brings its own leading slash, so these
        // would double it.
        while (!base.empty() && base.back() == '/')
            base.pop_back();
        // The root becomes /.json, since an empty path still needs the slash before the suffix.
        url = base + (encoded.empty() ? "/" : encoded) + ".json";
    }
    if (!q.empty())
        url += "?" + q;
    return Result<std::string>::success(url);
}

std::shared_ptr<CloudApp> rtdb_app(std::string& error)
{
    auto app = get_default_instance();
    if (!app)
        error = kNoInstance;
    return app;
}

Result<json> rtdb_call(const std::string& method, const std::string& path, const json* body, const std::string& query)
{
    std::string error;
    auto app = rtdb_app(error);
    if (!app)
        return Result<json>::failure(error);
    auto url = rtdb_url(*app, path, query);
    if (!url)
        return Result<json>::failure(url.error);
    return call(*app, Service::rtdb, method, url.value, body);
}

// --- Authentication ---

std::string auth_url(const CloudApp& app, const std::string& what)
{
    const Endpoint ep = endpoint(Service::auth);
    const std::string base = ep.local_form ? ep.root + "/identitytoolkit.googleapis.com/v1/" : kAuthBase;
    return base + "projects/" + http::percent_encode(app.project_id()) + "/" + what;
}

// A value that is no object gives an account with empty fields. auth_create_user relies on this
// and takes an empty uid as an unusable answer.
AuthAccount account_from(const json& u)
{
    AuthAccount a;
    if (u.is_object()) {
        a.uid = u.value("localId", "");
        a.email = u.value("email", "");
        a.display_name = u.value("displayName", "");
    }
    return a;
}

std::string project_for(const Credentials& creds)
{
    // The key file comes before the settings, and these before the environment. An empty result
    // means that none of the three names a project, and make_cloud_app refuses it.
    if (!creds.project_id.empty())
        return creds.project_id;
    if (!settings().project_id.empty())
        return settings().project_id;
    return env_text("GOOGLE_CLOUD_PROJECT");
}

// A token goes only to the service's own hosts: an https URL on
// firebaseio.com or firebasedatabase.app, or a local test server.
bool acceptable_database_url(const std::string& url)
{
    if (http::is_loopback_http_url(url))
        return true;
    const std::string scheme = "https://";
    if (url.rfind(scheme, 0) != 0)
        return false;
    std::string host = url.substr(scheme.size());
    const size_t slash = host.find('/');
    if (slash != std::string::npos) {
        // Trailing slashes pass, but anything after them is refused: rtdb_url appends its own path
        // to this URL, so a path in it would shift every read and write to another node.
        if (host.find_first_not_of('/', slash) != std::string::npos)
            return false; // the database root only
        host = host.substr(0, slash);
    }
    if (host.empty())
        return false;
    // The allowed characters leave out '@', ':', '?' and '#'. What remains is a plain host name
    // without user information, port or query, so the suffix test below looks at the real end of
    // the host.
    for (unsigned char c : host)
        if (!(std::isalnum(c) || c == '-' || c == '.' || c == '_'))
            return false;
    auto ends = [&](const std::string& suffix) {
        // The size must be greater, not equal, so that something stands before the suffix. The
        // leading dot of the suffix keeps out hosts that merely end in the same letters.
        return host.size() > suffix.size() && host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    return ends(".firebaseio.com") || ends(".firebasedatabase.app");
}

} // namespace

// --- Instance ---

CloudApp::CloudApp(std::shared_ptr<Credentials> credentials, std::string database_url, std::string project_id)
    : m_credentials(std::move(credentials)), m_database_url(std::move(database_url)),
      m_project_id(std::move(project_id))
{}

// Checks and builds an instance without touching the shared one, so a refusal leaves the cloud
// state as it was. An empty database URL is accepted: Firestore works without it, and rtdb_url
// reports its absence when the database is used.
Result<std::shared_ptr<CloudApp>> make_cloud_app(std::shared_ptr<Credentials> creds, const std::string& database_url)
{
    using R = Result<std::shared_ptr<CloudApp>>;
    if (!creds)
        return R::failure("no service-account credentials");
    if (!database_url.empty() && !acceptable_database_url(database_url))
        return R::failure("the database URL is not an https address of the Realtime Database");
    const std::string project = project_for(*creds);
    if (project.empty())
        return R::failure("no project id (key file, settings or GOOGLE_CLOUD_PROJECT)");
    // The credentials are moved only here, after project_for has read them.
    return R::success(std::make_shared<CloudApp>(std::move(creds), database_url, project));
}

bool instance_exists()
{
    const auto cloud = current_cloud();
    std::lock_guard lock(cloud->instance_mutex);
    return cloud->instance != nullptr;
}

std::shared_ptr<CloudApp> get_default_instance()
{
    const auto cloud = current_cloud();
    // The lock covers the copying of the pointer alone. The caller's copy keeps the instance
    // alive, so a running request finishes with the instance it began with even if another thread
    // replaces or deletes it.
    std::lock_guard lock(cloud->instance_mutex);
    return cloud->instance;
}

Status create_default_instance(std::shared_ptr<Credentials> creds, const std::string& database_url)
{
    // Built before the lock is taken, so that other threads don't wait for the checks.
    auto app = make_cloud_app(std::move(creds), database_url);
    if (!app)
        return Status::failure(app.error);
    const auto cloud = current_cloud();
    std::lock_guard lock(cloud->instance_mutex);
    // The test and the assignment share one lock. Of two threads that create an instance at the
    // same time, one succeeds and the other gets this failure.
    if (cloud->instance)
        return Status::failure("the default application instance already exists");
    cloud->instance = app.value;
    return Status::success();
}

Status replace_default_instance(std::shared_ptr<Credentials> creds, const std::string& database_url)
{
    auto app = make_cloud_app(std::move(creds), database_url);
    // A refused replacement returns here, before the assignment, and the present instance stays in
    // use.
    if (!app)
        return Status::failure(app.error);
    const auto cloud = current_cloud();
    std::lock_guard lock(cloud->instance_mutex);
    // Unlike create_default_instance, this works whether or not an instance exists. Clients that
    // hold an instance of their own keep it; those without one use the new instance from their
    // next call on.
    cloud->instance = app.value;
    return Status::success();
}

void delete_default_instance()
{
    const auto cloud = current_cloud();
    std::lock_guard lock(cloud->instance_mutex);
    // Drops the shared reference only. The instance itself goes when the last call or client that
    // holds it lets go.
    cloud->instance.reset();
}

std::string database_namespace(const std::string& database_url)
{
    // Takes the first label of the host: "demo.firebaseio.com" gives "demo" and "localhost:9000"
    // gives "localhost", with or without a scheme in front. The result is the ns value that
    // rtdb_url sends to a local server.
    std::string host = database_url;
    const size_t scheme = host.find("://");
    if (scheme != std::string::npos)
        host = host.substr(scheme + 3);
    const size_t end = host.find_first_of(".:/");
    return end == std::string::npos ? host : host.substr(0, end);
}

// --- Firestore ---

FirestoreClient::FirestoreClient(std::shared_ptr<CloudApp> app) : m_app(std::move(app)) {}
FirestoreClient::~FirestoreClient() = default;

Status FirestoreClient::write(const std::string& collection, const std::string& doc_id, const FieldMap& fields)
{
    auto app = app_or_default(m_app);
    auto url = document_url(app, collection, doc_id);
    if (!url)
        return Status::failure(url.error);
    const json body = {{"fields", encode_fields(fields)}};
    // A PATCH without a field mask replaces the document as a whole and creates it if there is
    // none. Fields that the map lacks are gone afterwards; merge() is the call that keeps them.
    return to_status(call(*app, Service::firestore, "PATCH", url.value, &body));
}

Status FirestoreClient::merge(const std::string& collection, const std::string& doc_id, const FieldMap& fields)
{
    auto app = app_or_default(m_app);
    auto url = document_url(app, collection, doc_id);
    if (!url)
        return Status::failure(url.error);
    // Without a mask the service would replace the whole document.
    if (fields.empty())
        return Status::success();
    std::string query;
    for (const auto& [k, v] : fields) {
        if (k.empty())
            return Status::failure("invalid field name (empty)");
        // The mask limits the change to the fields named, so the others of an existing document
        // stay as they are. The parameter is repeated once per field: the fields a and b give
        // ?updateMask.fieldPaths=a&updateMask.fieldPaths=b.
        query +=
            (query.empty() ? "?" : "&") + std::string("updateMask.fieldPaths=") + http::percent_encode(field_path(k));
    }
    const json body = {{"fields", encode_fields(fields)}};
    return to_status(call(*app, Service::firestore, "PATCH", url.value + query, &body));
}

Status FirestoreClient::remove(const std::string& collection, const std::string& doc_id)
{
    auto app = app_or_default(m_app);
    auto url = document_url(app, collection, doc_id);
    if (!url)
        return Status::failure(url.error);
    auto r = call(*app, Service::firestore, "DELETE", url.value, nullptr);
    // Removing a document twice is no error. The test relies on the start of the text that
    // failure_text builds, so a change of that form would turn this case into a failure.
    if (!r && r.error.rfind("HTTP 404", 0) == 0)
        return Status::success(); // already gone
    return to_status(r);
}

namespace {

bool precondition_code(int grpc)
{
    // Takes the service's own code and not the HTTP one, because http_of_grpc maps 9 to 400
    // together with codes that have nothing to do with a precondition.
    return grpc == 5 || grpc == 6 || grpc == 9; // NOT_FOUND, ALREADY_EXISTS, FAILED_PRECONDITION
}

// Null means that the write has no condition. write_json then leaves currentDocument out, since an
// empty condition is not the same as none.
json precondition_json(const FirestoreClient::Precondition& pre)
{
    using K = FirestoreClient::Precondition::Kind;
    if (pre.kind == K::must_not_exist)
        return {{"exists", false}};
    if (pre.kind == K::update_time)
        return {{"updateTime", pre.update_time}};
    return nullptr;
}

// One write of a commit or a batch, as the service reads it.
Result<json> write_json(const CloudApp& app, const FirestoreClient::Write& w)
{
    if (!encoded_collection(w.collection))
        return Result<json>::failure(kBadCollection);
    if (!valid_document_id(w.doc_id))
        return Result<json>::failure(kBadId);
    const std::string name = document_name(app, w.collection, w.doc_id);
    json one;
    // For a removal the field lists are not looked at. A precondition still applies, so a removal
    // can be tied to the update time last seen.
    if (w.remove) {
        one = {{"delete", name}};
    } else {
        std::vector<std::string> stamped;
        for (const auto& f : w.server_time_fields) {
            if (f.empty())
                return Result<json>::failure("invalid field name (empty)");
            // The service refuses or repeats work for a field named twice, so duplicates are
            // dropped here. The first occurrence keeps its place in the order.
            if (std::find(stamped.begin(), stamped.end(), f) == stamped.end())
                stamped.push_back(f);
        }
        json fields = encode_fields(w.fields);
        // The field map holds times as texts. Those named here go out as real timestamps, so that
        // the service orders and compares them as times and query_pages_after_time can find them.
        // A named field that is absent, no text or no valid time fails the write before anything
        // is sent.
        for (const auto& f : w.timestamp_fields) {
            auto it = w.fields.find(f);
            if (it == w.fields.end() || !std::holds_alternative<std::string>(it->second) ||
                !is_timestamp(std::get<std::string>(it->second)))
                return Result<json>::failure("field " + f + " holds no time");
            fields[f] = {{"timestampValue", std::get<std::string>(it->second)}};
        }
        // The service's time replaces whatever the map holds there.
        for (const auto& f : stamped)
            fields.erase(f);
        // No field mask goes along, so this replaces the document: a field that is neither in the
        // map nor stamped disappears from an existing one.
        one = {{"update", {{"name", name}, {"fields", std::move(fields)}}}};
        if (!stamped.empty()) {
            json transforms = json::array();
            // The path is quoted where needed, while the keys in the fields map above are plain
            // names. Both mean the same field.
            for (const auto& f : stamped)
                transforms.push_back({{"fieldPath", field_path(f)}, {"setToServerValue", "REQUEST_TIME"}});
            one["updateTransforms"] = std::move(transforms);
        }
    }
    json pre = precondition_json(w.pre);
    if (!pre.is_null())
        one["currentDocument"] = std::move(pre);
    return Result<json>::success(std::move(one));
}

// The first server time of a write's result; false (with the error set)
// when one was asked for and the answer does not carry it.
bool take_server_time(const json& result, const FirestoreClient::Write& w, FirestoreClient::WriteOutcome& out)
{
    // One time is enough for any number of stamped fields: the service gives every REQUEST_TIME
    // within a request the same value, so the first transform result speaks for all.
    if (w.remove || w.server_time_fields.empty())
        return true;
    const json* t = result.is_object() && result.contains("transformResults") &&
                            result["transformResults"].is_array() && !result["transformResults"].empty()
                        ? &result["transformResults"][0]
                        : nullptr;
    // The callers return without setting ok when this fails. The service may have stored the
    // document all the same, so the outcome is then "not confirmed" rather than "not written".
    if (!t || !t->is_object() || !t->contains("timestampValue") || !(*t)["timestampValue"].is_string() ||
        !is_timestamp((*t)["timestampValue"].get<std::string>())) {
        out.error = "the write answer carries no server time";
        return false;
    }
    out.server_time = normalise_timestamp((*t)["timestampValue"].get<std::string>());
    return true;
}

// An entry of a query or batch-read answer that reports an error: its text.
std::optional<std::string> answer_entry_error(const json& entry)
{
    if (!entry.contains("error"))
        return std::nullopt;
    const json& e = entry["error"];
    // is_object is tested first because value() throws on anything but an object. An error without
    // a whole-number code is reported with the code 0.
    const long code = e.is_object() && e.value("code", json()).is_number_integer() ? e["code"].get<long>() : 0;
    // The error is wrapped again so that error_text_from_body finds it under the key it expects,
    // and the text has the form of an ordinary refusal.
    return error_text_from_body(code, json{{"error", e}}.dump());
}

// A refusal of a precondition: the document exists, changed or is gone.
bool refused_by_precondition(const CallExtras& extras)
{
    std::string status;
    const json& a = extras.answer;
    if (a.is_object() && a.contains("error") && a["error"].is_object() && a["error"].contains("status") &&
        a["error"]["status"].is_string())
        status = a["error"]["status"].get<std::string>();
    // The status in the body goes first. Firestore reports a failed precondition with HTTP 400,
    // which the table would name INVALID_ARGUMENT, so the code alone would hide the conflict.
    if (status.empty())
        status = http_status_name(extras.status);
    return status == "ALREADY_EXISTS" || status == "FAILED_PRECONDITION" || status == "NOT_FOUND";
}

// A listed or read document: its name must lie in the collection asked for,
// and it must carry its update time.
std::optional<Document> parse_document(const json& d, const std::string& name_prefix)
{
    if (!d.is_object() || !d.contains("name") || !d["name"].is_string())
        return std::nullopt;
    const std::string name = d["name"].get<std::string>();
    // With <= a name that equals the prefix, and so has an empty id, is refused too.
    if (name.size() <= name_prefix.size() || name.compare(0, name_prefix.size(), name_prefix) != 0)
        return std::nullopt;
    Document doc;
    doc.id = name.substr(name_prefix.size());
    // A slash in the rest means a document of a sub-collection: under the prefix of "entries", the
    // rest "a/sub/b" is not an id.
    if (doc.id.find('/') != std::string::npos)
        return std::nullopt;
    // The update time is what a later write with an update_time precondition must send back, so a
    // document without it is no use as a base. The create time is optional.
    if (!d.contains("updateTime") || !d["updateTime"].is_string() || d["updateTime"].get<std::string>().empty())
        return std::nullopt;
    doc.update_time = d["updateTime"].get<std::string>();
    if (d.contains("createTime") && d["createTime"].is_string())
        doc.create_time = d["createTime"].get<std::string>();
    if (d.contains("fields") && !d["fields"].is_object())
        return std::nullopt;
    // The service leaves "fields" out for a document that has none; this gives an empty map, not a
    // failure.
    doc.fields = decode_fields(d.contains("fields") ? d["fields"] : json::object());
    return doc;
}

// The same for a document read from a page's text.
std::optional<Document> document_of(ScannedDocument&& d, const std::string& name_prefix)
{
    // Applies the rules of parse_document to the scanner's result. The two must agree, or the same
    // document would pass or fail depending on which way a page was read.
    if (!d.name)
        return std::nullopt;
    const std::string& name = *d.name;
    if (name.size() <= name_prefix.size() || name.compare(0, name_prefix.size(), name_prefix) != 0)
        return std::nullopt;
    Document doc;
    doc.id = name.substr(name_prefix.size());
    if (doc.id.find('/') != std::string::npos)
        return std::nullopt;
    if (!d.update_time || d.update_time->empty())
        return std::nullopt;
    doc.update_time = std::move(*d.update_time);
    if (d.create_time)
        doc.create_time = std::move(*d.create_time);
    doc.fields = std::move(d.fields);
    return doc;
}

} // namespace

namespace {

// The service stores at most 1 MiB per document: anything larger comes from
// a broken cloud and would swamp the windows.
bool oversized(const json& d, const std::string& collection)
{
    if (!d.is_object() || !d.contains("fields") || approx_json_bytes(d["fields"]) <= kMaxDocumentBytes)
        return false;
    // Without a slash rfind gives npos, and npos + 1 is 0, so the message then shows the whole
    // name.
    const std::string name = d.value("name", "");
    console_line("[Firebase] Document " + collection + "/" + one_line(name.substr(name.rfind('/') + 1)) +
                 " is larger than the service's 1 MiB limit and was not taken");
    return true;
}

// Order of two values of the queried kind: numbers as numbers, texts by
// their bytes, false before true; nullopt when the kinds differ.
std::optional<int> order_of(const FieldValue& a, const FieldValue& b)
{
    auto three_way = [](const auto& x, const auto& y) { return x < y ? -1 : (y < x ? 1 : 0); };
    auto number = [](const FieldValue& v) -> std::optional<double> {
        if (std::holds_alternative<int64_t>(v))
            return static_cast<double>(std::get<int64_t>(v));
        if (std::holds_alternative<double>(v))
            return std::get<double>(v);
        return std::nullopt;
    };
    // Whole numbers are compared as such before the way over double is tried. Above 2^53
    // neighbouring integers become the same double: 9007199254740993 and 9007199254740992 would
    // count as equal, and a paged query would take the second for a repeat.
    if (std::holds_alternative<int64_t>(a) && std::holds_alternative<int64_t>(b))
        return three_way(std::get<int64_t>(a), std::get<int64_t>(b));
    if (auto x = number(a), y = number(b); x && y) {
        // NaN has no place in the order. Giving nullopt makes query_pages refuse it as a bound and
        // paged_query refuse it as a served value.
        if (std::isnan(*x) || std::isnan(*y))
            return std::nullopt;
        return three_way(*x, *y);
    }
    // std::string compares its chars as unsigned bytes, which for UTF-8 is also the order of the
    // code points.
    if (std::holds_alternative<std::string>(a) && std::holds_alternative<std::string>(b))
        return three_way(std::get<std::string>(a), std::get<std::string>(b));
    if (std::holds_alternative<bool>(a) && std::holds_alternative<bool>(b))
        return three_way(std::get<bool>(a), std::get<bool>(b));
    return std::nullopt;
}

// The failure text when a page sink answers false. Pages given to the sink before that stay given.
const char* kStopped = "stopped";

} // namespace

Result<std::vector<Document>> FirestoreClient::stream(const std::string& collection)
{
    using R = Result<std::vector<Document>>;
    std::vector<Document> out;
    // Gathers the whole collection in memory. If a later page fails, the pages gathered so far are
    // dropped, so a caller gets the complete list or an error.
    auto r = stream_pages(collection, [&](std::vector<Document>&& page) {
        out.insert(out.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
        return true;
    });
    if (!r)
        return R::failure(r.error);
    return R::success(std::move(out));
}

Result<size_t> FirestoreClient::stream_pages(const std::string& collection, const PageSink& on_page)
{
    using R = Result<size_t>;
    auto app = app_or_default(m_app);
    if (!app)
        return R::failure(kNoInstance);
    auto coll = encoded_collection(collection);
    if (!coll)
        return R::failure(kBadCollection);
    const std::string base = firestore_root(*app) + "/" + *coll + "?pageSize=" + std::to_string(kListPageSize);
    const std::string prefix = document_name(*app, collection, "");
    // Counts the documents given to the sink. Those left out for their size are not in it, so the
    // result can be smaller than the collection.
    size_t handed = 0;
    std::string token;
    std::set<std::string> seen_tokens;
    const char* malformed = "the collection listing has an unexpected form";
    int empty_pages = 0;
    // The service lists in name order, so a name that is not past the last
    // one given is a document given before: a looping listing would never end.
    // One name kept is enough, whatever the collection's size.
    std::string last_id;
    while (true) {
        const std::string url = token.empty() ? base : base + "&pageToken=" + http::percent_encode(token);
        std::vector<Document> docs;
        size_t served = 0;
        // Names follow one another: a name not past the last one is a repeat.
        auto take = [&](Document&& doc) -> bool {
            // After the ids "a" and "c", both "b" and a second "c" are refused. last_id lives
            // outside the page loop, so the rule also holds from one page to the next.
            if (!last_id.empty() && doc.id <= last_id) {
                console_line("[Firebase] The " + collection + " listing repeats documents it has already given (" +
                             one_line(doc.id) + " came after " + one_line(last_id) + "); the listing was cut short");
                return false;
            }
            last_id = doc.id;
            docs.push_back(std::move(doc));
            return true;
        };
        const char* nameless = "the collection listing holds a document without its name or update time";
        const char* repeats = "the collection listing repeats documents it has already given";
        {
            auto r = call_for_text(*app, Service::firestore, "GET", url);
            if (!r)
                return R::failure(r.error);
            const std::string& text = r.value.body;
            // The plain form is read straight from the text; anything else
            // through the tree, which also tells what is wrong with it.
            std::optional<ScannedPage> scanned;
            // An empty text skips the scanner and takes the tree path, where it becomes null and
            // fails the object test.
            if (!text.empty())
                scanned = scan_listing_page(text);
            if (scanned) {
                docs.reserve(scanned->documents.size());
                for (ScannedDocument& d : scanned->documents) {
                    // Counts left-out documents as well. A page whose documents are all too large
                    // is therefore not mistaken for an empty one further down.
                    ++served;
                    // This test comes before document_of, so an oversized document is left out and
                    // the listing goes on, even if its name or update time would have failed it.
                    // The tree path below keeps the same order.
                    if (d.has_fields && d.fields_bytes > kMaxDocumentBytes) {
                        const std::string name = d.name.value_or("");
                        console_line("[Firebase] Document " + collection + "/" +
                                     one_line(name.substr(name.rfind('/') + 1)) +
                                     " is larger than the service's 1 MiB limit and was not taken");
                        continue;
                    }
                    auto doc = document_of(std::move(d), prefix);
                    if (!doc)
                        return R::failure(nameless);
                    if (!take(std::move(*doc)))
                        return R::failure(repeats);
                }
                // No token means that this was the last page.
                token = scanned->next_page_token.value_or(std::string());
            } else {
                const json page = text.empty() ? json() : json::parse(text, nullptr, false);
                if (page.is_discarded())
                    return R::failure("the service's answer is not JSON (HTTP " + std::to_string(r.value.status) + ")");
                // An empty body is a cut answer, not an empty collection (that answers {}).
                if (!page.is_object())
                    return R::failure(malformed);
                if (page.contains("documents")) {
                    if (!page["documents"].is_array())
                        return R::failure(malformed);
                    docs.reserve(page["documents"].size());
                    for (const auto& d : page["documents"]) {
                        ++served;
                        if (oversized(d, collection))
                            continue;
                        auto doc = parse_document(d, prefix);
                        if (!doc)
                            return R::failure(nameless);
                        if (!take(std::move(*doc)))
                            return R::failure(repeats);
                    }
                }
                if (page.contains("nextPageToken") && !page["nextPageToken"].is_string())
                    return R::failure(malformed);
                // An absent token becomes the empty text that ends the loop. The type was tested
                // on the line before, so get() can't throw.
                token = page.contains("nextPageToken") ? page["nextPageToken"].get<std::string>() : std::string();
            }
        } // the page's text is gone before the next one comes
        // A listing that hands out new tokens with empty pages would run for ever.
        empty_pages = served == 0 ? empty_pages + 1 : 0;
        // insert reports whether the token is new. With the tokens A, B, A the third answer ends
        // the listing. These checks run before the page is handed on, so the documents of a
        // failing page don't reach the sink.
        if (!token.empty() && !seen_tokens.insert(token).second)
            return R::failure("the collection listing repeats a page");
        if (!token.empty() && empty_pages >= kMaxEmptyPages)
            return R::failure("the collection listing hands out empty pages without end");
        if (!docs.empty()) {
            // The size is added before the move, after which docs must not be read any more.
            handed += docs.size();
            if (!on_page(std::move(docs)))
                return R::failure(kStopped);
        }
        if (token.empty())
            break;
    }
    return R::success(handed);
}

namespace {

// Kinds of values in the service's order of kinds; whole and real numbers
// are one kind.
int value_kind(const json& v)
{
    if (!v.is_object() || v.empty())
        return -1;
    const std::string& kind = v.begin().key();
    static const char* const kinds[] = {"nullValue",   "booleanValue", "integerValue",   "timestampValue",
                                        "stringValue", "bytesValue",   "referenceValue", "geoPointValue",
                                        "arrayValue",  "mapValue"};
    // A real number gets the index of integerValue, so {"integerValue": "3"} and {"doubleValue":
    // 3.5} are both of kind 2 and can be compared with each other.
    if (kind == "doubleValue")
        return 2;
    for (int i = 0; i < 10; ++i)
        if (kind == kinds[i])
            return i;
    // An unknown kind gives -1, as does a value that is no object or is empty.
    return -1;
}

// The lower bound of a paged query: the value sent, its order key, and the
// order key of a served value (nullopt: not of the bound's kind, so the
// service should not have served it).
struct QueryBound {
    json value;
    FieldValue key;
    std::function<std::optional<FieldValue>(const json&)> key_of;
};

const char* kNoReadTime = "the query answer carries no read time";

// The read time of a query answer, normalised; nullopt when it has none.
std::optional<std::string> answer_read_time(const json& answer)
{
    // The first entry with a valid time decides; entries without one are passed over, whatever
    // else they hold.
    for (const auto& entry : answer)
        if (entry.is_object() && entry.contains("readTime") && entry["readTime"].is_string() &&
            is_timestamp(entry["readTime"].get<std::string>()))
            return normalise_timestamp(entry["readTime"].get<std::string>());
    return std::nullopt;
}

// Fetches the documents whose field is at least the bound, in the order of field and name, one
// page per request, and continues behind the last document seen. What is served is checked against
// the bound and the order before it is handed on. The result counts the documents handed on, and a
// false from the sink ends the query as a failure.
Result<size_t> paged_query(const std::shared_ptr<CloudApp>& app, const std::string& collection,
                           const std::string& field, const QueryBound& bound, int page_size,
                           const FirestoreClient::PageSink& on_page, std::string* read_time)
{
    using R = Result<size_t>;
    if (!app)
        return R::failure(kNoInstance);
    auto coll = encoded_collection(collection);
    if (!coll)
        return R::failure(kBadCollection);
    if (field.empty())
        return R::failure("invalid field name (empty)");
    if (page_size <= 0)
        return R::failure("invalid page size");

    // A sub-collection is queried under its parent document.
    const std::string parent = coll->find('/') == std::string::npos ? "" : "/" + coll->substr(0, coll->rfind('/'));
    // For the collection "a/b/c" the request goes to the document a/b and asks for the collection
    // id "c". A top-level collection is asked for at the database root.
    const std::string url = firestore_root(*app) + parent + ":runQuery";
    const std::string collection_id = collection.substr(collection.rfind('/') + 1);
    const std::string prefix = document_name(*app, collection, "");
    // The name breaks ties between documents with the same field value. Without it their order
    // would be open, and a page ending among them could not be continued exactly. The two orders
    // also match the two values of the cursor below.
    const json order_by = json::array({{{"field", {{"fieldPath", field_path(field)}}}, {"direction", "ASCENDING"}},
                                       {{"field", {{"fieldPath", "__name__"}}}, {"direction", "ASCENDING"}}});
    json query = {
        {"from", json::array({{{"collectionId", collection_id}}})},
        {"where",
         {{"fieldFilter",
           {{"field", {{"fieldPath", field_path(field)}}}, {"op", "GREATER_THAN_OR_EQUAL"}, {"value", bound.value}}}}},
        {"orderBy", order_by},
        {"limit", page_size}};
    const char* malformed = "the query answer has an unexpected form";

    size_t handed = 0;
    bool first_answer = true;
    // The last document seen: its value and id order the next page, and its
    // value as served and full name form the cursor.
    std::optional<std::pair<FieldValue, std::string>> last;
    while (true) {
        std::vector<Document> docs;
        int served = 0;
        {
            const json body = {{"structuredQuery", query}};
            auto r = call(*app, Service::firestore, "POST", url, &body);
            if (!r)
                return R::failure(r.error);
            const json& answer = r.value;
            // Even an empty result carries one entry (its read time): an empty
            // body or array is a cut answer.
            if (!answer.is_array())
                return R::failure(malformed);
            if (answer.empty())
                return R::failure("the query answer is empty");
            // The time is taken from the first answer. Later pages are read later, so their time
            // would also cover changes that the earlier pages could not show yet. It is set even
            // if a later page fails, so a caller must look at the result before using it.
            if (first_answer && read_time) {
                auto t = answer_read_time(answer);
                if (!t)
                    return R::failure(kNoReadTime);
                *read_time = *t;
            }
            first_answer = false;
            json cursor_value, cursor_name;
            for (const auto& entry : answer) {
                if (!entry.is_object())
                    return R::failure(malformed);
                if (auto e = answer_entry_error(entry))
                    return R::failure(*e);
                if (!entry.contains("document"))
                    continue; // progress only
                const json& d = entry["document"];
                ++served;
                // The count includes this document and is taken before the size check, so it is
                // the service's count and not that of the documents kept.
                if (served > page_size)
                    return R::failure("the query answer holds more documents than asked for");
                auto doc = parse_document(d, prefix);
                if (!doc)
                    return R::failure("the query answer holds a document without its name or update time");
                // parse_document has already made sure that "fields" is an object where it is
                // present. The field is looked up by its plain name, not as a path.
                const json* raw = d.contains("fields") && d["fields"].contains(field) ? &d["fields"][field] : nullptr;
                if (!raw)
                    return R::failure("the query answer holds a document without the queried field");
                const auto value = bound.key_of(*raw);
                // A result here implies that key_of gave a value, so *value may be read from here
                // on.
                const auto against_bound = value ? order_of(*value, bound.key) : std::nullopt;
                if (!against_bound || *against_bound < 0)
                    return R::failure("the query answer holds a document outside the query");
                // Strictly after the previous document, across pages too: a page
                // that repeats or goes back would otherwise loop for ever.
                if (last) {
                    // After (5, "b") the pairs (5, "a"), (5, "b") and (4, "z") are refused; (5,
                    // "c") and (6, "a") go on.
                    const auto c = order_of(*value, last->first);
                    if (!c || *c < 0 || (*c == 0 && doc->id <= last->second))
                        return R::failure("the query answer does not advance (a document repeated or out of order)");
                }
                // Moved on before the size check, so that the cursor also passes a left-out
                // document. Otherwise a page that ends with such a document would be continued
                // from too early a place.
                last.emplace(*value, doc->id);
                // The cursor gets the value as it was served, not decoded and encoded again, so no
                // digit of it can change on the way.
                cursor_value = *raw;
                cursor_name = d["name"];
                if (oversized(d, collection))
                    continue;
                docs.push_back(std::move(*doc));
            }
            // A full page may have a successor. "before": false starts the next one behind the
            // cursor. With a page size of 2 and four matching documents the pages hold 2, 2 and 0
            // documents, and the last one ends the loop.
            if (served == page_size)
                query["startAt"] = {{"values", json::array({cursor_value, {{"referenceValue", cursor_name}}})},
                                    {"before", false}};
        } // the page's JSON is gone before the next one comes
        if (!docs.empty()) {
            // A page whose documents were all left out is not handed on, so the sink doesn't see
            // empty pages.
            handed += docs.size();
            if (!on_page(std::move(docs)))
                return R::failure(kStopped);
        }
        // A short page is the last one.
        if (served < page_size)
            break;
    }
    return R::success(handed);
}

} // namespace

Result<size_t> FirestoreClient::query_pages(const std::string& collection, const std::string& field,
                                            const FieldValue& at_least, int page_size, const PageSink& on_page,
                                            std::string* read_time)
{
    // A bound nothing is at least (null, NaN) would answer nothing or be refused.
    if (!order_of(at_least, at_least))
        return Result<size_t>::failure("invalid lower bound for a query");
    const json value = encode_value(at_least);
    // The kind of the bound as encoded, since that is the form in which served values are compared
    // with it.
    const int kind = value_kind(value);
    QueryBound bound{value, at_least, [kind](const json& raw) -> std::optional<FieldValue> {
                         // A whole-number bound also admits real numbers, as value_kind gives both
                         // the same kind. Other kinds give nullopt, and paged_query then fails the
                         // query instead of comparing unlike values.
                         if (value_kind(raw) != kind)
                             return std::nullopt;
                         return decode_value(raw);
                     }};
    return paged_query(app_or_default(m_app), collection, field, bound, page_size, on_page, read_time);
}

Result<size_t> FirestoreClient::query_pages_after_time(const std::string& collection, const std::string& field,
                                                       const std::string& at_least_utc, int page_size,
                                                       const PageSink& on_page, std::string* read_time)
{
    if (!is_timestamp(at_least_utc))
        return Result<size_t>::failure("invalid time for a query (RFC 3339 expected)");
    // The bound is inclusive: a document stamped with exactly this time is served too. A caller
    // that goes on from a stored time must expect to see such a document again.
    const std::string at_least = normalise_timestamp(at_least_utc);
    // Normalised texts order as the times they name.
    QueryBound bound{
        {{"timestampValue", at_least}}, FieldValue(at_least), [](const json& raw) -> std::optional<FieldValue> {
            // A text that merely looks like a time is refused, because the bound is sent as a
            // timestamp and the service keeps the two kinds apart.
            if (!raw.is_object() || raw.size() != 1 || !raw.contains("timestampValue") ||
                !raw["timestampValue"].is_string() || !is_timestamp(raw["timestampValue"].get<std::string>()))
                return std::nullopt;
            return FieldValue(normalise_timestamp(raw["timestampValue"].get<std::string>()));
        }};
    return paged_query(app_or_default(m_app), collection, field, bound, page_size, on_page, read_time);
}

Result<std::string> FirestoreClient::service_time()
{
    using R = Result<std::string>;
    auto app = app_or_default(m_app);
    if (!app)
        return R::failure(kNoInstance);
    // A collection the program never writes: the query finds nothing and is
    // billed as the one read a query costs at least.
    const json body = {
        {"structuredQuery", {{"from", json::array({{{"collectionId", "zorvik_service_time"}}})}, {"limit", 1}}}};
    auto r = call(*app, Service::firestore, "POST", firestore_root(*app) + ":runQuery", &body);
    if (!r)
        return R::failure(r.error);
    if (!r.value.is_array() || r.value.empty())
        return R::failure("the query answer has an unexpected form");
    // Errors are looked for before the read time, so an answer that holds both is reported as the
    // error.
    for (const auto& entry : r.value)
        if (entry.is_object() && entry.contains("error")) {
            const json& e = entry["error"];
            const long code = e.is_object() && e.value("code", json()).is_number_integer() ? e["code"].get<long>() : 0;
            return R::failure(error_text_from_body(code, json{{"error", e}}.dump()));
        }
    auto t = answer_read_time(r.value);
    if (!t)
        return R::failure(kNoReadTime);
    return R::success(*t);
}

// The answer has one place per pair, in the order asked, and nullopt where the document doesn't
// exist. There is no partial result: one invalid name, failed request or incomplete answer fails
// the whole call.
Result<std::vector<std::optional<Document>>> FirestoreClient::read_many(
    const std::vector<std::pair<std::string, std::string>>& collection_and_ids)
{
    using R = Result<std::vector<std::optional<Document>>>;
    auto app = app_or_default(m_app);
    if (!app)
        return R::failure(kNoInstance);
    // Each different name once; the answer may not say a name twice.
    struct Asked {
        std::string name;
        std::string prefix; // of its collection
        // Tells "reported as missing" (answered, without a document) from "not mentioned at all",
        // which fails the call.
        bool answered = false;
        std::optional<Document> doc;
    };
    std::vector<Asked> asked;
    std::map<std::string, size_t> by_name;
    std::vector<size_t> slot_of;
    slot_of.reserve(collection_and_ids.size());
    for (const auto& [collection, id] : collection_and_ids) {
        if (!encoded_collection(collection))
            return R::failure(kBadCollection);
        if (!valid_document_id(id))
            return R::failure(kBadId);
        const std::string prefix = document_name(*app, collection, "");
        // emplace keeps an entry that is already there, and asked.size() is the index a new one is
        // about to get. Asking for x, y and x again gives two names and the slots 0, 1, 0.
        auto [it, fresh] = by_name.emplace(prefix + id, asked.size());
        if (fresh)
            asked.push_back({prefix + id, prefix, false, std::nullopt});
        slot_of.push_back(it->second);
    }
    const std::string url = firestore_root(*app) + ":batchGet";
    const char* malformed = "the batch read answer has an unexpected form";
    for (size_t from = 0; from < asked.size(); from += kMaxBatchGetNames) {
        const size_t to = std::min(asked.size(), from + kMaxBatchGetNames);
        json names = json::array();
        for (size_t i = from; i < to; ++i)
            names.push_back(asked[i].name);
        const json body = {{"documents", std::move(names)}};
        auto r = call(*app, Service::firestore, "POST", url, &body);
        if (!r)
            return R::failure(r.error);
        if (!r.value.is_array())
            return R::failure(malformed);
        for (const auto& entry : r.value) {
            if (!entry.is_object())
                return R::failure(malformed);
            if (auto e = answer_entry_error(entry))
                return R::failure(*e);
            const bool found = entry.contains("found");
            if (!found && !entry.contains("missing"))
                continue; // the read time or a transaction only
            const json& named = found ? entry["found"] : entry["missing"];
            // A found entry holds a whole document with its name inside, while a missing one is
            // the name itself.
            const json* name =
                found ? (named.is_object() && named.contains("name") ? &named["name"] : nullptr) : &named;
            if (!name || !name->is_string())
                return R::failure(malformed);
            auto it = by_name.find(name->get<std::string>());
            // The name must belong to the present request. One that was asked for in another chunk
            // is refused as well, since its own request answers it.
            if (it == by_name.end() || it->second < from || it->second >= to)
                return R::failure("the batch read answer names a document not asked for");
            Asked& a = asked[it->second];
            if (a.answered)
                return R::failure("the batch read answer names a document twice");
            a.answered = true;
            if (found) {
                auto doc = parse_document(named, a.prefix);
                if (!doc)
                    return R::failure("the batch read answer holds a document without its name or update time");
                a.doc = std::move(*doc);
            }
        }
        for (size_t i = from; i < to; ++i)
            if (!asked[i].answered)
                return R::failure("the batch read answer leaves out a document asked for");
    }
    std::vector<std::optional<Document>> out;
    out.reserve(slot_of.size());
    // Copied, not moved, because several places may share one slot: a move would leave the second
    // of two equal pairs with an emptied document.
    for (size_t slot : slot_of)
        out.push_back(asked[slot].doc);
    return R::success(std::move(out));
}

namespace {

Result<std::optional<Document>> read_document(const std::shared_ptr<CloudApp>& given, const std::string& collection,
                                              const std::string& doc_id,
                                              std::optional<std::chrono::milliseconds> connect_timeout,
                                              std::optional<std::chrono::milliseconds> total_timeout)
{
    using R = Result<std::optional<Document>>;
    auto app = app_or_default(given);
    auto url = document_url(app, collection, doc_id);
    if (!url)
        return R::failure(url.error);
    auto r = call(*app, Service::firestore, "GET", url.value, nullptr, connect_timeout, total_timeout);
    if (!r) {
        // A document that doesn't exist is a success without a value. Other refusals and lost
        // connections stay failures, so a caller doesn't take "could not ask" for "not there".
        if (r.error.rfind("HTTP 404", 0) == 0)
            return R::success(std::nullopt);
        return R::failure(r.error);
    }
    // The answer's name is checked against the collection asked for, as in a listing. *app can be
    // used here because document_url has refused a null instance.
    auto doc = parse_document(r.value, document_name(*app, collection, ""));
    if (!doc)
        return R::failure("the document answer has an unexpected form");
    return R::success(std::move(doc));
}

} // namespace

Result<std::optional<Document>> FirestoreClient::read(const std::string& collection, const std::string& doc_id)
{
    return read_document(m_app, collection, doc_id, std::nullopt, std::nullopt);
}

Result<std::optional<Document>> FirestoreClient::read(const std::string& collection, const std::string& doc_id,
                                                      std::chrono::milliseconds connect_timeout,
                                                      std::chrono::milliseconds total_timeout)
{
    return read_document(m_app, collection, doc_id, connect_timeout, total_timeout);
}

FirestoreClient::WriteOutcome FirestoreClient::write_checked(const std::string& collection, const std::string& doc_id,
                                                             const FieldMap& fields, const Precondition& pre,
                                                             const std::vector<std::string>& server_time_fields)
{
    // The false marks a write, not a removal. timestamp_fields is left at its default, so times
    // sent through this form stay texts unless they are stamped by the service.
    return write_checked(Write{collection, doc_id, fields, pre, false, server_time_fields});
}

FirestoreClient::WriteOutcome FirestoreClient::write_checked(const Write& w)
{
    WriteOutcome out;
    const Precondition& pre = w.pre;
    auto app = app_or_default(m_app);
    // Serves as the check of the instance and the names; the request itself goes to :commit, which
    // takes the name in its body and can carry a precondition and server times together.
    auto url = document_url(app, w.collection, w.doc_id);
    if (!url) {
        out.error = url.error;
        return out;
    }
    auto one = write_json(*app, w);
    if (!one) {
        out.error = one.error;
        return out;
    }
    const json body = {{"writes", json::array({std::move(one.value)})}};
    CallExtras extras;
    auto r = call(*app, Service::firestore, "POST", firestore_root(*app) + ":commit", &body, {}, {}, &extras);
    if (!r) {
        out.error = r.error;
        // Only a write that had a condition can fail by it. A 404 on an unconditional write stays
        // an ordinary error.
        out.precondition_failed = pre.kind != Precondition::Kind::none && refused_by_precondition(extras);
        return out;
    }
    const json& a = r.value;
    // One write was sent, so exactly one result must come back; any other number makes the answer
    // unusable.
    const json* wr =
        a.is_object() && a.contains("writeResults") && a["writeResults"].is_array() && a["writeResults"].size() == 1
            ? &a["writeResults"][0]
            : nullptr;
    if (!wr || !wr->is_object() || !wr->contains("updateTime") || !(*wr)["updateTime"].is_string() ||
        (*wr)["updateTime"].get_ref<const std::string&>().empty()) {
        out.error = "the write answer carries no update time";
        return out;
    }
    if (!take_server_time(*wr, w, out))
        return out;
    // Set last, after both times were found. An answer that lacks one leaves ok unset and says why
    // in error.
    out.ok = true;
    out.update_time = (*wr)["updateTime"].get<std::string>();
    return out;
}

// Gives one outcome per write, at the same index. A batch is not a transaction: its writes succeed
// or fail one by one, and those of an earlier request stay done when a later one fails. The writes
// are sent in the order given, split where the limits or a repeated document demand it.
std::vector<FirestoreClient::WriteOutcome> FirestoreClient::write_many_checked(const std::vector<Write>& writes)
{
    std::vector<WriteOutcome> out(writes.size());
    auto fail = [&](size_t i, const std::string& e) {
        out[i].ok = false;
        out[i].error = e;
    };
    auto app = app_or_default(m_app);
    if (!app) {
        for (size_t i = 0; i < out.size(); ++i)
            fail(i, kNoInstance);
        return out;
    }
    const std::string url = firestore_root(*app) + ":batchWrite";
    size_t i = 0;
    std::string fatal; // a lost connection ends the remaining requests
    // Each pass moves i forward by at least one write. The two breaks below happen only when the
    // batch already holds something, so the loop can't stand still.
    while (i < writes.size()) {
        // One request: up to the limit, and never two writes of one document.
        json batch = json::array();
        // Maps places in the request to places in writes, which differ once a write was refused.
        // With write 1 of 0 to 3 invalid, index is 0, 2, 3, and the second status belongs to write
        // 2.
        std::vector<size_t> index;
        std::set<std::string> names;
        size_t batch_bytes = 0;
        for (; i < writes.size() && batch.size() < kMaxBatchWrites; ++i) {
            const Write& w = writes[i];
            if (!fatal.empty()) {
                // The remaining writes get the text of the lost connection without a request of
                // their own, so a dead line costs one timeout and not one per batch.
                fail(i, fatal);
                continue;
            }
            if (!encoded_collection(w.collection)) {
                fail(i, kBadCollection);
                continue;
            }
            if (!valid_document_id(w.doc_id)) {
                fail(i, kBadId);
                continue;
            }
            const std::string name = document_name(*app, w.collection, w.doc_id);
            // A break and not a continue: the second write of a document has to wait until the
            // first is answered, and those behind it keep their order. The documents A, B, A, C go
            // out as {A, B} and then {A, C}.
            if (names.count(name))
                break;
            auto one = write_json(*app, w);
            if (!one) {
                fail(i, one.error);
                continue;
            }
            const size_t bytes = approx_json_bytes(one.value) + 32;
            if (bytes > kMaxDocumentBytes) {
                // Too large for the service whatever the request: it fails
                // alone, the others of the request go on.
                fail(i, "the document is larger than the service's 1 MiB limit (about " + std::to_string(bytes / 1024) +
                            " KiB)");
                console_line("[Firebase] Document " + w.collection + "/" + one_line(w.doc_id) +
                             " is larger than the service's 1 MiB limit (about " + std::to_string(bytes / 1024) +
                             " KiB) and was not uploaded");
                continue;
            }
            // i stays on this write, which becomes the first of the next request.
            if (!batch.empty() && batch_bytes + bytes > kMaxBatchBytes)
                break;
            batch_bytes += bytes;
            names.insert(name);
            batch.push_back(std::move(one.value));
            index.push_back(i);
        }
        // Happens when the writes that were left had all been refused. i has then reached the end,
        // and continue leaves the loop.
        if (batch.empty())
            continue;
        const json body = {{"writes", batch}};
        auto r = call(*app, Service::firestore, "POST", url, &body);
        if (!r) {
            for (size_t k : index)
                fail(k, r.error);
            // Other refusals concern this request alone, and the next batch is still tried.
            if (is_connection_error(r.error))
                fatal = r.error;
            continue;
        }
        // Only a whole answer counts: one status per write sent. A 2xx
        // without them (a proxy, a cut answer) proves nothing was written.
        const json& a = r.value;
        const bool whole =
            a.is_object() && a.contains("status") && a["status"].is_array() && a["status"].size() == index.size();
        // Kept apart from the statuses, because a removal needs no write result. A list of another
        // length is not used at all, as its entries could not be matched to the writes.
        const json* results = a.is_object() && a.contains("writeResults") && a["writeResults"].is_array() &&
                                      a["writeResults"].size() == index.size()
                                  ? &a["writeResults"]
                                  : nullptr;
        for (size_t k = 0; k < index.size(); ++k) {
            WriteOutcome& o = out[index[k]];
            if (!whole || !a["status"][k].is_object()) {
                o.error = "the batch answer has no status for this write";
                continue;
            }
            const json& st = a["status"][k];
            if (st.contains("code") && !st["code"].is_number_integer()) {
                o.error = "the batch answer has no status for this write";
                continue;
            }
            // Zero is the service's code for success, and the JSON form leaves such default values
            // out. An absent code therefore means that the write was done.
            const int code = st.contains("code") ? st["code"].get<int>() : 0;
            if (code != 0) {
                const long http_code = http_of_grpc(code);
                o.error = failure_text(http_code, http_status_name(http_code), st.value("message", ""));
                // Judged by the original code, since the HTTP form made for the text no longer
                // shows the difference.
                o.precondition_failed =
                    writes[index[k]].pre.kind != Precondition::Kind::none && precondition_code(code);
                continue;
            }
            if (!writes[index[k]].remove) {
                // A write without its update time cannot be the base of the next one.
                const json* wr = results ? &(*results)[k] : nullptr;
                if (!wr || !wr->is_object() || !wr->contains("updateTime") || !(*wr)["updateTime"].is_string()) {
                    o.error = "the batch answer has no update time for this write";
                    continue;
                }
                if (!take_server_time(*wr, writes[index[k]], o))
                    continue;
                o.update_time = (*wr)["updateTime"].get<std::string>();
            }
            o.ok = true;
        }
    }
    return out;
}

std::vector<Status> FirestoreClient::write_many(const std::vector<Write>& writes)
{
    std::vector<Status> out;
    out.reserve(writes.size());
    // Keeps only success or error text. A caller that needs the update time, the server time or
    // the reason "precondition" has to use write_many_checked.
    for (auto& o : write_many_checked(writes))
        out.push_back(o.ok ? Status::success() : Status::failure(o.error));
    return out;
}

// --- Realtime Database ---

Result<json> rtdb_read_with(const CloudApp& app, const std::string& path, bool shallow,
                            std::optional<std::chrono::milliseconds> connect_timeout,
                            std::optional<std::chrono::milliseconds> total_timeout)
{
    // The instance is an argument here, so an instance that is not the default one can be read
    // too. A shallow read returns the children's keys with true in place of their subtrees, which
    // keeps the answer small for large nodes.
    auto url = rtdb_url(app, path, shallow ? "shallow=true" : "");
    if (!url)
        return Result<json>::failure(url.error);
    return call(app, Service::rtdb, "GET", url.value, nullptr, connect_timeout, total_timeout);
}

Result<json> rtdb_read(const std::string& path, bool shallow)
{
    std::string error;
    auto app = rtdb_app(error);
    if (!app)
        return Result<json>::failure(error);
    return rtdb_read_with(*app, path, shallow);
}

// A PUT replaces the whole node with all its children; a null value removes it.
Status rtdb_write(const std::string& path, const json& value) { return to_status(rtdb_call("PUT", path, &value, "")); }

Status rtdb_update(const std::string& path, const json& children)
{
    // A PATCH replaces the children named and leaves their siblings alone. An empty mapping
    // changes nothing and ends as a success without a request, so the path isn't checked in that
    // case.
    if (!children.is_object())
        return Status::failure("a database update needs a mapping of children");
    if (children.empty())
        return Status::success();
    return to_status(rtdb_call("PATCH", path, &children, ""));
}

Status rtdb_delete(const std::string& path) { return to_status(rtdb_call("DELETE", path, nullptr, "")); }

namespace {

std::string query_text(const std::vector<std::pair<std::string, std::string>>& params)
{
    std::string q;
    for (const auto& [k, v] : params) {
        if (!q.empty())
            q += '&';
        // Key and value are both encoded, so an & or = inside a value can't start a new parameter.
        // The quotes that the database wants around texts, as in orderBy, must already be part of
        // the value.
        q += http::percent_encode(k);
        q += '=';
        q += http::percent_encode(v);
    }
    return q;
}

Result<json> rtdb_call_with(const std::string& method, const std::string& path, const json* body,
                            const std::string& query, const RtdbCallOptions& options, CallExtras& extras)
{
    std::string error;
    auto app = rtdb_app(error);
    if (!app)
        return Result<json>::failure(error);
    auto url = rtdb_url(*app, path, query);
    if (!url)
        return Result<json>::failure(url.error);
    // A failure before this point leaves extras.status at 0, just like a lost connection.
    return call(*app, Service::rtdb, method, url.value, body, options.connect_timeout, options.total_timeout, &extras);
}

Result<ConditionalOutcome> conditional(const std::string& method, const std::string& path, const json* body,
                                       const std::string& etag, const RtdbCallOptions& options)
{
    using R = Result<ConditionalOutcome>;
    CallExtras extras;
    // The database carries out the request only if the node still has this ETag, the one
    // rtdb_read_tagged returned with the value. The test and the change are one step on the
    // server, so no other writer can come between them.
    extras.headers.push_back("if-match: " + etag);
    auto r = rtdb_call_with(method, path, body, "", options, extras);
    if (r)
        return R::success(ConditionalOutcome::Done);
    // 412 means that someone else changed the node in the meantime. That is an expected outcome
    // and not a failure: the caller can read the value and its ETag anew and decide again. Nothing
    // was written.
    if (extras.status == 412)
        return R::success(ConditionalOutcome::Changed);
    return R::failure(r.error);
}

} // namespace

Result<TaggedValue> rtdb_read_tagged(const std::string& path, const RtdbCallOptions& options)
{
    CallExtras extras;
    // The database sends an ETag only when asked by this header.
    extras.headers.push_back("X-Firebase-ETag: true");
    auto r = rtdb_call_with("GET", path, nullptr, "", options, extras);
    if (!r)
        return Result<TaggedValue>::failure(r.error);
    // Without the ETag the value could not be written back conditionally, so the read counts as
    // failed even though the value arrived.
    if (extras.etag.empty())
        return Result<TaggedValue>::failure("the database answered without an ETag");
    return Result<TaggedValue>::success(TaggedValue{std::move(r.value), extras.etag});
}

Result<ConditionalOutcome> rtdb_write_if_match(const std::string& path, const json& value, const std::string& etag,
                                               const RtdbCallOptions& options)
{
    return conditional("PUT", path, &value, etag, options);
}

Result<ConditionalOutcome> rtdb_delete_if_match(const std::string& path, const std::string& etag,
                                                const RtdbCallOptions& options)
{
    return conditional("DELETE", path, nullptr, etag, options);
}

RtdbQueryResult rtdb_query(const std::string& path, const std::vector<std::pair<std::string, std::string>>& params,
                           const RtdbCallOptions& options)
{
    CallExtras extras;
    auto r = rtdb_call_with("GET", path, nullptr, query_text(params), options, extras);
    RtdbQueryResult out;
    out.ok = bool(r);
    out.value = r ? std::move(r.value) : json();
    out.error = r ? std::string() : r.error;
    // 0 when no answer was received, so the caller can tell a lost connection from a refused query
    // without reading the error text.
    out.http_status = extras.status;
    return out;
}

Result<json> rtdb_read(const std::string& path, const RtdbCallOptions& options)
{
    CallExtras extras;
    return rtdb_call_with("GET", path, nullptr, "", options, extras);
}

Status rtdb_write(const std::string& path, const json& value, const RtdbCallOptions& options)
{
    CallExtras extras;
    return to_status(rtdb_call_with("PUT", path, &value, "", options, extras));
}

// --- Authentication ---

Result<AuthAccount> auth_get_user_by_email(const std::string& email)
{
    using R = Result<AuthAccount>;
    auto app = get_default_instance();
    if (!app)
        return R::failure(kNoInstance);
    const json body = {{"email", json::array({email})}};
    auto r = call(*app, Service::auth, "POST", auth_url(*app, "accounts:lookup"), &body);
    if (!r)
        return R::failure(r.error);
    // The lookup answers 200 without "users" when nobody has the address, so absence shows in the
    // body and not in the status. The text starts with a fixed word that sets this case apart from
    // service errors.
    if (!r.value.is_object() || !r.value.contains("users") || !r.value["users"].is_array() || r.value["users"].empty())
        return R::failure("USER_NOT_FOUND: no account has this e-mail address");
    return R::success(account_from(r.value["users"][0]));
}

Result<AuthAccount> auth_create_user(const std::string& email, const std::string& password,
                                     const std::string& display_name)
{
    using R = Result<AuthAccount>;
    auto app = get_default_instance();
    if (!app)
        return R::failure(kNoInstance);
    json body = {{"email", email}, {"password", password}};
    // An empty name is left out of the request instead of being sent as an empty text.
    if (!display_name.empty())
        body["displayName"] = display_name;
    auto r = call(*app, Service::auth, "POST", auth_url(*app, "accounts"), &body);
    if (!r)
        return R::failure(r.error);
    AuthAccount a = account_from(r.value);
    // Without the uid the account can't be referred to later, so a 2xx answer that lacks it counts
    // as a failure, although the account may exist by then.
    if (a.uid.empty())
        return R::failure("the account service's answer carries no localId");
    // An address in the answer is kept, since the service may have changed its form, such as its
    // case. The display name is taken from the argument in either case.
    if (a.email.empty())
        a.email = email;
    a.display_name = display_name;
    return R::success(a);
}

} // namespace zorvik::cloud
