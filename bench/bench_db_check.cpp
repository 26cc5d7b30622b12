// How long the start-up check of the database file (PRAGMA quick_check)
// takes over N batches, against the bound the start-up gives it
// (db::kStartupCheckBound), and what a bound that is too short answers.
// Then how long "Save Batch" keeps the GUI thread while another connection
// holds the write lock, with the GUI thread's wait and with the 5-second one.
//   bench_db_check [N, default 250000] [runs, default 3]
#include "core/batches/entries.h"
#include "core/db.h"
#include "core/db_health.h"
#include "core/paths.h"
#include "core/schema.h"
#include "core/settings.h"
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

// Batches as the office writes them: short texts, a reference on the
// completed ones, the list's indexes in place (init_db makes them).
void insert_batches(int n)
{
    auto c = db::Connection::open();
    db::Transaction t(c);
    auto st = c.prepare("INSERT INTO entries (id, article, card, color, size, qty, component, print_opt, "
                        "date, status, department, ref, ref_locked, user) VALUES (?1, ?2, ?3, 'Black', "
                        "'42', 24, 'Upper', 'No', '2024-03-01 10:15:00', ?4, ?5, ?6, 1, ?7)");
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

const char* kind_name(db::HealthCheck::Kind k)
{
    switch (k) {
    case db::HealthCheck::Kind::Sound:
        return "sound";
    case db::HealthCheck::Kind::Damaged:
        return "damaged";
    case db::HealthCheck::Kind::NotADatabase:
        return "not a database";
    case db::HealthCheck::Kind::NotInTime:
        return "not checked in time";
    case db::HealthCheck::Kind::NotChecked:
        return "not checked";
    }
    return "?";
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 250000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    test::TempDir dir;
    set_app_folder(dir.path() / "ZorvikProduction");
    fs::create_directories(app_folder());
    Settings s;
    s.super_admin_username = "admin";
    s.super_admin_password = "bench-password";
    set_settings(s);
    if (!init_db().ok) {
        std::fprintf(stderr, "init_db failed\n");
        return 1;
    }
    insert_batches(n);
    const auto size_mb = static_cast<double>(fs::file_size(db_name())) / (1024.0 * 1024.0);
    std::printf("%d batches, database %.1f MiB, start-up bound %lld ms\n", n, size_mb,
                static_cast<long long>(db::kStartupCheckBound.count()));

    std::vector<long long> whole;
    for (int i = 0; i < runs; ++i) {
        const db::HealthCheck c = db::check_database(db_name(), std::chrono::minutes(10));
        whole.push_back(c.elapsed.count());
        std::printf("  unbounded run %d: %s in %lld ms\n", i + 1, kind_name(c.kind),
                    static_cast<long long>(c.elapsed.count()));
    }
    std::sort(whole.begin(), whole.end());
    std::printf("median unbounded check: %lld ms\n", whole[whole.size() / 2]);

    const db::HealthCheck at_bound = db::check_database(db_name(), db::kStartupCheckBound);
    std::printf("with the start-up bound: %s in %lld ms\n", kind_name(at_bound.kind),
                static_cast<long long>(at_bound.elapsed.count()));
    const auto short_bound = std::chrono::milliseconds(std::max<long long>(1, whole.front() / 10));
    const db::HealthCheck cut = db::check_database(db_name(), short_bound);
    std::printf("with a bound of %lld ms: %s in %lld ms (\"%s\")\n", static_cast<long long>(short_bound.count()),
                kind_name(cut.kind), static_cast<long long>(cut.elapsed.count()), db::describe(cut).c_str());

    EntryFields form;
    form.article = "Sole X";
    form.qty = "12";
    for (const int wait_ms : {db::kGuiLockWaitMs, db::kBusyTimeoutMs}) {
        db::set_lock_wait_for_this_thread(std::chrono::milliseconds(wait_ms));
        auto other = db::Connection::open();
        other.begin_immediate();
        other.run("UPDATE users SET fullname = fullname");
        const auto t0 = std::chrono::steady_clock::now();
        const SaveOutcome out = save_entry(Store{db_name(), {}}, form, "admin", "super_admin");
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
        other.rollback();
        std::printf("save under another writer's lock, lock wait %d ms: %s after %lld ms\n", wait_ms,
                    out.kind == SaveOutcome::Kind::Failed ? "refused" : "saved", static_cast<long long>(ms.count()));
    }
    return 0;
}
