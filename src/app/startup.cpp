#include "app/startup.h"

#include "cloud/cloud_mirror.h"
#include "cloud/firebase_config.h"
#include "cloud/workers.h"
#include "core/async_sync.h"
#include "core/console.h"
#include "core/paths.h"
#include "core/schema.h"
#include "core/settings.h"
#include "gui/first_admin_dialog.h"
#include "gui/login_window.h"
#include "gui/main_window.h"
#include "gui/qt_text.h"
#include "gui/startup_splash.h"
#include "gui/ui_seam.h"

#include <QApplication>
#include <QDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace zorvik::app {

namespace {
bool g_needs_first_admin = false;
std::string g_first_admin_reason;
} // namespace

PrepareResult prepare_local_database()
{
    PrepareResult r;
    const std::string folder = path_text(app_folder());
    try {
        ensure_app_folder();
    } catch (const std::filesystem::filesystem_error& e) {
        r.error_text = "The application folder " + folder + " cannot be created:\n" +
                       e.code().message();
        return r;
    }
    const InitDbResult init = init_db();
    if (!init.ok) {
        r.error_text = "The local database " + path_text(db_name()) +
                       " cannot be opened or prepared:\n" + init.error;
        return r;
    }
    g_needs_first_admin = init.needs_first_admin;
    if (init.needs_first_admin) {
        g_first_admin_reason =
            init.seed_conflict_role.empty()
                ? "No administrator account exists yet. Create the first administrator."
                : "The configured administrator name is used by another account. "
                  "Create the first administrator with another name.";
    }
    r.ok = true;
    return r;
}

int run_application(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zorvik Production"));
    set_program_folder(std::filesystem::path(QDir::toNativeSeparators(
        QCoreApplication::applicationDirPath()).toStdWString()));
    for (const auto& problem : load_settings())
        console_line("[Startup] Settings ignored: " + problem);

    const PrepareResult prepared = prepare_local_database();
    if (!prepared.ok) {
        console_line("[Startup] " + prepared.error_text);
        gui::ui().error(nullptr, QStringLiteral("Zorvik Production"),
                        gui::qs(prepared.error_text));
        return 1;
    }
    if (g_needs_first_admin) {
        gui::FirstAdminDialog dlg(gui::qs(g_first_admin_reason));
        if (dlg.exec() != QDialog::Accepted)
            return 0;
    }

    // Every local change reaches the cloud through this port from the first one on.
    cloud::install_cloud_mirror();

    // show_login: the cloud start-up sequence runs before the login window exists,
    // behind a splash that says the program is starting.
    gui::initialize_with_firestore_and_splash();

    gui::LoginWindow login([](const QString& user, const QString& role, gui::LoginWindow* lw) {
        gui::show_main_ui(user, role, lw);
    });
    login.show();
    const int rc = app.exec();

    // Background work gets a bounded time to finish; whatever is still in
    // flight after that is abandoned (SQLite rolls back an unfinished write).
    cloud::stop_all_workers();
    wait_for_background_syncs(std::chrono::seconds(3));
    std::fflush(stdout);
    return rc;
}

} // namespace zorvik::app
