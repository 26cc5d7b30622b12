// Two workstations (two database files, one cloud) that add, change, delete
// and lose the connection in turns: in the end every change is on both and
// in the cloud, and neither workstation's stale copies undo the other's work.
#include "support/record_id_fixture.h"
#include "test_sync_fixture.h"

namespace zorvik::test {
namespace {

using cloud::FieldValue;

class SyncWorkstations : public SyncTest {
protected:
    // What the connectivity monitor does when the connection returns, and
    // then one auto-sync cycle.
    void come_back_online()
    {
        go_online();
        ASSERT_TRUE(cloud::download_all_from_firestore());
        full_cycle();
    }
    void full_cycle()
    {
        cloud::sync_entries_to_firestore();
        cloud::sync_shortage_to_firestore();
        cloud::sync_users_to_firestore();
        cloud::process_pending_entry_sync_once();
    }
    void go_offline() { cloud.set_refuse_connections(true); }

    // Entries as the cloud holds them, in the same text form as dump().
    std::string cloud_entries()
    {
        std::string out;
        for (const auto& [id, f] : cloud.documents("entries"))
            out += id + ":" + std::get<std::string>(f.at("article")) + "/" +
                   std::to_string(std::get<int64_t>(f.at("qty"))) + "/" + std::get<std::string>(f.at("status")) + "\n";
        return out;
    }
    std::string local_entries()
    {
        std::string out;
        auto c = conn();
        for (const auto& r : c.query("SELECT id, article, qty, status FROM entries ORDER BY CAST(id AS TEXT)"))
            out += r[0].text() + ":" + r[1].text() + "/" + r[2].text() + "/" + r[3].text() + "\n";
        return out;
    }
};

TEST_F(SyncWorkstations, EveryChangeEndsUpOnBothAndInTheCloud)
{
    // Workstation A records five batches while online.
    use_workstation_a();
    {
        auto c = conn();
        test::use_id_part(c, 11);
    }
    std::vector<int64_t> a;
    for (int i = 1; i <= 5; ++i) {
        a.push_back(add_entry("a" + std::to_string(i)));
        ASSERT_TRUE(cloud::sync_entry_with_enqueue(a.back()));
    }
    ASSERT_TRUE(cloud::sync_users_to_firestore());

    // Workstation B starts, downloads, adds one, changes a1, deletes a3.
    use_workstation_b();
    {
        auto c = conn();
        test::use_id_part(c, 12);
    }
    ASSERT_TRUE(cloud::download_all_from_firestore());
    EXPECT_EQ(count("entries"), 5);
    const int64_t b1 = add_entry("b1");
    ASSERT_TRUE(cloud::sync_entry_with_enqueue(b1));
    conn().run("UPDATE entries SET status = 'In Progress' WHERE id = ?1", {a[0]});
    ASSERT_TRUE(cloud::sync_entry_with_enqueue(a[0]));
    conn().run("DELETE FROM entries WHERE id = ?1", {a[2]});
    ASSERT_TRUE(cloud::delete_entry_in_firestore(a[2]));

    // A, still holding its old copies, runs its auto-sync cycle: nothing of
    // B's work is undone.
    use_workstation_a();
    cloud.reset_counters();
    full_cycle();
    EXPECT_EQ(cloud.document_writes(), 0u);
    EXPECT_EQ(cloud_doc("entries", std::to_string(a[0]))->at("status"), FieldValue("In Progress"));
    EXPECT_FALSE(cloud_doc("entries", std::to_string(a[2])));

    // A loses the connection and works on: changes a2, deletes a5, adds a6.
    go_offline();
    conn().run("UPDATE entries SET qty = 9 WHERE id = ?1", {a[1]});
    EXPECT_FALSE(cloud::sync_entry_with_enqueue(a[1]));
    EXPECT_FALSE(cloud::is_online());
    conn().run("DELETE FROM entries WHERE id = ?1", {a[4]});
    EXPECT_FALSE(cloud::delete_entry_in_firestore(a[4]));
    const int64_t a6 = add_entry("a6");
    EXPECT_FALSE(cloud::sync_entry_with_enqueue(a6));

    // Meanwhile B, online, adds another batch.
    cloud.clear_faults();
    use_workstation_b();
    const int64_t b2 = add_entry("b2");
    ASSERT_TRUE(cloud::sync_entry_with_enqueue(b2));

    // A's connection returns: download, then upload.
    use_workstation_a();
    come_back_online();
    EXPECT_EQ(entry_value(a[0], "status"), db::Value("In Progress")); // B's change
    EXPECT_EQ(entry_value(a[1], "qty"), db::Value(9));                // A's offline change kept
    EXPECT_TRUE(entry_value(a[2], "id").is_null());                   // B's deletion
    EXPECT_TRUE(entry_value(a[4], "id").is_null());                   // A's offline deletion
    EXPECT_EQ(count("pending_entry_sync"), 0);

    // B restarts and downloads.
    use_workstation_b();
    come_back_online();

    const std::string expected = local_entries();
    EXPECT_EQ(expected, std::to_string(a[0]) + ":a1/1/In Progress\n" + std::to_string(a[1]) + ":a2/9/New\n" +
                            std::to_string(a[3]) + ":a4/1/New\n" + std::to_string(a6) + ":a6/1/New\n" +
                            std::to_string(b1) + ":b1/1/New\n" + std::to_string(b2) + ":b2/1/New\n");
    use_workstation_a();
    EXPECT_EQ(local_entries(), expected);
    EXPECT_EQ(cloud_entries(), expected);

    // And everything is at rest: further cycles write nothing.
    cloud.reset_counters();
    full_cycle();
    use_workstation_b();
    full_cycle();
    EXPECT_EQ(cloud.document_writes(), 0u);
    EXPECT_EQ(cloud.document_deletes(), 0u);
}

TEST_F(SyncWorkstations, OfflineEditsOnBothSidesOfDifferentRecordsBothSurvive)
{
    use_workstation_a();
    const int64_t x = add_entry("x"), y = add_entry("y");
    ASSERT_TRUE(cloud::sync_entries_to_firestore());
    use_workstation_b();
    ASSERT_TRUE(cloud::download_all_from_firestore());

    // Both edit while neither can reach the cloud.
    go_offline();
    conn().run("UPDATE entries SET status = 'Pending' WHERE id = ?1", {y});
    EXPECT_FALSE(cloud::sync_entry_with_enqueue(y));
    use_workstation_a();
    conn().run("UPDATE entries SET status = 'Completed' WHERE id = ?1", {x});
    EXPECT_FALSE(cloud::sync_entry_with_enqueue(x));

    // A comes back first, then B, then A once more (its next start).
    come_back_online();
    use_workstation_b();
    come_back_online();
    use_workstation_a();
    come_back_online();
    for (auto ws : {0, 1}) {
        ws == 0 ? use_workstation_a() : use_workstation_b();
        EXPECT_EQ(entry_value(x, "status"), db::Value("Completed")) << ws;
        EXPECT_EQ(entry_value(y, "status"), db::Value("Pending")) << ws;
    }
    EXPECT_EQ(cloud_doc("entries", std::to_string(x))->at("status"), FieldValue("Completed"));
    EXPECT_EQ(cloud_doc("entries", std::to_string(y))->at("status"), FieldValue("Pending"));
}

} // namespace
} // namespace zorvik::test
