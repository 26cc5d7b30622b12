/*
 * Drives the login window by simulated keys against one stored operator who is on leave for a few
 * days in March. The fixture's callback only records the user name and role, so a filled-in name
 * means the login succeeded and an empty one means it was refused. Refusals show in the window's
 * message line, and the tests move the clock to step into and out of the leave.
 */
#include "core/db.h"
#include "core/schema.h"
#include "gui/login_window.h"
#include "support/scripted_ui.h"
#include "support/test_env.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace zorvik;

namespace {
class LoginWindowTest : public test::TestEnv {
protected:
    void SetUp() override
    {
        TestEnv::SetUp();
        // The leave includes its last day: a login on 5 March is refused and one on 6 March goes
        // through.
        conn().run("INSERT INTO users (username, password, role, leave_start, leave_end) VALUES"
                   " ('ayesha', ?1, 'operator', '2024-03-01', '2024-03-05')",
                   {hash_password("s3cret")});
        window = std::make_unique<gui::LoginWindow>([this](const QString& u, const QString& r, gui::LoginWindow*) {
            logged_user = u;
            logged_role = r;
        });
        window->show();
    }
    void type_and_return(const QString& user, const QString& pass)
    {
        // Simulated keys add to what a field already holds, so a second attempt needs both fields
        // emptied first.
        window->username_field()->clear();
        window->password_field()->clear();
        QTest::keyClicks(window->username_field(), user);
        QTest::keyClicks(window->password_field(), pass);
        QTest::keyClick(window->password_field(), Qt::Key_Return);
    }
    test::ScopedScriptedUi ui;
    std::unique_ptr<gui::LoginWindow> window;
    QString logged_user, logged_role;
};
} // namespace

TEST_F(LoginWindowTest, TitleSizeAndControls)
{
    // Title and size: tests/gui/test_window_looks.cpp.
    EXPECT_EQ(window->password_field()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(window->message_label()->text(), "");
    EXPECT_EQ(window->login_button()->text(), "Login");
    EXPECT_TRUE(window->login_button()->styleSheet().contains("#1976d2"));
}

TEST_F(LoginWindowTest, WrongPasswordShowsMessageAndStays)
{
    type_and_return("ayesha", "wrong");
    EXPECT_EQ(window->message_label()->text(), "Invalid credentials!");
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(logged_user.isEmpty());
    EXPECT_TRUE(ui->calls().empty()); // the message line only, no box
}

TEST_F(LoginWindowTest, LeaveRefusedThenReturnInPasswordLogsInWithTrimming)
{
    set_now(2024, 3, 5);
    type_and_return("ayesha", "s3cret");
    EXPECT_EQ(window->message_label()->text(), "You are on leave until 05/03/2024. Contact admin.");
    set_now(2024, 3, 6);
    // The spaces around both entries are ignored for the login, yet the user name field keeps them
    // as typed, as the check after the logout shows. Only the password is emptied there.
    type_and_return("  ayesha ", " s3cret  ");
    EXPECT_EQ(logged_user, "ayesha");
    EXPECT_EQ(logged_role, "operator");
    EXPECT_FALSE(window->isVisible());
    // The message line keeps its last text after a successful login.
    EXPECT_EQ(window->message_label()->text(), "You are on leave until 05/03/2024. Contact admin.");

    window->show_after_logout();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->password_field()->text(), "");
    EXPECT_EQ(window->username_field()->text(), "  ayesha ");
}

TEST_F(LoginWindowTest, ReturnOnTheButtonAlsoLogsIn)
{
    // A date after the leave, which would otherwise refuse this login.
    set_now(2024, 4, 1);
    QTest::keyClicks(window->username_field(), "ayesha");
    QTest::keyClicks(window->password_field(), "s3cret");
    // Return is sent to the button itself, so this does not depend on the password field's own
    // handling of the key.
    window->login_button()->setFocus();
    QTest::keyClick(window->login_button(), Qt::Key_Return);
    EXPECT_EQ(logged_user, "ayesha");
}
