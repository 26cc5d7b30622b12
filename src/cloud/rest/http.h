#pragma once
// HTTPS transport for the cloud client (libcurl).
//
// One easy handle per thread keeps that thread's connections open between
// requests; name look-ups and TLS sessions are shared between threads.
// Certificates and host names are always verified.
//
// Failure texts are classified for the uploads' connection-loss rule: a
// refused or unreachable host reads "failed to connect: ...", a time-out
// "timeout: ...", a TLS failure "TLS connection failed: ...", a connection
// dropped mid-request "connection lost: ..."; anything else "request failed:
// ..." without those words.
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvik::cloud::http {

struct TransportOptions {
    std::chrono::milliseconds connect_timeout{10000};
    std::chrono::milliseconds total_timeout{30000};
    // false: a fresh connection for every request (benchmark comparison).
    bool reuse_connections = true;
};

void set_transport_options(const TransportOptions& options);
TransportOptions transport_options();

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::string> headers; // "Name: value"
    std::string body;
    // Per-request overrides of the transport's time-outs.
    std::optional<std::chrono::milliseconds> connect_timeout;
    std::optional<std::chrono::milliseconds> total_timeout;
};

struct Response {
    bool transport_ok = false; // an HTTP answer arrived (any status)
    long status = 0;
    std::string body;
    std::string error; // classified failure text when !transport_ok
    std::string etag;  // the ETag response header, when one came
};

Response perform(const Request& request);

// A flag that, once set, makes this thread's requests give up at once (the
// one in flight within about a second) with "request failed: ...". The cloud
// worker points it at its shutdown flag so that an exit never waits out a
// request's whole time-out. nullptr removes it.
void set_abort_flag_for_this_thread(const std::atomic<bool>* flag);

// Percent-encodes everything except A-Z a-z 0-9 - _ . ~ (one path segment
// or one query value).
std::string percent_encode(std::string_view text);

// True for "http://127.0.0.1:..", "http://[::1]:..", "http://localhost:..".
bool is_loopback_http_url(std::string_view url);

} // namespace zorvik::cloud::http
