// The cloud side of the mirror port: each notification reaches the stand-in
// cloud, and only the first deletion mark keeps the caller waiting.
#include "cloud/cloud_mirror.h"
#include "core/async_sync.h"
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
        store.ports = cloud::cloud_ports(db_name());
    }
    void TearDown() override
    {
        cloud.set_stall(0ms);
        wait_for_background_syncs(10s);
        store.ports = previous;
        SyncTest::TearDown();
    }
    // How long `call` kept the calling thread.
    template <class F>
    static std::chrono::milliseconds time_of(F&& call)
    {
        const auto start = std::chrono::steady_clock::now();
        call();
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    }
    CloudPorts previous;
};

} // namespace

TEST_F(CloudMirrorTest, ChangesAndDeletionsRunInTheBackgroundAndReachTheCloud)
{
    const int64_t id = add_entry("ART1");
    cloud.set_stall(1500ms);
    EXPECT_LT(time_of([&] { store.records()->changed(Collection::Entries, id); }), 750ms);
    EXPECT_LT(time_of([&] { store.records()->changed(Collection::Users, test::kAdminUser); }), 750ms);
    ASSERT_TRUE(wait_for_background_syncs(20s));
    EXPECT_TRUE(cloud_doc("entries", std::to_string(id)));
    EXPECT_TRUE(cloud_doc("users", test::kAdminUser));

    EXPECT_LT(time_of([&] { store.records()->deleted(Collection::Entries, id); }), 750ms);
    ASSERT_TRUE(wait_for_background_syncs(20s));
    EXPECT_FALSE(cloud_doc("entries", std::to_string(id)));

    // A name given for a numbered collection is dropped, not sent.
    store.records()->changed(Collection::Entries, std::string("12x"));
    ASSERT_TRUE(wait_for_background_syncs(10s));
    EXPECT_FALSE(cloud_doc("entries", "12x"));
}

TEST_F(CloudMirrorTest, FirstDeletionMarkWaitsForTheCloudAnswer)
{
    cloud.put_document("users", "alice", test::fields_from_json({{"username", "alice"}}));
    cloud.set_stall(600ms);
    bool ok = false;
    EXPECT_GE(time_of([&] { ok = store.accounts()->mark_deleted_now("alice"); }), 600ms);
    EXPECT_TRUE(ok);
    auto doc = cloud_doc("users", "alice");
    ASSERT_TRUE(doc);
    EXPECT_EQ(std::get<bool>(doc->at("deleted")), true);
}
