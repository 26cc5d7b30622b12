#include "app/startup.h"

#include "core/console.h"
#include "core/db.h"
#include "core/db_health.h"
#include "core/paths.h"
#include "core/schema.h"
#include "core/settings.h"
#include "core/version.h"
#include "cloud/cloud_mirror.h"
#include "cloud/cloud_worker.h"
#include "cloud/firebase_config.h"
#include "cloud/startup_sequence.h"
#include "cloud/sync/sync_download.h"
#include "cloud/sync/sync_schema.h"
#include "cloud/workers.h"
#include "gui/database_notice.h"
#include "gui/first_admin_dialog.h"
#include "gui/login_window.h"
#include "gui/main_window.h"
#include "gui/qt_text.h"
#include "gui/startup_splash.h"
#include "gui/ui_seam.h"
#include "app/services.h"

#include <QApplication>
#include <QDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#endif

namespace zorvik::app {

namespace {

bool has_account_with(const char* sql)
{
    try {
        db::Connection c = db::Connection::open();
        return !c.scalar(sql).is_null();
    } catch (const db::DbError&) {
        return false;
    }
}

// Whether an administrator can work, and the dialog's opening line.
void describe_first_admin_need(PrepareResult& r, bool cloud_unread)
{
    r.administrator_exists = has_account_with("SELECT 1 FROM users WHERE role IN ('admin', 'super_admin') LIMIT 1");
    r.first_admin_reason = !r.seed_name_taken ? "No administrator account exists yet. Create the first administrator."
                                              : "The configured administrator name is used by another account. "
                                                "Create the first administrator with another name.";
    if (cloud_unread)
        r.first_admin_reason += " The accounts in the cloud could not be read: if another workstation "
                                "already has an administrator, close this window and start the program "
                                "again once the cloud can be reached.";
    if (r.administrator_exists)
        r.first_admin_reason += " An administrator account exists: closing this window "
                                "goes on to the login.";
}

// A GUI program on Windows has no console of its own: unless its output is
// redirected (a pipe, a file), the answer goes to the console it was started from.
void print_version()
{
#ifdef _WIN32
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if ((out == nullptr || out == INVALID_HANDLE_VALUE) && AttachConsole(ATTACH_PARENT_PROCESS)) {
        FILE* ignored = nullptr;
        freopen_s(&ignored, "CONOUT$", "w", stdout);
    }
#endif
    std::printf("Zorvik Production %s\n", kVersion);
    std::fflush(stdout);
}

} // namespace

bool asks_for_version(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--version") == 0)
            return true;
    return false;
}

PrepareResult prepare_local_database()
{
    PrepareResult r;
    const std::string folder = path_text(app_folder());
    try {
        ensure_app_folder();
    } catch (const std::filesystem::filesystem_error& e) {
        r.error_text = "The application folder " + folder + " cannot be created:\n" + e.code().message();
        return r;
    }
    ensure_private_database_file();
    const db::HealthCheck health = db::check_database(db_name(), db::kStartupCheckBound);
    if (health.kind != db::HealthCheck::Kind::Sound)
        console_line(db::describe(health));
    if (health.kind == db::HealthCheck::Kind::Damaged) {
        // Nothing is written into a damaged file, init_db included; the
        // program goes on to show what can still be read.
        r.ok = true;
        return r;
    }
    // The cloud's bookkeeping tables are steps of the same migrations.
    cloud::register_schema_steps();
    const InitDbResult init = init_db();
    if (init.newer_version) {
        r.error_text = init.error;
        return r;
    }
    if (!init.ok) {
        r.error_text = "The local database " + path_text(db_name()) + " cannot be opened or prepared:\n" + init.error;
        if (db::database_damaged())
            r.error_text += "\n\nSee \"Recovering a damaged database\" in the README.";
        return r;
    }
    r.needs_first_admin = init.needs_first_admin;
    r.seed_name_taken = !init.seed_conflict_role.empty();
    if (init.needs_first_admin)
        describe_first_admin_need(r, false);
    r.ok = true;
    return r;
}

void tell_start_refused(const PrepareResult& prepared, gui::Ui& ui)
{
    console_line("[Startup] " + prepared.error_text);
    ui.error(nullptr, QStringLiteral("Zorvik Production"), gui::qs(prepared.error_text));
}

bool go_on_after_first_admin_dialog(const PrepareResult& prepared, bool accepted)
{
    return accepted || !prepared.needs_first_admin || prepared.administrator_exists;
}

PrepareResult first_admin_after_cloud(PrepareResult prepared)
{
    if (!prepared.needs_first_admin)
        return prepared;
    if (has_account_with("SELECT 1 FROM users WHERE role = 'super_admin' LIMIT 1")) {
        prepared.needs_first_admin = false;
        prepared.first_admin_reason.clear();
        prepared.administrator_exists = true;
        return prepared;
    }
    // Not one account came down while the cloud is configured: the start-up
    // gave up on it (offline, or past the bound before the accounts came).
    std::error_code ec;
    const bool cloud_configured = std::filesystem::exists(firebase_key_path(), ec);
    const bool cloud_unread =
        cloud_configured && !cloud::is_firebase_ready() && !has_account_with("SELECT 1 FROM users LIMIT 1");
    describe_first_admin_need(prepared, cloud_unread);
    return prepared;
}

bool start_before_login(const PrepareResult& prepared, const StartupWindows& windows)
{
    if (windows.start_cloud)
        windows.start_cloud();
    const PrepareResult now = first_admin_after_cloud(prepared);
    if (!now.needs_first_admin)
        return true;
    const bool accepted = windows.ask_first_admin && windows.ask_first_admin(now.first_admin_reason);
    return go_on_after_first_admin_dialog(now, accepted);
}

StartupRun cloud_startup_run(cloud::CloudWorker& worker)
{
    return {cloud::startup_bound(),
            [&worker](std::chrono::milliseconds bound, const StartupWaiting& waiting) {
                return cloud::initialize_with_firestore_bounded(worker, bound, waiting);
            },
            [] { return cloud::documents_downloaded_so_far(); },
            // The steps come as the worker's queued signals, taken on the receiver's thread.
            [&worker](QObject* receiver, std::function<void(StartupStep)> use) {
                QObject::connect(
                    &worker, &cloud::CloudWorker::startup_step, receiver,
                    [use = std::move(use)](int step) { use(static_cast<StartupStep>(step)); }, Qt::QueuedConnection);
            }};
}

int run_application(int argc, char** argv)
{
    // Before the QApplication: no display is needed and no file is touched.
    if (asks_for_version(argc, argv)) {
        print_version();
        return 0;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zorvik Production"));
    set_program_folder(
        std::filesystem::path(QDir::toNativeSeparators(QCoreApplication::applicationDirPath()).toStdWString()));
    for (const auto& problem : load_settings())
        console_line("[Startup] Settings ignored: " + problem);

    const PrepareResult prepared = prepare_local_database();
    // The one thread for cloud work; it outlives the services whose ports post onto it.
    cloud::CloudWorker worker;
    // From here on every local change reaches the cloud through the port of
    // these services, from the first one on.
    const AppServices services(gui::make_desktop_ui(), worker);
    const gui::Services& ui_services = services.gui();
    if (!prepared.ok) {
        tell_start_refused(prepared, ui_services.ui);
        return 1;
    }
    if (db::database_damaged())
        gui::tell_database_damaged(ui_services.ui, nullptr);
    gui::install_damage_notice(ui_services.ui);
    // From here on the GUI thread never waits long for another program's lock.
    db::set_lock_wait_for_this_thread(std::chrono::milliseconds(db::kGuiLockWaitMs));

    // show_login: the cloud start-up sequence runs before the login window exists,
    // behind a splash that says the program is starting; the first-start
    // dialog, when still needed, comes after it.
    const bool go_on = start_before_login(
        prepared, {[&worker] { gui::initialize_with_firestore_and_splash(cloud_startup_run(worker)); },
                   [&ui_services](const std::string& reason) {
                       gui::FirstAdminDialog dlg(ui_services, gui::qs(reason));
                       // Lets a check without a display see how far the start got.
                       console_line("[Startup] First start: asking for the first administrator");
                       return dlg.exec() == QDialog::Accepted;
                   }});

    int rc = 0;
    if (go_on) {
        gui::LoginWindow login([&ui_services](const QString& user, const QString& role, gui::LoginWindow* lw) {
            gui::show_main_ui(ui_services, user, role, lw);
        });
        login.show();
        rc = app.exec();
    }

    // No more work is taken; the item in hand gets the worker's bound, then
    // its requests are aborted and the thread is joined. What was not sent
    // stays marked locally (SQLite rolls back an unfinished write) and goes
    // up at the next start.
    cloud::stop_all_workers();
    worker.shutdown(cloud::CloudWorker::kShutdownBound);
    std::fflush(stdout);
    return rc;
}

} // namespace zorvik::app
