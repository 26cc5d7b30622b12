// Start-up over a database written by a newer version: the program says so
// in a box and a console line, and leaves the file as it is.
#include "core/console.h"
#include "core/db.h"
#include "core/migrations.h"
#include "core/paths.h"
#include "app/startup.h"
#include "support/damaged_db.h"
#include "support/scripted_ui.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

using namespace zorvik;

namespace {
class StartupNewerTest : public test::TestEnv {};
} // namespace

TEST_F(StartupNewerTest, NewerDatabaseIsRefusedWithABoxAndLeftAsItIs)
{
    const int known = migrations::known_version();
    // user_version is an integer SQLite stores in the database header. One above the known version
    // is the smallest value that counts as newer: if 7 were known, the file would be stamped 8 and
    // the message would say layout 8, known up to 7.
    db::Connection::open().exec("PRAGMA user_version = " + std::to_string(known + 1));
    // Read after the stamp, so the new version number is part of what must stay unchanged.
    const std::string before = test::file_bytes(db_name());
    const std::string text = "This database was written by a newer version of Zorvik Production (layout " +
                             std::to_string(known + 1) + "; this version knows up to " + std::to_string(known) +
                             "). Install the newer version; the file was left as it is.";

    const app::PrepareResult r = app::prepare_local_database();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error_text, text);

    test::ScopedScriptedUi ui;
    ConsoleCapture cap;
    // Takes the refused result from above; the box and the console line must carry the same text,
    // the latter after "[Startup] ".
    app::tell_start_refused(r, *ui.ui);
    const auto boxes = ui->calls();
    // An ASSERT, since boxes[0] is read next and must exist.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, QStringLiteral("error"));
    EXPECT_EQ(boxes[0].title, QStringLiteral("Zorvik Production"));
    EXPECT_EQ(boxes[0].text.toStdString(), text);
    EXPECT_TRUE(cap.contains("[Startup] " + text));
    EXPECT_TRUE(test::file_bytes(db_name()) == before) << "the newer file was written";
}
