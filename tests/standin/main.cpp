// The stand-in cloud server as a program, for manual runs of the
// application against loopback:
//   zorvik-standin-cloud [--port 9099] [--project zorvik-test] [--bind 127.0.0.1]
//                        [--rules dist/database.rules.json]
// --rules installs the ".indexOn" rules of a database rules file, as the
// service does once the file is deployed.
// It prints the variables to export and serves until interrupted.
#include "support/standin_server.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>

namespace {
std::atomic<bool> g_stop{false};
void on_signal(int) { g_stop = true; }

int usage()
{
    std::cerr << "usage: zorvik-standin-cloud [--port N] [--project ID] [--bind 127.0.0.1] [--rules FILE]\n";
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    int port = 9099;
    std::string project = "zorvik-test";
    std::string rules_file;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--port" && has_value) {
            port = std::atoi(argv[++i]);
            if (port <= 0 || port > 65535)
                return usage();
        } else if (arg == "--rules" && has_value) {
            rules_file = argv[++i];
        } else if (arg == "--project" && has_value) {
            project = argv[++i];
        } else if (arg == "--bind" && has_value) {
            const std::string bind = argv[++i];
            // The stand-in never serves beyond this machine.
            if (bind != "127.0.0.1" && bind != "localhost") {
                std::cerr << "refusing to listen on " << bind << ": only 127.0.0.1 is allowed\n";
                return 2;
            }
        } else {
            return usage();
        }
    }

    zorvik::test::StandInCloud cloud(project);
    if (!cloud.start(port)) {
        std::cerr << "cannot listen on 127.0.0.1:" << port << "\n";
        return 1;
    }
    if (!rules_file.empty()) {
        std::ifstream in(rules_file);
        const auto rules = nlohmann::json::parse(in, nullptr, false);
        if (rules.is_discarded() || !rules.contains("rules") || !rules["rules"].is_object()) {
            std::cerr << "cannot read the rules file " << rules_file << "\n";
            return 2;
        }
        for (const auto& [node, rule] : rules["rules"].items())
            if (rule.is_object() && rule.contains(".indexOn") && rule[".indexOn"].is_array())
                cloud.set_rtdb_index(node, rule[".indexOn"].get<std::set<std::string>>());
    }
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::cout << "Stand-in cloud for project " << project << " on " << cloud.base_url() << "\n"
              << "export FIRESTORE_EMULATOR_HOST=" << cloud.host_port() << "\n"
              << "export FIREBASE_DATABASE_EMULATOR_HOST=" << cloud.host_port() << "\n"
              << "export FIREBASE_AUTH_EMULATOR_HOST=" << cloud.host_port() << "\n"
              << "export GOOGLE_CLOUD_PROJECT=" << project << "\n"
              << "(the key file's project_id must be " << project << "; Ctrl+C stops)" << std::endl;
    while (!g_stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cloud.stop();
    return 0;
}
