// Record ids: unique across workstations, growing with creation time, safe
// beside a workstation that numbers by AUTOINCREMENT, never reused.
#include "core/clock.h"
#include "core/record_ids.h"
#include "support/record_id_fixture.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace zorvik {
namespace {

using namespace std::chrono;
using test::TestEnv;

class RecordIds : public TestEnv {
protected:
    void SetUp() override
    {
        TestEnv::SetUp();
        clock = std::make_shared<FixedClock>(sys_days{2026y / 12 / 21} + 3h);
        set_clock(clock);
    }
    void TearDown() override
    {
        set_clock(nullptr);
        TestEnv::TearDown();
    }
    std::shared_ptr<FixedClock> clock;
};

int64_t insert_entry(db::Connection& c)
{
    const int64_t id = allocate_record_id(c, "entries");
    c.run("INSERT INTO entries (id, article, qty) VALUES (?1, 'A', 1)", {id});
    return id;
}

// 2026-12-21 03:00 UTC in milliseconds since 2020-01-01.
constexpr int64_t kMs = (1'797'822'000'000 - 1'577'836'800'000);

TEST_F(RecordIds, NewIdsCarryTimeAndWorkstationPartAndLegacyRowsKeepTheirs)
{
    auto c = conn();
    c.run("INSERT INTO entries (article) VALUES ('old1')");
    c.run("INSERT INTO entries (id, article) VALUES (48213000002, 'earlier block scheme')");
    test::use_id_part(c, 47);
    const int64_t a = insert_entry(c);
    EXPECT_EQ(a, kMs * 1000 + 470);
    // The same millisecond again: the time part moves on by one.
    EXPECT_EQ(insert_entry(c), (kMs + 1) * 1000 + 470);
    EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM entries WHERE id IN (1, 48213000002)").to_int(), 2);
    EXPECT_EQ(id_part_of(a), 47);
    EXPECT_EQ(id_part_of(48213000002), 0);
    EXPECT_EQ(id_part_of(a + 1), 0) << "an AUTOINCREMENT id after one of ours is none of ours";
    EXPECT_TRUE(is_own_record_id(c, a));
    EXPECT_FALSE(is_own_record_id(c, kMs * 1000 + 480));
    EXPECT_FALSE(is_own_record_id(c, 7));
    test::held_id_block(c, 48213);
    EXPECT_TRUE(is_own_record_id(c, 48213000777)) << "earlier blocks stay known";
    EXPECT_LT(a, kMaxRecordId);
}

TEST_F(RecordIds, NeverBackwardsWhenTheClockJumpsBackAndAboveEveryIdPresent)
{
    auto c = conn();
    test::use_id_part(c, 5);
    const int64_t first = insert_entry(c);
    clock->advance(-hours(24 * 30));
    const int64_t after_jump = insert_entry(c);
    EXPECT_GT(after_jump, first);
    // A workstation whose clock runs a minute ahead: its id came down with a download.
    const int64_t theirs = (kMs + 60'000) * 1000 + 120;
    c.run("INSERT INTO entries (id, article) VALUES (?1, 'ahead')", {theirs});
    const int64_t next = insert_entry(c);
    EXPECT_GT(next, theirs) << "the newest record stays the highest";
    EXPECT_EQ(id_part_of(next), 5);
    // The older program numbers its next row after the highest it has seen.
    c.run("INSERT INTO entries (article) VALUES ('older program')");
    const int64_t legacy = c.scalar("SELECT MAX(id) FROM entries").to_int();
    EXPECT_EQ(legacy, next + 1);
    const int64_t after_legacy = insert_entry(c);
    EXPECT_GT(after_legacy, legacy);
    EXPECT_NE(after_legacy, legacy + 1);
    // A deleted id is never handed out again.
    c.run("DELETE FROM entries WHERE id >= ?1", {next});
    EXPECT_GT(insert_entry(c), after_legacy);
    // A broken id beyond 2^53 does not drag the ids along.
    c.run("INSERT INTO entries (id, article) VALUES (9007199254740999, 'broken')");
    EXPECT_LT(insert_entry(c), kMaxRecordId);
}

TEST_F(RecordIds, PartIsDrawnOnceAndKept)
{
    int64_t p1, p2;
    {
        auto c = conn();
        p1 = current_id_part(c);
    }
    {
        auto c = conn();
        p2 = current_id_part(c);
        const int64_t id = allocate_record_id(c, "patterns"); // table not created yet
        EXPECT_EQ(id_part_of(id), p1);
    }
    EXPECT_EQ(p1, p2);
    EXPECT_GE(p1, kMinIdPart);
    EXPECT_LE(p1, kMaxIdPart);
}

TEST_F(RecordIds, RetiredPartIsReplacedAndStaysOwn)
{
    auto c = conn();
    test::use_id_part(c, 40);
    const int64_t old = insert_entry(c);
    const int64_t fresh = retire_id_part(c, 40);
    EXPECT_NE(fresh, 40);
    EXPECT_EQ(id_part_of(insert_entry(c)), fresh);
    EXPECT_TRUE(is_own_record_id(c, old));
    EXPECT_EQ(own_id_parts(c).size(), 2u);
    // Retiring a part that is no longer current changes nothing.
    EXPECT_EQ(retire_id_part(c, 40), fresh);
}

TEST_F(RecordIds, TwoConnectionsAllocatingAtOnceNeverShareAnId)
{
    {
        auto c = conn();
        test::use_id_part(c, 22);
    }
    std::vector<int64_t> a, b;
    auto worker = [](std::vector<int64_t>& out) {
        for (int i = 0; i < 150; ++i) {
            auto c = db::Connection::open();
            db::Transaction t(c, true);
            const int64_t id = allocate_record_id(c, "entries");
            c.run("INSERT INTO entries (id, article) VALUES (?1, 'x')", {id});
            t.commit();
            out.push_back(id);
        }
    };
    std::thread t1(worker, std::ref(a)), t2(worker, std::ref(b));
    t1.join();
    t2.join();
    std::set<int64_t> all(a.begin(), a.end());
    all.insert(b.begin(), b.end());
    EXPECT_EQ(all.size(), 300u);
}

} // namespace
} // namespace zorvik
