// Wrong receive and transfer codes in a row on one workstation: after five
// the workstation waits before any further code is checked, 30 seconds at
// first and doubling up to 5 minutes; a right code after the wait works, and
// ends the run. Every wrong code prints a line naming the user and the
// user's department. The count is kept in the workstation's database.
#include "support/cloud_state.h"
#include "transfer_fixture.h"

#include <chrono>

namespace zorvik::test {
namespace {

using nlohmann::json;
using std::chrono::seconds;

class CodeAttemptTest : public TransferTest {
protected:
    void SetUp() override
    {
        TransferTest::SetUp();
        login("pat", "Packing");
    }
    void login(const std::string& user, const std::string& dept)
    {
        conn().run("INSERT OR REPLACE INTO users (username, password, role, department) VALUES (?1, 'x', "
                   "'operator', ?2)",
                   {user, dept});
        me = user;
    }
    std::string me; // the user who types the codes
    void wait(int s) { clock->advance(seconds(s)); }
    // Wrong receive codes for Packing, whose code is "7315".
    void wrong_receive_codes(int n)
    {
        for (int i = 0; i < n; ++i)
            EXPECT_FALSE(cloud::check_receive_code("Packing", "000" + std::to_string(i), me, false)) << i;
    }
};

TEST_F(CodeAttemptTest, FiveWrongTransferCodesMakeTheRightOneWaitThirtySecondsThenItWorks)
{
    const int64_t a = add_completed("Cutting", "LARKO-GUESS1");
    ASSERT_TRUE(cloud::create_transfer_request(store, a, "4821", "Cutting", "Packing", "ann"));
    const std::string path = "transfers/" + std::to_string(a);
    ConsoleCapture console;
    for (const char* wrong : {"0000", "0001", "0002", "0003"})
        EXPECT_FALSE(cloud::verify_transfer_code(store, a, wrong, "pat")) << wrong;
    EXPECT_TRUE(cloud::verify_transfer_code(store, a, "4821", "pat")) << "four wrong codes are allowed without a wait";
    EXPECT_EQ(cloud.rtdb_value(path)["verified"], true);

    // A new request of the same batch, and five wrong codes in a row.
    console.clear();
    ASSERT_TRUE(cloud::create_transfer_request(store, a, "5930", "Cutting", "Packing", "ann"));
    for (const char* wrong : {"0000", "0001", "0002", "0003", "0004"})
        EXPECT_FALSE(cloud::verify_transfer_code(store, a, wrong, "pat")) << wrong;
    const std::string head = "[CodeCheck] Wrong transfer code for entry " + std::to_string(a) +
                             " from user \"pat\" (department \"Packing\"): ";
    for (int n = 1; n <= 4; ++n)
        EXPECT_TRUE(console.contains(head + std::to_string(n) + " wrong in a row on this workstation")) << n;
    EXPECT_TRUE(console.contains(head + "5 wrong in a row on this workstation; codes are refused for 30 seconds"));

    const int64_t entries = count("entries");
    EXPECT_FALSE(cloud::verify_transfer_code(store, a, "5930", "pat"));
    wait(29);
    EXPECT_FALSE(cloud::verify_transfer_code(store, a, "5930", "pat"));
    EXPECT_EQ(cloud.rtdb_value(path)["verified"], false);
    EXPECT_EQ(count("entries"), entries);
    EXPECT_TRUE(console.contains("[CodeCheck] The transfer code for entry " + std::to_string(a) +
                                 " from user \"pat\" was not checked: 1 second of the wait after wrong codes left"));
    wait(1);
    EXPECT_TRUE(cloud::verify_transfer_code(store, a, "5930", "pat"));
    EXPECT_EQ(count("entries"), entries + 1);
}

// Each wrong code past the fifth doubles the wait, up to five minutes; the
// right code one second before the end is refused (and the code stays), a
// wrong one at the end is checked and counted again.
TEST_F(CodeAttemptTest, EachWrongCodePastTheFifthDoublesTheWaitUpToFiveMinutes)
{
    ASSERT_TRUE(cloud::create_receive_code("Packing", "7315", "pat"));
    ConsoleCapture console;
    wrong_receive_codes(4);
    const struct {
        int nth;
        int wait_s;
        const char* said;
    } cases[] = {{5, 30, "30 seconds"}, {6, 60, "1 minute"},   {7, 120, "2 minutes"},
                 {8, 240, "4 minutes"}, {9, 300, "5 minutes"}, {10, 300, "5 minutes"}};
    for (const auto& c : cases) {
        EXPECT_FALSE(cloud::check_receive_code("Packing", "9999", me));
        EXPECT_TRUE(console.contains("[CodeCheck] Wrong receive code for dept Packing from user \"pat\" (department "
                                     "\"Packing\"): " +
                                     std::to_string(c.nth) +
                                     " wrong in a row on this workstation; codes are refused for " + c.said))
            << c.nth;
        wait(c.wait_s - 1);
        EXPECT_FALSE(cloud::check_receive_code("Packing", "7315", me)) << c.nth;
        EXPECT_EQ(cloud.rtdb_value("receive_codes/Packing")["code"], "7315") << c.nth;
        wait(1);
    }
    EXPECT_TRUE(cloud::check_receive_code("Packing", "7315", me));
    EXPECT_TRUE(cloud.rtdb_value("receive_codes/Packing").is_null());
}

// Wrong codes of both kinds make one run; a right code of either kind ends it.
TEST_F(CodeAttemptTest, ARightCodeEndsTheRunAndBothKindsOfCodeCountTogether)
{
    ASSERT_TRUE(cloud::create_receive_code("Packing", "7315", "pat"));
    const int64_t a = add_completed("Cutting", "LARKO-GUESS2");
    ASSERT_TRUE(cloud::create_transfer_request(store, a, "4821", "Cutting", "Packing", "ann"));
    wrong_receive_codes(4);
    EXPECT_TRUE(cloud::check_receive_code("Packing", "7315", me, false));
    wrong_receive_codes(2);
    EXPECT_FALSE(cloud::verify_transfer_code(store, a, "1111", "pat"));
    EXPECT_FALSE(cloud::verify_transfer_code(store, a, "2222", "pat"));
    EXPECT_TRUE(cloud::check_receive_code("Packing", "7315", me, false)) << "four in a row since the right one";
    wrong_receive_codes(3);
    EXPECT_FALSE(cloud::verify_transfer_code(store, a, "1111", "pat"));
    EXPECT_FALSE(cloud::verify_transfer_code(store, a, "2222", "pat"));
    EXPECT_FALSE(cloud::check_receive_code("Packing", "7315", me, false)) << "five in a row: the wait runs";
    EXPECT_FALSE(cloud::verify_transfer_code(store, a, "4821", "pat"));
    EXPECT_EQ(cloud.rtdb_value("transfers/" + std::to_string(a))["verified"], false);
}

// The wait belongs to the workstation, not to the user, the window or the run
// of the program: another user here waits too, a restart of the cloud side
// keeps it, and a second workstation (its own database) checks at once.
TEST_F(CodeAttemptTest, TheWaitIsThisWorkstationsAndOutlastsARestart)
{
    ASSERT_TRUE(cloud::create_receive_code("Packing", "7315", "pat"));
    ConsoleCapture console;
    wrong_receive_codes(5);
    login("ivy", "Stitching");
    EXPECT_FALSE(cloud::check_receive_code("Packing", "7315", me, false));

    cloud::stop_all_workers();
    zorvik::test::reset_cloud_state();
    go_online();
    zorvik::test::set_cloud_availability(true, true);
    EXPECT_FALSE(cloud::check_receive_code("Packing", "7315", me, false));

    use_workstation_b();
    login("ivy", "Stitching");
    EXPECT_TRUE(cloud::check_receive_code("Packing", "7315", me, false));
    EXPECT_FALSE(cloud::check_receive_code("Packing", "1234", me, false));
    EXPECT_TRUE(console.contains("[CodeCheck] Wrong receive code for dept Packing from user \"ivy\" (department "
                                 "\"Stitching\"): 1 wrong in a row on this workstation"));

    use_workstation_a();
    wait(30);
    EXPECT_TRUE(cloud::check_receive_code("Packing", "7315", me, false));
}

// A clock put back (a day, here) neither ends the wait nor stretches it
// beyond its length: it starts again from the new time.
TEST_F(CodeAttemptTest, AClockPutBackDoesNotLengthenTheWait)
{
    ASSERT_TRUE(cloud::create_receive_code("Packing", "7315", "pat"));
    wrong_receive_codes(5);
    wait(10);
    set_now(2024, 3, 4, 14, 7, 19);
    EXPECT_FALSE(cloud::check_receive_code("Packing", "7315", me, false));
    wait(29);
    EXPECT_FALSE(cloud::check_receive_code("Packing", "7315", me, false)) << "the wait starts again, whole";
    wait(1);
    EXPECT_TRUE(cloud::check_receive_code("Packing", "7315", me, false));
}

// Only a code that was compared counts: an unreachable database is not a
// wrong code.
TEST_F(CodeAttemptTest, ChecksThatNeverReachTheDatabaseAreNotWrongCodes)
{
    ASSERT_TRUE(cloud::create_receive_code("Packing", "7315", "pat"));
    const int64_t a = add_completed("Cutting", "LARKO-GUESS3");
    ASSERT_TRUE(cloud::create_transfer_request(store, a, "4821", "Cutting", "Packing", "ann"));
    cloud::set_transfer_call_timeout(std::chrono::milliseconds(300));
    cloud.stop();
    ConsoleCapture console;
    for (int i = 0; i < 6; ++i) {
        EXPECT_FALSE(cloud::check_receive_code("Packing", "0000", me, false));
        EXPECT_FALSE(cloud::verify_transfer_code(store, a, "0000", "pat"));
    }
    for (const auto& line : console.lines())
        EXPECT_EQ(line.find("[CodeCheck]"), std::string::npos) << line;
    auto c = conn();
    EXPECT_EQ(c.has_table("code_attempts") ? c.scalar("SELECT COUNT(*) FROM code_attempts").to_int() : 0, 0);
}

} // namespace
} // namespace zorvik::test
