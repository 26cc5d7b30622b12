// The model-based check of the mirror (tests/support/sync_model.h) over many
// seeds: three workstations, one by the original rules, random operations
// with the stand-in's faults. Prints seeds run, operations, faults injected,
// same-field conflicts recorded, and the first failures with their seeds.
//   bench_sync_model [seeds, default 200] [operations per seed, default 250] [first seed, default 1000]
#include "core/console.h"
#include "core/paths.h"
#include "core/settings.h"
#include "cloud/firebase_config.h"
#include "cloud/rest/http.h"
#include "bench_cloud.h"
#include "support/cloud_state.h"
#include "support/standin_server.h"
#include "support/sync_model.h"
#include "support/test_env.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace zorvik;

int main(int argc, char** argv)
{
    const int seeds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const int ops = argc > 2 ? std::max(10, std::atoi(argv[2])) : 250;
    const uint64_t first = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1000;

    bench::CloudBench bench;
    auto& server = bench.server;
    auto& dir = bench.dir;
    zorvik::test::set_transport_timeouts(std::chrono::milliseconds(1000), std::chrono::milliseconds(3000));
    long long operations = 0, conflicts = 0, records = 0;
    size_t faults = 0;
    int failed = 0;
    const bench::Sample run = bench::measure([&] {
        for (int i = 0; i < seeds; ++i) {
            const uint64_t seed = first + static_cast<uint64_t>(i);
            server.clear_documents();
            server.reset_counters();
            cloud::set_online(true);
            test::SyncModelOptions o;
            o.seed = seed;
            o.operations = ops;
            const auto before = server.faults_injected();
            const auto r = test::run_sync_model(o, dir.path() / ("seed" + std::to_string(seed)), server);
            operations += r.operations;
            conflicts += r.conflicts;
            records += r.records;
            faults += r.faults - before;
            if (!r.ok) {
                ++failed;
                for (const auto& f : r.failures)
                    std::printf("FAIL %s\n", f.c_str());
            }
            std::fflush(stdout);
        }
    });
    std::printf("seeds run: %d (first %llu), failed: %d\n", seeds, static_cast<unsigned long long>(first), failed);
    std::printf("operations: %lld, records created: %lld, faults injected: %zu, conflicts recorded: %lld\n", operations,
                records, faults, conflicts);
    std::printf("time: %.1f s (cpu %.1f s, the stand-in's side included)\n", run.wall, run.cpu);
    return failed == 0 ? 0 : 1;
}
