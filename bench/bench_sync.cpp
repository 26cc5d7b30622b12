// Cost of the synchronisation passes against the loopback stand-in, each
// beside the raw cost of the same work in the same run:
//   1. an auto-sync upload pass over N batches of which 10 changed (documents written
//      counted at the stand-in) against writing those 10 documents directly;
//   2. an auto-sync upload pass with all N changed against writing N documents
//      directly in the same batched requests;
//   3. a start-up download of M batch documents into SQLite against the
//      stand-in's stream alone plus a plain SQLite bulk insert of the same rows,
//      and against the same download into a database without change marks.
//   bench_sync [N, default 10000] [M, default 50000]
#include "core/console.h"
#include "core/db.h"
#include "core/paths.h"
#include "core/record_ids.h"
#include "core/schema.h"
#include "core/settings.h"
#include "cloud/firebase_config.h"
#include "cloud/rest/client.h"
#include "cloud/sync/sync.h"
#include "cloud/sync/sync_layouts.h"
#include "bench_cloud.h"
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

void insert_batches(int n)
{
    auto c = db::Connection::open();
    db::Transaction t(c);
    auto st = c.prepare("INSERT INTO entries (id, article, card, color, size, qty, component, print_opt, "
                        "date, status, department, ref, ref_locked, user) VALUES (?1, ?2, 'C-17', 'Black', "
                        "'42', 24, 'Upper', 'No', '2024-03-01', 'In Progress', 'Cutting', '', 0, 'ann')");
    for (int i = 0; i < n; ++i) {
        st.bind(1, db::Value(static_cast<long long>(allocate_record_id(c, "entries"))))
            .bind(2, db::Value("A-" + std::to_string(i)));
        while (st.step()) {
        }
        st.reset();
    }
    t.commit();
}


void write_directly(cloud::FirestoreClient& client, const std::string& collection, int64_t first, int n)
{
    std::vector<cloud::FirestoreClient::Write> chunk;
    for (int i = 0; i < n; ++i) {
        chunk.push_back({collection, std::to_string(first + i), batch_document(first + i)});
        if (chunk.size() == 500 || i == n - 1) {
            for (const auto& s : client.write_many(chunk))
                if (!s) {
                    std::fprintf(stderr, "direct write failed: %s\n", s.error.c_str());
                    std::exit(1);
                }
            chunk.clear();
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    const int n = argc > 1 ? std::max(100, std::atoi(argv[1])) : 10000;
    const int m = argc > 2 ? std::max(100, std::atoi(argv[2])) : 50000;

    bench::CloudBench bench;
    auto& server = bench.server;
    auto& dir = bench.dir;
    auto client = bench.client;

    // --- uploads ---
    fresh_database(dir.path() / "ws");
    insert_batches(n);
    write_directly(*client, "warmup", 0, 500);

    server.reset_counters();
    const double pass_all = seconds([] { cloud::sync_entries_to_firestore(); });
    const size_t writes_all = server.document_writes();
    const size_t requests_all = server.requests();

    {
        auto c = db::Connection::open();
        c.run("UPDATE entries SET status = 'Completed' WHERE id IN (SELECT id FROM entries ORDER BY id LIMIT 10)");
    }
    server.reset_counters();
    const double pass_10 = seconds([] { cloud::sync_entries_to_firestore(); });
    const size_t writes_10 = server.document_writes();

    server.reset_counters();
    const double pass_none = seconds([] { cloud::sync_entries_to_firestore(); });
    const size_t writes_none = server.document_writes();

    const double raw_all = seconds([&] { write_directly(*client, "raw", 1, n); });
    const double raw_10 = seconds([&] { write_directly(*client, "raw10", 1, 10); });

    // --- start-up download ---
    server.clear_documents();
    for (int i = 0; i < m; ++i) {
        const int64_t id = 77777000001LL + i;
        server.put_document("entries", std::to_string(id), batch_document(id));
    }
    fresh_database(dir.path() / "ws-download");
    int downloaded = 0;
    const bench::Sample download = measure([&] { downloaded = cloud::download_entries_from_firestore(); });

    // The same download into a database without change marks: what the
    // triggers and the download's clearing of its own marks cost.
    fresh_database(dir.path() / "ws-download-unmarked");
    {
        auto c = db::Connection::open();
        for (const char* e : {"insert", "update", "delete"})
            c.exec(std::string("DROP TRIGGER IF EXISTS sync_mark_entries_") + e);
        c.exec("DROP TABLE IF EXISTS sync_changes");
    }
    const bench::Sample download_unmarked = measure([] { cloud::download_entries_from_firestore(); });

    size_t streamed = 0;
    std::vector<cloud::Document> docs;
    const bench::Sample stream = measure([&] {
        auto r = client->stream("entries");
        streamed = r.value.size();
        docs = std::move(r.value);
    });
    fresh_database(dir.path() / "ws-plain");
    const bench::Sample plain_insert = measure([&] {
        auto c = db::Connection::open();
        db::Transaction t(c);
        auto st = c.prepare("INSERT INTO entries (id, article, card, color, size, qty, component, print_opt, "
                            "date, status, user, ref, department, ref_locked) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
        const char* cols[] = {"id",        "article", "card",   "color", "size", "qty",        "component",
                              "print_opt", "date",    "status", "user",  "ref",  "department", "ref_locked"};
        for (const auto& d : docs) {
            for (int i = 0; i < 14; ++i)
                st.bind(i + 1, cloud::to_db_value(d.fields.at(cols[i])));
            while (st.step()) {
            }
            st.reset();
        }
        t.commit();
    });

    std::printf("Auto-sync upload pass, %d batches, 10 changed: %8.3f s, %zu document writes "
                "(raw: 10 documents written directly %.3f s; ratio %.1f)\n",
                n, pass_10, writes_10, raw_10, pass_10 / raw_10);
    std::printf("Auto-sync upload pass, %d batches, none changed: %8.3f s, %zu document writes\n", n, pass_none,
                writes_none);
    std::printf("Auto-sync upload pass, %d batches, all changed: %8.3f s, %zu document writes in %zu requests "
                "(raw: same documents written directly %.3f s; ratio %.2f)\n",
                n, pass_all, writes_all, requests_all, raw_all, pass_all / raw_all);
    // Pages are fetched on a thread of their own while the ones before are
    // written: the floor is the longer of the two steps, not their sum.
    const bench::Sample floor{std::max(stream.wall, plain_insert.wall), stream.cpu + plain_insert.cpu};
    std::printf("Start-up download, %d batch documents: %8.3f s (cpu %.3f), %d rows written\n"
                "  raw: stream alone %.3f s (cpu %.3f), plain SQLite insert %.3f s (cpu %.3f); floor (the longer) "
                "%.3f s, ratio %.2f; both in turn %.3f s, ratio %.2f\n",
                m, download.wall, download.cpu, downloaded, stream.wall, stream.cpu, plain_insert.wall,
                plain_insert.cpu, floor.wall, download.wall / floor.wall, stream.wall + plain_insert.wall,
                download.wall / (stream.wall + plain_insert.wall));
    std::printf("Start-up download, %d batch documents, database without change marks: %8.3f s "
                "(the marks cost %.1f%%)\n",
                m, download_unmarked.wall, 100.0 * (download.wall / download_unmarked.wall - 1.0));
    std::printf("(stand-in documents streamed: %zu)\n", streamed);
    return 0;
}
