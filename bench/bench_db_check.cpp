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
    // Reached only by a value outside the listed kinds. The switch has no default label, so a
    // compiler that checks enum switches can point out a kind added later.
    return "?";
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 250000;
    // At least one run, whatever the argument: the median and the short bound below both read an
    // element of the list of times.
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    bench::LocalBench local;
    bench::insert_office_batches(n);
    const auto size_mb = static_cast<double>(fs::file_size(db_name())) / (1024.0 * 1024.0);
    std::printf("%d batches, database %.1f MiB, start-up bound %lld ms\n", n, size_mb,
                static_cast<long long>(db::kStartupCheckBound.count()));

    std::vector<long long> whole;
    for (int i = 0; i < runs; ++i) {
        // Ten minutes stands for "no bound". The kind is printed with each time, so a run that was
        // cut off even so can be told from a finished one.
        const db::HealthCheck c = db::check_database(db_name(), std::chrono::minutes(10));
        whole.push_back(c.elapsed.count());
        std::printf("  unbounded run %d: %s in %lld ms\n", i + 1, kind_name(c.kind),
                    static_cast<long long>(c.elapsed.count()));
    }
    // The order serves two readers: the middle element is the median (with 4 runs, index 2, the
    // upper of the middle two), and the front is the fastest run, from which the short bound is
    // taken.
    std::sort(whole.begin(), whole.end());
    std::printf("median unbounded check: %lld ms\n", whole[whole.size() / 2]);

    const db::HealthCheck at_bound = db::check_database(db_name(), db::kStartupCheckBound);
    std::printf("with the start-up bound: %s in %lld ms\n", kind_name(at_bound.kind),
                static_cast<long long>(at_bound.elapsed.count()));
    // A tenth of the fastest full check, so that the check should run out of time: 800 ms gives 80
    // ms. Whole-number division makes 0 of anything under 10 ms, hence the floor of 1 ms.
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
        // The write lock is taken at once and held across the save. The save runs on this same
        // thread, so the lock cannot be released while it waits. The update sets each name to
        // itself and is rolled back afterwards.
        other.begin_immediate();
        other.run("UPDATE users SET fullname = fullname");
        SaveOutcome out;
        // Wall time shows how long the caller is kept; CPU time beside it tells waiting from
        // working.
        const bench::Sample waited = bench::measure([&] {
            out = save_entry(Store{db_name(), {}, {}}, form, "superadmin", "super_admin");
        });
        other.rollback();
        std::printf("save under another writer's lock, lock wait %d ms: %s after %.0f ms (cpu %.1f ms)\n", wait_ms,
                    out.kind == SaveOutcome::Kind::Failed ? "refused" : "saved", 1e3 * waited.wall, 1e3 * waited.cpu);
    }
    return 0;
}
