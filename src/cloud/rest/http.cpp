/*
 * Performs blocking HTTP requests through libcurl, with one easy handle per thread. perform takes
 * a copy of the process-wide options, resets the handle, sets it up from the request and returns
 * either an error text or a status with its body. DNS results and TLS sessions are shared between
 * threads through g_share under g_share_locks, while open connections stay with their thread's
 * handle. The abort flag belongs to a thread too, so it must be set on the thread that calls
 * perform. Two helpers encode text for URLs and recognise plain-HTTP loopback addresses.
 */
#include "cloud/rest/http.h"

#include <curl/curl.h>

#include <array>
#include <cstring>
#include <mutex>

namespace zorvik::cloud::http {

namespace {

constexpr size_t kMaxAnswerBytes = 256u * 1024u * 1024u;

std::mutex g_options_mutex;
TransportOptions g_options;

std::once_flag g_global_once;
// One mutex for each kind of shared data, indexed by libcurl's enum value; the extra one keeps
// CURL_LOCK_DATA_LAST itself a valid index.
std::array<std::mutex, CURL_LOCK_DATA_LAST + 1> g_share_locks;
CURLSH* g_share = nullptr; // lives for the whole process on purpose

void share_lock(CURL*, curl_lock_data data, curl_lock_access, void*)
{
    g_share_locks[static_cast<size_t>(data)].lock();
}

void share_unlock(CURL*, curl_lock_data data, void*) { g_share_locks[static_cast<size_t>(data)].unlock(); }

void global_init()
{
    // Threads that arrive during the setup wait in call_once, so none creates a handle before the
    // library and g_share are ready. If the share cannot be made, g_share stays null and perform
    // works without it.
    std::call_once(g_global_once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        g_share = curl_share_init();
        if (g_share) {
            curl_share_setopt(g_share, CURLSHOPT_LOCKFUNC, share_lock);
            curl_share_setopt(g_share, CURLSHOPT_UNLOCKFUNC, share_unlock);
            curl_share_setopt(g_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
            curl_share_setopt(g_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        }
    });
}

// The thread's handle: its connection cache is what gives reuse.
struct ThreadHandle {
    CURL* curl = nullptr;
    // Runs when the thread ends and closes the connections the handle still holds.
    ~ThreadHandle()
    {
        if (curl)
            curl_easy_cleanup(curl);
    }
};

CURL* thread_handle()
{
    thread_local ThreadHandle handle;
    // A failed curl_easy_init leaves the pointer null, so the next request on this thread tries
    // again.
    if (!handle.curl) {
        global_init();
        handle.curl = curl_easy_init();
    }
    return handle.curl;
}

thread_local const std::atomic<bool>* t_abort = nullptr;

struct Sink {
    std::string* body;
    bool too_large = false;
};

int check_abort(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* flag = static_cast<const std::atomic<bool>*>(user);
    // A result other than 0 makes libcurl stop the transfer; perform then reports it through the
    // default branch of classify.
    return flag && flag->load() ? 1 : 0;
}

size_t write_body(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    // Checked before appending, so the body never grows past the limit. Returning fewer bytes than
    // were given makes libcurl fail the transfer, and too_large lets perform name the real cause.
    if (sink->body->size() + n > kMaxAnswerBytes) {
        sink->too_large = true;
        return 0;
    }
    sink->body->append(data, n);
    return n;
}

std::string classify(CURLcode code, const char* errbuf)
{
    // libcurl does not fill the buffer for every error, so its general text for the code stands in
    // when the buffer is empty.
    const std::string detail = (errbuf && *errbuf) ? std::string(errbuf) : std::string(curl_easy_strerror(code));
    switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return "failed to connect: " + detail;
    case CURLE_OPERATION_TIMEDOUT:
        return "timeout: " + detail;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
        return "TLS connection failed: " + detail;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return "connection lost: " + detail;
    default:
        // Other texts may mention connections in passing; keep them neutral.
        return std::string("request failed: ") + curl_easy_strerror(code);
    }
}

} // namespace

// Only the pointer is kept: the flag must outlive its use on this thread, and null turns the check
// off.
void set_abort_flag_for_this_thread(const std::atomic<bool>* flag) { t_abort = flag; }

void set_transport_options(const TransportOptions& options)
{
    std::lock_guard lock(g_options_mutex);
    g_options = options;
}

TransportOptions transport_options()
{
    std::lock_guard lock(g_options_mutex);
    return g_options;
}

Response perform(const Request& request)
{
    Response out;
    CURL* curl = thread_handle();
    if (!curl) {
        out.error = "request failed: the HTTP library could not be initialised";
        return out;
    }
    // Taken as a copy, so the mutex is not held during the transfer and a later change affects
    // only later requests.
    const TransportOptions opts = transport_options();
    // Clears the options left by the previous request but keeps the live connections, which makes
    // reuse possible.
    curl_easy_reset(curl);

    char errbuf[CURL_ERROR_SIZE] = {0};
    Sink sink{&out.body};
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    // Without this, libcurl may use signals for name-lookup timeouts, which does not suit a
    // program with several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // A redirect comes back to the caller as its own 3xx status.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    if (g_share)
        curl_easy_setopt(curl, CURLOPT_SHARE, g_share);
    // A timeout in the request wins over the general one. For the total, libcurl takes 0 as no
    // limit.
    const auto connect_ms = request.connect_timeout.value_or(opts.connect_timeout).count();
    const auto total_ms = request.total_timeout.value_or(opts.total_timeout).count();
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_ms));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(total_ms));
    if (t_abort) {
        if (t_abort->load()) {
            out.error = "request failed: the program is leaving";
            return out;
        }
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, check_abort);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(t_abort));
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
    // Both are needed: the first does not take an old connection, the second does not leave this
    // one for later.
    if (!opts.reuse_connections) {
        curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    }

    if (request.method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        // POST, PUT and PATCH send a body even when it is empty, so a length of 0 is announced;
        // another method, such as DELETE, sends one only when there is something in it.
        if (!request.body.empty() || request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
            // libcurl keeps this pointer without copying, so request.body must stay unchanged
            // until the transfer ends. The explicit size lets the body contain zero bytes.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        }
    }

    curl_slist* headers = nullptr;
    for (const auto& h : request.headers)
        headers = curl_slist_append(headers, h.c_str());
    // No "100-continue" round trip before larger bodies.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    const CURLcode code = curl_easy_perform(curl);
    // Freed only now, because libcurl reads the list during the transfer.
    curl_slist_free_all(headers);
    // The handle outlives this call: drop pointers into this frame.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);

    if (code != CURLE_OK) {
        out.error = sink.too_large ? "request failed: the answer is too large" : classify(code, errbuf);
        // Part of an answer may have arrived before the failure; it is dropped so that no one
        // takes it for a whole one.
        out.body.clear();
        return out;
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // Means only that an answer arrived: a 404 or 500 gets here too, so the caller has to look at
    // status.
    out.transport_ok = true;
    out.status = status;
    curl_header* etag = nullptr;
    if (curl_easy_header(curl, "ETag", 0, CURLH_HEADER, -1, &etag) == CURLHE_OK && etag && etag->value)
        out.etag = etag->value;
    return out;
}

std::string percent_encode(std::string_view text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Read as unsigned, because a negative char would give a negative index into digits. The two
    // bytes C3 A9 become %C3%A9, and a slash becomes %2F.
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

bool is_loopback_http_url(std::string_view url)
{
    for (std::string_view prefix : {"http://127.0.0.1:", "http://[::1]:", "http://localhost:"}) {
        if (url.substr(0, prefix.size()) != prefix)
            continue;
        // Only a port may follow: "http://127.0.0.1:1@elsewhere" names another host.
        std::string_view rest = url.substr(prefix.size());
        size_t i = 0;
        while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9')
            ++i;
        // At least one digit is required, then the end or a slash. With 8080/v1 as the rest, i
        // stops at 4 on the slash and the answer is true; with 80?x it stops at the question mark
        // and the answer is false.
        return i > 0 && (i == rest.size() || rest[i] == '/');
    }
    return false;
}

} // namespace zorvik::cloud::http
