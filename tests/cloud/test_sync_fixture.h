/*
 * Each test gets a newly started local cloud and a key file made for it, points the client at
 * both, and then works on database rows through short helpers. A workstation is only an app
 * folder: switching sets the folder, and each database helper calls conn() anew, so it reads and
 * writes whichever database is current. The cloud and the client's state are shared by both
 * workstations, so a switch leaves them as they are.
 */
#pragma once
// Fixture of the synchronisation tests: a stand-in cloud on loopback, the
// client initialised against it, and up to two simulated workstations (two
// database files used in turns).
#include "core/console.h"
#include "core/db.h"
#include "core/paths.h"
#include "core/record_ids.h"
#include "core/schema.h"
#include "cloud/firebase_config.h"
#include "cloud/rest/client.h"
#include "cloud/rest/http.h"
#include "cloud/sync/sync.h"
#include "cloud/workers.h"
#include "support/cloud_state.h"
#include "support/real_emulators.h"
#include "support/standin_server.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace zorvik::test {

class SyncTest : public TestEnv {
protected:
    void SetUp() override
    {
        TestEnv::SetUp();
        ws_a = folder;
        zorvik::test::reset_cloud_state();
        zorvik::test::set_transport_timeouts(std::chrono::milliseconds(1000), std::chrono::milliseconds(3000));
        ASSERT_TRUE(cloud.start());
        ASSERT_TRUE(use_real_emulators_when_asked(cloud));
        key = write_test_key(folder.parent_path() / "program", cloud);
        set_firebase_key_path(key.key_file);
        // Built only once the cloud has started, and dropped in TearDown before the cloud stops;
        // hence the optional.
        env.emplace(cloud);
        go_online();
    }

    void TearDown() override
    {
        // Workers stop first, while the server and the database folders still exist.
        cloud::stop_all_workers();
        zorvik::test::reset_cloud_state();
        env.reset();
        StandInCloud::clear_emulator_env();
        cloud.stop();
        cloud::http::set_transport_options({});
        // A test may end on workstation B, so the base class gets back the folder it set up.
        set_app_folder(ws_a);
        TestEnv::TearDown();
    }

    // The cloud client ready, as after a successful start-up.
    void go_online()
    {
        // Injected faults go too, so a test has to inject its fault after its last go_online.
        cloud.clear_faults();
        if (!cloud::is_firebase_ready()) {
            zorvik::test::set_cloud_availability(true, false);
            ASSERT_TRUE(cloud::init_firebase());
        }
        cloud::set_online(true);
    }

    // A second workstation: its own database file, fresh from init_db.
    void use_workstation_b()
    {
        // An empty path marks the first use: init_db runs once, and later switches keep B's rows.
        if (ws_b.empty()) {
            ws_b = folder.parent_path() / "WorkstationB";
            std::filesystem::create_directories(ws_b);
            set_app_folder(ws_b);
            ASSERT_TRUE(init_db().ok);
        }
        set_app_folder(ws_b);
    }
    void use_workstation_a() { set_app_folder(ws_a); }

    int64_t add_entry(const std::string& article, const std::string& qty = "1", const std::string& status = "New")
    {
        auto c = conn();
        const int64_t id = allocate_record_id(c, "entries");
        // A plain insert records no history event, so a test counts only the events it causes
        // itself.
        c.run("INSERT INTO entries (id, article, card, color, size, qty, component, print_opt, date, "
              "status, department, ref, ref_locked, user) VALUES (?1, ?2, 'C1', 'Red', '40', ?3, "
              "'Upper', 'No', '2024-03-01', ?4, 'Cutting', '', 0, 'ann')",
              {id, article, qty, status});
        return id;
    }

    db::Value entry_value(int64_t id, const std::string& column)
    {
        auto c = conn();
        return c.scalar("SELECT \"" + column + "\" FROM entries WHERE id = ?1", {id});
    }

    int64_t count(const std::string& table)
    {
        auto c = conn();
        return c.scalar("SELECT COUNT(*) FROM \"" + table + "\"").to_int();
    }

    // Every row of a table as text, to show that nothing changed.
    std::string dump(const std::string& table)
    {
        auto c = conn();
        // A missing table must differ from an empty one, which gives an empty text.
        if (!c.has_table(table))
            return "<none>";
        std::string out;
        for (const auto& r : c.query("SELECT * FROM \"" + table + "\" ORDER BY 1")) {
            // A row of 7, null and x becomes 7|NULL|x| and a line end.
            for (const auto& v : r.values)
                out += (v.is_null() ? std::string("NULL") : v.text()) + "|";
            out += "\n";
        }
        return out;
    }

    std::optional<cloud::FieldMap> cloud_doc(const std::string& collection, const std::string& id)
    {
        return cloud.document(collection, id);
    }

    StandInCloud cloud{test_cloud_project()};
    std::optional<EmulatorEnv> env;
    TestKeyFiles key;
    std::filesystem::path ws_a, ws_b;
};

} // namespace zorvik::test
