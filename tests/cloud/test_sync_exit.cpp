// The program can leave while uploads are still waiting on the cloud: the
// worker is joined within its bound, the process returns normally, and what
// was not sent goes up at the next start.
#include "core/schema.h"
#include "cloud/cloud_mirror.h"
#include "cloud/cloud_worker.h"
#include "test_sync_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace zorvik::test {
namespace {
using namespace std::chrono_literals;

class SyncExit : public SyncTest {
protected:
    bool wait_for_requests(size_t n)
    {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (cloud.requests() < n && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(10ms);
        return cloud.requests() >= n;
    }
};

TEST_F(SyncExit, LeavingWhileUploadsAreInFlight)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int64_t e = add_entry("A");
    // A fixed name: the threadsafe death test runs the body again in a child
    // whose fixture has a folder of its own.
    const std::string out_file = ::testing::TempDir() + "zorvik_exit_stdout.txt";
    std::remove(out_file.c_str());
    EXPECT_EXIT(
        {
            zorvik::test::set_transport_timeouts(1000ms, 60s);
            cloud.set_stall(std::chrono::milliseconds(20000));
            {
                cloud::CloudWorker leaving;
                for (int i = 0; i < 4; ++i) {
                    leaving.post(Collection::Entries, e,
                                 [e](cloud::WorkerContext&) { cloud::sync_entry_with_enqueue(e); });
                    leaving.post_unordered([](cloud::WorkerContext&) { cloud::download_all_from_firestore(); });
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                leaving.shutdown(500ms);
            }
            cloud.set_stall(0ms);
            cloud.stop();
            // A normal exit, static destructors and all: buffered output arrives.
            if (!std::freopen(out_file.c_str(), "w", stdout))
                std::abort();
            std::fputs("last words\n", stdout);
            std::exit(3);
        },
        ::testing::ExitedWithCode(3), "");
    std::ifstream in(out_file);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "last words\n");
}

// Shut down with one upload held by the cloud and more queued behind it: the
// held one is abandoned at the bound, the queued ones never run, and nothing
// is lost: the rows keep their change marks and the next start's pass sends
// every one of them.
TEST_F(SyncExit, ShutdownWithQueuedWorkLosesNothing)
{
    const int64_t a = add_entry("A", "3");
    const int64_t b = add_entry("B", "4");
    const int64_t c = add_entry("C", "5");
    zorvik::test::set_transport_timeouts(1000ms, 60s);
    cloud.reset_counters();
    cloud.set_stall(30s);
    ConsoleCapture cap;
    {
        cloud::CloudWorker leaving;
        cloud::CloudRecordPort port(leaving);
        port.changed(Collection::Entries, a);
        ASSERT_TRUE(wait_for_requests(1));
        port.changed(Collection::Entries, b);
        conn().run("UPDATE users SET suspended = 1 WHERE username = ?1", {std::string(kAdminUser)});
        port.user_status(kAdminUser, 1, "", "", 0);
        port.changed(Collection::Entries, c);
        EXPECT_FALSE(leaving.shutdown(300ms)) << "the held upload should have been abandoned";
        EXPECT_FALSE(leaving.accepting());
        // Posting after the stop is refused, not run.
        bool ran = false;
        leaving.post_unordered([&ran](cloud::WorkerContext&) { ran = true; });
        EXPECT_FALSE(ran);
    }
    EXPECT_EQ(cloud.requests(), 1u) << "queued work ran after the stop";
    // The join came from the abort, not from the cloud answering at last.
    bool aborted = false;
    for (const auto& line : cap.lines())
        aborted = aborted || line.rfind("[Firebase] Error syncing entries: request failed", 0) == 0;
    EXPECT_TRUE(aborted);
    EXPECT_EQ(count("entries"), 3);

    // The next start: the cloud answers again and one pass carries everything.
    cloud.set_stall(0ms);
    zorvik::test::set_transport_timeouts(1000ms, 3000ms);
    go_online();
    ASSERT_TRUE(cloud::sync_all_to_firestore());
    for (auto [id, qty] : {std::pair{a, int64_t{3}}, std::pair{b, int64_t{4}}, std::pair{c, int64_t{5}}}) {
        auto doc = cloud_doc("entries", std::to_string(id));
        ASSERT_TRUE(doc) << id;
        EXPECT_EQ(std::get<int64_t>(doc->at("qty")), qty) << id;
    }
    auto user = cloud_doc("users", kAdminUser);
    ASSERT_TRUE(user);
    EXPECT_EQ(std::get<int64_t>(user->at("suspended")), 1);
}

} // namespace
} // namespace zorvik::test
