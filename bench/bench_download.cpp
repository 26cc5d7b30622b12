// Start-up downloads at the users' scale against the loopback stand-in,
// each beside the bare cost of the same work in the same run, and the cloud
// bill (document reads and writes counted at the stand-in):
//   1. first download (empty database) of M batch documents: time, peak
//      resident memory above the size before it, reads; beside the stand-in's
//      stream alone plus a plain SQLite insert of the same rows;
//   2. a later start with 10 documents changed since, the stand-in adding
//      100 ms to every request: time, requests, reads;
//   3. idle auto-sync passes: document writes per hour;
//   4. the weekly full listing in the background: time and reads.
//   bench_download [M, default 250000]
#include "core/console.h"
#include "core/datetime.h"
#include "core/db.h"
#include "core/paths.h"
#include "core/schema.h"
#include "core/settings.h"
#include "cloud/firebase_config.h"
#include "cloud/rest/client.h"
#include "cloud/sync/sync.h"
#include "cloud/sync/sync_layouts.h"
#include "cloud/workers.h"
#include "bench_cloud.h"
#include "bench_memory.h"
#include "support/standin_server.h"
#include "support/test_env.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

using namespace zorvik;
namespace fs = std::filesystem;

namespace {

using bench::batch_document;
using bench::fresh_database;
using bench::measure;
using bench::seconds;


double mb(size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

} // namespace

int main(int argc, char** argv)
{
    const int m = argc > 1 ? std::max(100, std::atoi(argv[1])) : 250000;

    bench::CloudBench bench;
    auto& server = bench.server;
    auto& dir = bench.dir;
    auto client = bench.client;

    const int64_t first_id = 77777000001LL;
    const std::string long_ago = "2024-03-01T09:00:00";
    for (int i = 0; i < m; ++i)
        server.put_document("entries", std::to_string(first_id + i),
                            batch_document(first_id + i, "In Progress", long_ago));
    for (int i = 0; i < 20; ++i)
        server.put_document("users", "user" + std::to_string(i),
                            {{"id", int64_t{i + 1}},
                             {"username", "user" + std::to_string(i)},
                             {"password", std::string("x")},
                             {"role", std::string("user")}});

    // --- 1. first download ---
    fresh_database(dir.path() / "ws");
    const bench::Memory before = bench::memory_now();
    const bool peak_reset = bench::reset_peak();
    server.reset_counters();
    const bench::Sample first = measure([] { cloud::download_all_from_firestore(); });
    const bench::Memory after = bench::memory_now();
    const size_t first_reads = server.document_reads();
    const size_t first_requests = server.requests();
    size_t rows = 0;
    {
        auto c = db::Connection::open();
        rows = static_cast<size_t>(c.scalar("SELECT COUNT(*) FROM entries").to_int());
    }

    // Bare: the listing alone, each page dropped as it comes; a plain insert
    // of the same rows in one transaction.
    size_t streamed = 0;
    const bench::Sample stream = measure([&] {
        client->stream_pages("entries", [&](std::vector<cloud::Document>&& page) {
            streamed += page.size();
            return true;
        });
    });
    fresh_database(dir.path() / "ws-plain");
    {
        // Bare: without the change-mark triggers either.
        auto c = db::Connection::open();
        for (const auto& r : c.query("SELECT name FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'entries'"))
            c.exec("DROP TRIGGER \"" + r[0].text() + "\"");
    }
    const bench::Sample plain_insert = measure([&] {
        auto c = db::Connection::open();
        db::Transaction t(c);
        auto st = c.prepare("INSERT INTO entries (id, article, card, color, size, qty, component, print_opt, "
                            "date, status, user, ref, department, ref_locked) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
        const char* cols[] = {"id",        "article", "card",   "color", "size", "qty",        "component",
                              "print_opt", "date",    "status", "user",  "ref",  "department", "ref_locked"};
        for (int n = 0; n < m; ++n) {
            const cloud::FieldMap d = batch_document(first_id + n, "In Progress", long_ago);
            for (int i = 0; i < 14; ++i)
                st.bind(i + 1, cloud::to_db_value(d.at(cols[i])));
            while (st.step()) {
            }
            st.reset();
        }
        t.commit();
    });

    // --- 2. a later start, 10 changed elsewhere, over a slow line ---
    set_app_folder(dir.path() / "ws");
    for (int i = 0; i < 10; ++i)
        server.put_document("entries", std::to_string(first_id + i * 997),
                            batch_document(first_id + i * 997, "Completed", now_iso()));
    // The service keeps its field indexes all along; the stand-in builds
    // one at its first query of the field, not to be counted here.
    client->query_pages("entries", "last_synced", cloud::FieldValue(now_iso()), 1,
                        [](std::vector<cloud::Document>&&) { return true; });
    server.set_latency(std::chrono::milliseconds(100));
    server.reset_counters();
    const double later = seconds([] { cloud::download_all_from_firestore(); });
    const size_t later_reads = server.document_reads();
    const size_t later_requests = server.requests();
    size_t completed = 0;
    {
        auto c = db::Connection::open();
        completed = static_cast<size_t>(c.scalar("SELECT COUNT(*) FROM entries WHERE status = 'Completed'").to_int());
    }
    server.set_latency(std::chrono::milliseconds(0));
    for (int i = 0; i < 10; ++i)
        server.put_document("entries", std::to_string(first_id + i * 991),
                            batch_document(first_id + i * 991, "Completed", now_iso()));
    server.reset_counters();
    const double later_no_latency = seconds([] { cloud::download_all_from_firestore(); });
    // Bare: the same query of the changed batches, nothing written.
    size_t queried = 0;
    const std::string since = format_iso(to_local(now() - std::chrono::hours(3)));
    const double bare_query = seconds([&] {
        client->query_pages("entries", "last_synced", cloud::FieldValue(since), 1000,
                            [&](std::vector<cloud::Document>&& page) {
                                queried += page.size();
                                return true;
                            });
    });

    // --- 3. idle passes: writes per hour (a pass every 15 s) ---
    cloud::sync_all_to_firestore(); // settles what the download left to upload
    server.reset_counters();
    const int passes = argc > 2 ? std::atoi(argv[2]) : 20;
    const double idle = seconds([&] {
        for (int i = 0; i < passes; ++i)
            cloud::sync_all_to_firestore();
    });
    const double writes_per_hour = static_cast<double>(server.document_writes()) * (3600.0 / 15.0) / passes;
    const size_t idle_reads = server.document_reads();

    // --- 4. the weekly full listing ---
    server.reset_counters();
    const double full = seconds([] { cloud::reconcile_with_firestore(); });
    const size_t full_reads = server.document_reads();

    // The download fetches pages on a thread of its own while it writes the
    // ones before: its floor is the longer of the two steps, not their sum.
    const bench::Sample floor{std::max(stream.wall, plain_insert.wall), stream.cpu + plain_insert.cpu};
    std::printf("First download, %d batch documents (+20 users): %.3f s (cpu %.3f), %zu rows, %zu document reads in "
                "%zu requests\n  bare: the listing alone %.3f s (cpu %.3f), plain SQLite insert %.3f s (cpu %.3f); "
                "floor (the longer) %.3f s, ratio %.2f; both in turn %.3f s, ratio %.2f\n",
                m, first.wall, first.cpu, rows, first_reads, first_requests, stream.wall, stream.cpu, plain_insert.wall,
                plain_insert.cpu, floor.wall, first.wall / floor.wall, stream.wall + plain_insert.wall,
                first.wall / (stream.wall + plain_insert.wall));
    if (peak_reset)
        std::printf("  peak resident memory during it: %.1f MB above the %.1f MB before it (now %.1f MB)\n",
                    mb(after.peak > before.current ? after.peak - before.current : 0), mb(before.current),
                    mb(after.current));
    std::printf("Later start, 10 changed, 100 ms added to every request: %.3f s, %zu requests, %zu document reads "
                "(%zu rows now Completed)\n",
                later, later_requests, later_reads, completed);
    std::printf("  the same without the added latency: %.3f s (bare: the batch query alone %.3f s, %zu documents)\n",
                later_no_latency, bare_query, queried);
    std::printf(
        "Idle auto-sync passes: %d in %.3f s (%.1f ms each), %zu document reads, %.0f document writes per hour\n",
        passes, idle, idle * 1000.0 / passes, idle_reads, writes_per_hour);
    std::printf("Weekly full listing in the background: %.3f s, %zu document reads\n", full, full_reads);
    std::printf("(stand-in documents streamed by the bare listing: %zu)\n", streamed);
    return 0;
}
