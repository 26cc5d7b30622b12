/*
 * Decides whether the internet looks reachable by opening one TCP connection and closing it again
 * without sending data. The configured address text becomes a socket address, a non-blocking
 * connect is started on it, and the wait for the outcome is bounded by the probe timeout. Every
 * obstacle, from an unusable address to a refused connection, ends as the same false, so a caller
 * can't tell a bad setting from a lost line. The Windows and POSIX branches take the same steps
 * with different calls and error codes.
 */
#include "cloud/internet_probe.h"

#include "core/settings.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <algorithm>
#include <cstring>

namespace zorvik::cloud {

namespace {

constexpr auto kProbeTimeout = std::chrono::seconds(2);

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
    // At most five digits reach stoi, so it can't throw or overflow; "70000" passes the digit test
    // and is refused by the range.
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
        // A bare IPv6 address has at least two colons ("::1") and skips this branch, so a port
        // after one needs the brackets.
        const size_t colon = host.find(':');
        if (!parse_port(host.substr(colon + 1)))
            return e;
        host = host.substr(0, colon);
    }
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    // inet_pton reads numeric forms and does no name lookup, so the probe can't hang in DNS.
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
    // The static runs WSAStartup once, on the first probe, and keeps its verdict for later ones.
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
    // A blocking connect would wait for the system's own, much longer limit instead of ours.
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
            // poll, not select: a descriptor number of 1024 or more is fine.
#ifdef _WIN32
            WSAPOLLFD p{};
            p.fd = s;
            p.events = POLLOUT;
            rc = ::WSAPoll(&p, 1, static_cast<INT>(timeout.count()));
#else
            pollfd p{};
            p.fd = s;
            p.events = POLLOUT;
            // A signal ends poll with EINTR and says nothing about the connection, so the wait is
            // repeated.
            do {
                rc = ::poll(&p, 1, static_cast<int>(timeout.count()));
            } while (rc < 0 && errno == EINTR);
#endif
            if (rc > 0 && (p.revents & POLLOUT) != 0) {
                int err = 0;
                socklen_t len = sizeof err;
                // A failed connect can make the socket writable too; SO_ERROR tells the two apart,
                // 0 meaning connected.
                getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
                ok = err == 0;
            }
        }
    }
    close_socket(s);
    return ok;
}

} // namespace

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

} // namespace zorvik::cloud
