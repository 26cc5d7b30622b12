// A shortage deleted on one workstation stays deleted everywhere, even when
// the one cloud deletion the delete starts fails: two workstations (two
// database files) and the stand-in cloud, the shortage written and deleted
// through the store operations and the cloud mirror.
#include "core/cloud_port.h"
#include "core/shortages/shortages.h"
#include "cloud/cloud_mirror.h"
#include "cloud/cloud_worker.h"
#include "cloud/test_sync_fixture.h"
#include "support/record_id_fixture.h"

#include <chrono>

namespace zorvik::test {
namespace {

using namespace std::chrono_literals;

class ShortageDeletionSync : public SyncTest {
protected:
    void SetUp() override
    {
        SyncTest::SetUp();
        store.ports = cloud::cloud_ports(worker(), db_name());
        use_workstation_a();
        {
            auto c = conn();
            test::use_id_part(c, 11);
        }
        use_workstation_b();
        {
            auto c = conn();
            test::use_id_part(c, 12);
        }
        use_workstation_a();
    }
    void TearDown() override
    {
        settle();
        store.ports = {mirror, mirror, nullptr};
        SyncTest::TearDown();
    }
    // The background calls the mirror started have ended.
    void settle() { ASSERT_TRUE(worker().wait_idle(10s)); }

    int64_t add_on_a()
    {
        use_workstation_a();
        NewShortage s;
        s.article = "ART1";
        s.component = "Sole";
        s.size = "40";
        s.qty = 3;
        const auto out = add_shortage_entry(store, s, "ann", "admin");
        EXPECT_EQ(out.kind, AddShortageOutcome::Kind::Added);
        settle();
        return out.id;
    }
    bool on_this_workstation(int64_t id)
    {
        return !conn().scalar("SELECT 1 FROM shortage WHERE id = ?1", {id}).is_null();
    }
    bool in_cloud(int64_t id) { return cloud_doc("shortage", std::to_string(id)).has_value(); }
};

TEST_F(ShortageDeletionSync, DeletionThatReachedTheCloudRemovesTheCopyElsewhere)
{
    const int64_t id = add_on_a();
    const int64_t other = add_on_a();
    ASSERT_TRUE(in_cloud(id));
    use_workstation_b();
    ASSERT_GE(cloud::download_shortage_from_firestore(), 2);
    ASSERT_TRUE(on_this_workstation(id));

    use_workstation_a();
    ASSERT_EQ(delete_shortage_entry(store, id).kind, ShortageChange::Kind::Done);
    settle();
    EXPECT_FALSE(in_cloud(id));

    use_workstation_b();
    cloud::download_shortage_from_firestore();
    EXPECT_FALSE(on_this_workstation(id));
    EXPECT_TRUE(on_this_workstation(other));
    cloud::sync_shortage_to_firestore();
    EXPECT_FALSE(in_cloud(id));
}

TEST_F(ShortageDeletionSync, FailedCloudDeletionIsNotUndoneByADownloadAndReachesTheCloudWithTheNextPass)
{
    const int64_t id = add_on_a();
    const int64_t other = add_on_a();
    use_workstation_b();
    ASSERT_GE(cloud::download_shortage_from_firestore(), 2);
    ASSERT_TRUE(on_this_workstation(id));

    // A deletes; the one cloud deletion the delete starts fails.
    use_workstation_a();
    cloud.fail_document("shortage", std::to_string(id), 500);
    ASSERT_EQ(delete_shortage_entry(store, id).kind, ShortageChange::Kind::Done);
    settle();
    ASSERT_TRUE(in_cloud(id));
    cloud.clear_faults();

    // A restarts: its download does not bring the shortage back.
    ASSERT_TRUE(cloud::download_all_from_firestore());
    EXPECT_FALSE(on_this_workstation(id));
    EXPECT_TRUE(on_this_workstation(other));

    // Meanwhile B downloads and runs its pass: the document is still there,
    // but A's deletion record reached the cloud, so B drops its copy (and the
    // leftover document) already.
    use_workstation_b();
    cloud::download_shortage_from_firestore();
    cloud::sync_shortage_to_firestore();
    EXPECT_FALSE(on_this_workstation(id));

    // A's next auto-sync pass deletes the document ...
    use_workstation_a();
    cloud::sync_shortage_to_firestore();
    EXPECT_FALSE(in_cloud(id));
    EXPECT_TRUE(in_cloud(other));

    // ... B's pass before its next download does not put its old copy back ...
    use_workstation_b();
    cloud::sync_shortage_to_firestore();
    EXPECT_FALSE(in_cloud(id));

    // ... and B's download removes the copy for good.
    cloud::download_shortage_from_firestore();
    EXPECT_FALSE(on_this_workstation(id));
    EXPECT_TRUE(on_this_workstation(other));
    cloud::sync_shortage_to_firestore();
    cloud::download_shortage_from_firestore();
    EXPECT_FALSE(in_cloud(id));
    EXPECT_FALSE(on_this_workstation(id));
    use_workstation_a();
    cloud::download_shortage_from_firestore();
    EXPECT_FALSE(on_this_workstation(id));
}

} // namespace
} // namespace zorvik::test
