// The program can leave while background uploads are still waiting on the
// cloud: no crash, no hang.
#include "test_sync_fixture.h"

#include "app/startup.h"
#include "core/async_sync.h"

#include <fstream>
#include <sstream>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace zorvik::test {
namespace {

class SyncExit : public SyncTest {};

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
            cloud.set_stall(std::chrono::milliseconds(2000));
            for (int i = 0; i < 4; ++i) {
                async_sync([e] { cloud::sync_entry_with_enqueue(e); });
                async_sync([] { cloud::download_all_from_firestore(); });
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            // The program leaves through _Exit: buffered output must still arrive.
            if (!std::freopen(out_file.c_str(), "w", stdout))
                std::_Exit(9);
            std::fputs("last words\n", stdout);
            app::leave_process(3);
        },
        ::testing::ExitedWithCode(3), "");
    std::ifstream in(out_file);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "last words\n");
}

} // namespace
} // namespace zorvik::test
