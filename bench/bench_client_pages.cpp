// Reading a large collection from the loopback stand-in: gathered whole
// (stream), handed over page by page (stream_pages), and through the field
// query (query_pages) over everything and over the recent changes only.
// Figures: time, peak resident memory above the start of each phase (the
// stand-in shares the process: its answer of one page is part of it),
// requests and billed document reads; beside them the bare cost of the same
// list requests fetched and parsed without building documents.
//   bench_client_pages [documents, default 250000] [changed, default 1000]
#include "cloud/cloud_app.h"
#include "cloud/rest/client.h"
#include "cloud/rest/http.h"
#include "bench_memory.h"
#include "bench_timing.h"
#include "support/cloud_state.h"
#include "support/standin_server.h"
#include "support/test_env.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#ifdef __GLIBC__
#include <malloc.h>
#endif

using namespace zorvik;
using json = nlohmann::json;

namespace {

struct Phase {
    double seconds = 0;
    double cpu = 0;
    double peak_mb = 0; // above the resident size when the phase began
    size_t requests = 0;
    size_t reads = 0;
};

Phase measure(test::StandInCloud& server, const std::function<size_t()>& work, size_t expected, const char* name)
{
    server.reset_counters();
#ifdef __GLIBC__
    malloc_trim(0); // the previous phase's freed memory leaves the resident size
#endif
    bench::reset_peak();
    const size_t base = bench::memory_now().current;
    size_t got = 0;
    const bench::Sample run = bench::measure([&] { got = work(); });
    Phase p;
    p.seconds = run.wall;
    p.cpu = run.cpu; // the stand-in's side included: it answers in this process
    const size_t peak = bench::memory_now().peak;
    p.peak_mb = peak > base ? (peak - base) / (1024.0 * 1024.0) : 0;
    p.requests = server.requests();
    p.reads = server.document_reads();
    if (got != expected) {
        std::fprintf(stderr, "%s: %zu documents, expected %zu\n", name, got, expected);
        std::exit(1);
    }
    std::printf("%-34s %8.2f s (cpu %7.2f s) %9.1f MB peak %7zu requests %8zu reads\n", name, p.seconds, p.cpu,
                p.peak_mb, p.requests, p.reads);
    return p;
}

[[noreturn]] void fail(const std::string& what) { bench::fail(what.c_str()); }

} // namespace

int main(int argc, char** argv)
{
    const int documents = argc > 1 ? std::max(1, std::atoi(argv[1])) : 250000;
    const int changed = argc > 2 ? std::max(0, std::min(documents, std::atoi(argv[2]))) : 1000;
    test::StandInCloud server;
    if (!server.start())
        fail("stand-in did not start");
    test::EmulatorEnv env(server);
    test::TempDir dir;
    auto key = test::write_test_key(dir.path(), server);
    auto creds = cloud::load_credentials(key.key_file);
    if (!creds.ok || !cloud::create_default_instance(creds.value, "https://zorvik-test-default-rtdb.firebaseio.com"))
        fail("no instance: " + creds.error);
    cloud::FirestoreClient client(cloud::get_default_instance());
    zorvik::test::set_transport_timeouts(std::chrono::milliseconds(5000), std::chrono::milliseconds(120000));

    // Records of the size of a batch row; the last `changed` ones newer.
    for (int i = 0; i < documents; ++i) {
        const bool recent = i >= documents - changed;
        server.put_document("entries", std::to_string(100000 + i),
                            {{"id", int64_t{100000 + i}},
                             {"article", std::string("A-") + std::to_string(i % 900)},
                             {"colour", std::string("black")},
                             {"qty", int64_t{24}},
                             {"status", std::string("In Progress")},
                             {"department", std::string("Cutting")},
                             {"notes", std::string("order 2026/") + std::to_string(i)},
                             {"ref_locked", int64_t{0}},
                             {"last_synced", std::string(recent ? "2026-12-21T07:00:00" : "2026-12-20T09:00:00")}});
    }
    std::printf("%d documents, %d changed since the last download\n", documents, changed);
    const size_t all = static_cast<size_t>(documents);

    measure(
        server,
        [&] {
            // Bare: the same pages fetched and parsed, no document built or checked.
            const std::string base = server.base_url() + "/v1/projects/" + server.project_id() +
                                     "/databases/(default)/documents/entries?pageSize=300";
            size_t n = 0;
            std::string token;
            do {
                cloud::http::Request req;
                req.url = token.empty() ? base : base + "&pageToken=" + cloud::http::percent_encode(token);
                req.headers = {"Authorization: Bearer owner"};
                const auto res = cloud::http::perform(req);
                const json page = json::parse(res.body, nullptr, false);
                if (!res.transport_ok || !page.is_object())
                    fail("bare listing failed");
                n += page.value("documents", json::array()).size();
                token = page.value("nextPageToken", "");
            } while (!token.empty());
            return n;
        },
        all, "bare list pages (fetch + parse)");
    auto drop = [](std::vector<cloud::Document>&&) { return true; };
    measure(
        server,
        [&] {
            auto r = client.stream_pages("entries", drop);
            if (!r)
                fail("stream_pages: " + r.error);
            return r.value;
        },
        all, "stream_pages (page by page)");
    for (int page : {300, 1000}) {
        const std::string name = "query_pages all, " + std::to_string(page) + " a page";
        measure(
            server,
            [&] {
                auto r = client.query_pages("entries", "last_synced", std::string("2026-12-20T00:00:00"), page, drop);
                if (!r)
                    fail("query_pages: " + r.error);
                return r.value;
            },
            all, name.c_str());
    }
    measure(
        server,
        [&] {
            auto r = client.query_pages("entries", "last_synced", std::string("2026-12-21T00:00:00"), 1000, drop);
            if (!r)
                fail("query_pages: " + r.error);
            return r.value;
        },
        static_cast<size_t>(changed), "query_pages changed only");
    // Last: what it frees may stay resident and hide the others' peaks.
    measure(
        server,
        [&] {
            auto r = client.stream("entries");
            if (!r)
                fail("stream: " + r.error);
            return r.value.size();
        },
        all, "stream (gathered)");
    return 0;
}
