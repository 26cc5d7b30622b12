/*
 * Checks the first run on an empty database, when an administrator has to be created before anyone
 * can log in. The fixture holds back the base set-up's database creation and calls init_db()
 * itself, so each test begins with no administrator. One test takes the account dialog through its
 * refusals to a stored super_admin, and the other sets a window icon without and then with a
 * picture in the application folder.
 */
#include "core/db.h"
#include "core/paths.h"
#include "core/schema.h"
#include "core/settings.h"
#include "gui/first_admin_dialog.h"
#include "gui/window_icon.h"
#include "support/scripted_ui.h"
#include "support/test_env.h"
#include "support/test_services.h"

#include <QImage>
#include <QLineEdit>
#include <QWidget>

#include <gtest/gtest.h>

using namespace zorvik;

namespace {
class FirstStartTest : public test::TestEnv {
protected:
    void SetUp() override
    {
        // Has to come before the base SetUp, so that the init_db() call below is the one that
        // finds no administrator.
        run_init_db = false;
        TestEnv::SetUp();
        set_settings(Settings{});
        ASSERT_TRUE(init_db().needs_first_admin);
    }
    test::ScopedScriptedUi ui;
};
} // namespace

TEST_F(FirstStartTest, AsksUntilTheTwoPasswordsAgree)
{
    const test::TestServices services(*ui.ui, store);
    gui::FirstAdminDialog dlg(services, QStringLiteral("No administrator account exists yet."));
    struct Step {
        const char* user;
        const char* pass;
        const char* repeat;
        const char* message; // nullptr: created
    };
    // One dialog goes through these in order. The last name is typed with spaces around it, and
    // the query below finds it as plain chief, so it is stored trimmed.
    const Step steps[] = {
        {"", "secret1", "secret1", "Enter a user name and a password."},
        {"chief", "secret1", "secret2", "The two passwords differ."},
        {"chief", "short", "short", "The password needs at least 6 characters."},
        {" chief ", "secret1", "secret1", nullptr},
    };
    for (const auto& s : steps) {
        ui->clear();
        dlg.username_field()->setText(s.user);
        dlg.password_field()->setText(s.pass);
        dlg.repeat_field()->setText(s.repeat);
        const bool created = dlg.create_account();
        EXPECT_EQ(created, s.message == nullptr) << s.user;
        if (s.message) {
            ASSERT_EQ(ui->calls().size(), 1u);
            EXPECT_EQ(ui->calls()[0].text, s.message);
        }
    }
    EXPECT_EQ(conn().scalar("SELECT role FROM users WHERE username='chief'").text(), "super_admin");
    EXPECT_FALSE(init_db().needs_first_admin);
}

TEST_F(FirstStartTest, WindowIconFromAppFolderPngWhenNoIcoExists)
{
    QWidget w;
    gui::set_window_icon(&w); // nothing anywhere: no crash, nothing reported
    QImage img(16, 16, QImage::Format_RGB32);
    img.fill(Qt::red);
    ASSERT_TRUE(img.save(QString::fromStdString(path_text(app_folder() / "logo.png"))));
    QWidget w2;
    gui::set_window_icon(&w2);
    EXPECT_FALSE(w2.windowIcon().isNull());
    EXPECT_TRUE(ui->calls().empty());
}
