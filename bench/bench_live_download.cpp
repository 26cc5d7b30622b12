// The download every auto-sync pass runs, over a slow line: 10 batches
// changed elsewhere since the last pass, the stand-in adding 100 ms to every
// request. In pairs in one loop: the program's download (its requests sent
// together, then merged) and the bare requests of the same download, sent
// one after another (as before) and together; wall time beside CPU time.
//   bench_live_download [M batches, default 250000] [rounds, default 5]
#include "core/datetime.h"
#include "core/paths.h"
#include "cloud/rest/client.h"
#include "cloud/sync/sync.h"
#include "cloud/sync/sync_download.h"
#include "bench_cloud.h"
#include "support/standin_server.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <future>
#include <string>
#include <vector>

using namespace zorvik;

namespace {

struct Cost {
    double wall = 0, cpu = 0;
};

Cost timed(const std::function<void()>& f)
{
    const std::clock_t c0 = std::clock();
    const double wall = bench::seconds(f);
    return {wall, static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC};
}

} // namespace

int main(int argc, char** argv)
{
    const int m = argc > 1 ? std::max(100, std::atoi(argv[1])) : 250000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    bench::CloudBench bench;
    auto& server = bench.server;
    auto client = bench.client;
    const int64_t first_id = 77777000001LL;
    for (int i = 0; i < m; ++i)
        server.put_document("entries", std::to_string(first_id + i),
                            bench::batch_document(first_id + i, "In Progress", "2024-03-01T09:00:00"));
    bench::fresh_database(bench.dir.path() / "ws");
    cloud::download_all_from_firestore();
    // The service keeps its field indexes all along; the stand-in brings
    // one up to date at its next query of the field (a copy of every row),
    // which is not to be counted here.
    auto warm = [&] {
        for (const char* f : {"last_synced", "server_time"})
            client->query_pages("entries", f, cloud::FieldValue(now_iso()), 1,
                                [](std::vector<cloud::Document>&&) { return true; });
        client->query_pages_after_time("entries", "server_time", "2024-01-01T00:00:00.000Z", 1,
                                       [](std::vector<cloud::Document>&&) { return true; });
    };
    warm();

    // The bare requests of one later download: per collection by the
    // service's time and by the writers' clocks, the deletion records the
    // same two ways, users and departments listed.
    const std::string since = format_iso(to_local(now() - std::chrono::hours(3)));
    const std::string service_since = "2024-01-01T00:00:00.000Z";
    auto sink = [](std::vector<cloud::Document>&&) { return true; };
    std::vector<std::function<void()>> requests;
    for (const char* coll : {"entries", "shortage", "zorvik_deletions"}) {
        const std::string c = coll;
        const std::string clock_field = c == "zorvik_deletions" ? "deleted_at" : "last_synced";
        requests.push_back([=] { client->query_pages(c, clock_field, cloud::FieldValue(since), 1000, sink); });
        requests.push_back([=] { client->query_pages_after_time(c, "server_time", service_since, 1000, sink); });
    }
    for (const char* coll : {"users", "departments"})
        requests.push_back([=] { client->stream(coll); });

    server.set_latency(std::chrono::milliseconds(100));
    Cost program, in_a_row, together;
    size_t program_requests = 0;
    int changed = 0;
    for (int r = 0; r < rounds; ++r) {
        for (int i = 0; i < 10; ++i) {
            const int64_t id = first_id + (r * 10 + i) * 97 % m;
            server.put_document("entries", std::to_string(id), bench::batch_document(id, "Completed", now_iso()));
        }
        server.set_latency(std::chrono::milliseconds(0));
        warm();
        server.set_latency(std::chrono::milliseconds(100));
        server.reset_counters();
        const Cost p = timed([] { cloud::download_all_from_firestore(cloud::DownloadPass{nullptr, true}); });
        program_requests += server.requests();
        const Cost a = timed([&] {
            for (auto& q : requests)
                q();
        });
        const Cost b = timed([&] {
            std::vector<std::future<void>> all;
            for (auto& q : requests)
                all.push_back(std::async(std::launch::async, q));
            for (auto& f : all)
                f.get();
        });
        program.wall += p.wall, program.cpu += p.cpu;
        in_a_row.wall += a.wall, in_a_row.cpu += a.cpu;
        together.wall += b.wall, together.cpu += b.cpu;
        changed += 10;
    }
    server.set_latency(std::chrono::milliseconds(0));
    const double n = rounds;
    std::printf("Later download, %d batches, 10 changed elsewhere, 100 ms added to every request (%d rounds, means):\n",
                m, rounds);
    std::printf("  program: %.3f s wall, %.3f s CPU, %.1f requests\n", program.wall / n, program.cpu / n,
                static_cast<double>(program_requests) / n);
    std::printf("  bare, the same %zu requests in a row: %.3f s wall, %.3f s CPU\n", requests.size(), in_a_row.wall / n,
                in_a_row.cpu / n);
    std::printf("  bare, the same %zu requests together: %.3f s wall, %.3f s CPU (program / bare: %.2f)\n",
                requests.size(), together.wall / n, together.cpu / n, program.wall / together.wall);
    return 0;
}
