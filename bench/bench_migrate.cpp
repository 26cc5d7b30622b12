// What the migrations cost at start-up: preparing a file already at the
// current layout (against reading PRAGMA user_version alone and against a
// plain SELECT count(*) of the batches), and bringing a file of the older
// program with N batches to the current layout (every step, the change marks
// of every row included), each against the bare cost of copying the file.
//   bench_migrate [N, default 250000] [runs, default 3]
#include "core/db.h"
#include "core/migrations.h"
#include "core/paths.h"
#include "core/schema.h"
#include "core/settings.h"
#include "cloud/sync/sync_schema.h"
#include "support/test_env.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace zorvik;
namespace fs = std::filesystem;

namespace {

using Steady = std::chrono::steady_clock;

double ms_since(Steady::time_point t) { return std::chrono::duration<double, std::milli>(Steady::now() - t).count(); }

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The older program's file: its three tables as it left them, N batches.
void write_older_file(const fs::path& file, int n)
{
    db::Connection c(file);
    c.exec("CREATE TABLE entries (id INTEGER PRIMARY KEY AUTOINCREMENT, article TEXT, card TEXT, color TEXT,"
           " size TEXT, qty INTEGER, component TEXT, print_opt TEXT, date TEXT, status TEXT DEFAULT 'New',"
           " department TEXT DEFAULT '', ref TEXT, ref_locked INTEGER DEFAULT 0, user TEXT)");
    c.exec("CREATE TABLE users (id INTEGER PRIMARY KEY AUTOINCREMENT, username TEXT UNIQUE, password TEXT,"
           " role TEXT, fullname TEXT DEFAULT '', mobile TEXT DEFAULT '', department TEXT DEFAULT '')");
    c.exec("CREATE TABLE shortage (id INTEGER PRIMARY KEY AUTOINCREMENT, article TEXT, card TEXT, component TEXT,"
           " size TEXT, qty INTEGER, notes TEXT, date_added TEXT, status TEXT DEFAULT 'Active')");
    db::Transaction t(c);
    c.run("INSERT INTO users (username, password, role) VALUES ('superadmin', 'x', 'super_admin')");
    auto st = c.prepare("INSERT INTO entries (id, article, card, color, size, qty, component, print_opt, date, "
                        "status, department, ref, ref_locked, user) VALUES (?1, ?2, ?3, 'Black', '42', 24, "
                        "'Upper', 'No', '2024-03-01 10:15:00', ?4, ?5, ?6, 1, ?7)");
    static const char* kStatuses[] = {"New", "In Progress", "Pending", "Paused", "Completed", "Cancelled"};
    static const char* kDepartments[] = {"Cutting", "Stitching", "Lasting", "Packing"};
    for (int i = 0; i < n; ++i) {
        st.bind(1, db::Value(static_cast<long long>(i + 1)));
        st.bind(2, db::Value("ART-" + std::to_string(i % 977)));
        st.bind(3, db::Value("CARD-" + std::to_string(i % 5003)));
        st.bind(4, db::Value(kStatuses[i % 6]));
        st.bind(5, db::Value(kDepartments[i % 4]));
        st.bind(6, db::Value(i % 6 == 4 ? "LARKO-" + std::to_string(100000 + i) : std::string()));
        st.bind(7, db::Value("user" + std::to_string(i % 40)));
        st.step();
        st.reset();
    }
    t.commit();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 250000;
    const int runs = std::max(1, argc > 2 ? std::atoi(argv[2]) : 3);
    test::TempDir dir;
    set_app_folder(dir.path() / "ZorvikProduction");
    fs::create_directories(app_folder());
    Settings s;
    s.super_admin_username = "superadmin";
    s.super_admin_password = "bench-only";
    set_settings(s);
    cloud::register_schema_steps();

    const fs::path older = dir.path() / "older.db";
    auto t0 = Steady::now();
    write_older_file(older, n);
    std::printf("older program's file: %d batches, %.1f MB, written in %.0f ms\n", n,
                static_cast<double>(fs::file_size(older)) / 1e6, ms_since(t0));
    std::printf("layout %d, %zu steps\n\n", migrations::known_version(), migrations::known_steps().size());

    std::vector<double> copy_ms, migrate_ms, init_ms;
    for (int r = 0; r < runs; ++r) {
        fs::remove(db_name());
        t0 = Steady::now();
        fs::copy_file(older, db_name());
        copy_ms.push_back(ms_since(t0));
        {
            db::Connection c = db::Connection::open();
            t0 = Steady::now();
            const auto out = migrations::prepare(c);
            migrate_ms.push_back(ms_since(t0));
            if (out.kind != migrations::Outcome::Kind::Migrated || out.now != migrations::known_version()) {
                std::fprintf(stderr, "the older file was not migrated\n");
                return 1;
            }
        }
        fs::remove(db_name());
        fs::copy_file(older, db_name());
        t0 = Steady::now();
        if (!init_db().ok) {
            std::fprintf(stderr, "init_db failed\n");
            return 1;
        }
        init_ms.push_back(ms_since(t0));
    }
    std::printf("older file -> current layout (median of %d)\n", runs);
    std::printf("  copy of the file (bare)          %9.1f ms\n", median(copy_ms));
    std::printf("  migrations::prepare              %9.1f ms\n", median(migrate_ms));
    std::printf("  init_db (open, migrate, seed)    %9.1f ms\n\n", median(init_ms));

    // The file is now current: what every later start pays.
    constexpr int kReps = 2000;
    std::vector<double> version_us, prepare_us, count_us, init_current_ms;
    db::Connection c = db::Connection::open();
    for (int i = 0; i < kReps; ++i) {
        t0 = Steady::now();
        (void)c.scalar("PRAGMA user_version");
        version_us.push_back(ms_since(t0) * 1000);
        t0 = Steady::now();
        const auto out = migrations::prepare(c);
        prepare_us.push_back(ms_since(t0) * 1000);
        if (out.kind != migrations::Outcome::Kind::Current) {
            std::fprintf(stderr, "a current file was migrated again\n");
            return 1;
        }
    }
    for (int i = 0; i < std::max(3, runs); ++i) {
        t0 = Steady::now();
        (void)c.scalar("SELECT count(*) FROM entries");
        count_us.push_back(ms_since(t0) * 1000);
        t0 = Steady::now();
        if (!init_db().ok)
            return 1;
        init_current_ms.push_back(ms_since(t0));
    }
    std::printf("current file (median)\n");
    std::printf("  PRAGMA user_version (bare)       %9.1f us\n", median(version_us));
    std::printf("  migrations::prepare              %9.1f us\n", median(prepare_us));
    std::printf("  SELECT count(*) FROM entries     %9.1f us\n", median(count_us));
    std::printf("  init_db (open, prepare, seed)    %9.1f ms\n", median(init_current_ms));
    return 0;
}
