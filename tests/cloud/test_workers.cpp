// The auto-sync thread and the connectivity monitor against the stand-in,
// with a loopback probe listener that the tests take away and bring back.
#include "cloud/startup_sequence.h"
#include "cloud/sync/sync.h"
#include "cloud/test_workers_support.h"
#include "cloud/workers.h"
#include "support/cloud_state.h"

#include <gtest/gtest.h>

namespace zorvik::test {
namespace {
using namespace zorvik::cloud;
using namespace std::chrono_literals;

class WorkersTest : public CloudFixture {};

int64_t pending_entries()
{
    auto c = db::Connection::open();
    return c.has_table("pending_entry_sync") ? c.scalar("SELECT COUNT(*) FROM pending_entry_sync").to_int() : 0;
}

TEST_F(WorkersTest, StopWithNothingRunningPrintsOnlyItsLine)
{
    ConsoleCapture cap;
    stop_auto_sync();
    EXPECT_EQ(cap.lines(), std::vector<std::string>{"[Firebase] Auto-sync stopped"});
    EXPECT_FALSE(auto_sync_running());
}

TEST_F(WorkersTest, FullPassNeedsTheCloudAndReportsItsEnd)
{
    insert_entry("A-1");
    set_online(false);
    EXPECT_FALSE(sync_all_to_firestore());
    EXPECT_EQ(standin.document_writes(), 0u);

    ASSERT_TRUE(init_firebase());
    ConsoleCapture cap;
    EXPECT_TRUE(sync_all_to_firestore());
    EXPECT_EQ(cap.lines().back(), "[Firebase] Full sync completed");
    EXPECT_TRUE(standin.document("entries", "1"));
}

TEST_F(WorkersTest, StopEventsWakeWaitingThreadsAtOnce)
{
    ASSERT_TRUE(init_firebase());
    ConsoleCapture cap;
    start_auto_sync(worker(), 60s);
    start_connectivity_monitor(worker(), 60s);
    EXPECT_EQ(cap.index_of("[Firebase] Auto-sync started (every 60s)"), 0);
    ASSERT_GE(wait_line(cap, "[Firebase] Full sync completed"), 0);
    ASSERT_TRUE(eventually([] { return auto_sync_running() && connectivity_monitor_running(); }));
    // The monitor's first probe runs after that pass on the one worker; the
    // stops below are meant for both waiting out their interval.
    ASSERT_TRUE(worker().wait_idle(10s));

    // A second start while running changes nothing.
    start_auto_sync(worker(), 60s);
    EXPECT_EQ(count_lines(cap, "[Firebase] Auto-sync started (every 60s)"), 1);

    const auto t0 = std::chrono::steady_clock::now();
    stop_auto_sync();
    stop_connectivity_monitor();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    EXPECT_FALSE(auto_sync_running());
    EXPECT_FALSE(connectivity_monitor_running());
    EXPECT_EQ(cap.lines().back(), "[Firebase] Auto-sync stopped");
}

TEST_F(WorkersTest, InternetLostThenBackFollowsTheConsoleSequenceAndDeliversTheQueue)
{
    const int64_t first = insert_entry("Before");
    ASSERT_TRUE(init_firebase());
    ConsoleCapture cap;
    start_auto_sync(worker(), 1s);
    start_connectivity_monitor(worker(), 1s);
    ASSERT_GE(wait_line(cap, "[Firebase] Full sync completed"), 0);
    ASSERT_TRUE(standin.document("entries", std::to_string(first)));

    // The connection goes: the probe's far end and the cloud both vanish.
    const int lost_from = static_cast<int>(cap.lines().size());
    probe.stop();
    standin.set_refuse_connections(true);
    const int lost = wait_line(cap, "[Firebase] Internet lost; auto-sync paused", lost_from, 6s);
    ASSERT_GE(lost, 0);
    const int stopped = cap.index_of("[Firebase] Auto-sync stopped", lost_from);
    ASSERT_GE(stopped, 0);
    EXPECT_LT(stopped, lost);
    EXPECT_FALSE(is_online());
    ASSERT_TRUE(eventually([] { return !auto_sync_running(); }, 6s));

    // Work goes on locally; its upload fails and waits in the queue.
    const int64_t offline = insert_entry("Offline", 9);
    EXPECT_FALSE(sync_entry_with_enqueue(offline));
    EXPECT_EQ(pending_entries(), 1);

    // No further passes while offline.
    standin.reset_counters();
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(cap.index_of("[Firebase] Full sync completed", lost), -1);

    // Back: one poll restores, in this order.
    const int back_from = static_cast<int>(cap.lines().size());
    standin.set_refuse_connections(false);
    ASSERT_TRUE(probe.start());
    const int restored =
        wait_line(cap, "[Firebase] Connection restored; synced local data and resumed auto-sync", back_from, 8s);
    ASSERT_GE(restored, 0) << "no restore";
    const int init = cap.index_of("[Firebase] Successfully initialized Firestore", back_from);
    const int download = cap.index_of("[Firebase] Full download completed", back_from);
    const int pass = cap.index_of("[Firebase] Full sync completed", back_from);
    const int started = cap.index_of("[Firebase] Auto-sync started (every 1s)", back_from);
    ASSERT_GE(init, 0);
    EXPECT_LT(init, download);
    EXPECT_LT(download, pass);
    EXPECT_LT(pass, started);
    EXPECT_LT(started, restored);
    EXPECT_TRUE(is_online());

    // The queued batch reaches the cloud and leaves the queue.
    ASSERT_TRUE(eventually([&] { return pending_entries() == 0; }, 8s));
    auto doc = standin.document("entries", std::to_string(offline));
    ASSERT_TRUE(doc);
    EXPECT_EQ(std::get<int64_t>(doc->at("qty")), 9);
    EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM entries"), 2);
}

TEST_F(WorkersTest, ConnectionLossInsideAPassStopsItselfAndAutoSyncResumesWithoutAProbeChange)
{
    const int64_t bad = insert_entry("Bad");
    ASSERT_TRUE(init_firebase());
    standin.fail_document("entries", std::to_string(bad), 503);
    ConsoleCapture cap;
    // The pass is queued first, so the monitor's first probe comes after it
    // (started the other way round, that probe could find auto-sync not yet
    // started and run a whole restore instead).
    start_auto_sync(worker(), 500ms);
    start_connectivity_monitor(worker(), 500ms);

    const int lost = wait_line(cap, "[Firebase] Connection lost; auto-sync paused");
    ASSERT_GE(lost, 0);
    const int err = index_with_prefix(cap, "[Firebase] Error syncing entries: ");
    const int stopped = cap.index_of("[Firebase] Auto-sync stopped");
    ASSERT_GE(err, 0);
    EXPECT_LT(err, stopped);
    EXPECT_LT(stopped, lost);
    // The rest of the pass still runs.
    EXPECT_GT(wait_line(cap, "[Firebase] Full sync completed", lost), lost);
    standin.clear_faults();

    // The later uploads of the pass initialised the client again; the probe
    // never failed, yet periodic passes come back and carry the batch.
    EXPECT_GE(wait_line(cap, "[Firebase] Cloud ready again; resumed auto-sync", lost, 5s), 0);
    ASSERT_TRUE(eventually([&] { return standin.document("entries", std::to_string(bad)).has_value(); }, 5s));
    EXPECT_EQ(cap.index_of("[Firebase] Internet lost; auto-sync paused"), -1);
    EXPECT_TRUE(auto_sync_running());
}

TEST_F(WorkersTest, StopDuringAStalledRequestReturnsWithinTheJoinAndKeepsTheQueue)
{
    const int64_t id = insert_entry("Stalled");
    ASSERT_TRUE(init_firebase());
    ASSERT_TRUE(enqueue_pending_entry_sync(id));
    standin.reset_counters();
    standin.set_stall(8s);
    ConsoleCapture cap;
    start_auto_sync(worker(), 200ms);
    // The pass's first request is held by the stand-in.
    ASSERT_TRUE(eventually([&] { return standin.requests() > 0; }));

    const auto t0 = std::chrono::steady_clock::now();
    stop_all_workers();
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, 4500ms);
    EXPECT_LT(took, 6500ms);
    EXPECT_FALSE(auto_sync_running());

    // Nothing local was lost; the stalled thread finishes once answered.
    standin.clear_faults();
    EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM entries"), 1);
    EXPECT_GE(wait_line(cap, "[Firebase] Full sync completed", 0, 20s), 0);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM entries"), 1);
}

TEST_F(WorkersTest, MonitorWithoutKeyFileDoesNothingWhileTheInternetIsThere)
{
    set_firebase_key_path(folder.parent_path() / "missing" / "firebase_key.json");
    ConsoleCapture cap;
    start_connectivity_monitor(worker(), 200ms);
    std::this_thread::sleep_for(1200ms);
    stop_connectivity_monitor();
    EXPECT_EQ(cap.lines(), std::vector<std::string>{"[Firebase] Connectivity monitor started (every 0s)"});
    EXPECT_FALSE(auto_sync_running());
}

TEST_F(WorkersTest, OfflineStartThenInternetArrivesRunsTheWholeInitialisation)
{
    probe.stop();
    insert_entry("Local");
    standin.put_document(
        "entries", "500",
        fields_from_json({{"id", 500}, {"article", "Cloud"}, {"qty", 3}, {"status", "New"}, {"ref_locked", false}}));
    ConsoleCapture cap;
    ASSERT_TRUE(initialize_with_firestore(worker()));
    EXPECT_EQ(cap.lines(), (std::vector<std::string>{
                               "[Firebase] No internet connection detected at startup; running in offline mode.",
                               "[Firebase] Connectivity monitor started (every 15s)"}));
    EXPECT_FALSE(auto_sync_running());
    stop_connectivity_monitor();

    // Shorter poll for the test; the first probe runs at once.
    ASSERT_TRUE(probe.start());
    start_connectivity_monitor(worker(), 500ms);
    ASSERT_GE(wait_line(cap, "[Firebase] Connection restored; synced local data and resumed auto-sync"), 0);
    EXPECT_GE(cap.index_of("[Firebase] Successfully initialized Firestore"), 0);
    EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM entries WHERE id = 500"), 1);
    EXPECT_TRUE(standin.document("entries", "1"));
    EXPECT_TRUE(auto_sync_running());
}

// --- the start-up sequence ---

class StartupSequenceTest : public CloudFixture {};

TEST_F(StartupSequenceTest, WithoutTheCloudClientNothingStarts)
{
    zorvik::test::set_cloud_availability(false, false);
    ConsoleCapture cap;
    EXPECT_FALSE(initialize_with_firestore(worker()));
    EXPECT_EQ(cap.lines(), std::vector<std::string>{"[Firebase] Firebase not available; using local SQLite only"});
    EXPECT_FALSE(auto_sync_running());
    EXPECT_FALSE(connectivity_monitor_running());
}

TEST_F(StartupSequenceTest, KeyFileMissingWithInternetStartsOnlyTheMonitor)
{
    const auto missing = folder.parent_path() / "missing" / "firebase_key.json";
    set_firebase_key_path(missing);
    ConsoleCapture cap;
    EXPECT_TRUE(initialize_with_firestore(worker()));
    EXPECT_EQ(cap.lines(),
              (std::vector<std::string>{
                  "[Firebase] Credentials file not found: " + path_text(missing),
                  "[Firebase] Failed to initialize Firebase despite being online; continuing in offline mode",
                  "[Firebase] Connectivity monitor started (every 15s)"}));
    EXPECT_FALSE(is_online());
    EXPECT_FALSE(auto_sync_running());
    EXPECT_TRUE(connectivity_monitor_running());
}

TEST_F(StartupSequenceTest, OnlineStartDownloadsThenStartsBothThreadsAndReportsEachStep)
{
    standin.put_document(
        "entries", "700",
        fields_from_json(
            {{"id", 700}, {"article", "FromCloud"}, {"qty", 4}, {"status", "New"}, {"ref_locked", false}}));
    std::vector<StartupStep> steps;
    ConsoleCapture cap;
    EXPECT_TRUE(initialize_with_firestore(worker(), [&](StartupStep s) { steps.push_back(s); }));
    EXPECT_EQ(steps, (std::vector<StartupStep>{StartupStep::checking_internet, StartupStep::connecting,
                                               StartupStep::downloading, StartupStep::starting_sync,
                                               StartupStep::starting_monitor, StartupStep::done}));
    const int dl = cap.index_of("[Firebase] Downloading data from Firestore...");
    const int full = cap.index_of("[Firebase] Full download completed", dl);
    const int done = cap.index_of("[Firebase] Data download completed", full);
    const int as = cap.index_of("[Firebase] Auto-sync started (every 15s)", done);
    const int mon = cap.index_of("[Firebase] Connectivity monitor started (every 15s)", as);
    EXPECT_GE(dl, 0);
    EXPECT_GT(full, dl);
    EXPECT_GT(done, full);
    EXPECT_GT(as, done);
    EXPECT_GT(mon, as);
    EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM entries WHERE id = 700"), 1);
    // The first pass starts on its own thread without waiting for an interval.
    EXPECT_GE(wait_line(cap, "[Firebase] Full sync completed", as), 0);
    EXPECT_TRUE(auto_sync_running());
    EXPECT_TRUE(connectivity_monitor_running());
}

} // namespace
} // namespace zorvik::test

namespace zorvik::test {
namespace {
using namespace std::chrono_literals;
using namespace zorvik::cloud;

// A cloud that accepts connections and never answers: the start-up gives up
// at its bound, goes on offline, and the monitor runs.
TEST_F(StartupSequenceTest, HungCloudIsGivenUpAtTheBoundAndTheMonitorTakesOver)
{
    standin.set_stall(60s);
    ConsoleCapture cap;
    std::vector<StartupStep> seen;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(initialize_with_firestore_bounded(worker(), 1500ms, [&](StartupStep s, std::chrono::milliseconds left) {
        EXPECT_LE(left.count(), 1500);
        if (seen.empty() || seen.back() != s)
            seen.push_back(s);
    }));
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(waited, 2500ms);
    EXPECT_GE(waited, 1400ms);
    EXPECT_GE(index_with_prefix(cap, "[Firebase] Start-up did not finish within 1s (connecting)"), 0);
    EXPECT_FALSE(is_online());
    EXPECT_TRUE(connectivity_monitor_running());
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), StartupStep::connecting);
    // The abandoned sequence starts nothing once its step returns.
    standin.set_stall(0ms);
    ASSERT_TRUE(eventually([] { return !startup_sequence_in_flight(); }, 30s));
    EXPECT_EQ(cap.index_of("[Firebase] Downloading data from Firestore..."), -1);
    EXPECT_EQ(count_lines(cap, "[Firebase] Connectivity monitor started (every 15s)"), 1);
}

// A slow cloud whose pages keep coming does not hold the login window back:
// the bound holds, the download goes on in the background without touching
// the caller, and the monitor takes over once it has ended.
TEST_F(StartupSequenceTest, ADownloadStillDeliveringIsLeftToTheBackgroundAtTheBound)
{
    for (int i = 1; i <= 400; ++i)
        standin.put_document("entries", std::to_string(i),
                             fields_from_json({{"id", i}, {"article", "A"}, {"last_synced", "2024-03-01T08:00:00"}}));
    standin.set_max_page_size(10);
    standin.set_latency(60ms);
    ConsoleCapture cap;
    std::atomic<bool> returned{false};
    std::atomic<int> calls_after_return{0};
    bool saw_download = false;
    EXPECT_TRUE(initialize_with_firestore_bounded(worker(), 1000ms, [&](StartupStep s, std::chrono::milliseconds) {
        if (returned)
            ++calls_after_return;
        saw_download = saw_download || s == StartupStep::downloading;
    }));
    returned = true;
    const size_t at_return = documents_downloaded_so_far();
    EXPECT_TRUE(saw_download);
    EXPECT_GE(index_with_prefix(cap, "[Firebase] Start-up did not finish within 1s (downloading)"), 0);
    EXPECT_LT(at_return, 400u) << "the start-up waited for the whole download";
    EXPECT_FALSE(is_online());
    EXPECT_TRUE(connectivity_monitor_running());

    // The download goes on behind the login window, then the monitor
    // restores the connection as after an offline start.
    ASSERT_TRUE(eventually([] { return !startup_sequence_in_flight(); }, 60s));
    standin.set_latency(0ms);
    const int restored =
        wait_line(cap, "[Firebase] Connection restored; synced local data and resumed auto-sync", 0, 30s);
    ASSERT_GE(restored, 0);
    const int background = cap.index_of("[Firebase] Downloaded 400 entries from Firestore");
    EXPECT_GT(background, index_with_prefix(cap, "[Firebase] Start-up did not finish"));
    EXPECT_LT(background, restored);
    EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM entries"), 400);
    // Only the monitor started anything after the bound.
    EXPECT_EQ(count_lines(cap, "[Firebase] Connectivity monitor started (every 15s)"), 1);
    EXPECT_EQ(count_lines(cap, "[Firebase] Auto-sync started (every 15s)"), 1);
    EXPECT_EQ(calls_after_return, 0);
}

TEST_F(StartupSequenceTest, QuickStartUpIsNotCutShort)
{
    ConsoleCapture cap;
    EXPECT_TRUE(initialize_with_firestore_bounded(worker(), 20s));
    EXPECT_GE(cap.index_of("[Firebase] Data download completed"), 0);
    EXPECT_EQ(index_with_prefix(cap, "[Firebase] Start-up did not finish"), -1);
    EXPECT_TRUE(auto_sync_running());
    EXPECT_TRUE(connectivity_monitor_running());
    EXPECT_FALSE(startup_sequence_in_flight());
}

} // namespace
} // namespace zorvik::test

namespace zorvik::test {
namespace {
using namespace std::chrono_literals;
using namespace zorvik::cloud;

// The probe succeeds while every cloud request answers 503: restores back off
// instead of running a whole restore at every poll, and say so once.
TEST_F(WorkersTest, SteadyUnavailableCloudBacksOffTheRestores)
{
    insert_entry("Local");
    standin.set_unavailable_503(true);
    ConsoleCapture cap;
    start_connectivity_monitor(worker(), 200ms);
    std::this_thread::sleep_for(3500ms);
    stop_connectivity_monitor();
    stop_auto_sync();
    const int restores = count_lines(cap, "[Firebase] Connection restored; synced local data and resumed auto-sync");
    EXPECT_GE(restores, 1);
    // 200 ms polls would give about 17; doubling from 400 ms gives at most 4.
    EXPECT_LE(restores, 4);
    int announced = 0;
    for (const auto& l : cap.lines())
        announced += l.rfind("[Firebase] Cloud keeps failing after reconnecting; further attempts back off", 0) == 0;
    EXPECT_EQ(announced, 1);
    EXPECT_GE(index_with_prefix(cap, "[Firebase] Restore incomplete:"), 0);
}

} // namespace
} // namespace zorvik::test

namespace zorvik::test {
namespace {
using namespace zorvik::cloud;

// The Part's lines stay, and the truth follows them when a collection failed.
TEST_F(StartupSequenceTest, DownloadWithAFailedCollectionSaysItWasIncomplete)
{
    standin.reject_path_prefix("shortage", 500);
    ConsoleCapture cap;
    EXPECT_TRUE(initialize_with_firestore(worker()));
    const int full = cap.index_of("[Firebase] Full download completed");
    EXPECT_GE(full, 0);
    EXPECT_EQ(cap.index_of("[Firebase] Download incomplete: 1 collection(s) could not be read"), full + 1);
    EXPECT_GE(cap.index_of("[Firebase] Data download completed"), 0);
}

TEST_F(StartupSequenceTest, CompleteDownloadSaysNothingMore)
{
    ConsoleCapture cap;
    EXPECT_TRUE(initialize_with_firestore(worker()));
    EXPECT_GE(cap.index_of("[Firebase] Full download completed"), 0);
    EXPECT_EQ(index_with_prefix(cap, "[Firebase] Download incomplete"), -1);
}

} // namespace
} // namespace zorvik::test
