// The cloud worker: work for one record runs in the order it was posted,
// results reach the GUI thread queued, and the start-up run reports its steps
// as queued signals.
#include "core/schema.h"
#include "cloud/cloud_mirror.h"
#include "cloud/cloud_worker.h"
#include "cloud/startup_sequence.h"
#include "test_sync_fixture.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

namespace zorvik::test {
namespace {
using namespace std::chrono_literals;
using cloud::CloudWorker;
using cloud::WorkerContext;

// What ran, in order, from whichever thread.
struct Ran {
    std::mutex mutex;
    std::vector<std::string> names;
    void add(const std::string& n)
    {
        std::lock_guard lock(mutex);
        names.push_back(n);
    }
    std::vector<std::string> get()
    {
        std::lock_guard lock(mutex);
        return names;
    }
};

// The status merge of a user is held up (a slow answer); the whole-document
// upload posted after it must still come after it, and other records' work
// keeps its place in the queue too.
TEST(CloudWorkerOrder, WorkOfOneRecordRunsInPostedOrderEvenWhenTheFirstIsSlow)
{
    CloudWorker worker;
    Ran ran;
    std::promise<void> answer;
    auto answered = answer.get_future().share();
    const RecordKey ann{"ann"};
    worker.post(Collection::Users, ann, [&ran, answered](WorkerContext&) {
        answered.wait();
        ran.add("ann: status merge");
    });
    worker.post(Collection::Users, ann, [&ran](WorkerContext&) { ran.add("ann: whole document"); });
    worker.post(Collection::Entries, int64_t{7}, [&ran](WorkerContext&) { ran.add("entry 7"); });
    worker.post(Collection::Users, ann, [&ran](WorkerContext&) { ran.add("ann: deleted"); });
    // Whatever had the chance to run meanwhile did so out of order.
    std::this_thread::sleep_for(100ms);
    answer.set_value();
    ASSERT_TRUE(worker.wait_idle(10s));
    EXPECT_EQ(ran.get(),
              (std::vector<std::string>{"ann: status merge", "ann: whole document", "entry 7", "ann: deleted"}));
}

// A timer's tick waits its turn behind work posted before it fell due, and
// work posted after that comes after the tick.
TEST(CloudWorkerOrder, TimerTicksJoinTheBackOfTheQueue)
{
    CloudWorker worker;
    Ran ran;
    std::promise<void> go, running;
    auto gate = go.get_future().share();
    worker.post_unordered([&ran, &running, gate](WorkerContext&) {
        running.set_value();
        gate.wait();
        ran.add("first");
    });
    running.get_future().wait();
    worker.post_unordered([&ran](WorkerContext&) { ran.add("second"); });
    int ticks = 0;
    const auto timer =
        worker.start_timer(1h, [&ran, &ticks](WorkerContext&) { ran.add("tick " + std::to_string(++ticks)); });
    worker.post_unordered([&ran](WorkerContext&) { ran.add("third"); });
    go.set_value();
    ASSERT_TRUE(worker.wait_idle(10s));
    worker.stop_timer(timer);
    EXPECT_FALSE(worker.timer_active(timer));
    EXPECT_EQ(ran.get(), (std::vector<std::string>{"first", "second", "tick 1", "third"}));
}

// The worker's own thread runs the work; results reach an object of the GUI
// thread through the queue, never by a call from the worker thread.
TEST(CloudWorkerResults, DeliveredOnTheReceiversThread)
{
    CloudWorker worker;
    QObject receiver;
    std::thread::id work_thread;
    std::thread::id used_on;
    int value = 0;
    worker.post_unordered([&](WorkerContext&) {
        work_thread = std::this_thread::get_id();
        CloudWorker::deliver<int>(&receiver, 42, [&](const int& v) {
            used_on = std::this_thread::get_id();
            value = v;
        });
    });
    ASSERT_TRUE(worker.wait_idle(10s));
    EXPECT_NE(work_thread, std::this_thread::get_id());
    EXPECT_EQ(value, 0) << "delivered before the GUI thread took its events";
    QCoreApplication::processEvents();
    EXPECT_EQ(value, 42);
    EXPECT_EQ(used_on, std::this_thread::get_id());
}

class CloudWorkerStartup : public TestEnv {};

// The start-up run goes onto the worker and its steps come out as queued
// signals, taken on the GUI thread.
TEST_F(CloudWorkerStartup, StepsArriveAsQueuedSignalsOnTheGuiThread)
{
    zorvik::test::set_cloud_availability(false, false);
    std::vector<int> steps;
    std::vector<bool> on_gui;
    bool finished = false;
    QObject receiver;
    QObject::connect(
        &worker(), &CloudWorker::startup_step, &receiver,
        [&](int s) {
            steps.push_back(s);
            on_gui.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
        },
        Qt::QueuedConnection);
    QObject::connect(
        &worker(), &CloudWorker::startup_finished, &receiver, [&](bool) { finished = true; }, Qt::QueuedConnection);
    EXPECT_FALSE(cloud::initialize_with_firestore_bounded(worker(), 5s));
    EXPECT_TRUE(steps.empty()) << "a signal was delivered directly from the worker thread";
    QCoreApplication::processEvents();
    EXPECT_EQ(steps, (std::vector<int>{static_cast<int>(cloud::StartupStep::done)}));
    EXPECT_EQ(on_gui, (std::vector<bool>{true}));
    EXPECT_TRUE(finished);
    zorvik::test::set_cloud_availability(true, true);
}

class CloudWorkerMirror : public SyncTest {};

// Through the port: a status merge followed by the whole-document upload of
// the same user reach the cloud in that order, and the document ends with
// both the status and the rest of the row.
TEST_F(CloudWorkerMirror, StatusMergeThenWholeUploadOfOneUserArriveInOrder)
{
    cloud::CloudRecordPort port(worker());
    ASSERT_TRUE(cloud::sync_users_to_firestore());
    cloud.reset_counters();
    conn().run("UPDATE users SET suspended = 1 WHERE username = ?1", {std::string(kAdminUser)});
    // The first answer is slow: with one thread per call the upload overtook it.
    cloud.set_latency(300ms);
    port.user_status(kAdminUser, 1, "", "", 0);
    const std::string name = std::string(kAdminUser);
    worker().post_unordered([this](WorkerContext&) { cloud.set_latency(0ms); });
    conn().run("UPDATE users SET department = 'Cutting' WHERE username = ?1", {name});
    port.changed(Collection::Users, RecordKey{name});
    ASSERT_TRUE(worker().wait_idle(20s));
    // The merge names its fields; the whole document goes in a commit.
    std::vector<std::string> writes;
    for (const auto& line : cloud.request_log())
        if (line.rfind("GET", 0) != 0)
            writes.push_back(line.find("updateMask") != std::string::npos ? "merge"
                             : line.find(":commit") != std::string::npos  ? "commit"
                                                                          : line);
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[0], "merge");
    EXPECT_EQ(writes[1], "commit");
    auto doc = cloud_doc("users", name);
    ASSERT_TRUE(doc);
    EXPECT_EQ(std::get<int64_t>(doc->at("suspended")), 1);
    EXPECT_EQ(std::get<std::string>(doc->at("department")), "Cutting");
}

} // namespace
} // namespace zorvik::test
