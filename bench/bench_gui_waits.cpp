// How long the GUI thread waits in three situations that used to stall it,
// each beside the bare cost of the same call in the same run:
//   1. the start-up sequence behind the splash against a cloud that accepts
//      connections and never answers (loopback stand-in with a stall);
//   2. a list refresh (update_dashboard) over N batches, the list indexes
//      missing, while another connection holds a write transaction;
//   3. "Update Status" (apply_status) while another connection holds a write
//      transaction.
//   bench_gui_waits [N, default 250000] [skip-startup]
#include "core/batches/dashboard.h"
#include "core/batches/entries.h"
#include "core/db.h"
#include "core/paths.h"
#include "core/record_ids.h"
#include "core/schema.h"
#include "core/settings.h"
#include "cloud/cloud_worker.h"
#include "cloud/firebase_config.h"
#include "cloud/sync/sync_schema.h"
#include "cloud/workers.h"
#include "gui/startup_splash.h"
#include "app/startup.h"
#include "bench_timing.h"
#include "support/cloud_state.h"
#include "support/standin_server.h"
#include "support/test_env.h"

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

using namespace zorvik;
using bench::seconds;
namespace fs = std::filesystem;

namespace {

void insert_batches(int n)
{
    auto c = db::Connection::open();
    db::Transaction t(c);
    auto st = c.prepare("INSERT INTO entries (id, article, card, color, size, qty, component, print_opt, "
                        "date, status, department, ref, ref_locked, user) VALUES (?1, ?2, 'C-17', 'Black', "
                        "'42', 24, 'Upper', 'No', '2024-03-01', ?3, 'Cutting', '', 0, 'ann')");
    static const char* kStatuses[] = {"New", "In Progress", "Pending", "Paused", "Completed", "Cancelled"};
    for (int i = 0; i < n; ++i) {
        st.bind(1, db::Value(static_cast<long long>(i + 1)));
        st.bind(2, db::Value("ART-" + std::to_string(i % 977)));
        st.bind(3, db::Value(kStatuses[i % 6]));
        st.step();
        st.reset();
    }
    t.commit();
}

void drop_list_indexes()
{
    auto c = db::Connection::open();
    for (const char* idx : {"idx_entries_status_department", "idx_entries_department", "idx_entries_user"})
        c.exec(std::string("DROP INDEX IF EXISTS ") + idx);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 250000;
    const bool skip_startup = argc > 2 && std::strcmp(argv[2], "skip-startup") == 0;
    test::TempDir dir;
    set_app_folder(dir.path() / "ZorvikProduction");
    fs::create_directories(app_folder());
    Settings s;
    s.super_admin_username = "boss";
    s.super_admin_password = "pw123456";
    set_settings(s);
    zorvik::cloud::register_schema_steps();
    if (!init_db().ok) {
        std::fprintf(stderr, "init_db failed\n");
        return 1;
    }
    {
        auto c = db::Connection::open();
        c.run("INSERT INTO users (username, password, role, department) VALUES ('ann', 'x', 'admin', '')");
    }
    insert_batches(n);

    // The list refresh.
    drop_list_indexes();
    const double refresh_free = seconds([] { update_dashboard("ann", "admin"); });
    drop_list_indexes();
    double refresh_locked = 0;
    {
        auto writer = db::Connection::open();
        writer.begin_immediate();
        writer.run("UPDATE entries SET card = card WHERE id = 1");
        refresh_locked = seconds([] { update_dashboard("ann", "admin"); });
        writer.rollback();
    }
    std::printf("list refresh, %d batches, indexes missing: free %.3f s, beside a writer %.3f s\n", n, refresh_free,
                refresh_locked);

    // Update Status.
    const double status_free = seconds([] { apply_status(Store{db_name(), {}}, 2, "Pending", "New", "ann"); });
    double status_locked = 0;
    {
        auto writer = db::Connection::open();
        writer.begin_immediate();
        writer.run("UPDATE entries SET card = card WHERE id = 1");
        status_locked = seconds([] { apply_status(Store{db_name(), {}}, 8, "Pending", "New", "ann"); });
        writer.rollback();
    }
    std::printf("Update Status: free %.3f s, beside a writer %.3f s\n", status_free, status_locked);
    std::fflush(stdout);

    if (skip_startup)
        return 0;
    // The start-up against a hung cloud.
    test::StandInCloud cloud;
    if (!cloud.start()) {
        std::fprintf(stderr, "stand-in did not start\n");
        return 1;
    }
    test::EmulatorEnv env(cloud);
    auto key = test::write_test_key(dir.path() / "program", cloud);
    set_firebase_key_path(key.key_file);
    Settings online = settings();
    online.probe_address = cloud.host_port(); // the TCP probe only connects
    online.project_id = cloud.project_id();
    set_settings(online);
    cloud::CloudWorker worker;
    const double startup_free =
        seconds([&worker] { gui::initialize_with_firestore_and_splash(app::cloud_startup_run(worker)); });
    std::printf("start-up, answering cloud: %.3f s\n", startup_free);
    std::fflush(stdout);
    cloud.set_stall(std::chrono::seconds(600));
    cloud::stop_all_workers();
    zorvik::test::reset_cloud_state();
    const double startup_hung =
        seconds([&worker] { gui::initialize_with_firestore_and_splash(app::cloud_startup_run(worker)); });
    std::printf("start-up, hung cloud: %.3f s until the login window could show\n", startup_hung);
    std::fflush(stdout);
    // The abandoned run is aborted at the worker's bound; the stand-in then
    // answers at once so that it can stop.
    cloud::stop_all_workers();
    worker.shutdown();
    cloud.set_stall(std::chrono::milliseconds(0));
    return 0;
}
