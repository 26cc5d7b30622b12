// A collection listing that hands out documents it has already given, under
// ever new page tokens, from a small misbehaving server on loopback: the
// listing is cut short instead of running for ever.
#include "core/console.h"
#include "cloud/client_fixture.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace zorvik::test {
namespace {

// A page of the script: the ids it lists and the page the next token leads
// to (-1: the last page). Every token handed out is new, as a broken service
// would make them.
struct ScriptPage {
    std::vector<std::string> ids;
    int next;
};

// Answers every collection GET from the script, one connection per request.
// After `max_answers` answers it ends the listing, so that a client that
// never stops still returns.
class ScriptedListServer {
public:
    ScriptedListServer(std::string project, std::vector<ScriptPage> pages, int max_answers = 200)
        : m_project(std::move(project)), m_pages(std::move(pages)), m_max(max_answers)
    {}
    // Destroying a joinable std::thread terminates the process, so the thread is joined here too
    // when a failed assertion leaves a test before its own stop().
    ~ScriptedListServer() { stop(); }

    // Binds and listens before the thread starts, so a client may connect as soon as this returns
    // true; the backlog holds it until serve() accepts.
    bool start()
    {
#ifdef _WIN32
        WSADATA wsa;
        WSAStartup(MAKEWORD(2, 2), &wsa);
#endif
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (m_fd < 0)
            return false;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system pick a free port; getsockname() below reads back which one.
        a.sin_port = 0;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_fd, 16) != 0)
            return false;
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        // Set before the thread starts, because serve() ends at once if it finds this false.
        m_running = true;
        m_thread = std::thread([this] { serve(); });
        return true;
    }

    void stop()
    {
        // exchange() lets only the first call after a start go on, so the destructor may follow an
        // explicit stop(), and a server that never started has no thread to join.
        if (!m_running.exchange(false))
            return;
        // Joined before the socket is closed, since serve() may still be in select() or accept()
        // on it.
        m_thread.join();
        close_socket(m_fd);
    }

    std::string host_port() const { return "127.0.0.1:" + std::to_string(m_port); }
    int answers() const { return m_answers.load(); }

private:
#ifdef _WIN32
    using Fd = SOCKET;
    static void close_socket(Fd f) { ::closesocket(f); }
#else
    using Fd = int;
    static void close_socket(Fd f) { ::close(f); }
#endif

    void serve()
    {
        while (m_running) {
            // select() overwrites the set, and on some systems the timeout, so both are built anew
            // on each turn.
            fd_set set;
            FD_ZERO(&set);
            FD_SET(m_fd, &set);
            // 20000 microseconds, or 20 ms: with no client waiting, the loop looks at m_running
            // again this often, which bounds how long stop() waits for an idle server.
            timeval tv{0, 20000};
            if (::select(static_cast<int>(m_fd) + 1, &set, nullptr, nullptr, &tv) <= 0)
                continue;
            Fd c = ::accept(m_fd, nullptr, nullptr);
            if (c < 0)
                continue;
            std::string request;
            char buf[4096];
            // One recv() may bring only part of the request, so reading goes on to the blank line
            // that ends the headers; a GET has no body to wait for.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const auto n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                request.append(buf, static_cast<size_t>(n));
            }
            const std::string body = answer(request.substr(0, request.find("\r\n")));
            const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=UTF-8\r\n"
                                     "Connection: close\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\n\r\n";
            const std::string out = head + body;
            ::send(c, out.data(), static_cast<int>(out.size()), 0);
            close_socket(c);
        }
    }

    // The page the request's token names ("p{page}-{serial}"), the first without one.
    std::string answer(const std::string& request_line)
    {
        int page = 0;
        const auto at = request_line.find("pageToken=p");
        // 11 is the length of "pageToken=p", and stoi() stops at the dash: "p1-4" gives page 1.
        if (at != std::string::npos)
            page = std::stoi(request_line.substr(at + 11));
        const int served = ++m_answers;
        const ScriptPage& p = m_pages.at(static_cast<size_t>(page));
        // An explicit array, so that a page without ids is written as [] and not as null.
        nlohmann::json docs = nlohmann::json::array();
        for (const auto& id : p.ids)
            docs.push_back({{"name", "projects/" + m_project + "/databases/(default)/documents/entries/" + id},
                            {"fields", {{"article", {{"stringValue", "A"}}}}},
                            {"createTime", "2024-03-01T08:00:00.000000Z"},
                            {"updateTime", "2024-03-01T08:00:00.000000Z"}});
        nlohmann::json o = {{"documents", docs}};
        // The answer count makes each token new: page 0 asked for again after the third answer
        // gives "p0-3".
        if (p.next >= 0 && served < m_max)
            o["nextPageToken"] = "p" + std::to_string(p.next) + "-" + std::to_string(served);
        return o.dump();
    }

    std::string m_project;
    std::vector<ScriptPage> m_pages;
    int m_max;
    Fd m_fd{};
    int m_port = 0;
    std::atomic<bool> m_running{false};
    std::atomic<int> m_answers{0};
    std::thread m_thread;
};

class ListingRepeatsTest : public CloudClientTest {};

TEST_F(ListingRepeatsTest, AListingThatGivesADocumentAgainIsCutShort)
{
    make_instance();
    struct Case {
        const char* name;
        std::vector<ScriptPage> pages;
        std::vector<std::string> handed; // ids the caller receives
        bool complete;
        int answers; // requests the listing made
    };
    // The ids must strictly rise from one document to the next, across pages too, and a page that
    // breaks this is withheld whole. In the second row pages 0 and 1 are handed over, then the
    // third answer starts at "1" after "4" and ends the listing: four ids, three answers. In the
    // third row 6 follows 6 on the first page, so not even 5 is handed over.
    const Case cases[] = {
        {"the same document under a new token on every page", {{{"1"}, 0}}, {"1"}, false, 2},
        {"a later page goes back to the first", {{{"1", "2"}, 1}, {{"3", "4"}, 0}}, {"1", "2", "3", "4"}, false, 3},
        {"a page repeats its own last document", {{{"5", "6", "6"}, -1}}, {}, false, 1},
        {"a page lists out of name order", {{{"1", "3"}, 1}, {{"2"}, -1}}, {"1", "3"}, false, 2},
        // Name order is the order of the ids' bytes, not of their numbers.
        {"a sound listing of numbered ids",
         {{{"1", "10"}, 1}, {{"100", "2"}, 2}, {{"9"}, -1}},
         {"1", "10", "100", "2", "9"},
         true,
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedListServer server(key.project_id, c.pages);
        ASSERT_TRUE(server.start());
        // The port is known only after start(), and the variable has to be set before the listing
        // is asked for, or the requests would not reach this server.
        qputenv("FIRESTORE_EMULATOR_HOST", QByteArray::fromStdString(server.host_port()));
        ConsoleCapture console;
        std::vector<std::string> handed;
        auto r = client().stream_pages("entries", [&](std::vector<cloud::Document>&& page) {
            for (const auto& d : page)
                handed.push_back(d.id);
            return true;
        });
        server.stop();
        EXPECT_EQ(r.ok, c.complete) << r.error;
        EXPECT_EQ(handed, c.handed);
        EXPECT_EQ(server.answers(), c.answers);
        if (!c.complete) {
            EXPECT_EQ(r.error, "the collection listing repeats documents it has already given");
            ASSERT_EQ(console.lines().size(), 1u);
            // rfind() with position 0 can match only at the start, so this is a prefix check; the
            // ids that follow differ from row to row.
            EXPECT_EQ(console.lines()[0].rfind("[Firebase] The entries listing repeats documents it has already "
                                               "given (",
                                               0),
                      0u)
                << console.lines()[0];
        } else {
            EXPECT_TRUE(console.lines().empty());
        }
    }
}

TEST_F(ListingRepeatsTest, TheConsoleLineNamesTheRepeatedDocument)
{
    make_instance();
    // The only page leads back to itself, so the second answer gives 7 after 7.
    ScriptedListServer server(key.project_id, {{{"7"}, 0}});
    ASSERT_TRUE(server.start());
    qputenv("FIRESTORE_EMULATOR_HOST", QByteArray::fromStdString(server.host_port()));
    ConsoleCapture console;
    auto r = client().stream("entries");
    server.stop();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(console.lines(), std::vector<std::string>{"[Firebase] The entries listing repeats documents it has "
                                                        "already given (7 came after 7); the listing was cut short"});
}

} // namespace
} // namespace zorvik::test
