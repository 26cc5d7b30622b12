// Documents written per second through the cloud client to the loopback
// stand-in, one document per request: kept-alive connections against a
// fresh connection for every request, in the same run.
//   bench_cloud_client [documents per round, default 2000]
#include "cloud/cloud_app.h"
#include "cloud/rest/client.h"
#include "cloud/rest/http.h"
#include "support/standin_server.h"
#include "support/test_env.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace zorvik;

namespace {

double round_per_second(cloud::FirestoreClient& client, int documents, bool reuse, int round)
{
    cloud::http::TransportOptions opts;
    opts.reuse_connections = reuse;
    cloud::http::set_transport_options(opts);
    const auto start = std::chrono::steady_clock::now();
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
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return documents / s;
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

    round_per_second(client, 200, true, 0); // warm-up
    // Alternate the two modes so drift in the machine's load hits both.
    double reuse = 0, fresh = 0;
    for (int r = 1; r <= 2; ++r) {
        reuse += round_per_second(client, documents, true, 2 * r);
        fresh += round_per_second(client, documents, false, 2 * r + 1);
    }
    reuse /= 2;
    fresh /= 2;
    std::printf("documents per round: %d (one PATCH each, loopback stand-in, emulator mode)\n", documents);
    std::printf("connection reuse:          %9.0f documents/s\n", reuse);
    std::printf("fresh connection each:     %9.0f documents/s\n", fresh);
    std::printf("ratio reuse / fresh:       %9.2f\n", reuse / fresh);
    std::printf("documents stored: %zu\n", server.documents("entries").size());
    cloud::delete_default_instance();
    return 0;
}
