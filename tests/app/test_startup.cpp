#include "app/startup.h"
#include "core/paths.h"
#include "core/settings.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace zorvik;

TEST(Startup, UncreatableAppFolderNamesPathAndReason)
{
    test::TempDir dir;
    const auto blocker = dir.path() / "blocker";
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
    std::ofstream(dir.path() / "database.db", std::ios::binary)
        << std::string(200, 'x');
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
