#pragma once
// Fixture of the cloud client tests: a stand-in on loopback, a throw-away
// key file beside a fake program folder, short transport time-outs, and a
// clean cloud state. Emulator mode by default; token mode reaches the same
// stand-in through the test base URL with real access tokens.
#include "core/paths.h"
#include "core/settings.h"
#include "cloud/cloud_app.h"
#include "cloud/firebase_config.h"
#include "cloud/rest/client.h"
#include "cloud/rest/http.h"
#include "support/cloud_state.h"
#include "support/real_emulators.h"
#include "support/standin_server.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

namespace zorvik::test {

class CloudClientTest : public TestEnv {
protected:
    enum class Mode { emulator, token };
    Mode mode = Mode::emulator; // set in a derived SetUp before calling this one

    void SetUp() override
    {
        TestEnv::SetUp();
        zorvik::test::reset_cloud_state();
        zorvik::test::set_transport_timeouts(std::chrono::milliseconds(1000), std::chrono::milliseconds(3000));
        ASSERT_TRUE(cloud.start());
        // Token mode reaches every service through the stand-in's base URL.
        if (mode == Mode::emulator) {
            ASSERT_TRUE(use_real_emulators_when_asked(cloud));
        }
        program = folder.parent_path() / "program";
        key = write_test_key(program, cloud);
        set_firebase_key_path(key.key_file);
        if (mode == Mode::emulator) {
            env.emplace(cloud);
        } else {
            StandInCloud::clear_emulator_env();
            cloud.set_accept_owner(false);
            ASSERT_TRUE(zorvik::test::set_service_base_url(cloud.base_url()));
        }
    }

    void TearDown() override
    {
        zorvik::test::reset_cloud_state();
        zorvik::test::set_service_base_url("");
        env.reset();
        StandInCloud::clear_emulator_env();
        cloud.stop();
        cloud::http::set_transport_options({});
        TestEnv::TearDown();
    }

    std::shared_ptr<cloud::Credentials> credentials()
    {
        auto c = cloud::load_credentials(key.key_file);
        EXPECT_TRUE(c.ok) << c.error;
        return c.value;
    }

    // Creates the default instance with the stand-in's database URL.
    void make_instance(const std::string& url = "https://zorvik-test-default-rtdb.firebaseio.com")
    {
        auto st = cloud::create_default_instance(credentials(), url);
        ASSERT_TRUE(st.ok) << st.error;
    }

    cloud::FirestoreClient client() { return cloud::FirestoreClient(cloud::get_default_instance()); }

    StandInCloud cloud{test_cloud_project()};
    std::optional<EmulatorEnv> env;
    std::filesystem::path program;
    TestKeyFiles key;
};

class CloudTokenTest : public CloudClientTest {
protected:
    void SetUp() override
    {
        mode = Mode::token;
        CloudClientTest::SetUp();
    }
};

} // namespace zorvik::test
