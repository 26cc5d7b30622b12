/*
 * Runs app::prepare_local_database over folders and files laid out on disk, then checks the result
 * it returns, what it left on disk and what go_on_after_first_admin_dialog decides from that
 * result. The application folder and the settings are set through free functions and outlive a
 * test, so they must be in place before the call. Tests with their own TempDir set the folder back
 * to an empty path as their last step.
 */
#include "core/paths.h"
#include "core/settings.h"
#include "app/startup.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace zorvik;

TEST(Startup, UncreatableAppFolderNamesPathAndReason)
{
    test::TempDir dir;
    const auto blocker = dir.path() / "blocker";
    // The temporary stream closes at the end of this statement, so the file is on disk before
    // start-up runs. A regular file in the middle of a path makes creating the folder fail
    // whatever rights the user has.
    std::ofstream(blocker) << "a file where a folder should be";
    set_app_folder(blocker / "ZorvikProduction");
    auto r = app::prepare_local_database();
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error_text.find(path_text(blocker / "ZorvikProduction")), std::string::npos) << r.error_text;
    set_app_folder({});
}

TEST(Startup, DatabaseThatIsNotSqliteNamesTheFile)
{
    test::TempDir dir;
    set_app_folder(dir.path());
    // 200 bytes of 'x' lack the header SQLite expects. SQLite opens files lazily, so the error may
    // come only with the first statement; the message must still name the file.
    std::ofstream(dir.path() / "database.db", std::ios::binary) << std::string(200, 'x');
    auto r = app::prepare_local_database();
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error_text.find("database.db"), std::string::npos) << r.error_text;
    set_app_folder({});
}

TEST(Startup, CreatesFolderWithParentsAndDatabase)
{
    test::TempDir dir;
    const auto folder = dir.path() / "a" / "b" / "ZorvikProduction";
    set_app_folder(folder);
    Settings s;
    s.super_admin_username = "root";
    s.super_admin_password = "pw12345";
    set_settings(s);
    auto r = app::prepare_local_database();
    EXPECT_TRUE(r.ok) << r.error_text;
    EXPECT_TRUE(std::filesystem::exists(folder / "database.db"));
    set_app_folder({});
}

namespace {
class StartupDbTest : public test::TestEnv {};
} // namespace

// Closing the first-start dialog ends the program only when nobody could work.
TEST_F(StartupDbTest, FirstStartDialogClosedGoesOnWhenAnAdministratorExists)
{
    struct Case {
        const char* name;
        const char* other_role; // role of a second account, or nullptr
        bool go_on_when_closed;
    };
    const Case cases[] = {
        {"admin exists", "admin", true},
        {"only operators", "operator", false},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        {
            auto c = conn();
            // Without this, "adm1" from the first case would still be there in the second, which
            // expects that no administrator exists.
            c.exec("DELETE FROM users");
            c.run("INSERT INTO users (username, password, role) VALUES ('boss', 'h', 'operator')");
            if (cs.other_role)
                c.run("INSERT INTO users (username, password, role) VALUES ('adm1', 'h', ?1)", {cs.other_role});
        }
        Settings s;
        s.super_admin_username = "boss";
        s.super_admin_password = "pw123456";
        set_settings(s);
        const auto r = app::prepare_local_database();
        ASSERT_TRUE(r.ok) << r.error_text;
        // True in both cases: neither an "admin" account nor an operator bearing the super admin's
        // name from the settings spares the question. The "admin" only changes what closing the
        // dialog leads to.
        ASSERT_TRUE(r.needs_first_admin);
        EXPECT_EQ(app::go_on_after_first_admin_dialog(r, false), cs.go_on_when_closed);
        EXPECT_TRUE(app::go_on_after_first_admin_dialog(r, true));
    }
}

#ifndef _WIN32
TEST(StartupFiles, FolderAndDatabaseArePrivateToTheUser)
{
    test::TempDir dir;
    const auto folder = dir.path() / "data" / "ZorvikProduction";
    set_app_folder(folder);
    Settings s;
    s.super_admin_username = "root";
    s.super_admin_password = "pw12345";
    set_settings(s);
    ASSERT_TRUE(app::prepare_local_database().ok);
    namespace fs = std::filesystem;
    // Keeps the nine read, write and execute bits and drops others, such as a set-group-ID bit a
    // folder can inherit from its parent. The folder must then be 0700 and the file 0600.
    const auto mask = fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all;
    EXPECT_EQ(fs::status(folder).permissions() & mask, fs::perms::owner_all);
    EXPECT_EQ(fs::status(folder / "database.db").permissions() & mask, fs::perms::owner_read | fs::perms::owner_write);

    // A database an older version left readable by everyone is closed up.
    fs::permissions(folder / "database.db", fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
    ASSERT_TRUE(app::prepare_local_database().ok);
    // The file went from 0600 to 0644 above, so the second start-up must tighten a file that
    // already exists, not just one it creates.
    EXPECT_EQ(fs::status(folder / "database.db").permissions() & mask, fs::perms::owner_read | fs::perms::owner_write);
    set_app_folder({});
}
#endif
