// A batch's history in the cloud: each event is one document, created once
// and never rewritten, and it comes down to the other workstations.
#include "core/batches/entries.h"
#include "core/batches/entry_history.h"
#include "test_sync_fixture.h"

namespace zorvik::test {
namespace {

class SyncHistory : public SyncTest {
protected:
    std::string workstation()
    {
        auto c = conn();
        return history::workstation_id(c);
    }
};

TEST_F(SyncHistory, EveryEventGoesUpOnceAndComesDownOnTheOtherWorkstation)
{
    go_online();
    const int64_t id = add_entry("A1", "12");
    ASSERT_EQ(apply_status(store, id, "Paused", "New", "ann").kind, StatusOutcome::Kind::Changed);
    ASSERT_EQ(apply_status(store, id, "Pending", "Paused", "ann").kind, StatusOutcome::Kind::Changed);
    const std::string this_workstation = workstation();
    EXPECT_TRUE(cloud::sync_entries_to_firestore());
    EXPECT_TRUE(cloud::sync_append_only_kinds());
    EXPECT_EQ(count("entry_history_outbox"), 0);
    auto docs = cloud.documents("entry_history");
    ASSERT_EQ(docs.size(), 2u);
    const std::string first = std::to_string(id) + "." + this_workstation + "-1";
    ASSERT_TRUE(docs.count(first)) << docs.begin()->first;
    EXPECT_EQ(docs[first].at("entry_id"), cloud::FieldValue(id));
    EXPECT_EQ(docs[first].at("kind"), cloud::FieldValue("s"));
    EXPECT_EQ(docs[first].at("who"), cloud::FieldValue("ann"));
    const std::string written = cloud.update_time("entry_history", first);

    // Nothing waits: a second pass writes nothing.
    EXPECT_TRUE(cloud::sync_append_only_kinds());
    EXPECT_EQ(cloud.update_time("entry_history", first), written);

    use_workstation_b();
    go_online();
    ASSERT_TRUE(cloud::download_all_from_firestore());
    ASSERT_TRUE(cloud::download_all_from_firestore());
    auto seen = history::entry_events(id);
    ASSERT_EQ(seen.size(), 2u) << "a second download adds nothing";
    EXPECT_EQ(seen[0].workstation, this_workstation);
    EXPECT_EQ(seen[0].changes.back(), (history::FieldChange{"status", "Paused", "Pending"}));
    EXPECT_NE(workstation(), this_workstation);
    set_now(2024, 3, 5, 9, 0, 0);
    ASSERT_EQ(apply_status(store, id, "Cancelled", "Pending", "bob").kind, StatusOutcome::Kind::Changed);
    EXPECT_TRUE(cloud::sync_append_only_kinds());
    EXPECT_EQ(cloud.documents("entry_history").size(), 3u);
    EXPECT_EQ(cloud.update_time("entry_history", first), written) << "an event is never rewritten";

    use_workstation_a();
    ASSERT_TRUE(cloud::download_all_from_firestore());
    seen = history::entry_events(id);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].who, "bob");
}

// The batch write lands but its answer says nothing: the events stay waiting,
// and the next pass meets its own documents instead of writing them twice.
TEST_F(SyncHistory, AWriteWhoseAnswerWasLostIsNotWrittenAgain)
{
    go_online();
    const int64_t id = add_entry("A1", "12");
    ASSERT_EQ(apply_status(store, id, "Paused", "New", "ann").kind, StatusOutcome::Kind::Changed);
    cloud.inject_fault(StandInCloud::Fault::batch_without_status);
    EXPECT_FALSE(cloud::sync_append_only_kinds());
    EXPECT_EQ(count("entry_history_outbox"), 1);
    ASSERT_EQ(cloud.documents("entry_history").size(), 1u) << "the write was applied";
    const std::string name = cloud.documents("entry_history").begin()->first;
    const std::string written = cloud.update_time("entry_history", name);

    EXPECT_TRUE(cloud::sync_append_only_kinds());
    EXPECT_EQ(count("entry_history_outbox"), 0);
    EXPECT_EQ(cloud.documents("entry_history").size(), 1u);
    EXPECT_EQ(cloud.update_time("entry_history", name), written);
}

// A value the mirror settles between two workstations joins the batch's
// history, with the value kept and the one lost.
TEST_F(SyncHistory, AValueSettledBetweenWorkstationsIsAnEvent)
{
    go_online();
    const int64_t id = add_entry("shared");
    ASSERT_TRUE(cloud::sync_entries_to_firestore());
    use_workstation_b();
    go_online();
    ASSERT_TRUE(cloud::download_all_from_firestore());
    conn().run("UPDATE entries SET article = 'from B' WHERE id = ?1", {id});
    ASSERT_TRUE(cloud::sync_entries_to_firestore());
    use_workstation_a();
    conn().run("UPDATE entries SET article = 'from A' WHERE id = ?1", {id});
    ASSERT_TRUE(cloud::sync_entries_to_firestore());
    const auto settled = history::entry_events(id, history::EventKind::Settled);
    ASSERT_EQ(settled.size(), 1u);
    EXPECT_EQ(settled[0].changes, (std::vector<history::FieldChange>{{"article", "from A", "from B"}}));
    EXPECT_TRUE(cloud::sync_append_only_kinds());
    use_workstation_b();
    ASSERT_TRUE(cloud::download_all_from_firestore());
    EXPECT_EQ(history::entry_events(id, history::EventKind::Settled).size(), 1u);
}

} // namespace
} // namespace zorvik::test
