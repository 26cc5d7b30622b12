// The splash shown while the cloud start-up sequence blocks the GUI thread.
#include "cloud/firebase_config.h"
#include "cloud/startup_sequence.h"
#include "cloud/workers.h"
#include "gui/startup_splash.h"
#include "app/startup.h"
#include "support/cloud_state.h"
#include "support/test_env.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace zorvik::test {
namespace {
using namespace zorvik::cloud;

class StartupSplashTest : public TestEnv {
protected:
    void TearDown() override
    {
        // Workers are stopped before the shared cloud state is reset, so none of them still runs
        // on it.
        stop_all_workers();
        zorvik::test::reset_cloud_state();
        TestEnv::TearDown();
    }
};

// Looks through the top-level widgets by object name, because the wired start makes its splash
// internally and hands out no pointer to it.
bool splash_visible()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "startup_splash" && w->isVisible())
            return true;
    return false;
}

// Drives the sequence with a callback that shows each step and records the text and visibility at
// that moment. An offline start reports three steps, with none for connecting or downloading.
TEST_F(StartupSplashTest, EveryStepIsShownWhileTheSequenceRunsAndTheSplashGoesAfterwards)
{
    zorvik::test::set_cloud_availability(true, true); // no probe address: an offline start
    gui::StartupSplash splash;
    std::vector<QString> shown;
    bool always_visible = true;
    ASSERT_TRUE(initialize_with_firestore(worker(), [&](StartupStep step) {
        splash.show_message(gui::startup_step_text(step));
        shown.push_back(splash.message());
        // Accumulated over the steps, so a splash hidden at any one of them fails the check
        // afterwards.
        always_visible = always_visible && splash.isVisible();
    }));
    EXPECT_TRUE(always_visible);
    EXPECT_EQ(shown, (std::vector<QString>{gui::startup_step_text(StartupStep::checking_internet),
                                           gui::startup_step_text(StartupStep::starting_monitor),
                                           gui::startup_step_text(StartupStep::done)}));
    for (const QString& s : shown)
        EXPECT_FALSE(s.isEmpty());
}

// The result is passed through in both directions, false with the two availability flags off and
// true with them on, and the splash is gone either way.
TEST_F(StartupSplashTest, WiredSequenceClosesItsSplashAndKeepsTheResult)
{
    zorvik::test::set_cloud_availability(false, false);
    EXPECT_FALSE(gui::initialize_with_firestore_and_splash(app::cloud_startup_run(worker())));
    EXPECT_FALSE(splash_visible());

    zorvik::test::set_cloud_availability(true, true);
    EXPECT_TRUE(gui::initialize_with_firestore_and_splash(app::cloud_startup_run(worker())));
    EXPECT_FALSE(splash_visible());
    // A successful start leaves the monitor running after the splash has closed.
    EXPECT_TRUE(connectivity_monitor_running());
}

// While the download delivers, the splash says the login window comes at the
// bound all the same; before that it says when the start goes on offline.
TEST(StartupWaitingText, SaysWhenTheLoginWindowComes)
{
    struct Case {
        StartupStep step;
        std::chrono::milliseconds left;
        std::size_t documents;
        const char* text;
    };
    // Remaining time is rounded up to whole seconds: 4200 ms gives 5 s and 1 ms gives 1 s, while
    // 7000 ms stays 7 s. The document line is left out at zero, and 12345 is grouped as 12,345.
    const Case cases[] = {
        {StartupStep::connecting, std::chrono::milliseconds(4200), 0,
         "Starting: connecting to the cloud...\n(offline start in 5 s if the cloud does not answer)"},
        {StartupStep::downloading, std::chrono::milliseconds(7000), 12345,
         "Starting: downloading data from the cloud...\n12,345 documents so far\n"
         "(the login window opens in 7 s; the download continues)"},
        {StartupStep::downloading, std::chrono::milliseconds(1), 0,
         "Starting: downloading data from the cloud...\n"
         "(the login window opens in 1 s; the download continues)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gui::startup_waiting_text(c.step, c.left, c.documents).toStdString(), c.text);
}

} // namespace
} // namespace zorvik::test
