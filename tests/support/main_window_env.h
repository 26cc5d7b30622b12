#pragma once
// Fixture for tests that open the main window as a person would after
// logging in: accounts written straight into the database, and the login
// window the main window returns to.
#include "gui/login_window.h"
#include "gui/main_window.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QString>

#include <memory>
#include <string>

namespace zorvik::test {

class MainWindowEnv : public TestEnv {
protected:
    void SetUp() override
    {
        TestEnv::SetUp();
        login = std::make_unique<gui::LoginWindow>([](const QString&, const QString&, gui::LoginWindow*) {});
    }
    void TearDown() override
    {
        login.reset();
        TestEnv::TearDown();
    }
    void user(const std::string& name, const std::string& role, const std::string& dept)
    {
        conn().run("INSERT INTO users (username, password, role, fullname, mobile, department) "
                   "VALUES (?1, 'x', ?2, '', '', ?3)",
                   {name, role, dept});
    }
    // The window's deferred boxes (the missing-key warning) come before it is returned.
    gui::MainWindow* show_main(const gui::Services& services, const std::string& name, const std::string& role,
                               gui::MainWindowOptions options = {})
    {
        auto* w = qobject_cast<gui::MainWindow*>(gui::show_main_ui(
            services, QString::fromStdString(name), QString::fromStdString(role), login.get(), std::move(options)));
        QCoreApplication::processEvents();
        return w;
    }

    std::unique_ptr<gui::LoginWindow> login;
};

} // namespace zorvik::test
