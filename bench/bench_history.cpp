// A batch's history at the users' scale: 250,000 batches with 10 events each
// (2.5 million events). Opening one batch's history; a status save with its
// event recorded, paired in the same loop with the same save without it;
// and the size of the database file with and without the history.
//   bench_history [batches, default 250000] [events per batch, default 10] [saves, default 400]
#include "core/batches/entries.h"
#include "core/batches/entry_history.h"
#include "core/datetime.h"
#include "core/db.h"
#include "core/migrations.h"
#include "core/paths.h"
#include "core/record_ids.h"
#include "core/schema.h"
#include "core/settings.h"
#include "cloud/sync/sync_schema.h"
#include "support/test_env.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

using namespace zorvik;

namespace {

// Both fields are in seconds; the callers multiply by 1e3 where they print milliseconds.
struct Timed {
    double wall = 0, cpu = 0;
};

// Runs f exactly once. The braced return is evaluated left to right, so the wall time is taken
// before the CPU clock is read a second time.
template <class F>
Timed timed(F&& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    const std::clock_t c0 = std::clock();
    f();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
            static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC};
}

// Takes its own copy, because sorting must not reorder the caller's samples. An even count gives
// the upper of the two middle values: 400 samples yield index 200, the 201st smallest. No samples
// give 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

uintmax_t file_bytes(const std::filesystem::path& db)
{
    auto c = db::Connection::open();
    // In WAL mode committed pages may still sit in the side file. The checkpoint moves them into
    // the main file first, otherwise the size read next would leave them out.
    c.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    return std::filesystem::file_size(db);
}

// The status save of "Update Status" as the store writes it; `record` adds
// the history's part.
void status_save(int64_t id, const char* status, bool record)
{
    // The connection is opened inside the timed save, so its cost falls on both halves of a pair
    // and cancels out in their difference.
    db::Connection c = db::Connection::open();
    db::Transaction t(c, true);
    (void)c.query("SELECT status, completed_at FROM entries WHERE id = ?", {id});
    // The snapshot has to be read before the UPDATE, since record_change is given it afterwards as
    // the earlier state. Both run in the transaction of the save, so the status and its event are
    // committed together.
    history::Snapshot before;
    if (record)
        before = history::snapshot(c, id);
    c.run("UPDATE entries SET status = ?, user = ?, date = ? WHERE id = ?", {status, "ann", now_datetime24(), id});
    if (record)
        history::record_change(c, id, before, "ann");
    t.commit();
}

} // namespace

int main(int argc, char** argv)
{
    // atoi gives 0 for text that is not a number, which the lower bounds then raise. They also
    // keep n above zero for the modulo picks below and leave at least one event per batch and ten
    // pairs of saves.
    const int n = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 250000;
    const int per = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    const int saves = argc > 3 ? std::max(10, std::atoi(argv[3])) : 400;
    test::TempDir dir;
    Settings s;
    s.super_admin_username = "superadmin";
    s.super_admin_password = "bench-only";
    set_settings(s);
    set_app_folder(dir.path() / "ZorvikProduction");
    std::filesystem::create_directories(dir.path() / "ZorvikProduction");
    // Registered before init_db, so that the schema is set up with the cloud's steps known; the
    // sync_state rows inserted below need that table.
    cloud::register_schema_steps();
    if (!init_db().ok)
        return 1;
    const std::filesystem::path file =
        db::Connection::open().scalar("PRAGMA database_list").text().empty()
            ? std::filesystem::path()
            : std::filesystem::path(db::Connection::open().query("PRAGMA database_list")[0][2].text());
    // Neighbours differ, also from the last back to the first, so a change built from k % 6 and (k
    // + 1) % 6 always has two different values: k = 5 goes from Completed to New.
    const char* statuses[] = {"New", "In Progress", "Pending", "Paused", "In Progress", "Completed"};
    std::vector<int64_t> ids;
    ids.reserve(static_cast<size_t>(n));
    {
        auto c = db::Connection::open();
        // One transaction covers all the rows; a commit for each would dominate the setup time.
        db::Transaction t(c);
        auto st = c.prepare("INSERT INTO entries (id, article, card, color, size, qty, component, print_opt, date, "
                            "status, department, ref, ref_locked, user) VALUES (?1, ?2, ?3, 'Black', '42', 24, "
                            "'Upper', 'No', '2024-03-04 10:00:00', ?4, ?5, ?6, 1, 'ann')");
        // What a workstation keeps for each batch it exchanged with the cloud.
        auto ss = c.prepare("INSERT INTO sync_state (collection, doc_id, fingerprint, synced_at, base, update_time, "
                            "ut_key) VALUES ('entries', ?1, 'f3a9c2d1e4b5a6c7', '2024-03-04T10:00:00.000000', ?2, "
                            "'2024-03-04T10:00:00.123456Z', '2024-03-04T10:00:00.123456Z')");
        for (int i = 0; i < n; ++i) {
            // The ids are kept in insertion order, because the later phases pick their batches by
            // position in this vector.
            const int64_t id = allocate_record_id(c, "entries");
            ids.push_back(id);
            const std::string ref = "LARKO-" + std::to_string(100000 + i);
            st.bind(1, db::Value(static_cast<long long>(id)))
                .bind(2, db::Value("ART-" + std::to_string(i % 4000)))
                .bind(3, db::Value(std::to_string(1000 + i % 9000)))
                .bind(4, db::Value(statuses[i % 6]))
                .bind(5, db::Value("Dept-" + std::to_string(i % 12)))
                .bind(6, db::Value(ref));
            // Stepping until nothing is left completes the insert; the reset then lets the
            // statement take the next row's values.
            while (st.step()) {
            }
            st.reset();
            // The base repeats the values bound for the row above, so keep the two in step. For i
            // = 4001 both have article ART-1, card 5001, status Completed and department Dept-5.
            const std::string base =
                "{\"id\":" + std::to_string(id) + ",\"article\":\"ART-" + std::to_string(i % 4000) + "\",\"card\":\"" +
                std::to_string(1000 + i % 9000) +
                "\",\"color\":\"Black\",\"size\":\"42\",\"qty\":24,\"component\":\"Upper\",\"print_opt\":\"No\","
                "\"date\":\"2024-03-04 10:00:00\",\"status\":\"" +
                statuses[i % 6] + "\",\"department\":\"Dept-" + std::to_string(i % 12) + "\",\"ref\":\"" + ref +
                "\",\"ref_locked\":1,\"user\":\"ann\",\"last_synced\":\"2024-03-04T10:00:00.000000\"}";
            ss.bind(1, db::Value(std::to_string(id))).bind(2, db::Value(base));
            while (ss.step()) {
            }
            ss.reset();
        }
        t.commit();
    }
    // Taken after the batches and their sync rows are committed and before any event exists, so
    // the growth measured later belongs to the history alone.
    const uintmax_t without = file_bytes(file);

    // Events as the store records them: a creation, status changes, an edit of
    // the quantity and the reference locked, each appended to its batch's
    // history as a save appends it.
    const Timed fill = timed([&] {
        auto c = db::Connection::open();
        db::Transaction t(c);
        auto ob = c.prepare("INSERT INTO entry_history_outbox (entry_id, seq) VALUES (?1, ?2)");
        history::Appender appender(c);
        // The number runs on across all batches instead of restarting for each one. With the
        // defaults it ends at 2,500,001, one past the last event.
        long long seq = 1;
        const std::vector<history::FieldChange> created = {{"article", "", "ART-12"}, {"card", "", "1012"},
                                                           {"qty", "", "24"},         {"date", "", "2024-03-04"},
                                                           {"status", "", "New"},     {"department", "", "Dept-3"}};
        for (int i = 0; i < n; ++i) {
            const int64_t id = ids[static_cast<size_t>(i)];
            for (int k = 0; k < per; ++k, ++seq) {
                history::Event e;
                e.entry_id = id;
                e.workstation = "6a4001d2";
                e.seq = seq;
                e.who = "ann";
                e.kind = history::EventKind::Status;
                // The order of the tests matters for short histories: with 4 events per batch k =
                // 3 is the last one and becomes RefLocked, so no edit is written; with 1 event
                // there is only the creation.
                if (k == 0) {
                    e.kind = history::EventKind::Created;
                    e.changes = created;
                } else if (k == per - 1) {
                    e.kind = history::EventKind::RefLocked;
                    e.changes = {{"ref", "", "LARKO-AB12CD"}};
                } else if (k == 3) {
                    e.kind = history::EventKind::Edited;
                    e.changes = {{"qty", "24", "30"}};
                } else {
                    e.changes = {{"status", statuses[k % 6], statuses[(k + 1) % 6]}};
                }
                char at[64];
                // The day and hour come from k and the minute from the batch: k = 2 and i = 75
                // give 2024-03-03 10:15:00.
                std::snprintf(at, sizeof at, "2024-03-%02d %02d:%02d:00", 1 + k, 8 + k % 10, i % 60);
                e.at = at;
                appender.append(id, {e});
                // Most of the history is in the cloud already; one in a hundred waits for it.
                if (seq % 100 == 0) {
                    // With 10 events per batch, seq is a multiple of 100 only at k = 9 of every
                    // tenth batch, which makes 25,000 waiting rows out of 2.5 million events.
                    ob.bind(1, db::Value(static_cast<long long>(id))).bind(2, db::Value(seq));
                    while (ob.step()) {
                    }
                    ob.reset();
                }
            }
        }
        // The events above were numbered by hand, so the workstation's counter is moved past them;
        // the saves recorded later then continue from there under the same workstation id.
        c.run("UPDATE history_workstation SET id = '6a4001d2', next_seq = ?1", {seq});
        t.commit();
    });
    const uintmax_t with = file_bytes(file);

    std::printf("History at %d batches, %d events each (%lld events; filled in %.1f s):\n", n, per,
                static_cast<long long>(n) * per, fill.wall);
    // The sizes are unsigned, so the difference is taken in double; a smaller second size would
    // otherwise wrap around to a huge number.
    std::printf("  database file: %.1f MB without the history, %.1f MB with it: +%.1f %% (%.1f bytes per event)\n",
                without / 1e6, with / 1e6, 100.0 * (static_cast<double>(with) - without) / without,
                (static_cast<double>(with) - without) / (static_cast<double>(n) * per));

    // Opening: the query the window runs, for batches across the table.
    std::vector<double> open_wall, open_cpu;
    size_t seen = 0;
    for (int r = 0; r < 200; ++r) {
        // The stride spreads the picks over the table: r = 1 takes position 7919 and r = 32 wraps
        // to 3408 of 250,000. The check after the migration uses the same formula and so reads the
        // same batches.
        const int64_t id = ids[static_cast<size_t>((r * 7919) % n)];
        const Timed t = timed([&] { seen += history::entry_events(id).size(); });
        open_wall.push_back(t.wall * 1e3);
        open_cpu.push_back(t.cpu * 1e3);
    }
    std::printf("  open one batch's history: median %.3f ms wall, %.3f ms CPU, longest %.3f ms (%zu events read)\n",
                median(open_wall), median(open_cpu), *std::max_element(open_wall.begin(), open_wall.end()), seen);

    // Saves in pairs: the same status save with and without its event, on the same batch, alternating.
    std::vector<double> with_wall, without_wall, with_cpu, without_cpu, added;
    for (int r = 0; r < saves; ++r) {
        const int64_t id = ids[static_cast<size_t>((r * 104729) % n)];
        // Which save goes first alternates, so that the pages warmed by the first pass do not
        // always favour the same side.
        const bool record_first = r % 2 == 0;
        Timed a, b;
        for (int pass = 0; pass < 2; ++pass) {
            // For even r the first pass records and the second does not; for odd r it is the other
            // way round. Either way a receives the save with its event and b the one without.
            const bool record = (pass == 0) == record_first;
            // The two passes write different statuses, so the second save changes what the first
            // one left.
            const Timed t = timed([&] { status_save(id, pass == 0 ? "Paused" : "Pending", record); });
            (record ? a : b) = t;
        }
        with_wall.push_back(a.wall * 1e3);
        without_wall.push_back(b.wall * 1e3);
        with_cpu.push_back(a.cpu * 1e3);
        without_cpu.push_back(b.cpu * 1e3);
        // The difference is taken within each pair, on the same batch and moments apart. Its
        // median therefore need not equal the difference of the two medians, and a single value
        // can be negative.
        added.push_back((a.wall - b.wall) * 1e3);
    }
    std::printf("  status save (%d pairs): with its event median %.3f ms wall / %.3f ms CPU, without %.3f ms / "
                "%.3f ms; added per save, median of the pairs %.3f ms\n",
                saves, median(with_wall), median(with_cpu), median(without_wall), median(without_cpu), median(added));

    // The same events in the row-per-event layout of an earlier build, moved
    // over by the migration step, once, at the first start of this version.
    {
        auto c = db::Connection::open();
        db::Transaction t(c);
        // The packed tables go first, because the older layout uses the name entry_history as
        // well.
        c.exec("DROP TABLE entry_history; DROP TABLE history_names; DELETE FROM entry_history_outbox");
        c.exec("CREATE TABLE entry_history (entry_id INTEGER NOT NULL, seq INTEGER NOT NULL, workstation TEXT NOT "
               "NULL, kind TEXT NOT NULL, who TEXT NOT NULL DEFAULT '', at INTEGER NOT NULL, other INTEGER, changes "
               "TEXT, PRIMARY KEY (entry_id, seq, workstation)) WITHOUT ROWID");
        auto ev = c.prepare("INSERT INTO entry_history (entry_id, seq, workstation, kind, who, at, other, changes) "
                            "VALUES (?1, ?2, '6a4001d2', ?3, 'ann', ?4, NULL, ?5)");
        long long seq = 1;
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < per; ++k, ++seq) {
                // The letters stand at the same positions as the event kinds in the fill above,
                // with the last event again tested before k == 3.
                const char* kind = k == 0 ? "c" : k == per - 1 ? "r" : k == 3 ? "e" : "s";
                const std::string changes =
                    history::encode_changes({{"status", statuses[k % 6], statuses[(k + 1) % 6]}});
                // The time is packed as decimal digits, year to seconds: k = 2 and i = 75 give
                // 20240303101500, the same moment the fill writes as text.
                const long long at = 20240300000000LL + (1 + k) * 1000000LL + (8 + k % 10) * 10000LL + (i % 60) * 100LL;
                ev.bind(1, db::Value(static_cast<long long>(ids[static_cast<size_t>(i)])))
                    .bind(2, db::Value(seq))
                    .bind(3, db::Value(kind))
                    .bind(4, db::Value(at))
                    .bind(5, db::Value(changes));
                while (ev.step()) {
                }
                ev.reset();
            }
        // Set inside the transaction, so the old version number and the old rows are committed
        // together for the migration to find.
        c.exec("PRAGMA user_version = 30"); // the step before the packed history
        t.commit();
    }
    // Measured once without a median, since the step converts the data and could not be repeated
    // without rebuilding the old table.
    const Timed moved = timed([] {
        auto c = db::Connection::open();
        migrations::prepare(c);
    });
    size_t kept = 0;
    // Reads back the batches opened earlier; the total is printed beside 200 * per, so events lost
    // in the move would show as a lower count.
    for (int r = 0; r < 200; ++r)
        kept += history::entry_events(ids[static_cast<size_t>((r * 7919) % n)]).size();
    std::printf("  an earlier build's row per event moved over by its migration step: %.1f s wall / %.1f s CPU "
                "(%zu of %d events listed in 200 batches)\n",
                moved.wall, moved.cpu, kept, 200 * per);
    return 0;
}
