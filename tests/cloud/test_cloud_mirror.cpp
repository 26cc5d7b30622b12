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
        previous = ports();
        cloud::install_cloud_ports(worker());
    }
    void TearDown() override
    {
        cloud.set_stall(0ms);
        worker().wait_idle(10s);
        install_ports(previous);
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
    EXPECT_LT(time_of([&] { record_port()->changed(Collection::Entries, id); }), 750ms);
    EXPECT_LT(time_of([&] { record_port()->changed(Collection::Users, test::kAdminUser); }), 750ms);
    ASSERT_TRUE(worker().wait_idle(20s));
    EXPECT_TRUE(cloud_doc("entries", std::to_string(id)));
    EXPECT_TRUE(cloud_doc("users", test::kAdminUser));

    EXPECT_LT(time_of([&] { record_port()->deleted(Collection::Entries, id); }), 750ms);
    ASSERT_TRUE(worker().wait_idle(20s));
    EXPECT_FALSE(cloud_doc("entries", std::to_string(id)));

    // A name given for a numbered collection is dropped, not sent.
    record_port()->changed(Collection::Entries, std::string("12x"));
    ASSERT_TRUE(worker().wait_idle(10s));
    EXPECT_FALSE(cloud_doc("entries", "12x"));
}

TEST_F(CloudMirrorTest, FirstDeletionMarkWaitsForTheCloudAnswer)
{
    cloud.put_document("users", "alice", test::fields_from_json({{"username", "alice"}}));
    cloud.set_stall(600ms);
    bool ok = false;
    EXPECT_GE(time_of([&] { ok = account_port()->mark_deleted_now("alice"); }), 600ms);
    EXPECT_TRUE(ok);
    auto doc = cloud_doc("users", "alice");
    ASSERT_TRUE(doc);
    EXPECT_EQ(std::get<bool>(doc->at("deleted")), true);
}
