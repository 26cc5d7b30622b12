// Completing a batch ("Update Status" to "Completed": the status write, then
// a fresh reference tested against every batch's and written) at two table
// sizes side by side, each beside the bare statements of the same work on
// one connection, and the plan of the reference test. ZORVIK_BENCH_BEFORE=1
// adds the same on a file without the reference index.
//   bench_completion [sizes..., default 25000 250000]
#include "core/batches/entries.h"
#include "core/store.h"
#include "bench_local.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace zorvik;

namespace {

constexpr int kRuns = 41;

// The bare work: read the row, write the status, test a candidate reference
// and write it, each write in its own immediate transaction as the operation has it.
void bare_complete(long long id, const std::string& candidate)
{
    auto c = db::Connection::open();
    c.begin_immediate();
    (void)c.query("SELECT status, completed_at FROM entries WHERE id = ?", {id});
    c.run("UPDATE entries SET status = 'Completed', user = 'ann', completed_at = '2026-01-05T10:00:00', date = "
          "'2026-01-05 10:00:00' WHERE id = ?",
          {id});
    c.commit();
    c.begin_immediate();
    if (c.scalar("SELECT 1 FROM entries WHERE ref = ? LIMIT 1", {candidate}).is_null())
        c.run("UPDATE entries SET ref = ?, ref_locked = 1 WHERE id = ?", {candidate, id});
    c.commit();
}

// A reference no batch holds: the bare work's test finds it free.
std::string candidate(int i)
{
    std::string ref = "LARKO-B";
    ref += std::to_string(100000 + i);
    return ref;
}

std::string plan_of_ref_test()
{
    auto c = db::Connection::open();
    std::string out;
    for (const auto& r : c.query("EXPLAIN QUERY PLAN SELECT 1 FROM entries WHERE ref = ? LIMIT 1", {"LARKO-X"}))
        out.append("[").append(r[3].text()).append("]");
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<int> sizes = bench::sizes_from(argc, argv, 1, {25000, 250000}, 1000);
    bench::LocalBench local("unused");
    std::printf("Completing a batch (median of %d, in pairs with the bare statements):\n", kRuns);
    for (const int n : sizes) {
        local.use("db-" + std::to_string(n));
        bench::insert_office_batches(n);
        const Store store{db_name(), {}, {}};
        // Every sixth batch is "New": the program and the bare work take turns over them.
        long long next = 1;
        int drawn = 0;
        auto run = [&] {
            return bench::paired(
                kRuns,
                [&] {
                    const StatusOutcome out = apply_status(store, next, STATUS_COMPLETED, "New", "ann");
                    if (out.kind != StatusOutcome::Kind::Changed || out.ref.empty())
                        bench::fail("the batch was not completed");
                    next += 6;
                },
                [&] {
                    bare_complete(next, candidate(drawn++));
                    next += 6;
                });
        };
        bench::print_pair(std::to_string(n) + " batches: apply_status", run(), "bare SQL");
        std::printf("    plan of the reference test: %s\n", plan_of_ref_test().c_str());
        if (std::getenv("ZORVIK_BENCH_BEFORE")) {
            // A file without the reference index, as Track Batch used to leave
            // it until first opened.
            db::Connection::open().exec("DROP INDEX idx_entries_ref");
            bench::print_pair(std::to_string(n) + " batches, without the index", run(), "bare SQL");
            std::printf("    plan of the reference test: %s\n", plan_of_ref_test().c_str());
            db::Connection::open().exec("CREATE INDEX idx_entries_ref ON entries(ref)");
        }
    }
    return 0;
}
