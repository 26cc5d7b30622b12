/*
 * Prepares a store whose changes can be inspected and a clock that stands at a known time. SetUp
 * runs the base setup first, then replaces the store's mirrors with one recorder, so a test can
 * ask which keys were announced. The helpers write and read the local database directly, past the
 * transfer code, and so announce nothing themselves.
 */
#pragma once
// Transfer operations against the stand-in: the sync fixture with the
// Realtime Database available, a recording mirror and console capture.
#include "core/transfers/transfer_store.h"
#include "cloud/transfers/transfers.h"
#include "../test_sync_fixture.h"
#include "support/cloud_state.h"
#include "support/recording_mirror.h"

#include <optional>

namespace zorvik::test {

class TransferTest : public SyncTest {
protected:
    void SetUp() override
    {
        SyncTest::SetUp();
        zorvik::test::set_cloud_availability(true, true);
        zorvik::test::set_pending_query(std::nullopt);
        cloud.set_rtdb_index("transfers", {"verified", "to"});
        recorder = std::make_shared<RecordingMirror>();
        store.ports.records = recorder;
        store.ports.accounts = recorder;
        set_now(2024, 3, 5, 14, 7, 9);
    }
    void TearDown() override
    {
        // Undoes what tests may have changed, before the base teardown: ports, call limit and the
        // chosen query mode.
        store.ports = {mirror, mirror, nullptr};
        cloud::set_transfer_call_timeout(std::chrono::milliseconds(5000));
        zorvik::test::set_pending_query(std::nullopt);
        SyncTest::TearDown();
    }

    int64_t add_completed(const std::string& dept, const std::string& ref)
    {
        auto c = conn();
        const int64_t id = allocate_record_id(c, "entries");
        c.run("INSERT INTO entries (id, article, card, color, size, qty, component, print_opt, date, status, "
              "department, ref, ref_locked, user) VALUES (?1, 'ART9', '0012', 'Red', '40', 24, 'Upper', 'Yes', "
              "'2024-03-01 10:00:00', 'Completed', ?2, ?3, 0, 'ann')",
              {id, dept, ref});
        return id;
    }
    db::Rows log_rows()
    {
        auto c = conn();
        // Without the table there are simply no rows, so a test can ask before anything was
        // logged.
        if (!c.has_table("transfer_log"))
            return {};
        return c.query("SELECT origin_id, new_id, from_dept, to_dept, ref, transfer_type, created_by, created_at, id "
                       "FROM transfer_log ORDER BY id");
    }

    std::shared_ptr<RecordingMirror> recorder;
};

} // namespace zorvik::test
