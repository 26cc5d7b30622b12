// The first-start question on a workstation with the cloud configured: asked
// only once the cloud's accounts are in (or the start-up bound has passed),
// never when a super_admin came down with them.
#include "cloud/startup_sequence.h"
#include "cloud/test_workers_support.h"
#include "app/startup.h"

#include <gtest/gtest.h>

#include <optional>

namespace zorvik::test {
namespace {
using namespace std::chrono_literals;

class FirstAdminAfterCloudTest : public CloudFixture {
protected:
    void SetUp() override
    {
        CloudFixture::SetUp();
        // A fresh second workstation: no account and no seeding settings.
        conn().exec("DELETE FROM users");
        Settings s = settings();
        s.super_admin_username.clear();
        s.super_admin_password.clear();
        set_settings(s);
    }

    void TearDown() override
    {
        standin.clear_faults();
        standin.set_latency(0ms);
        // An abandoned start-up still running must end before the stand-in goes.
        EXPECT_TRUE(eventually([] { return !cloud::startup_sequence_in_flight(); }, 60s));
        CloudFixture::TearDown();
    }

    void cloud_account(const std::string& name, const std::string& role, int id)
    {
        standin.put_document("users", name,
                             fields_from_json({{"id", id},
                                               {"username", name},
                                               {"password", "hash-of-" + name},
                                               {"role", role},
                                               {"fullname", name},
                                               {"mobile", ""},
                                               {"department", ""}}));
    }

    std::string role_of(const std::string& name)
    {
        return conn().scalar("SELECT role FROM users WHERE username = ?1", {name}).text();
    }
};

// What the dialog saw when it was asked.
struct Asked {
    std::string reason;
    bool cloud_start_returned = false;
    std::string operator_role; // the cloud's operator as the local database held it
    bool bound_passed = false;
};

struct Case {
    const char* name;
    const char* cloud_role; // role of the cloud's account "chief"
    bool stalled;           // the cloud accepts connections and never answers
    bool many_batches;      // batches enough to outlast the bound
    bool asked;
    bool hint; // the dialog says the cloud could not be read
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"SuperAdminInTheCloud", "super_admin", false, false, false, false},
    {"OperatorsOnlyInTheCloud", "operator", false, false, true, false},
    {"BatchesOutlastTheBoundTheAccountsComeFirst", "super_admin", false, true, false, false},
    {"BatchesOutlastTheBoundOperatorsOnly", "operator", false, true, true, false},
    {"CloudSilentPastTheBound", "super_admin", true, false, true, true},
};

class FirstAdminOrderTest : public FirstAdminAfterCloudTest, public ::testing::WithParamInterface<Case> {};

TEST_P(FirstAdminOrderTest, AskedOnlyAfterTheCloudAccountsAndOnlyWithoutASuperAdmin)
{
    const Case& c = GetParam();
    cloud_account("chief", c.cloud_role, 1);
    cloud_account("olga", "operator", 2);
    if (c.many_batches) {
        for (int i = 1; i <= 300; ++i)
            standin.put_document(
                "entries", std::to_string(i),
                fields_from_json({{"id", i}, {"article", "A"}, {"last_synced", "2024-03-01T08:00:00"}}));
        standin.set_max_page_size(10);
        standin.set_latency(60ms);
    }
    if (c.stalled)
        standin.set_stall(60s);

    const app::PrepareResult prepared = app::prepare_local_database();
    ASSERT_TRUE(prepared.ok) << prepared.error_text;
    ASSERT_TRUE(prepared.needs_first_admin);

    ConsoleCapture cap;
    bool returned = false;
    std::optional<Asked> asked;
    const bool go_on = app::start_before_login(
        prepared, {[&] {
                       cloud::initialize_with_firestore_bounded(worker(), 1000ms);
                       returned = true;
                   },
                   [&](const std::string& reason) {
                       asked = Asked{reason, returned, role_of("olga"),
                                     index_with_prefix(cap, "[Firebase] Start-up did not finish") >= 0};
                       return false; // closed
                   }});
    EXPECT_EQ(asked.has_value(), c.asked);
    // A slow or silent cloud is left behind at the bound.
    EXPECT_EQ(index_with_prefix(cap, "[Firebase] Start-up did not finish") >= 0, c.stalled || c.many_batches);
    if (c.asked) {
        EXPECT_TRUE(asked->cloud_start_returned);
        if (c.stalled) {
            EXPECT_TRUE(asked->bound_passed);
        } else {
            EXPECT_EQ(asked->operator_role, "operator") << "asked before the cloud accounts were read";
        }
        EXPECT_EQ(asked->reason.find("The accounts in the cloud could not be read") != std::string::npos, c.hint)
            << asked->reason;
        EXPECT_FALSE(go_on); // closed with nobody to log in
    } else {
        EXPECT_TRUE(go_on);
        EXPECT_EQ(role_of("chief"), "super_admin");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FirstAdminOrderTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

// A workstation whose cloud is not configured asks as before, after the
// (short) offline start-up.
TEST_F(FirstAdminAfterCloudTest, WithoutAKeyFileTheDialogAsksAfterTheOfflineStart)
{
    set_firebase_key_path(folder.parent_path() / "nowhere" / "firebase_key.json");
    cloud_account("chief", "super_admin", 1);
    const app::PrepareResult prepared = app::prepare_local_database();
    ASSERT_TRUE(prepared.needs_first_admin);
    bool returned = false;
    std::optional<Asked> asked;
    EXPECT_TRUE(app::start_before_login(prepared, {[&] {
                                                       cloud::initialize_with_firestore_bounded(worker(), 1000ms);
                                                       returned = true;
                                                   },
                                                   [&](const std::string& reason) {
                                                       asked = Asked{reason, returned, {}, false};
                                                       return true; // an account was created
                                                   }}));
    ASSERT_TRUE(asked.has_value());
    EXPECT_TRUE(asked->cloud_start_returned);
    EXPECT_EQ(asked->reason, "No administrator account exists yet. Create the first administrator.");
}

} // namespace
} // namespace zorvik::test
