#pragma once
// Shared by the worker and account tests: a loopback TCP listener that plays
// the internet probe's far end, and a fixture with the stand-in cloud, a key
// file, the emulator variables and a probe pointed at the listener.
#include "core/console.h"
#include "core/paths.h"
#include "core/settings.h"
#include "cloud/cloud_worker.h"
#include "cloud/firebase_config.h"
#include "cloud/secret_store.h"
#include "cloud/workers.h"
#include "support/cloud_state.h"
#include "support/real_emulators.h"
#include "support/standin_server.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#ifdef _MSC_VER
#pragma comment(lib, "ws2_32.lib")
#endif
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace zorvik::test {

// Accepts and closes connections on 127.0.0.1 until stopped; started again
// it listens on the same port, so a stop/start pair is an outage and a return.
class ProbeListener {
public:
    ProbeListener() = default;
    ~ProbeListener() { stop(); }
    ProbeListener(const ProbeListener&) = delete;
    ProbeListener& operator=(const ProbeListener&) = delete;

    // Returns true at once when already running, so no second thread is started. A failure leaves
    // m_running false, so stop() then does nothing and start() can be tried again.
    bool start()
    {
        if (m_running)
            return true;
#ifdef _WIN32
        WSADATA wsa;
        WSAStartup(MAKEWORD(2, 2), &wsa);
#endif
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (!valid(m_fd))
            return false;
        int one = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // m_port is 0 at first, which asks the system for any free port. The port it picked is
        // read back below and kept, so an address already stored in the settings stays right after
        // a restart.
        a.sin_port = htons(static_cast<uint16_t>(m_port));
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_fd, 64) != 0) {
            close_fd(m_fd);
            return false;
        }
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_running = true;
        m_thread = std::thread([this] {
            while (m_running) {
                // select() changes the set, and on some systems the time-out too, so both are
                // rebuilt each round. The 20,000 microseconds (20 ms) let the loop notice a stop
                // even when nobody connects.
                fd_set set;
                FD_ZERO(&set);
                FD_SET(m_fd, &set);
                timeval tv{0, 20000};
                if (::select(static_cast<int>(m_fd) + 1, &set, nullptr, nullptr, &tv) > 0) {
                    auto c = ::accept(m_fd, nullptr, nullptr);
                    if (valid(c))
                        close_fd(c);
                }
            }
        });
        return true;
    }

    void stop()
    {
        if (!m_running)
            return;
        // The order matters: the flag ends the loop, join() waits for the thread, and then the
        // socket is closed. Closed earlier, the descriptor could still be in use by select() or
        // accept().
        m_running = false;
        if (m_thread.joinable())
            m_thread.join();
        close_fd(m_fd);
    }

    int port() const { return m_port; }
    std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }

private:
#ifdef _WIN32
    using Fd = SOCKET;
    static bool valid(Fd f) { return f != INVALID_SOCKET; }
    static void close_fd(Fd& f)
    {
        if (f != INVALID_SOCKET)
            ::closesocket(f);
        f = INVALID_SOCKET;
    }
    Fd m_fd = INVALID_SOCKET;
#else
    using Fd = int;
    static bool valid(Fd f) { return f >= 0; }
    static void close_fd(Fd& f)
    {
        if (f >= 0)
            ::close(f);
        f = -1;
    }
    Fd m_fd = -1;
#endif
    int m_port = 0;
    std::atomic<bool> m_running{false};
    std::thread m_thread;
};

// True once pred holds, polling until the time is up.
inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last check after the deadline catches a condition that came true during the final sleep,
    // and gives a zero time-out one evaluation.
    return pred();
}

// Index of line at or after from, waiting for it to be printed; -1 on time-out.
inline int wait_line(const ConsoleCapture& cap, const std::string& line, int from = 0,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    int at = -1;
    eventually([&] { return (at = cap.index_of(line, from)) >= 0; }, timeout);
    return at;
}

// Index of the first line starting with prefix at or after from, or -1.
inline int index_with_prefix(const ConsoleCapture& cap, const std::string& prefix, int from = 0)
{
    const auto lines = cap.lines();
    // A negative from counts as 0, so the -1 of a failed search can be passed in. rfind at
    // position 0 tests just the start of the line.
    for (int i = std::max(from, 0); i < static_cast<int>(lines.size()); ++i)
        if (lines[static_cast<size_t>(i)].rfind(prefix, 0) == 0)
            return i;
    return -1;
}

inline int count_lines(const ConsoleCapture& cap, const std::string& line)
{
    int n = 0;
    for (const auto& l : cap.lines())
        n += l == line;
    return n;
}

class CloudFixture : public TestEnv {
protected:
    void SetUp() override
    {
        TestEnv::SetUp();
        // Workers left running by an earlier test must end before the state is reset under them.
        cloud::stop_all_workers();
        zorvik::test::reset_cloud_state();
        zorvik::test::reset_secret_store();
        ASSERT_TRUE(standin.start());
        ASSERT_TRUE(use_real_emulators_when_asked(standin));
        emulator = std::make_unique<EmulatorEnv>(standin);
        key = write_test_key(folder.parent_path() / "program", standin);
        set_firebase_key_path(key.key_file);
        ASSERT_TRUE(probe.start());
        Settings s = settings();
        s.probe_address = probe.address();
        s.project_id = standin.project_id();
        set_settings(s);
        zorvik::test::set_cloud_availability(true, true);
    }

    void TearDown() override
    {
        // GoogleTest runs this even when an ASSERT ended SetUp early, so probe may never have
        // started and emulator may be null; stop() and reset() both accept that.
        cloud::stop_all_workers();
        worker().wait_idle(std::chrono::seconds(10));
        zorvik::test::reset_cloud_state();
        zorvik::test::reset_secret_store();
        probe.stop();
        emulator.reset();
        standin.stop();
        TestEnv::TearDown();
    }

    int64_t insert_entry(const std::string& article, int qty = 5)
    {
        auto c = conn();
        c.run("INSERT INTO entries (article, card, color, size, qty, component, print_opt, date, status) "
              "VALUES (?, 'C1', 'Black', '42', ?, 'Upper', 'No', '2024-03-01', 'New')",
              {article, qty});
        // SQLite keeps the last row id per connection, so it is read from the connection that made
        // the insert.
        return c.last_insert_id();
    }

    int64_t scalar_int(const std::string& sql)
    {
        auto c = conn();
        return c.scalar(sql).to_int(-1);
    }

    StandInCloud standin{test_cloud_project()};
    std::unique_ptr<EmulatorEnv> emulator;
    TestKeyFiles key;
    ProbeListener probe;
};

} // namespace zorvik::test
