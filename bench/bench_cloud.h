#pragma once
// What the cloud benchmarks share: a timer, a fresh database, and a loopback
// stand-in with the cloud client initialised against it.
#include "core/console.h"
#include "core/paths.h"
#include "core/schema.h"
#include "core/settings.h"
#include "cloud/firebase_config.h"
#include "cloud/rest/client.h"
#include "cloud/sync/sync_schema.h"
#include "bench_timing.h"
#include "support/cloud_state.h"
#include "support/standin_server.h"
#include "support/test_env.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace zorvik::bench {

// Points the program at a new database in `folder`.
inline void fresh_database(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder);
    set_app_folder(folder);
    zorvik::cloud::register_schema_steps();
    if (!init_db().ok)
        fail("init_db failed");
}

// A batch document as uploads write it.
inline cloud::FieldMap batch_document(int64_t id, const std::string& status = "In Progress",
                                      const std::string& last_synced = "2024-03-01T09:00:00")
{
    return {{"id", id},
            {"article", std::string("A-") + std::to_string(id)},
            {"card", std::string("C-17")},
            {"color", std::string("Black")},
            {"size", std::string("42")},
            {"qty", int64_t{24}},
            {"component", std::string("Upper")},
            {"print_opt", std::string("No")},
            {"date", std::string("2024-03-01")},
            {"status", status},
            {"user", std::string("ann")},
            {"department", std::string("Cutting")},
            {"ref", std::string("")},
            {"completed_at", std::string("")},
            {"ref_locked", false},
            {"last_synced", last_synced}};
}

// A scratch folder, the stand-in on loopback, the emulator variables, a key
// file and the cloud client ready (with the Realtime Database when asked);
// console lines kept quiet.
class CloudBench {
public:
    explicit CloudBench(bool with_rtdb = false)
    {
        Settings s;
        s.super_admin_username = "superadmin";
        s.super_admin_password = "bench-only";
        set_settings(s);
        if (!server.start())
            fail("stand-in did not start");
        m_env = std::make_unique<test::EmulatorEnv>(server);
        m_key = test::write_test_key(dir.path() / "program", server);
        set_firebase_key_path(m_key.key_file);
        zorvik::test::set_cloud_availability(true, with_rtdb);
        if (!cloud::init_firebase())
            fail("cloud client not ready");
        client = cloud::db_client();
    }
    ~CloudBench() { zorvik::test::reset_cloud_state(); }
    CloudBench(const CloudBench&) = delete;
    CloudBench& operator=(const CloudBench&) = delete;

    test::TempDir dir;
    test::StandInCloud server;
    std::shared_ptr<cloud::FirestoreClient> client;

private:
    std::unique_ptr<test::EmulatorEnv> m_env;
    test::TestKeyFiles m_key;
    ConsoleCapture m_quiet{true};
};

} // namespace zorvik::bench
