// Failure texts as the uploads' connection-loss rule reads them: a lost
// connection must be recognised, a refusal must not.
#include "client_fixture.h"
#include "support/cloud_state.h"

namespace zorvik::test {
namespace {

struct FaultCase {
    const char* name;
    std::function<void(StandInCloud&)> inject;
    bool connection;      // is_connection_error expected
    const char* fragment; // part of the text
};

TEST_F(CloudClientTest, FailureTextsClassifyConnectionLossAndRefusals)
{
    // Both limits lie well under the 1500 ms stall used below, so the stalled case ends in a
    // timeout and not in a late success.
    zorvik::test::set_transport_timeouts(std::chrono::milliseconds(500), std::chrono::milliseconds(400));
    make_instance();
    const FaultCase cases[] = {
        {"refused", [](StandInCloud& c) { c.set_refuse_connections(true); }, true, "failed to connect"},
        {"stalled", [](StandInCloud& c) { c.set_stall(std::chrono::milliseconds(1500)); }, true, "timeout"},
        {"503", [](StandInCloud& c) { c.set_unavailable_503(true); }, true, "503"},
        {"404", [](StandInCloud& c) { c.reject_path_prefix("entries/", 404); }, false, "404"},
        {"400", [](StandInCloud& c) { c.reject_path_prefix("entries/", 400); }, false, "400"},
        {"403", [](StandInCloud& c) { c.reject_path_prefix("entries/", 403); }, false, "PERMISSION_DENIED"},
        {"one document 400", [](StandInCloud& c) { c.fail_document("entries", "503", 400); }, false, "400"},
        {"one document 503", [](StandInCloud& c) { c.fail_document("entries", "503", 503); }, true, "503"},
    };
    for (const auto& fc : cases) {
        SCOPED_TRACE(fc.name);
        fc.inject(cloud);
        // Document id "503" must not make a refusal look like a lost connection.
        auto st = client().write("entries", "503", {{"qty", int64_t{1}}});
        ASSERT_FALSE(st.ok);
        EXPECT_EQ(cloud::is_connection_error(st.error), fc.connection) << st.error;
        EXPECT_NE(st.error.find(fc.fragment), std::string::npos) << st.error;

        auto batch = client().write_many({{"entries", "503", {}}});
        ASSERT_EQ(batch.size(), 1u);
        EXPECT_FALSE(batch[0].ok);
        EXPECT_EQ(cloud::is_connection_error(batch[0].error), fc.connection) << batch[0].error;
        // Without this the next row would run under two faults, and the write after the loop would
        // still be failing.
        cloud.clear_faults();
    }
    // Afterwards the same client works again.
    EXPECT_TRUE(client().write("entries", "503", {}).ok);
}

TEST_F(CloudClientTest, RealtimeDatabaseAndAccountFailuresAreClassifiedAlike)
{
    zorvik::test::set_transport_timeouts(std::chrono::milliseconds(500), std::chrono::milliseconds(400));
    make_instance();
    cloud.reject_path_prefix("transfers", 401);
    cloud.reject_path_prefix("accounts", 403);
    auto denied = cloud::rtdb_write("transfers/1", 1);
    EXPECT_FALSE(denied.ok);
    EXPECT_FALSE(cloud::is_connection_error(denied.error)) << denied.error;
    auto auth = cloud::auth_create_user("a@example.com", "secret7", "");
    EXPECT_FALSE(auth.ok);
    EXPECT_FALSE(cloud::is_connection_error(auth.error)) << auth.error;

    // The 401 on "transfers" must go first, as it covers the path read next and would give a
    // refusal, not a timeout.
    cloud.clear_faults();
    cloud.set_stall(std::chrono::milliseconds(1500));
    auto slow = cloud::rtdb_read("transfers");
    EXPECT_FALSE(slow.ok);
    EXPECT_TRUE(cloud::is_connection_error(slow.error)) << slow.error;
    cloud.clear_faults();
    cloud.set_refuse_connections(true);
    auto gone = cloud::auth_get_user_by_email("a@example.com");
    EXPECT_FALSE(gone.ok);
    EXPECT_TRUE(cloud::is_connection_error(gone.error)) << gone.error;
}

TEST_F(CloudClientTest, ConnectionsComeBackAfterAnOutageOnTheSamePort)
{
    make_instance();
    auto c = client();
    // Shows that the client works before the outage, so the failure of the second write comes from
    // the refused connection.
    ASSERT_TRUE(c.write("entries", "1", {}));
    const int port = cloud.port();
    cloud.set_refuse_connections(true);
    EXPECT_FALSE(c.write("entries", "2", {}).ok);
    cloud.set_refuse_connections(false);
    EXPECT_EQ(cloud.port(), port);
    EXPECT_TRUE(c.write("entries", "3", {}).ok);
}

} // namespace
} // namespace zorvik::test
