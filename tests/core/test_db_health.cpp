// A damaged database file: found by the check or by the first statement that
// meets the damage, then written no more while reads go on. And the short
// lock wait a thread may take.
#include "core/batches/dashboard.h"
#include "core/batches/entries.h"
#include "core/db.h"
#include "core/db_health.h"
#include "core/paths.h"
#include "support/damaged_db.h"
#include "support/recording_mirror.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace zorvik;
using namespace std::chrono_literals;

namespace {

// The damage state is seen across connections and threads and outlives a single test, so it is
// reset both before and after each one.
class DbHealthTest : public test::TestEnv {
protected:
    void SetUp() override
    {
        TestEnv::SetUp();
        db::reset_damage_state();
        port = recording();
    }
    void TearDown() override
    {
        // A listener may hold references to locals of the test body, which are gone by now, so it
        // is dropped before anything else.
        db::set_damage_listener({});
        db::reset_damage_state();
        // Tests share the thread they run on, so a wait shortened by one would otherwise carry
        // over to the next.
        db::set_lock_wait_for_this_thread(std::chrono::milliseconds(db::kBusyTimeoutMs));
        port.reset();
        TestEnv::TearDown();
    }
    void damage()
    {
        test::fill_batches(3000);
        test::damage_entry_pages(db_name());
    }
    EntryFields batch() const
    {
        EntryFields f;
        f.article = "A-1";
        f.qty = "5";
        return f;
    }
    std::shared_ptr<test::RecordingMirror> port;
};

TEST_F(DbHealthTest, CheckFindsTheDamagedPagesAndNothingIsWrittenAfterwards)
{
    damage();
    // Taken after the damage but before the check, so the comparison at the end covers the check,
    // the refused writes and the skipped creation alike.
    const std::string before = test::file_bytes(db_name());

    const db::HealthCheck check = db::check_database(db_name(), 60s);
    EXPECT_EQ(check.kind, db::HealthCheck::Kind::Damaged) << check.detail;
    EXPECT_FALSE(check.detail.empty());
    EXPECT_TRUE(db::database_damaged());
    EXPECT_NE(db::describe(check).find("damaged"), std::string::npos) << db::describe(check);

    // A save is refused with the reason, not stored into the damaged file.
    const SaveOutcome saved = save_entry(store, batch(), test::kAdminUser, "super_admin");
    // save_entry turns the refusal into an outcome with an error text, while statements run
    // directly on a connection throw DbError with that same text.
    EXPECT_EQ(saved.kind, SaveOutcome::Kind::Failed);
    EXPECT_EQ(saved.error, db::kDamagedRefusal);
    try {
        conn().run("UPDATE users SET fullname = 'x'");
        ADD_FAILURE() << "a write went through";
    } catch (const db::DbError& e) {
        EXPECT_STREQ(e.what(), db::kDamagedRefusal);
    }
    try {
        conn().exec("CREATE TABLE brand_new (x); INSERT INTO brand_new VALUES (1)");
        ADD_FAILURE() << "a write went through";
    } catch (const db::DbError& e) {
        EXPECT_STREQ(e.what(), db::kDamagedRefusal);
    }
    // A creation "if not exists" changes nothing and lets its reader go on.
    EXPECT_NO_THROW(conn().exec("CREATE TABLE IF NOT EXISTS users (id INTEGER)"));
    // The creation is skipped without an exception although the table does not exist, so a quiet
    // return here does not prove that the table is there.
    EXPECT_NO_THROW(conn().exec("CREATE TABLE IF NOT EXISTS other_new (x)"));
    EXPECT_FALSE(conn().has_table("other_new"));

    // Reads of what is whole go on.
    EXPECT_EQ(conn().scalar("SELECT username FROM users WHERE role = 'super_admin'").text(), test::kAdminUser);
    // Compared inside EXPECT_TRUE so that a mismatch prints the short message and not the contents
    // of two whole files.
    EXPECT_TRUE(test::file_bytes(db_name()) == before) << "the damaged file was written";
    // The refused save must not reach the mirror either, or the mirror would hold a batch the file
    // lacks.
    EXPECT_TRUE(port->calls().empty());
}

TEST_F(DbHealthTest, DamageMetByAReadStopsWritesAndIsToldOnce)
{
    damage();
    std::mutex m;
    std::vector<std::string> told;
    // The listener can be called on the thread that meets the damage, here the reader, so the list
    // is guarded by a mutex.
    db::set_damage_listener([&](const std::string& reason) {
        std::lock_guard l(m);
        told.push_back(reason);
    });

    // No check ran: the list refresh meets the damage on another thread, as
    // a background pass would.
    std::thread reader([] {
        const DashboardData d = update_dashboard(test::kAdminUser, "super_admin", {}, ListFetch::Whole);
        EXPECT_FALSE(d.error.empty());
    });
    // Joining first makes sure the read has finished before the damage state is looked at from
    // this thread.
    reader.join();
    EXPECT_TRUE(db::database_damaged());
    EXPECT_NE(db::damage_reason().find("malformed"), std::string::npos) << db::damage_reason();

    // A refused save and a second failing read follow the first meeting, giving the listener two
    // more chances to be called; the count below must still be 1.
    EXPECT_EQ(save_entry(store, batch(), test::kAdminUser, "super_admin").kind, SaveOutcome::Kind::Failed);
    EXPECT_FALSE(update_dashboard(test::kAdminUser, "super_admin", {}, ListFetch::Whole).error.empty());
    std::lock_guard l(m);
    ASSERT_EQ(told.size(), 1u) << "told once, however often the damage is met";
    EXPECT_NE(told[0].find("malformed"), std::string::npos);
}

TEST_F(DbHealthTest, SoundFileAndCheckCutShortAtItsBound)
{
    test::fill_batches(3000);
    struct Case {
        const char* name;
        std::chrono::milliseconds bound;
        db::HealthCheck::Kind kind;
        const char* line;
    } cases[] = {
        {"whole check", 60s, db::HealthCheck::Kind::Sound, "ok"},
        // A bound already passed stops the check at its first look at the clock.
        {"no time", 0ms, db::HealthCheck::Kind::NotInTime, "not checked in time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const db::HealthCheck check = db::check_database(db_name(), c.bound);
        EXPECT_EQ(check.kind, c.kind) << check.detail;
        EXPECT_NE(db::describe(check).find(c.line), std::string::npos) << db::describe(check);
        // Running out of time says nothing about the file, so NotInTime must not set the damage
        // state; otherwise the save after the loop would be refused.
        EXPECT_FALSE(db::database_damaged());
    }
    EXPECT_EQ(save_entry(store, batch(), test::kAdminUser, "super_admin").kind, SaveOutcome::Kind::Saved);
}

TEST_F(DbHealthTest, ShortLockWaitGivesUpOnAnotherWriterAndSaysItWasBusy)
{
    // The wait belongs to the calling thread, so it is set here, on the thread that later calls
    // save_entry.
    db::set_lock_wait_for_this_thread(std::chrono::milliseconds(db::kGuiLockWaitMs));
    const int64_t before = conn().scalar("SELECT COUNT(*) FROM entries").to_int();
    {
        auto other = conn();
        // An immediate transaction takes SQLite's write lock at once, so the save below, on
        // another connection, runs into it and gives up after the short wait.
        other.begin_immediate();
        other.run("UPDATE users SET fullname = fullname");
        // Created before the save and asked before the rollback, so the save is the only database
        // work in between.
        const db::ErrorWatch watch;
        const SaveOutcome out = save_entry(store, batch(), test::kAdminUser, "super_admin");
        EXPECT_EQ(out.kind, SaveOutcome::Kind::Failed);
        EXPECT_TRUE(watch.last_was_busy()) << watch.last_code();
        other.rollback();
    }
    EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM entries").to_int(), before);
    // A busy database is a passing state: it fails this one save but must not stop later writes as
    // damage does.
    EXPECT_FALSE(db::database_damaged());

    // Other threads keep the long wait.
    std::chrono::milliseconds elsewhere{0};
    // The temporary thread is joined in the same statement, so elsewhere is written before it is
    // read.
    std::thread([&] { elsewhere = db::lock_wait_for_this_thread(); }).join();
    EXPECT_EQ(elsewhere.count(), db::kBusyTimeoutMs);
    // With the other writer rolled back, the same save succeeds under the short wait still set on
    // this thread.
    EXPECT_EQ(save_entry(store, batch(), test::kAdminUser, "super_admin").kind, SaveOutcome::Kind::Saved);
}

} // namespace
