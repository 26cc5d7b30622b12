// The cloud side of the mirror port: each notification reaches the stand-in
// cloud, and only the first deletion mark keeps the caller waiting.
#include "cloud/cloud_mirror.h"
#include "cloud/cloud_worker.h"
#include "test_sync_fixture.h"

#include <chrono>

using namespace zorvik;
using namespace std::chrono_literals;

namespace {

class CloudMirrorTest : public test::SyncTest {
protected:
    void SetUp() override
    {
        SyncTest::SetUp();
        previous = store.ports;
        store.ports = cloud::cloud_ports(worker(), db_name());
    }
    void TearDown() override
    {
        // The stall goes first so that leftover work does not slow the wait. The wait comes before
        // the ports are put back and the base is torn down, so queued work does not outlive what
        // it uses.
        cloud.set_stall(0ms);
        worker().wait_idle(10s);
        store.ports = previous;
        SyncTest::TearDown();
    }
    // How long `call` kept the calling thread.
    template <class F>
    static std::chrono::milliseconds time_of(F&& call)
    {
        const auto start = std::chrono::steady_clock::now();
        call();
        // The cast cuts off fractions: 599.9 ms counts as 599, so a wait just short of a 600 ms
        // lower limit still fails it.
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    }
    CloudPorts previous;
};

} // namespace

TEST_F(CloudMirrorTest, ChangesAndDeletionsRunInTheBackgroundAndReachTheCloud)
{
    const int64_t id = add_entry("ART1");
    // The stall is twice the 750 ms limit below, so a notice that waited for the cloud's answer
    // would clearly fail.
    cloud.set_stall(1500ms);
    EXPECT_LT(time_of([&] { store.records()->changed(Collection::Entries, id); }), 750ms);
    EXPECT_LT(time_of([&] { store.records()->changed(Collection::Users, test::kAdminUser); }), 750ms);
    ASSERT_TRUE(worker().wait_idle(20s));
    EXPECT_TRUE(cloud_doc("entries", std::to_string(id)));
    EXPECT_TRUE(cloud_doc("users", test::kAdminUser));

    EXPECT_LT(time_of([&] { store.records()->deleted(Collection::Entries, id); }), 750ms);
    ASSERT_TRUE(worker().wait_idle(20s));
    EXPECT_FALSE(cloud_doc("entries", std::to_string(id)));

    // A name given for a numbered collection is dropped, not sent.
    store.records()->changed(Collection::Entries, std::string("12x"));
    // Without this wait the missing document would prove nothing, as the work might still be
    // queued.
    ASSERT_TRUE(worker().wait_idle(10s));
    EXPECT_FALSE(cloud_doc("entries", "12x"));
}

TEST_F(CloudMirrorTest, FirstDeletionMarkWaitsForTheCloudAnswer)
{
    cloud.put_document("users", "alice", test::fields_from_json({{"username", "alice"}}));
    cloud.set_stall(600ms);
    bool ok = false;
    // The limit is turned round here: the call must last at least as long as the stall. No idle
    // wait follows, because the mark has to be in the cloud once the call returns.
    EXPECT_GE(time_of([&] { ok = store.accounts()->mark_deleted_now("alice"); }), 600ms);
    EXPECT_TRUE(ok);
    auto doc = cloud_doc("users", "alice");
    ASSERT_TRUE(doc);
    EXPECT_EQ(std::get<bool>(doc->at("deleted")), true);
}

// Every kind's notices reach its own collection; the transfer log is never
// deleted from the cloud.
TEST_F(CloudMirrorTest, EveryKindsNoticesReachItsCollection)
{
    struct Case {
        Collection notice;
        const char* collection;
        const char* table;
        const char* insert; // ?1: the key
        bool deletion_reaches_the_cloud;
    };
    const std::vector<Case> cases = {
        {Collection::Shortage, "shortage", "shortage",
         "INSERT INTO shortage (id, article, qty, status) VALUES (?1, 'S1', 2, 'Active')", true},
        {Collection::Departments, "departments", "departments", "INSERT INTO departments (name) VALUES (?1)", true},
        {Collection::Patterns, "patterns", "patterns",
         "INSERT INTO patterns (id, ref, status) VALUES (?1, 'LARKO-P1', 'Waiting')", true},
        {Collection::TransferLogs, "transfer_logs", "transfer_log",
         "INSERT INTO transfer_log (id, origin_id, new_id, from_dept, to_dept, ref, transfer_type, created_by, "
         "created_at) VALUES (?1, 1, 2, 'Cutting', 'Stitching', '', 'full', 'ann', '2024-03-01T09:00:00')",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        // Departments are keyed by name, the other kinds by number. This picks the document id,
        // the key type and the column used in the DELETE.
        const bool named = c.notice == Collection::Departments;
        std::string doc_id;
        int64_t id = 0;
        {
            auto db = conn();
            // Every mirrored table is there once the database is prepared.
            ASSERT_TRUE(db.has_table(c.table));
            if (!named)
                id = allocate_record_id(db, c.table);
            doc_id = named ? std::string("Lasting") : std::to_string(id);
            db.run(c.insert, {named ? db::Value(doc_id) : db::Value(static_cast<long long>(id))});
        }
        const RecordKey record = named ? RecordKey(doc_id) : RecordKey(id);
        store.records()->changed(c.notice, record);
        ASSERT_TRUE(worker().wait_idle(20s));
        EXPECT_TRUE(cloud_doc(c.collection, doc_id));

        // Table and column names cannot be bound as parameters, so they are joined into the text;
        // the key is bound.
        conn().run(std::string("DELETE FROM \"") + c.table + "\" WHERE \"" + (named ? "name" : "id") + "\" = ?1",
                   {named ? db::Value(doc_id) : db::Value(static_cast<long long>(id))});
        store.records()->deleted(c.notice, record);
        ASSERT_TRUE(worker().wait_idle(20s));
        // The document must be gone where the flag is true and still there where it is false, as
        // for transfer_log.
        EXPECT_EQ(cloud_doc(c.collection, doc_id).has_value(), !c.deletion_reaches_the_cloud);
    }
}
