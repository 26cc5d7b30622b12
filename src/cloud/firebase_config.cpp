#include "cloud/firebase_config.h"

#include "cloud/rest/client.h"
#include "cloud/cloud_app.h"
#include "core/console.h"
#include "core/paths.h"
#include "core/settings.h"

#include <nlohmann/json.hpp>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace zorvik::cloud {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// The region used for the regional form of the default database host.
constexpr const char* kRegionalDatabaseRegion = "europe-west1";
constexpr auto kProbeTimeout = std::chrono::seconds(2);
// Candidate probes wait less than ordinary calls: init_firebase may run on the GUI thread.
constexpr auto kCandidateConnectTimeout = std::chrono::seconds(5);
constexpr auto kCandidateTotalTimeout = std::chrono::seconds(10);

std::atomic<bool> g_firebase_available{true};
std::atomic<bool> g_rtdb_available{true};
std::atomic<bool> g_online{false};

#if defined(__cpp_lib_atomic_shared_ptr)
std::atomic<std::shared_ptr<FirestoreClient>> g_client;
void publish_client(std::shared_ptr<FirestoreClient> c) { g_client.store(std::move(c)); }
std::shared_ptr<FirestoreClient> published_client() { return g_client.load(); }
#else
std::mutex g_client_mutex;
std::shared_ptr<FirestoreClient> g_client;
void publish_client(std::shared_ptr<FirestoreClient> c)
{
    std::lock_guard lock(g_client_mutex);
    g_client = std::move(c);
}
std::shared_ptr<FirestoreClient> published_client()
{
    std::lock_guard lock(g_client_mutex);
    return g_client;
}
#endif

// Serialises creating, probing, deleting and replacing the instance.
std::mutex g_init_mutex;
// An instance made without a database URL because every probe met a lost
// connection; it is replaced once a probe succeeds (guarded by g_init_mutex).
struct PendingDatabaseUrl {
    bool active = false;
    std::shared_ptr<Credentials> credentials;
    std::vector<std::string> candidates;
    std::chrono::steady_clock::time_point last_try{};
};
PendingDatabaseUrl g_pending;
std::atomic<int64_t> g_retry_interval_ms{60000};

bool valid_project_label(const std::string& p)
{
    if (p.empty() || p.size() > 63)
        return false;
    for (unsigned char c : p)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
            return false;
    return true;
}

struct Endpoint {
    bool ok = false;
    int family = AF_INET;
    sockaddr_storage addr{};
    socklen_t len = 0;
};

// Numeric addresses only: "a.b.c.d", "a.b.c.d:port", "v6", "[v6]:port".
Endpoint parse_probe_address(const std::string& text)
{
    Endpoint e;
    std::string host = text;
    int port = 53;
    auto parse_port = [&](const std::string& p) {
        if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos)
            return false;
        port = std::stoi(p);
        return port > 0 && port < 65536;
    };
    if (!host.empty() && host.front() == '[') {
        const size_t close = host.find(']');
        if (close == std::string::npos)
            return e;
        std::string rest = host.substr(close + 1);
        host = host.substr(1, close - 1);
        if (!rest.empty() && (rest.front() != ':' || !parse_port(rest.substr(1))))
            return e;
    } else if (std::count(host.begin(), host.end(), ':') == 1) {
        const size_t colon = host.find(':');
        if (!parse_port(host.substr(colon + 1)))
            return e;
        host = host.substr(0, colon);
    }
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    if (inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(static_cast<uint16_t>(port));
        std::memcpy(&e.addr, &v4, sizeof v4);
        e.len = sizeof v4;
        e.family = AF_INET;
        e.ok = true;
    } else if (inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<uint16_t>(port));
        std::memcpy(&e.addr, &v6, sizeof v6);
        e.len = sizeof v6;
        e.family = AF_INET6;
        e.ok = true;
    }
    return e;
}

#ifdef _WIN32
using socket_t = SOCKET;
constexpr socket_t kNoSocket = INVALID_SOCKET;
void close_socket(socket_t s) { closesocket(s); }
bool sockets_ready()
{
    static const bool ok = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ok;
}
#else
using socket_t = int;
constexpr socket_t kNoSocket = -1;
void close_socket(socket_t s) { ::close(s); }
bool sockets_ready() { return true; }
#endif

bool tcp_connect(const Endpoint& e, std::chrono::milliseconds timeout)
{
    if (!sockets_ready())
        return false;
    socket_t s = ::socket(e.family, SOCK_STREAM, IPPROTO_TCP);
    if (s == kNoSocket)
        return false;
#ifdef _WIN32
    u_long nonblocking = 1;
    ioctlsocket(s, FIONBIO, &nonblocking);
#else
    fcntl(s, F_SETFL, fcntl(s, F_GETFL, 0) | O_NONBLOCK);
#endif
    bool ok = false;
    int rc = ::connect(s, reinterpret_cast<const sockaddr*>(&e.addr), e.len);
    if (rc == 0) {
        ok = true;
    } else {
#ifdef _WIN32
        const bool pending = WSAGetLastError() == WSAEWOULDBLOCK;
#else
        const bool pending = errno == EINPROGRESS;
#endif
        if (pending) {
            fd_set wr, ex;
            FD_ZERO(&wr);
            FD_ZERO(&ex);
            FD_SET(s, &wr);
            FD_SET(s, &ex);
            timeval tv{};
            tv.tv_sec = static_cast<long>(timeout.count() / 1000);
            tv.tv_usec = static_cast<long>((timeout.count() % 1000) * 1000);
            rc = ::select(static_cast<int>(s + 1), nullptr, &wr, &ex, &tv);
            if (rc > 0 && FD_ISSET(s, &wr)) {
                int err = 0;
                socklen_t len = sizeof err;
                getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
                ok = err == 0;
            }
        }
    }
    close_socket(s);
    return ok;
}

// Candidate database URLs in trial order; empty when firebase.json exists
// but cannot be read or parsed.
std::vector<std::string> candidate_database_urls(const fs::path& key_file)
{
    std::vector<std::string> out;
    const fs::path config = key_file.parent_path() / "firebase.json";
    const std::string key_name_form = "https://" + key_file.stem().string() + ".firebaseio.com";
    std::error_code ec;
    if (!fs::exists(config, ec))
        return {key_name_form};
    std::ifstream in(config, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    json cfg = json::parse(ss.str(), nullptr, false);
    if (cfg.is_discarded() || !cfg.is_object())
        return {};
    auto text_of = [&](const char* name) {
        auto it = cfg.find(name);
        return (it != cfg.end() && it->is_string()) ? it->get<std::string>() : std::string();
    };
    std::string configured = text_of("databaseURL");
    if (configured.empty())
        configured = text_of("databaseUrl");
    if (!configured.empty())
        out.push_back(configured);
    const std::string project = text_of("projectId");
    // Project ids are DNS labels; anything else would put other hosts in the URL.
    if (valid_project_label(project)) {
        out.push_back("https://" + project + ".firebaseio.com");
        out.push_back("https://" + project + "-default-rtdb.firebaseio.com");
        out.push_back("https://" + project + "-default-rtdb." + kRegionalDatabaseRegion + ".firebasedatabase.app");
    }
    out.push_back(key_name_form);
    return out;
}

Result<nlohmann::json> probe_candidate(const CloudApp& app)
{
    return rtdb_read_with(app, "/", true, kCandidateConnectTimeout, kCandidateTotalTimeout);
}

// Under g_init_mutex: try once more to find the database of an instance
// made without one while the network was down.
void retry_database_url()
{
    if (!g_pending.active || !rtdb_available())
        return;
    const auto now = std::chrono::steady_clock::now();
    if (g_pending.last_try.time_since_epoch().count() != 0 &&
        now - g_pending.last_try < std::chrono::milliseconds(g_retry_interval_ms.load()))
        return;
    g_pending.last_try = now;
    if (!check_internet())
        return;
    bool connection_failure = false;
    for (const auto& url : g_pending.candidates) {
        if (url.empty())
            continue;
        auto app = make_cloud_app(g_pending.credentials, url);
        if (!app)
            continue;
        auto r = probe_candidate(*app.value);
        if (r) {
            if (replace_default_instance(g_pending.credentials, url))
                g_pending = {};
            return;
        }
        connection_failure = connection_failure || is_connection_error(r.error);
    }
    // Every candidate answered and refused: no database to wait for.
    if (!connection_failure)
        g_pending = {};
}

} // namespace

bool firebase_available() { return g_firebase_available.load(); }
bool rtdb_available() { return g_rtdb_available.load(); }

void set_availability_for_tests(bool firebase, bool rtdb)
{
    g_firebase_available = firebase;
    g_rtdb_available = rtdb;
}

bool is_online() { return g_online.load(); }
void set_online(bool online) { g_online.store(online); }

std::shared_ptr<FirestoreClient> db_client() { return published_client(); }

bool check_internet()
{
    const std::string address = settings().probe_address;
    if (address.empty())
        return false;
    const Endpoint e = parse_probe_address(address);
    if (!e.ok)
        return false;
    return tcp_connect(e, std::chrono::duration_cast<std::chrono::milliseconds>(kProbeTimeout));
}

bool init_firebase()
{
    if (!firebase_available())
        return false;
    const fs::path key = firebase_key_path();
    std::error_code ec;
    if (!fs::exists(key, ec)) {
        console_line("[Firebase] Credentials file not found: " + path_text(key));
        return false;
    }
    try {
        std::shared_ptr<CloudApp> app;
        {
            std::lock_guard lock(g_init_mutex);
            if (!instance_exists()) {
                auto creds = load_credentials(key);
                if (!creds)
                    throw std::runtime_error(creds.error);
                const auto candidates = candidate_database_urls(key);
                bool accepted = false;
                bool connection_failure = false;
                for (const auto& url : candidates) {
                    if (url.empty())
                        continue;
                    if (!create_default_instance(creds.value, url)) {
                        delete_default_instance();
                        continue;
                    }
                    if (!rtdb_available()) {
                        accepted = true;
                        break;
                    }
                    auto current = get_default_instance();
                    auto probe = current ? probe_candidate(*current) : Result<json>::failure("no instance");
                    if (probe) {
                        accepted = true;
                        break;
                    }
                    connection_failure = connection_failure || is_connection_error(probe.error);
                    delete_default_instance();
                }
                g_pending = {};
                if (!accepted && !instance_exists()) {
                    auto st = create_default_instance(creds.value, "");
                    if (!st)
                        throw std::runtime_error(st.error);
                    if (rtdb_available() && connection_failure) {
                        g_pending.active = true;
                        g_pending.credentials = creds.value;
                        g_pending.candidates = candidates;
                        g_pending.last_try = std::chrono::steady_clock::now();
                    }
                }
            } else {
                retry_database_url();
            }
            app = get_default_instance();
        }
        if (!app)
            throw std::runtime_error("no application instance");
        publish_client(std::make_shared<FirestoreClient>(app));
        g_online = true;
        console_line("[Firebase] Successfully initialized Firestore");
        return true;
    } catch (const std::exception& e) {
        console_line(std::string("[Firebase] Error initializing Firestore: ") + e.what());
        g_online = false;
        return false;
    }
}

bool is_firebase_ready() { return published_client() != nullptr && g_online.load(); }

void set_database_url_retry_interval_for_tests(std::chrono::milliseconds interval)
{
    g_retry_interval_ms = interval.count();
}

bool database_url_pending()
{
    std::lock_guard lock(g_init_mutex);
    return g_pending.active;
}

void reset_cloud_state_for_tests()
{
    std::lock_guard lock(g_init_mutex);
    delete_default_instance();
    publish_client(nullptr);
    g_online = false;
    g_pending = {};
    g_firebase_available = true;
    g_rtdb_available = true;
}

} // namespace zorvik::cloud
