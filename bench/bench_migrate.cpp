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
#include "bench_local.h"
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
    c.run("INSERT INTO users (username, password, role) VALUES ('superadmin', 'x', 'super_admin')");
    bench::insert_office_batches(c, n);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 250000;
    const int runs = std::max(1, argc > 2 ? std::atoi(argv[2]) : 3);
    bench::LocalBench local; // the cloud's steps registered, as at start-up

    const fs::path older = local.dir.path() / "older.db";
    const double written = bench::seconds([&] { write_older_file(older, n); });
    std::printf("older program's file: %d batches, %.1f MB, written in %.0f ms\n", n,
                static_cast<double>(fs::file_size(older)) / 1e6, 1e3 * written);
    std::printf("layout %d, %zu steps\n\n", migrations::known_version(), migrations::known_steps().size());

    // Each round: the file copied (the bare floor), then migrated; then
    // copied again and opened by init_db.
    bench::Pair migrate;
    bench::Runs init;
    for (int r = 0; r < runs; ++r) {
        fs::remove(db_name());
        migrate.bare.samples.push_back(bench::measure([&] { fs::copy_file(older, db_name()); }));
        {
            db::Connection c = db::Connection::open();
            migrations::Outcome out;
            migrate.ours.samples.push_back(bench::measure([&] { out = migrations::prepare(c); }));
            if (out.kind != migrations::Outcome::Kind::Migrated || out.now != migrations::known_version())
                bench::fail("the older file was not migrated");
        }
        fs::remove(db_name());
        fs::copy_file(older, db_name());
        init.samples.push_back(bench::measure([] {
            if (!init_db().ok)
                bench::fail("init_db failed");
        }));
    }
    std::printf("older file -> current layout (median of %d; ms, cpu ms)\n", runs);
    bench::print_pair("migrations::prepare", migrate, "copy of the file");
    bench::print_sample("init_db (open, migrate, seed)", {init.wall(), init.cpu()});

    // The file is now current: what every later start pays.
    constexpr int kReps = 2000;
    db::Connection c = db::Connection::open();
    const bench::Pair current = bench::paired(
        kReps,
        [&] {
            if (migrations::prepare(c).kind != migrations::Outcome::Kind::Current)
                bench::fail("a current file was migrated again");
        },
        [&] { (void)c.scalar("PRAGMA user_version"); });
    const bench::Pair start = bench::paired(
        std::max(3, runs),
        [] {
            if (!init_db().ok)
                bench::fail("init_db failed");
        },
        [&] { (void)c.scalar("SELECT count(*) FROM entries"); });
    std::printf("\ncurrent file (median; ms, cpu ms)\n");
    bench::print_pair("migrations::prepare", current, "PRAGMA user_version");
    bench::print_pair("init_db (open, prepare, seed)", start, "SELECT count(*) FROM entries");
    return 0;
}
