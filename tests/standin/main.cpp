// The stand-in cloud server as a program, for manual runs of the
// application against loopback:
//   zorvik-standin-cloud [--port 9099] [--project zorvik-test] [--bind 127.0.0.1]
//                        [--rules dist/database.rules.json] [--latency-ms N]
//                        [--batches N] [--write-key DIR]
// --latency-ms adds N ms to every request (an office line); --batches seeds
// N batch documents; --write-key writes a key file for this stand-in into DIR.
// --rules installs the ".indexOn" rules of a database rules file, as the
// service does once the file is deployed.
// It prints the variables to export and serves until interrupted.
#include "support/standin_server.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <thread>

namespace {
// The handler does nothing but set this flag, since very little is permitted inside a signal
// handler; the loop at the end of main() polls it and does the actual shutdown.
std::atomic<bool> g_stop{false};
void on_signal(int) { g_stop = true; }

// Returns the exit code so that a caller can write "return usage()". Code 2 stands for bad
// arguments or an unreadable rules file, 1 for a port that cannot be opened.
int usage()
{
    std::cerr << "usage: zorvik-standin-cloud [--port N] [--project ID] [--bind 127.0.0.1] [--rules FILE]\n"
                 "                            [--latency-ms N] [--batches N] [--write-key DIR]\n";
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    int port = 9099;
    std::string project = "zorvik-test";
    std::string rules_file, key_dir;
    int latency_ms = 0, batches = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option given last without its value fails this test in each branch and ends in
        // usage(). Where there is a value, ++i consumes it, so the loop does not take it for an
        // option.
        const bool has_value = i + 1 < argc;
        if (arg == "--port" && has_value) {
            // atoi() gives 0 for text that does not start with a number, so "abc" is turned away
            // by the same range check as 0 or 70000.
            port = std::atoi(argv[++i]);
            if (port <= 0 || port > 65535)
                return usage();
        } else if (arg == "--latency-ms" && has_value) {
            // Negative or non-numeric input becomes 0, which means no added delay: "-5" gives
            // max(0, -5) = 0.
            latency_ms = std::max(0, std::atoi(argv[++i]));
        } else if (arg == "--batches" && has_value) {
            batches = std::max(0, std::atoi(argv[++i]));
        } else if (arg == "--write-key" && has_value) {
            key_dir = argv[++i];
        } else if (arg == "--rules" && has_value) {
            rules_file = argv[++i];
        } else if (arg == "--project" && has_value) {
            project = argv[++i];
        } else if (arg == "--bind" && has_value) {
            // The value is checked and then dropped; start() is given the port alone.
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
        // With exceptions switched off, a missing file and malformed JSON both come back as a
        // discarded value and share one message. The contains() check must precede rules["rules"],
        // because operator[] on a const object requires the key to exist.
        const auto rules = nlohmann::json::parse(in, nullptr, false);
        if (rules.is_discarded() || !rules.contains("rules") || !rules["rules"].is_object()) {
            std::cerr << "cannot read the rules file " << rules_file << "\n";
            return 2;
        }
        // Looks at the direct children of "rules" only. Plain values such as a boolean are
        // skipped, and the index list is passed as a set, so a field named twice counts once.
        for (const auto& [node, rule] : rules["rules"].items())
            if (rule.is_object() && rule.contains(".indexOn") && rule[".indexOn"].is_array())
                cloud.set_rtdb_index(node, rule[".indexOn"].get<std::set<std::string>>());
    }
    for (int n = 0; n < batches; ++n) {
        // Ids run upwards from 70000000001, which needs 64 bits. The document name is the same id
        // in decimal. Articles repeat after 500 batches (n = 500 is "A-0" again) and sizes cycle
        // from 36 to 45.
        const int64_t id = 70000000001LL + n;
        cloud.put_document("entries", std::to_string(id),
                           {{"id", id},
                            {"article", "A-" + std::to_string(n % 500)},
                            {"card", std::string("C-17")},
                            {"color", std::string("Black")},
                            {"size", std::to_string(36 + n % 10)},
                            {"qty", int64_t{24}},
                            {"component", std::string("Upper")},
                            {"print_opt", std::string("No")},
                            {"date", std::string("2026-12-01")},
                            {"status", std::string("In Progress")},
                            {"user", std::string("ann")},
                            {"department", std::string("Cutting")},
                            {"ref", std::string("")},
                            {"completed_at", std::string("")},
                            {"ref_locked", false},
                            {"last_synced", std::string("2026-12-01T09:00:00")}});
    }
    if (!key_dir.empty()) {
        auto files = zorvik::test::write_test_key(key_dir, cloud);
        std::cout << "key file: " << files.key_file.string() << "\n";
    }
    cloud.set_latency(std::chrono::milliseconds(latency_ms));
    // Installed before the variables are printed, so an interrupt from someone who has read them
    // ends in cloud.stop().
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    // The three emulator variables carry the same host and port, as one server answers for them
    // all. The closing std::endl flushes, so a script reading through a pipe gets the lines before
    // the wait begins.
    std::cout << "Stand-in cloud for project " << project << " on " << cloud.base_url() << "\n"
              << "export FIRESTORE_EMULATOR_HOST=" << cloud.host_port() << "\n"
              << "export FIREBASE_DATABASE_EMULATOR_HOST=" << cloud.host_port() << "\n"
              << "export FIREBASE_AUTH_EMULATOR_HOST=" << cloud.host_port() << "\n"
              << "export GOOGLE_CLOUD_PROJECT=" << project << "\n"
              << "(the key file's project_id must be " << project << "; Ctrl+C stops)" << std::endl;
    // An interrupt is noticed at the next wake-up, about 200 ms later at most.
    while (!g_stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cloud.stop();
    return 0;
}
