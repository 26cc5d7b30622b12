// Start-up over a damaged database file: the check finds it before anything
// is written, the program goes on for reading, and no save reaches the file.
#include "core/batches/entries.h"
#include "core/console.h"
#include "core/db.h"
#include "core/db_health.h"
#include "core/paths.h"
#include "app/startup.h"
#include "support/damaged_db.h"
#include "support/recording_mirror.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <optional>

using namespace zorvik;

namespace {

class StartupDamagedTest : public test::TestEnv {
protected:
    void SetUp() override
    {
        TestEnv::SetUp();
        // The damage state belongs to db and not to the fixture, so it is cleared before each test
        // and again afterwards; otherwise a database found damaged in one test would still count
        // as damaged in the next.
        db::reset_damage_state();
        port = recording();
    }
    void TearDown() override
    {
        db::reset_damage_state();
        port.reset();
        TestEnv::TearDown();
    }
    std::shared_ptr<test::RecordingMirror> port;
};

TEST_F(StartupDamagedTest, DamagedFileIsFoundBeforeAnyWriteAndNoSaveReachesIt)
{
    test::fill_batches(3000);
    test::damage_entry_pages(db_name());
    // Taken after the damage and before start-up, so the comparison at the end covers the check,
    // the refused save and the account lookup together.
    const std::string damaged = test::file_bytes(db_name());

    ConsoleCapture cap;
    const app::PrepareResult r = app::prepare_local_database();
    ASSERT_TRUE(r.ok) << r.error_text; // the program goes on, for reading
    EXPECT_FALSE(r.needs_first_admin);
    EXPECT_TRUE(db::database_damaged());
    bool told = false;
    // rfind with position 0 matches only at the start of the line, so this is a prefix test; the
    // text after the prefix is left open.
    for (const auto& line : cap.lines())
        told = told || line.rfind("[Startup] Database check: the database is damaged: ", 0) == 0;
    EXPECT_TRUE(told) << "no start-up line about the damage";

    // The same fields are saved successfully in the sound-file test below, so the failure here
    // comes from the damage and not from the input.
    EntryFields f;
    f.article = "Sole X";
    f.qty = "12";
    const SaveOutcome out = save_entry(store, f, test::kAdminUser, "super_admin");
    EXPECT_EQ(out.kind, SaveOutcome::Kind::Failed);
    EXPECT_TRUE(port->calls().empty()) << "a refused save reached the cloud";
    // Accounts are still there to log in with.
    EXPECT_EQ(db::Connection::open().scalar("SELECT role FROM users WHERE username = ?", {test::kAdminUser}).text(),
              "super_admin");
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both files' bytes on a mismatch.
    EXPECT_TRUE(test::file_bytes(db_name()) == damaged) << "the damaged file was written";
}

// The counterpart without damage: the same number of batches, but the flag must stay false, the
// console must not mention the check, and the save must go through.
TEST_F(StartupDamagedTest, SoundFileStartsAsBeforeWithoutACheckLine)
{
    test::fill_batches(3000);
    ConsoleCapture cap;
    const app::PrepareResult r = app::prepare_local_database();
    ASSERT_TRUE(r.ok) << r.error_text;
    EXPECT_FALSE(db::database_damaged());
    for (const auto& line : cap.lines())
        EXPECT_EQ(line.find("Database check"), std::string::npos) << line;
    EntryFields f;
    f.article = "Sole X";
    f.qty = "12";
    EXPECT_EQ(save_entry(store, f, test::kAdminUser, "super_admin").kind, SaveOutcome::Kind::Saved);
}

} // namespace
