// Documents written per second through the cloud client to the loopback
// stand-in, one document per request: kept-alive connections against a
// fresh connection for every request, in the same run.
//   bench_cloud_client [documents per round, default 2000]
#include "cloud/cloud_app.h"
#include "cloud/rest/client.h"
#include "cloud/rest/http.h"
#include "bench_timing.h"
#include "support/standin_server.h"
#include "support/test_env.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace zorvik;

namespace {

// One round of `documents` single-document writes, each on a kept-alive or a fresh connection.
void write_round(cloud::FirestoreClient& client, int documents, bool reuse, int round)
{
    cloud::http::TransportOptions opts;
    opts.reuse_connections = reuse;
    cloud::http::set_transport_options(opts);
    for (int i = 0; i < documents; ++i) {
        const std::string id = std::to_string(round * 1000000 + i);
        auto st = client.write("entries", id,
                               {{"id", int64_t{i}},
                                {"article", std::string("A-1234")},
                                {"qty", int64_t{24}},
                                {"status", std::string("In Progress")},
                                {"ref_locked", int64_t{0}}});
        if (!st.ok) {
            std::fprintf(stderr, "write failed: %s\n", st.error.c_str());
            std::exit(1);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    const int documents = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    test::StandInCloud server;
    if (!server.start()) {
        std::fprintf(stderr, "stand-in did not start\n");
        return 1;
    }
    test::EmulatorEnv env(server);
    test::TempDir dir;
    auto key = test::write_test_key(dir.path(), server);
    auto creds = cloud::load_credentials(key.key_file);
    if (!creds.ok || !cloud::create_default_instance(creds.value, "https://zorvik-test-default-rtdb.firebaseio.com")) {
        std::fprintf(stderr, "no instance: %s\n", creds.error.c_str());
        return 1;
    }
    cloud::FirestoreClient client(cloud::get_default_instance());

    write_round(client, 200, true, 0); // warm-up
    // The two modes in turns, so drift in the machine's load hits both; the
    // stand-in answers in this process, so the CPU time includes its side.
    int round = 1;
    const bench::Pair p = bench::paired(
        4, [&] { write_round(client, documents, true, round++); },
        [&] { write_round(client, documents, false, round++); });
    const double reuse = documents / p.ours.wall(), fresh = documents / p.bare.wall();
    std::printf("documents per round: %d (one PATCH each, loopback stand-in, emulator mode; median of 4 rounds)\n",
                documents);
    std::printf("connection reuse:          %9.0f documents/s (cpu %.2f ms a document)\n", reuse,
                1e3 * p.ours.cpu() / documents);
    std::printf("fresh connection each:     %9.0f documents/s (cpu %.2f ms a document)\n", fresh,
                1e3 * p.bare.cpu() / documents);
    std::printf("ratio reuse / fresh:       %9.2f\n", reuse / fresh);
    std::printf("documents stored: %zu\n", server.documents("entries").size());
    cloud::delete_default_instance();
    return 0;
}
