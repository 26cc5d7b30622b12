// Record ids: unique across workstations, stable, never reused.
#include "core/record_ids.h"

#include "support/test_env.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace zorvik {
namespace {

using test::TestEnv;

class RecordIds : public TestEnv {};

int64_t insert_entry(db::Connection& c)
{
    const int64_t id = allocate_record_id(c, "entries");
    c.run("INSERT INTO entries (id, article, qty) VALUES (?1, 'A', 1)", {id});
    return id;
}

TEST_F(RecordIds, NewIdsComeFromTheWorkstationBlockAndLegacyRowsKeepTheirs)
{
    auto c = conn();
    c.run("INSERT INTO entries (article) VALUES ('old1')");
    c.run("INSERT INTO entries (article) VALUES ('old2')");
    set_id_block_for_tests(c, 48213);
    EXPECT_EQ(insert_entry(c), 48213000001);
    EXPECT_EQ(insert_entry(c), 48213000002);
    // Each table counts on its own.
    EXPECT_EQ(allocate_record_id(c, "shortage"), 48213000001);
    EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM entries WHERE id IN (1, 2)").to_int(), 2);
    EXPECT_EQ(id_block_of(48213000002), 48213);
    EXPECT_EQ(id_block_of(2), 0);
    EXPECT_TRUE(is_own_record_id(c, 48213000777));
    EXPECT_FALSE(is_own_record_id(c, 51111000001));
    EXPECT_FALSE(is_own_record_id(c, 7));
}

TEST_F(RecordIds, SkipsIdsAlreadyPresentAndNeverReusesDeletedOnes)
{
    auto c = conn();
    set_id_block_for_tests(c, 30000);
    const int64_t first = insert_entry(c);
    // A row of another workstation sharing the block came down with a download.
    c.run("INSERT INTO entries (id, article) VALUES (30000000050, 'theirs')");
    EXPECT_EQ(insert_entry(c), 30000000051);
    c.run("DELETE FROM entries WHERE id >= ?1", {first});
    EXPECT_EQ(insert_entry(c), 30000000052);
    // Rows far above the block (another block) do not move this one.
    c.run("INSERT INTO entries (id, article) VALUES (90000000001, 'other block')");
    EXPECT_EQ(insert_entry(c), 30000000053);
}

TEST_F(RecordIds, FirstBlockIsDrawnOnceAndKept)
{
    int64_t b1, b2;
    {
        auto c = conn();
        b1 = current_id_block(c);
    }
    {
        auto c = conn();
        b2 = current_id_block(c);
        const int64_t id = allocate_record_id(c, "patterns");  // table not created yet
        EXPECT_EQ(id_block_of(id), b1);
    }
    EXPECT_EQ(b1, b2);
    EXPECT_GE(b1, kMinIdBlock);
    EXPECT_LE(b1, kMaxIdBlock);
}

TEST_F(RecordIds, RetiredOrFullBlockIsReplacedAndStaysOwn)
{
    auto c = conn();
    set_id_block_for_tests(c, 40000);
    c.run("INSERT INTO entries (id, article) VALUES (40000999999, 'last of block')");
    const int64_t id = allocate_record_id(c, "entries");
    const int64_t fresh = id_block_of(id);
    EXPECT_NE(fresh, 40000);
    EXPECT_NE(fresh, 0);
    EXPECT_EQ(id % kIdBlockSize, 1);
    EXPECT_TRUE(is_own_record_id(c, 40000000001));
    EXPECT_EQ(own_id_blocks(c).size(), 2u);
    // Retiring a block that is no longer current changes nothing.
    EXPECT_EQ(retire_id_block(c, 40000), fresh);
    EXPECT_NE(retire_id_block(c, fresh), fresh);
}

TEST_F(RecordIds, TwoConnectionsAllocatingAtOnceNeverShareAnId)
{
    {
        auto c = conn();
        set_id_block_for_tests(c, 22222);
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
