// Track Batch (drop-downs, search, timeline) and the Transfer Log at the
// users' scale (250,000 batches, 100,000 log rows), each beside the bare
// SQL of the same statements in the same run.
//   bench_tracking [batches, default 250000] [log rows, default 100000] [repeats, default 5]
#include "core/db.h"
#include "core/paths.h"
#include "core/record_ids.h"
#include "core/schema.h"
#include "core/settings.h"
#include "core/transfers/tracking.h"
#include "core/transfers/transfer_store.h"
#include "bench_local.h"
#include "support/test_env.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

using namespace zorvik;

namespace {

// The bare statement: every row stepped and its columns read as text.
size_t bare(const std::string& sql, const std::vector<db::Value>& params = {})
{
    // Each call asks for its own connection, so whatever opening one costs is part of the bare
    // time too.
    auto c = db::Connection::open();
    auto st = c.prepare(sql);
    st.bind_all(params);
    size_t n = 0;
    while (st.step()) {
        // Fetching every column as text makes SQLite convert integers such as id as well. Stepping
        // alone would leave the cost of reading the values out of the bare figure.
        for (int i = 0; i < st.column_count(); ++i)
            n += st.text(i).size();
    }
    return n;
}

} // namespace

int main(int argc, char** argv)
{
    // Text that atoi cannot read gives 0, which the lower bound lifts to 1000. n must not be zero,
    // because the log rows below are spread with % n.
    const int n = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 250000;
    const int logs = argc > 2 ? std::max(100, std::atoi(argv[2])) : 100000;
    // At least one repeat has to run, because the searches below take their filter values from
    // choices, and only the timed drop-down runs fill it.
    const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    bench::LocalBench local;
    // Row i gets statuses[i % 6]. The bare queries keep only New and Completed, which is a third
    // of the table: 83,334 of the default 250,000 rows.
    const char* statuses[] = {"New", "In Progress", "Completed", "Pending", "Paused", "Cancelled"};
    {
        auto c = db::Connection::open();
        // All rows go in under one transaction. Without it SQLite would commit after each INSERT,
        // and the set-up would take far longer than the measurements.
        db::Transaction t(c);
        auto st = c.prepare("INSERT INTO entries (id, article, card, color, size, qty, component, print_opt, date, "
                            "status, department, ref, ref_locked, user) VALUES (?1, ?2, ?3, 'Black', '42', 24, "
                            "'Upper', 'No', ?4, ?5, ?6, ?7, 0, 'ann')");
        for (int i = 0; i < n; ++i) {
            const int64_t id = allocate_record_id(c, "entries");
            char date[32];
            // Days stop at 28 so that the date exists in each month. Row 30, for example, gets
            // 2024-07-03 06:30:00.
            std::snprintf(date, sizeof date, "2024-%02d-%02d %02d:%02d:00", 1 + i % 12, 1 + i % 28, i % 24, i % 60);
            // A reference is shared by the rows of one chain (about three departments each).
            const std::string ref = i % 5 == 0 ? std::string() : "LARKO-" + std::to_string(100000 + i / 3);
            st.bind(1, db::Value(static_cast<long long>(id)))
                .bind(2, db::Value("ART-" + std::to_string(i % 4000)))
                .bind(3, db::Value(std::to_string(1000 + i % 9000)))
                .bind(4, db::Value(std::string(date)))
                .bind(5, db::Value(statuses[i % 6]))
                .bind(6, db::Value("Dept-" + std::to_string(i % 12)))
                .bind(7, db::Value(ref));
            // An INSERT returns no rows, so the empty loop just runs the statement to its end.
            while (st.step()) {
            }
            // SQLite refuses new bindings on a statement that has run and not been reset, so this
            // must come before the next round binds its values.
            st.reset();
        }
        auto lt =
            c.prepare("INSERT INTO transfer_log (id, origin_id, new_id, from_dept, to_dept, ref, transfer_type, "
                      "created_by, created_at) VALUES (?1, ?2, ?3, 'Dept-1', 'Dept-2', ?4, 'pending', 'ann', ?5)");
        const int64_t first = kFirstBlockId; // the ids of the rows above start here or later
        // The log rows address batch k as id0 + k, which relies on the ids allocated above being
        // consecutive.
        const int64_t id0 = c.scalar("SELECT MIN(id) FROM entries").to_int(first);
        for (int i = 0; i < logs; ++i) {
            // Fixed-width fields with the year first make text order the same as time order, which
            // ORDER BY created_at DESC in the log query depends on.
            char at[40];
            std::snprintf(at, sizeof at, "2024-%02d-%02dT%02d:%02d:%02d.123456", 1 + i % 12, 1 + i % 28, i % 24, i % 60,
                          i % 60);
            // Log row i links batch (i * 7) % n to the batch after it, and % n wraps both back
            // into the table. The reference is computed from the origin's number in the same way
            // as for the entries: i = 103 gives batches 721 and 722, both in chain LARKO-100240.
            lt.bind(1, db::Value(static_cast<long long>(allocate_record_id(c, "transfer_log"))))
                .bind(2, db::Value(static_cast<long long>(id0 + (i * 7) % n)))
                .bind(3, db::Value(static_cast<long long>(id0 + (i * 7 + 1) % n)))
                .bind(4, db::Value("LARKO-" + std::to_string(100000 + ((i * 7) % n) / 3)))
                .bind(5, db::Value(std::string(at)));
            while (lt.step()) {
            }
            lt.reset();
        }
        // The commit has to come before the timing, since the bare statements use connections of
        // their own and would not see uncommitted rows.
        t.commit();
    }

    std::printf(
        "Tracking at %d batches and %d log rows (Release figures are the ones that count; median of %d in pairs):\n", n,
        logs, repeats);
    const char* kDistinct = "SELECT DISTINCT %s FROM entries WHERE status IN ('Completed', 'New') AND %s IS NOT NULL "
                            "AND %s <> '' ORDER BY %s";
    // The column name is printed into the SQL because a bound parameter can stand for a value but
    // not for an identifier. Only the fixed names below are passed, and even the longest leaves
    // the text well under 256 bytes.
    auto distinct_sql = [&](const char* col) {
        char buf[256];
        std::snprintf(buf, sizeof buf, kDistinct, col, col, col, col);
        return std::string(buf);
    };
    // Declared outside the timed lambda, so that the result of the last run is still there for the
    // search filter.
    TrackChoices choices;
    bench::print_pair("populate drop-downs",
                      bench::paired(
                          repeats, [&] { choices = track_choices(); },
                          [&] {
                              bare(distinct_sql("ref"));
                              bare(distinct_sql("article"));
                              bare(distinct_sql("card"));
                          }),
                      "bare SQL");

    const std::string search_base = "SELECT id, ref, article, card, department, status, date FROM entries WHERE "
                                    "status IN ('Completed', 'New')";
    // front() needs each list to hold at least one entry. The three values come from separate
    // lists, so no single row need carry all of them, and the search may rightly find nothing.
    const TrackFilter first{"", choices.refs.front(), choices.articles.front(), choices.cards.front()};
    bench::print_pair("search, three drop-downs",
                      bench::paired(
                          repeats, [&] { track_search(first); },
                          [&] {
                              // With ref wrapped in COALESCE, a plain index on ref cannot serve
                              // that condition, though one on article or card still can.
                              bare(search_base +
                                       " AND COALESCE(ref, '') = ?1 AND article = ?2 AND card = ?3 ORDER BY date DESC",
                                   {first.ref, first.article, first.card});
                          }),
                      "bare SQL");
    bench::print_pair("search, free text \"12\"",
                      bench::paired(
                          repeats,
                          [&] {
                              track_search({"12", "", "", ""});
                          },
                          [&] {
                              // One bound pattern serves all three columns. Because it starts with
                              // %, SQLite cannot narrow the search with an ordinary index and has
                              // to test the text itself: ART-112 and card 1012 both match.
                              bare(search_base + " AND (COALESCE(ref, '') LIKE ?1 ESCAPE '\\' OR article LIKE ?1 "
                                                 "ESCAPE '\\' OR card LIKE ?1 ESCAPE '\\') ORDER BY date DESC",
                                   {std::string("%12%")});
                          }),
                      "bare SQL");
    // Even with nothing chosen the bare statement keeps its status condition, so it reads and
    // sorts a third of the table.
    bench::print_pair("search, nothing chosen (all rows)",
                      bench::paired(
                          repeats, [&] { track_search({}); }, [&] { bare(search_base + " ORDER BY date DESC"); }),
                      "bare SQL");

    // Timeline of a batch in a chain with log rows.
    int64_t probe = 0;
    {
        auto c = db::Connection::open();
        probe = c.scalar("SELECT origin_id FROM transfer_log LIMIT 1 OFFSET 500").to_int();
    }
    const bench::Pair tl = bench::paired(
        repeats, [&] { build_timeline(probe, "nobody", "admin"); },
        [&] {
            // The reference is read first because the next two statements are bound to it. This
            // lookup and the three bare() calls each open a connection, four per run.
            auto c = db::Connection::open();
            const std::string ref = c.scalar("SELECT ref FROM entries WHERE id = ?1", {probe}).text();
            bare("SELECT id, department, status, date FROM entries WHERE ref = ?1 ORDER BY date, id", {ref});
            bare("SELECT origin_id, new_id, transfer_type, created_at FROM transfer_log WHERE origin_id IN (SELECT id "
                 "FROM "
                 "entries WHERE ref = ?1) OR new_id IN (SELECT id FROM entries WHERE ref = ?1) ORDER BY rowid",
                 {ref});
            bare("SELECT department FROM users WHERE username = 'nobody'");
        });
    bench::print_pair("timeline of one batch", tl, "bare SQL");
    bench::print_pair("transfer log, all rows",
                      bench::paired(
                          repeats, [&] { read_transfer_log(); },
                          [&] {
                              bare("SELECT id, created_at, transfer_type, ref, origin_id, "
                                   "new_id, from_dept, to_dept, created_by FROM "
                                   "transfer_log ORDER BY created_at DESC");
                          }),
                      "bare SQL");
    return 0;
}
