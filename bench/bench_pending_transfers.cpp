// A pending-transfer list when the transfers node holds a year of history:
// N verified records and 20 pending ones, asked for the unverified records
// (indexed query) against reading the whole node, bytes and time, against
// the loopback stand-in.
//   bench_pending_transfers [N, default 100000] [repeats, default 5]
#include "core/console.h"
#include "core/paths.h"
#include "core/settings.h"
#include "cloud/firebase_config.h"
#include "cloud/transfers/transfers.h"
#include "bench_cloud.h"
#include "support/cloud_state.h"
#include "support/standin_server.h"
#include "support/test_env.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace zorvik;

// Fills one transfers node, then fetches its pending list through cloud::get_all_pending_transfers
// in two modes that differ only in the PendingQuery set beforehand. The run lambda sets the mode,
// clears the server's counters, makes the call and stores count and bytes, so both modes share one
// measuring path. The node and its index must be in place before the first run, and the query
// override is cleared at the end.
int main(int argc, char** argv)
{
    const int n = argc > 1 ? std::max(100, std::atoi(argv[1])) : 100000;
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    bench::CloudBench bench(true);
    auto& server = bench.server;
    cloud::set_transfer_call_timeout(std::chrono::seconds(60));

    nlohmann::json node = nlohmann::json::object();
    const int64_t base = 48213000001LL;
    for (int i = 0; i < n + 20; ++i) {
        // Spreads the pending records through the key range instead of bunching them. With n =
        // 100000 the step is 5001, so i = 0, 5001, ... 95019 are pending, 20 in all. The cap
        // matters when the step is small for n: n = 119 gives step 6 and 24 multiples below 139,
        // of which the first 20 count.
        const bool pending = i % (n / 20 + 1) == 0 && i / (n / 20 + 1) < 20;
        node[std::to_string(base + i)] = {{"code", "0420"},
                                          {"from", "Cutting"},
                                          {"to", i % 3 ? "Packing" : "Stitching"},
                                          {"sender", "ann"},
                                          {"created_at", "2024-03-05T14:07:09.123456"},
                                          {"verified", !pending},
                                          {"receiver", pending ? "" : "bob"},
                                          {"verified_at", pending ? "" : "2024-03-05T15:00:00"}};
    }
    server.rtdb_put("transfers", node);
    server.set_rtdb_index("transfers", {"verified", "to"});

    auto run = [&](cloud::PendingQuery q, size_t& bytes, size_t& found) {
        zorvik::test::set_pending_query(q);
        // Reset right before the call, so the bytes read afterwards belong to this call alone;
        // each repeat overwrites the last.
        server.reset_counters();
        found = cloud::get_all_pending_transfers().size();
        bytes = server.rtdb_bytes_served();
    };
    size_t bytes_q = 0, found_q = 0, bytes_w = 0, found_w = 0;
    // The stand-in answers in this process: the CPU time includes its side.
    const bench::Pair p = bench::paired(
        repeats, [&] { run(cloud::PendingQuery::Indexed, bytes_q, found_q); },
        [&] { run(cloud::PendingQuery::WholeNode, bytes_w, found_w); });
    std::printf("Pending list, %d verified + 20 pending records (median of %d in pairs):\n", n, repeats);
    std::printf("  indexed query  (orderBy=\"verified\"&endAt=false): %8.4f s (cpu %.4f), %10zu bytes, %zu pending\n",
                p.ours.wall(), p.ours.cpu(), bytes_q, found_q);
    std::printf("  whole node read                              : %8.4f s (cpu %.4f), %10zu bytes, %zu pending\n",
                p.bare.wall(), p.bare.cpu(), bytes_w, found_w);
    std::printf("  whole node / indexed: time %.1fx, bytes %.0fx\n", p.bare.wall() / p.ours.wall(),
                static_cast<double>(bytes_w) / static_cast<double>(std::max<size_t>(bytes_q, 1)));
    zorvik::test::set_pending_query(std::nullopt);
    zorvik::test::reset_cloud_state();
    // The timings compare like with like only if both modes found equally many records, so a
    // mismatch exits with 2.
    return found_q == found_w ? 0 : 2;
}
