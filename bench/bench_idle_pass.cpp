// Cost of the auto-sync pass at the users' scale, against the loopback
// stand-in, each beside the bare cost of the same work in the same run:
//   1. the idle pass (nothing changed) over N batches, against a bare indexed
//      read of the change marks;
//   2. the pass with 10 batches changed, against those 10 documents written
//      directly plus the bare read of the marks;
//   3. the same database read whole and compared with its bookkeeping (the
//      pass before change marks; now the reconciliation), idle;
//   4. the upgrade of a database without triggers: installing them (every row
//      marked once) and the first pass after it.
//   bench_idle_pass [N, default 250000] [repeats, default 15]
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
#include "cloud/sync/sync_merge.h"
#include "cloud/sync/sync_schema.h"
#include "cloud/sync/sync_state.h"
#include "cloud/workers.h"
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
#include <vector>

using namespace zorvik;
namespace fs = std::filesystem;

namespace {

using bench::fail;
using bench::seconds;

std::vector<int64_t> insert_batches(int n)
{
    std::vector<int64_t> ids;
    auto c = db::Connection::open();
    db::Transaction t(c);
    auto st = c.prepare("INSERT INTO entries (id, article, card, color, size, qty, component, print_opt, "
                        "date, status, department, ref, ref_locked, user) VALUES (?1, ?2, 'C-17', 'Black', "
                        "'42', 24, 'Upper', 'No', '2024-03-01', 'In Progress', 'Cutting', '', 0, 'ann')");
    for (int i = 0; i < n; ++i) {
        ids.push_back(allocate_record_id(c, "entries"));
        st.bind(1, db::Value(static_cast<long long>(ids.back()))).bind(2, db::Value("A-" + std::to_string(i)));
        while (st.step()) {
        }
        st.reset();
    }
    t.commit();
    return ids;
}

// The bookkeeping of rows exchanged earlier (as a long-running workstation
// has it), without sending N documents first: fingerprints and bases of the
// rows as they are, an update time the stand-in never gave. The rows that the
// benchmark changes are then uploaded for real, so their versions match.
void settle_as_exchanged(const std::vector<int64_t>& real_ids)
{
    auto c = db::Connection::open();
    db::Transaction t(c, true);
    auto put = c.prepare("INSERT OR REPLACE INTO sync_state (collection, doc_id, fingerprint, synced_at, base, "
                         "update_time, ut_key) VALUES ('entries', ?1, ?2, '2024-03-01T09:00:00', ?3, "
                         "'2024-03-01T09:00:00.000000Z', ?4)");
    const std::string key = cloud::update_time_key("2024-03-01T09:00:00.000000Z");
    db::Rows rows = c.query("SELECT * FROM entries");
    for (const auto& r : rows) {
        auto d = cloud::entry_document(r);
        if (!d)
            fail("a batch could not be laid out");
        d.value["last_synced"] = std::string("2024-03-01T09:00:00");
        put.bind(1, r.get("id").text()).bind(2, cloud::fingerprint(d.value));
        put.bind(3, cloud::encode_content(cloud::base_of(d.value))).bind(4, key);
        while (put.step()) {
        }
        put.reset();
    }
    for (int64_t id : real_ids)
        c.run("DELETE FROM sync_state WHERE collection = 'entries' AND doc_id = ?1", {std::to_string(id)});
    c.exec("DELETE FROM sync_changes");
    t.commit();
}


size_t bare_mark_read()
{
    auto c = db::Connection::open();
    db::Transaction t(c);
    auto st = c.prepare("SELECT doc_id, seq FROM sync_changes WHERE collection = 'entries'");
    size_t n = 0;
    while (st.step())
        n += st.text(0).size() > 0;
    t.commit();
    return n;
}

} // namespace

int main(int argc, char** argv)
{
    const int n = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 250000;
    const int repeats = argc > 2 ? std::max(3, std::atoi(argv[2])) : 15;

    bench::CloudBench bench;
    auto& server = bench.server;
    auto& dir = bench.dir;
    auto client = bench.client;

    bench::fresh_database(dir.path() / "ws");
    const auto ids = insert_batches(n);
    const std::vector<int64_t> changed(ids.begin(), ids.begin() + 10);
    settle_as_exchanged(changed);
    for (int64_t id : changed)
        if (!cloud::sync_entries_to_firestore(id))
            fail("a first upload failed");
    // The first pass of the day takes every user; the measured passes do not.
    cloud::sync_all_to_firestore();
    cloud::sync_all_to_firestore();
    {
        auto c = db::Connection::open();
        if (c.scalar("SELECT COUNT(*) FROM sync_changes").to_int() != 0)
            fail("marks left after settling");
    }

    std::vector<double> idle_entries, idle_all, bare_read;
    size_t idle_writes = 0;
    for (int i = 0; i < repeats; ++i) {
        server.reset_counters();
        idle_entries.push_back(seconds([] { cloud::sync_entries_to_firestore(); }));
        idle_all.push_back(seconds([] { cloud::sync_all_to_firestore(); }));
        idle_writes += server.document_writes();
        bare_read.push_back(seconds([] { bare_mark_read(); }));
    }

    std::vector<double> pass_10, raw_10, bare_10;
    size_t writes_10 = 0, marks_seen = 0;
    for (int i = 0; i < repeats; ++i) {
        {
            auto c = db::Connection::open();
            db::Transaction t(c, true);
            for (int64_t id : changed)
                c.run("UPDATE entries SET status = ?1 WHERE id = ?2",
                      {std::string(i % 2 ? "In Progress" : "Completed"), id});
            t.commit();
        }
        bare_10.push_back(seconds([&] { marks_seen = bare_mark_read(); }));
        server.reset_counters();
        pass_10.push_back(seconds([] { cloud::sync_all_to_firestore(); }));
        writes_10 = server.document_writes();
        if (writes_10 != 10)
            fail("the pass did not write the 10 changed batches");
        std::vector<cloud::FirestoreClient::Write> direct;
        for (int64_t id : changed)
            direct.push_back({"raw", std::to_string(id), bench::batch_document(id, "Completed")});
        raw_10.push_back(seconds([&] {
            for (const auto& st : client->write_many(direct))
                if (!st)
                    fail("direct write failed");
        }));
    }

    std::vector<double> scan;
    size_t scan_writes = 0;
    for (int i = 0; i < 3; ++i) {
        server.reset_counters();
        scan.push_back(seconds([] { cloud::reconcile_all_collections(); }));
        scan_writes += server.document_writes();
    }

    // An older database upgraded: the triggers installed mark every row once,
    // and the first pass looks at each of them by key.
    {
        auto c = db::Connection::open();
        for (const char* e : {"insert", "update", "delete"})
            c.exec(std::string("DROP TRIGGER IF EXISTS sync_mark_entries_") + e);
        c.exec("DROP TABLE IF EXISTS sync_changes");
    }
    const double install = seconds([] {
        zorvik::cloud::register_schema_steps();
        if (!init_db().ok)
            fail("init_db failed");
    });
    server.reset_counters();
    const double first_pass = seconds([] { cloud::sync_entries_to_firestore(); });
    const size_t first_writes = server.document_writes();

    const double bare = bench::median_of(bare_read);
    std::printf("Idle pass, %d batches (median of %d): entries %.2f ms, every collection (sync_all_to_firestore) "
                "%.2f ms, %zu document writes (bare: indexed read of the marks %.3f ms)\n",
                n, repeats, 1e3 * bench::median_of(idle_entries), 1e3 * bench::median_of(idle_all), idle_writes,
                1e3 * bare);
    std::printf("Pass with 10 batches changed, %d batches (median of %d): %.2f ms, %zu document writes "
                "(bare: 10 documents written directly %.2f ms + read of the %zu marks %.3f ms = %.2f ms; "
                "pass beyond the writes %.2f ms)\n",
                n, repeats, 1e3 * bench::median_of(pass_10), writes_10, 1e3 * bench::median_of(raw_10), marks_seen,
                1e3 * bench::median_of(bare_10), 1e3 * (bench::median_of(raw_10) + bench::median_of(bare_10)),
                1e3 * (bench::median_of(pass_10) - bench::median_of(raw_10)));
    std::printf("Whole-table pass (reconciliation, the pass before change marks), %d batches, idle: %.3f s "
                "(median of 3), %zu document writes\n",
                n, bench::median_of(scan), scan_writes);
    std::printf("Upgrade of a database without triggers, %d batches: installing them and marking every row "
                "%.3f s; the first pass after it %.3f s, %zu document writes\n",
                n, install, first_pass, first_writes);
    return 0;
}
