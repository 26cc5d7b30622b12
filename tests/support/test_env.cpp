/*
 * Builds and tears down the surroundings of a database test. SetUp points the process-wide folder,
 * key path, settings and clock at test values before init_db runs, since these are globals that
 * later calls read. The store is then wired to one recording mirror, and the schema steps are
 * registered ahead of any migration. TearDown stops the worker first, then resets the clock,
 * folder and key path.
 */
#include "support/test_env.h"

#include "core/migrations.h"
#include "core/paths.h"
#include "core/schema.h"
#include "cloud/cloud_worker.h"
#include "cloud/sync/sync_schema.h"

#include <atomic>
#include <chrono>
#include <random>
#include <string>

namespace zorvik::test {
namespace fs = std::filesystem;

TempDir::TempDir()
{
    static std::atomic<int> counter{0};
    std::random_device rd;
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    // The counter separates folders within one process; the clock and random values separate test
    // processes running in parallel.
    m_path = fs::temp_directory_path() /
             ("zorvik-test-" + std::to_string(stamp) + "-" + std::to_string(rd()) + "-" + std::to_string(counter++));
    fs::create_directories(m_path);
}

TempDir::~TempDir()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the process.
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

void TestEnv::SetUp()
{
    static std::atomic<int> counter{0};
    std::random_device rd;
    // Two levels deep, so TearDown can remove the parent and everything beside the application
    // folder.
    folder = fs::temp_directory_path() / ("zorvik-env-" + std::to_string(rd()) + "-" + std::to_string(counter++)) /
             "ZorvikProduction";
    fs::create_directories(folder);
    set_app_folder(folder);
    set_firebase_key_path(folder.parent_path() / "no-key" / "firebase_key.json");
    Settings s;
    s.super_admin_username = kAdminUser;
    s.super_admin_password = kAdminPassword;
    s.probe_address = "";
    set_settings(s);
    clock = std::make_shared<FixedClock>(from_local(2024, 3, 1, 9, 0, 0));
    set_clock(clock);
    // Each test has a cloud worker of its own, as the program has one.
    m_worker = std::make_unique<cloud::CloudWorker>();
    mirror = std::make_shared<RecordingMirror>();
    // A transfer port a fixture member set up before SetUp stays.
    store.database = db_name();
    store.ports.records = mirror;
    store.ports.accounts = mirror;
    store.changes = std::make_shared<ChangeFeed>();
    register_all_schema_steps();
    if (run_init_db) {
        auto r = init_db();
        ASSERT_TRUE(r.ok) << r.error;
    }
}

void register_all_schema_steps() { cloud::register_schema_steps(); }

void migrate_test_database()
{
    register_all_schema_steps();
    db::Connection c = db::Connection::open();
    migrations::prepare(c);
}

void migrate_older_file()
{
    // The temporary connection ends with this statement, before migrate_test_database opens its
    // own.
    db::Connection::open().exec("PRAGMA user_version = 0");
    migrate_test_database();
}

void TestEnv::TearDown()
{
    // GoogleTest calls TearDown even after a fatal failure in SetUp, so the worker may not exist
    // yet.
    if (m_worker) {
        m_worker->shutdown();
        m_worker.reset();
    }
    set_clock(nullptr);
    std::error_code ec;
    fs::remove_all(folder.parent_path(), ec);
    set_app_folder({});
    set_firebase_key_path({});
}

TestEnv::TestEnv() = default;
TestEnv::~TestEnv() = default;

cloud::CloudWorker& TestEnv::worker() { return *m_worker; }

void TestEnv::set_now(int y, int mo, int d, int h, int mi, int s, int us)
{
    clock->set(from_local(y, mo, d, h, mi, s, us));
}

} // namespace zorvik::test
