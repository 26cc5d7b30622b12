// The program can leave while background uploads are still waiting on the
// cloud: no crash, no hang.
#include "test_sync_fixture.h"

#include "core/async_sync.h"

#include <cstdlib>
#include <thread>

namespace zorvik::test {
namespace {

class SyncExit : public SyncTest {};

TEST_F(SyncExit, LeavingWhileUploadsAreInFlight)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int64_t e = add_entry("A");
    EXPECT_EXIT(
        {
            cloud.set_stall(std::chrono::milliseconds(2000));
            for (int i = 0; i < 4; ++i) {
                async_sync([e] { cloud::sync_entry_with_enqueue(e); });
                async_sync([] { cloud::download_all_from_firestore(); });
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace zorvik::test
