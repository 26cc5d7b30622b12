#pragma once
// Fixture for tests that touch the local database: a fresh temporary
// application folder per test, settings with a known super-admin, a fixed clock, a
// store reporting to a recording mirror, and init_db already run. Everything is undone in TearDown.
#include "core/clock.h"
#include "core/datetime.h"
#include "core/db.h"
#include "core/settings.h"
#include "core/store.h"
#include "support/recording_mirror.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace zorvik::cloud {
class CloudWorker;
}

namespace zorvik::test {

inline constexpr const char* kAdminUser = "superadmin";
inline constexpr const char* kAdminPassword = "Initial#Pass1";

class TestEnv : public ::testing::Test {
protected:
    TestEnv();
    ~TestEnv() override;
    void SetUp() override;
    void TearDown() override;

    // A connection to the test's database file.
    db::Connection conn() const { return db::Connection::open(); }
    // Sets the fixed clock to the given local time.
    void set_now(int y, int mo, int d, int h = 12, int mi = 0, int s = 0, int us = 0);

    // The mirror the store reports to, emptied: what the test does from here on.
    std::shared_ptr<RecordingMirror> recording()
    {
        mirror->clear();
        return mirror;
    }

    std::filesystem::path folder; // application folder of this test
    // The store every operation of the test is given: the test's database,
    // `mirror` as record and account port, no transfer port unless the test
    // sets one.
    Store store;
    std::shared_ptr<RecordingMirror> mirror;
    std::shared_ptr<FixedClock> clock;
    bool run_init_db = true; // set false in a derived SetUp before calling TestEnv::SetUp

    // The test's cloud worker, made in SetUp and shut down in TearDown; the
    // test hands it to what it starts (periodic jobs, the start-up run).
    cloud::CloudWorker& worker();

private:
    std::unique_ptr<cloud::CloudWorker> m_worker;
};

// The steps the program prepares its database with, the cloud's included
// (TestEnv does it; a test without it calls it before init_db).
void register_all_schema_steps();
// Brings the test's database to the current layout, as start-up does, without
// seeding: a test that wrote an older layout by hand (or set user_version back)
// calls it where the program would start again.
void migrate_test_database();
// The same for a file the older program left (user_version 0), whatever
// tables and columns it holds.
void migrate_older_file();

// A temporary folder removed when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

} // namespace zorvik::test
