// The built program asked for its version: one line, exit 0, and nothing
// else happens (no window, no application folder, no database).
#include "core/version.h"
#include "support/test_env.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <gtest/gtest.h>

#include <filesystem>

using namespace zorvik;

TEST(ProgramVersion, PrintsTheVersionAndExitsWithoutWindowOrDatabase)
{
    test::TempDir home;
    const std::filesystem::path folder = home.path() / "app";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", QString::fromStdString(home.path().string()));
    env.insert("XDG_DATA_HOME", QString::fromStdString((home.path() / "data").string()));
    env.insert("ZORVIK_APP_FOLDER", QString::fromStdString(folder.string()));
    // No platform plugin of that name exists: creating the QApplication
    // (any window) would end the program with an error.
    env.insert("QT_QPA_PLATFORM", "no-display-here");

    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(QString::fromStdString(home.path().string()));
    p.start(QStringLiteral(ZORVIK_PROGRAM_PATH), {QStringLiteral("--version")});
    ASSERT_TRUE(p.waitForStarted(30000));
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(5000);
        FAIL() << "the program did not end after --version";
    }
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_EQ(p.readAllStandardOutput().toStdString(), std::string("Zorvik Production ") + kVersion + "\n");
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_FALSE(std::filesystem::exists(home.path() / "data"));
}
