// A user's save while a large start-up or restore download runs: the
// download writes in short transactions, so a save waits for one chunk at
// most. Measures the longest and the median wait of a save (one batch
// inserted in its own write transaction, every 50 ms) during a download of
// N batch documents, beside the same save on an idle database, and the
// download's own time.
//   bench_download_save [N, default 250000]
#include "core/console.h"
#include "core/db.h"
#include "core/paths.h"
#include "core/record_ids.h"
#include "core/schema.h"
#include "core/settings.h"
#include "cloud/firebase_config.h"
#include "cloud/sync/sync.h"
#include "cloud/sync/sync_schema.h"
#include "bench_cloud.h"
#include "support/cloud_state.h"
#include "support/standin_server.h"
#include "support/test_env.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace zorvik;

namespace {

// Returns the milliseconds one save takes. Opening the connection, taking an id, the insert and
// the commit are all inside the timed lambda, so waiting for the download's lock at any of these
// steps counts.
double save_once()
{
    return 1e3 * bench::seconds([] {
               auto c = db::Connection::open();
               db::Transaction t(c, true);
               // The id is taken in the same transaction that inserts the row, so both are
               // committed together.
               const int64_t id = allocate_record_id(c, "entries");
               c.run("INSERT INTO entries (id, article, card, color, size, qty, component, print_opt, date, status, "
                     "department, ref, ref_locked, user) VALUES (?1, 'saved by a user', 'C', 'Red', '40', 1, 'Upper', "
                     "'No', "
                     "'2026-12-21', 'New', 'Cutting', '', 0, 'ann')",
                     {id});
               t.commit();
           });
}

} // namespace

// Seeds the server, times saves on the idle database, then times them beside the download. The
// exit status is the verdict: 0 if the longest save during the download took at most 200 ms,
// otherwise 1.
int main(int argc, char** argv)
{
    // Text that is not a number reads as 0 and is raised to 1000, like any smaller count.
    const int n = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 250000;
    bench::CloudBench bench;
    auto& server = bench.server;
    bench::fresh_database(bench.dir.path() / "ws");
    for (int i = 0; i < n; ++i) {
        // Ids are ten apart: 250,000 documents end at 100,000,002,499,990. The cast comes before
        // the multiplication, so the product is 64-bit.
        const int64_t id = 100'000'000'000'000 + static_cast<int64_t>(i) * 10;
        server.put_document("entries", std::to_string(id),
                            test::fields_from_json({{"id", id},
                                                    {"article", "A-" + std::to_string(i)},
                                                    {"card", "C-17"},
                                                    {"color", "Black"},
                                                    {"size", "42"},
                                                    {"qty", 24},
                                                    {"component", "Upper"},
                                                    {"print_opt", "No"},
                                                    {"date", "2024-03-01"},
                                                    {"status", "In Progress"},
                                                    {"user", "ann"},
                                                    {"department", "Cutting"},
                                                    {"ref", ""},
                                                    {"ref_locked", false},
                                                    {"completed_at", ""},
                                                    {"last_synced", "2024-03-01T08:00:00"}}));
    }
    // The idle figures are taken before the download thread exists, so nothing in this program
    // competes for the database.
    std::vector<double> idle;
    for (int i = 0; i < 20; ++i)
        idle.push_back(save_once());

    // Set by the download thread and polled by the main one, hence atomic. download_s is a plain
    // double: it is written before the flag is set and read only after the join.
    std::atomic<bool> done{false};
    double download_s = 0;
    std::thread dl([&] {
        download_s = bench::seconds([] { cloud::download_entries_from_firestore(); });
        done = true;
    });
    std::vector<double> busy;
    // The pause follows each save, so a save of 10 ms gives a start about every 60 ms.
    while (!done) {
        busy.push_back(save_once());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    dl.join();
    // Sorted, back() is the longest wait and the element at size / 2 the median; for the 20 idle
    // saves that is the eleventh smallest.
    std::sort(idle.begin(), idle.end());
    std::sort(busy.begin(), busy.end());
    auto c = db::Connection::open();
    std::printf("documents: %d, downloaded rows: %lld, download: %.1f s\n", n,
                static_cast<long long>(c.scalar("SELECT COUNT(*) FROM entries").to_int()), download_s);
    std::printf("save on an idle database: median %.1f ms, longest %.1f ms\n", idle[idle.size() / 2], idle.back());
    std::printf("save during the download (%zu saves): median %.1f ms, longest %.1f ms (target <= 200 ms)\n",
                busy.size(), busy[busy.size() / 2], busy.back());
    return busy.back() <= 200.0 ? 0 : 1;
}
