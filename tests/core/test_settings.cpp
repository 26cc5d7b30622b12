/*
 * Writes small settings files into a temporary folder and checks what is read from them. A file
 * that cannot be read gives false and an error text, whereas a bad value inside a readable file is
 * named in a list and replaced by its default while the rest still loads. One test goes through
 * load_settings, which works on program-wide folders and settings, so it has to put these back
 * afterwards.
 */
#include "core/paths.h"
#include "core/settings.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace zorvik;

namespace {
// Looks for part of a line, so the tests depend on the key or file name in a message and not on
// its wording.
bool mentions(const std::vector<std::string>& lines, const std::string& part)
{
    for (const auto& l : lines)
        if (l.find(part) != std::string::npos)
            return true;
    return false;
}
} // namespace

// A settings file that is a folder is a readable problem, not an abort.
TEST(Settings, FolderInPlaceOfTheFileIsReportedAndSkipped)
{
    test::TempDir dir;
    std::filesystem::create_directories(dir.path() / SETTINGS_FILE_NAME);
    Settings s;
    std::string error;
    EXPECT_FALSE(read_settings_file(dir.path() / SETTINGS_FILE_NAME, s, error));
    EXPECT_NE(error.find(SETTINGS_FILE_NAME), std::string::npos) << error;

    set_program_folder(dir.path());
    const auto problems = load_settings();
    EXPECT_TRUE(mentions(problems, SETTINGS_FILE_NAME));
    // Folders and settings outlive the test, and the temporary folder does not, so later tests
    // would otherwise start from a path that is gone.
    set_program_folder({});
    set_app_folder({});
    set_settings(Settings{});
}

TEST(Settings, ValueOfTheWrongTypeIsNamedAndIgnored)
{
    test::TempDir dir;
    // The unnamed stream closes at the end of the statement, so the file is complete before it is
    // read.
    std::ofstream(dir.path() / SETTINGS_FILE_NAME)
        << R"({"probe_address": 8888, "super_admin_username": "chief", "qr_host": ["x"]})";
    Settings s;
    std::string error;
    std::vector<std::string> wrong;
    ASSERT_TRUE(read_settings_file(dir.path() / SETTINGS_FILE_NAME, s, error, false, &wrong));
    EXPECT_EQ(s.super_admin_username, "chief");
    EXPECT_EQ(s.probe_address, "");
    EXPECT_EQ(s.qr_host, Settings{}.qr_host);
    ASSERT_EQ(wrong.size(), 2u);
    EXPECT_TRUE(mentions(wrong, "\"probe_address\""));
    EXPECT_TRUE(mentions(wrong, "\"qr_host\""));
}

TEST(Settings, DeletionRecordsAreKeptWholeDaysInRange)
{
    test::TempDir dir;
    // A missing key silently gives 90, but 7, 3651 and the quoted "30" give 90 and are named as
    // wrong.
    const struct {
        const char* json;
        int days;
        bool named;
    } cases[] = {
        {R"({"deletion_records_kept_days": 30})", 30, false},  {R"({})", 90, false},
        {R"({"deletion_records_kept_days": 7})", 90, true},    {R"({"deletion_records_kept_days": "30"})", 90, true},
        {R"({"deletion_records_kept_days": 3651})", 90, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        std::ofstream(dir.path() / SETTINGS_FILE_NAME, std::ios::trunc) << c.json;
        Settings s;
        std::string error;
        std::vector<std::string> wrong;
        ASSERT_TRUE(read_settings_file(dir.path() / SETTINGS_FILE_NAME, s, error, false, &wrong));
        EXPECT_EQ(s.deletion_records_kept_days, c.days);
        EXPECT_EQ(mentions(wrong, "\"deletion_records_kept_days\""), c.named);
    }
}

TEST(Settings, StartupTimeoutIsWholeSecondsInRange)
{
    test::TempDir dir;
    // Zero, the fraction 2.5 and the quoted "45" fall back to 20 and are named; a missing key
    // gives 20 without a complaint.
    const struct {
        const char* json;
        int seconds;
        bool named;
    } cases[] = {
        {R"({"startup_timeout_seconds": 45})", 45, false},  {R"({})", 20, false},
        {R"({"startup_timeout_seconds": "45"})", 20, true}, {R"({"startup_timeout_seconds": 0})", 20, true},
        {R"({"startup_timeout_seconds": 2.5})", 20, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        std::ofstream(dir.path() / SETTINGS_FILE_NAME, std::ios::trunc) << c.json;
        Settings s;
        std::string error;
        std::vector<std::string> wrong;
        ASSERT_TRUE(read_settings_file(dir.path() / SETTINGS_FILE_NAME, s, error, false, &wrong));
        EXPECT_EQ(s.startup_timeout_seconds, c.seconds);
        EXPECT_EQ(mentions(wrong, "\"startup_timeout_seconds\""), c.named);
    }
}
