#include "core/paths.h"
#include "core/settings.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace zorvik;

namespace {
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
    set_program_folder({});
    set_app_folder({});
    set_settings(Settings{});
}

TEST(Settings, ValueOfTheWrongTypeIsNamedAndIgnored)
{
    test::TempDir dir;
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
