// A renamed or deleted department's cloud document goes away (or waits in its
// queue), so the next start-up download does not bring the name back.
#include "core/users/departments.h"
#include "cloud/cloud_mirror.h"
#include "cloud/cloud_worker.h"
#include "cloud/department_cloud.h"
#include "test_sync_fixture.h"

using namespace zorvik;
using namespace std::chrono_literals;

namespace {

// Starts each test with Cutting and Sewing both in the cloud and in the local table, and with
// ports that run on the real worker. Tests change departments locally, wait for the worker, then
// compare the cloud's names, the local names and the number of queued deletes.
class DepartmentCloudTest : public test::SyncTest {
protected:
    void SetUp() override
    {
        SyncTest::SetUp();
        store.ports = cloud::cloud_ports(worker(), db_name());
        for (const char* n : {"Cutting", "Sewing"})
            cloud.put_document("departments", n, test::fields_from_json({{"name", n}}));
        conn().run("INSERT INTO users (username, password, role, department) VALUES ('op1', 'x', "
                   "'operator', 'Cutting')");
        ASSERT_EQ(cloud::download_departments_from_firestore(), 2);
    }
    void TearDown() override
    {
        // Work still queued was posted through the cloud ports, so it is given time to end before
        // they are replaced.
        worker().wait_idle(5s);
        store.ports = {mirror, mirror, nullptr};
        SyncTest::TearDown();
    }
    std::vector<std::string> local_names() { return list_department_names(); }
    std::vector<std::string> cloud_names()
    {
        std::vector<std::string> out;
        for (const auto& [id, fields] : cloud.documents("departments"))
            out.push_back(id);
        // Sorted so that the comparisons do not depend on the order in which the cloud lists its
        // documents.
        std::sort(out.begin(), out.end());
        return out;
    }
    int64_t queued()
    {
        auto c = conn();
        // A query on a missing table would fail, so a queue table that is not there counts as zero
        // rows.
        return c.has_table("pending_department_delete")
                   ? c.scalar("SELECT COUNT(*) FROM pending_department_delete").to_int()
                   : 0;
    }
};

TEST_F(DepartmentCloudTest, RenamedAndDeletedNamesDoNotComeBackAtTheNextDownload)
{
    ConsoleCapture console;
    ASSERT_TRUE(rename_department(store, "Cutting", "Stitching").ok);
    ASSERT_TRUE(delete_department(store, "Sewing").ok);
    ASSERT_TRUE(worker().wait_idle(5s));
    // The rename has to both upload Stitching and remove Cutting; with Sewing deleted, one name is
    // left.
    EXPECT_EQ(cloud_names(), std::vector<std::string>{"Stitching"});
    EXPECT_TRUE(console.contains("[Firebase] Deleted department Cutting from Firestore"));

    // What the next start does first.
    ASSERT_TRUE(cloud::download_all_from_firestore());
    EXPECT_EQ(local_names(), std::vector<std::string>{"Stitching"});
    // The change detection still uploads a name when it comes back later.
    ASSERT_TRUE(add_department(store, "Cutting").ok);
    ASSERT_TRUE(worker().wait_idle(5s));
    EXPECT_EQ(cloud_names(), (std::vector<std::string>{"Cutting", "Stitching"}));
}

TEST_F(DepartmentCloudTest, FailedDeleteWaitsInItsQueueAndTheDownloadSkipsTheName)
{
    // The fault is tied to this one document. The local delete still succeeds, and the failed
    // cloud delete leaves one row in the queue.
    cloud.fail_document("departments", "Cutting", 503);
    ASSERT_TRUE(delete_department(store, "Cutting").ok);
    ASSERT_TRUE(worker().wait_idle(5s));
    EXPECT_EQ(queued(), 1);
    EXPECT_EQ(cloud_names(), (std::vector<std::string>{"Cutting", "Sewing"}));

    // A restart before the retry got through.
    ASSERT_TRUE(cloud::download_all_from_firestore());
    EXPECT_EQ(local_names(), std::vector<std::string>{"Sewing"});

    // The fault still stands, so the pass completes nothing and keeps the row. Once the fault is
    // cleared, the same call returns 1 and the queue is empty.
    EXPECT_EQ(cloud::process_pending_department_delete_once(), 0);
    EXPECT_EQ(queued(), 1);
    cloud.clear_faults();
    EXPECT_EQ(cloud::process_pending_department_delete_once(), 1);
    EXPECT_EQ(queued(), 0);
    EXPECT_EQ(cloud_names(), std::vector<std::string>{"Sewing"});
    ASSERT_TRUE(cloud::download_all_from_firestore());
    EXPECT_EQ(local_names(), std::vector<std::string>{"Sewing"});
}

TEST_F(DepartmentCloudTest, ANameInUseAgainKeepsItsDocument)
{
    cloud.set_refuse_connections(true);
    ASSERT_TRUE(delete_department(store, "Cutting").ok);
    ASSERT_TRUE(worker().wait_idle(5s));
    ASSERT_EQ(queued(), 1);
    go_online();
    ASSERT_TRUE(add_department(store, "Cutting").ok);
    ASSERT_TRUE(worker().wait_idle(5s));
    // The pass returns 1 although Cutting keeps its document: a row dropped because the name is in
    // use again counts as done.
    EXPECT_EQ(cloud::process_pending_department_delete_once(), 1);
    EXPECT_EQ(queued(), 0);
    EXPECT_EQ(cloud_names(), (std::vector<std::string>{"Cutting", "Sewing"}));
}

TEST_F(DepartmentCloudTest, UploadPassSkipsANameItCannotWriteAndGoesOn)
{
    {
        auto c = conn();
        // Firestore does not allow a slash in a document id, so Cut/Sew cannot be written. The
        // rows go straight into the table, so no notice uploads them before the pass does.
        for (const char* n : {"Assembly", "Cut/Sew", "Packing"})
            c.run("INSERT INTO departments (name) VALUES (?1)", {n});
    }
    ConsoleCapture console;
    // One failed name makes the whole pass return false, even though Assembly and Packing are
    // uploaded.
    EXPECT_FALSE(cloud::sync_departments_to_firestore());
    EXPECT_EQ(cloud_names(), (std::vector<std::string>{"Assembly", "Cutting", "Packing", "Sewing"}));
    bool named = false;
    for (const auto& l : console.lines())
        named = named ||
                (l.rfind("[Firebase] Error syncing departments: ", 0) == 0 && l.find("Cut/Sew") != std::string::npos);
    EXPECT_TRUE(named);
    // Deleting a name that can never be a document has nothing to do.
    EXPECT_TRUE(cloud::delete_department_in_firestore("Cut/Sew"));
    // A queued row for such a name could never be completed, so none may be left behind.
    EXPECT_EQ(queued(), 0);
}

} // namespace
