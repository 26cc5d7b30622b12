// A batch's history in the cloud: each event is one document, created once
// and never rewritten, and it comes down to the other workstations.
#include "core/batches/entries.h"
#include "core/batches/entry_history.h"
#include "test_sync_fixture.h"

#include <set>

namespace zorvik::test {
namespace {

class SyncHistory : public SyncTest {
protected:
    // Read from the database in use, so the answer changes with the workstation switched to.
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
    // The new status comes first, then the one expected so far; each change puts one event in the
    // outbox.
    ASSERT_EQ(apply_status(store, id, "Paused", "New", "ann").kind, StatusOutcome::Kind::Changed);
    ASSERT_EQ(apply_status(store, id, "Pending", "Paused", "ann").kind, StatusOutcome::Kind::Changed);
    const std::string this_workstation = workstation();
    // The batch itself goes up too, because workstation B later changes its status and needs the
    // row.
    EXPECT_TRUE(cloud::sync_entries_to_firestore());
    EXPECT_TRUE(cloud::sync_append_only_kinds());
    EXPECT_EQ(count("entry_history_outbox"), 0);
    auto docs = cloud.documents("entry_history");
    ASSERT_EQ(docs.size(), 2u);
    // An event's document is named by batch id, workstation id and a running number: the first
    // event of batch 5 on workstation W is 5.W-1.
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
    // Events come newest first, and each keeps the id of the workstation that made it, here A and
    // not the one that downloaded it.
    EXPECT_EQ(seen[0].workstation, this_workstation);
    EXPECT_EQ(seen[0].changes.back(), (history::FieldChange{"status", "Paused", "Pending"}));
    EXPECT_NE(workstation(), this_workstation);
    set_now(2024, 3, 5, 9, 0, 0);
    ASSERT_EQ(apply_status(store, id, "Cancelled", "Pending", "bob").kind, StatusOutcome::Kind::Changed);
    EXPECT_TRUE(cloud::sync_append_only_kinds());
    // Two events from A and one from B: what B downloaded has not gone up again as its own.
    EXPECT_EQ(cloud.documents("entry_history").size(), 3u);
    EXPECT_EQ(cloud.update_time("entry_history", first), written) << "an event is never rewritten";

    use_workstation_a();
    ASSERT_TRUE(cloud::download_all_from_firestore());
    seen = history::entry_events(id);
    // A's own two events are in the cloud as well and must not be doubled by the download.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].who, "bob");
}

// Values holding the separators of the mirrored text, a newline and
// non-ASCII text arrive whole on the other workstation.
TEST_F(SyncHistory, ValuesHoldingSeparatorsComeDownWhole)
{
    go_online();
    const int64_t id = add_entry("A1", "12");
    // Control characters appear inside a value, at its end and as the entire value, so a split at
    // the wrong one would change the texts or their number.
    const std::vector<history::FieldChange> changes = {{"article", "A1\x1e\x1f", "Stiefel \xc3\xbc\nzwei\x1f"},
                                                       {"color", "\x1b", "\x1e"}};
    {
        // The block drops the connection before the upload starts. Both changes belong to one
        // event, so one document is expected.
        auto c = conn();
        db::Transaction t(c, true);
        history::record_event(c, id, history::EventKind::Edited, "ann", changes);
        t.commit();
    }
    EXPECT_TRUE(cloud::sync_append_only_kinds());
    EXPECT_EQ(cloud.documents("entry_history").size(), 1u);

    use_workstation_b();
    go_online();
    ASSERT_TRUE(cloud::download_all_from_firestore());
    const auto seen = history::entry_events(id);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].changes, changes);
}

// The batch write lands but its answer says nothing: the events stay waiting,
// and the next pass meets its own documents instead of writing them twice.
TEST_F(SyncHistory, AWriteWhoseAnswerWasLostIsNotWrittenAgain)
{
    go_online();
    const int64_t id = add_entry("A1", "12");
    ASSERT_EQ(apply_status(store, id, "Paused", "New", "ann").kind, StatusOutcome::Kind::Changed);
    // Injected after go_online, which clears faults. The fault is used up by one pass, since the
    // next one succeeds without clearing it.
    cloud.inject_fault(StandInCloud::Fault::batch_without_status);
    EXPECT_FALSE(cloud::sync_append_only_kinds());
    EXPECT_EQ(count("entry_history_outbox"), 1);
    ASSERT_EQ(cloud.documents("entry_history").size(), 1u) << "the write was applied";
    const std::string name = cloud.documents("entry_history").begin()->first;
    const std::string written = cloud.update_time("entry_history", name);
    const std::string here = workstation();

    EXPECT_TRUE(cloud::sync_append_only_kinds());
    EXPECT_EQ(count("entry_history_outbox"), 0);
    // A document already under the event's name is also what a copied database meets. Here it
    // holds the same event, so the pass must count it as sent and keep the id.
    EXPECT_EQ(workstation(), here) << "its own document is no sign of a copied database";
    EXPECT_EQ(cloud.documents("entry_history").size(), 1u);
    EXPECT_EQ(cloud.update_time("entry_history", name), written);
}

// A copied database file shares its workstation id with the original: the
// copy's event meets the original's document under the same name, keeps it
// as it is, and goes up under a new workstation id of the copy's own.
TEST_F(SyncHistory, ACopyOfTheDatabaseTakesANewWorkstationIdForItsWaitingEvents)
{
    go_online();
    const int64_t id = add_entry("A1", "12");
    ASSERT_TRUE(cloud::sync_entries_to_firestore());
    const std::string shared = workstation();
    use_workstation_b();
    go_online();
    ASSERT_TRUE(cloud::download_all_from_firestore());
    // Has the effect of copying the file: B now has A's id and numbers its next event 1, the same
    // name that A's first event will take.
    conn().run("UPDATE history_workstation SET id = ?1, next_seq = 1", {shared});
    ASSERT_EQ(apply_status(store, id, "Pending", "New", "bob").kind, StatusOutcome::Kind::Changed);

    use_workstation_a();
    // A uploads first and so holds the disputed name; bob's event still waits in B's outbox.
    ASSERT_EQ(apply_status(store, id, "Paused", "New", "ann").kind, StatusOutcome::Kind::Changed);
    EXPECT_TRUE(cloud::sync_append_only_kinds());
    const std::string original = std::to_string(id) + "." + shared + "-1";
    ASSERT_EQ(cloud.documents("entry_history").size(), 1u);
    const std::string written = cloud.update_time("entry_history", original);

    use_workstation_b();
    EXPECT_TRUE(cloud::sync_append_only_kinds());
    const std::string copy = workstation();
    EXPECT_NE(copy, shared);
    EXPECT_EQ(count("entry_history_outbox"), 0);
    auto docs = cloud.documents("entry_history");
    ASSERT_EQ(docs.size(), 2u);
    EXPECT_EQ(cloud.update_time("entry_history", original), written) << "the original's event is never rewritten";
    EXPECT_EQ(docs[original].at("who"), cloud::FieldValue("ann"));
    const std::string moved = std::to_string(id) + "." + copy + "-1";
    ASSERT_TRUE(docs.count(moved));
    EXPECT_EQ(docs[moved].at("who"), cloud::FieldValue("bob"));
    // The local event is renamed along with the document. Ann's event is absent because B has not
    // downloaded since.
    const auto here = history::entry_events(id);
    ASSERT_EQ(here.size(), 1u);
    EXPECT_EQ(here[0].event_id(), copy + "-1");
    ASSERT_EQ(apply_status(store, id, "Paused", "Pending", "bob").kind, StatusOutcome::Kind::Changed);
    // Numbering goes on under the new id, so the next event does not take the moved one's name.
    EXPECT_EQ(history::entry_events(id)[0].event_id(), copy + "-2");

    use_workstation_a();
    ASSERT_TRUE(cloud::download_all_from_firestore());
    // Only the copy changes its id; the original keeps the one its documents carry.
    EXPECT_EQ(workstation(), shared);
    std::set<std::string> ids;
    for (const auto& e : history::entry_events(id))
        ids.insert(e.event_id() + " " + e.who);
    EXPECT_EQ(ids, (std::set<std::string>{shared + "-1 ann", copy + "-1 bob"}));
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
    // B's edit goes up first. A then edits the same article without having downloaded B's, so A's
    // upload is the one that finds two different values.
    conn().run("UPDATE entries SET article = 'from B' WHERE id = ?1", {id});
    ASSERT_TRUE(cloud::sync_entries_to_firestore());
    use_workstation_a();
    conn().run("UPDATE entries SET article = 'from A' WHERE id = ?1", {id});
    ASSERT_TRUE(cloud::sync_entries_to_firestore());
    const auto settled = history::entry_events(id, history::EventKind::Settled);
    ASSERT_EQ(settled.size(), 1u);
    // The event arises on A and holds the field, A's value and then B's.
    EXPECT_EQ(settled[0].changes, (std::vector<history::FieldChange>{{"article", "from A", "from B"}}));
    EXPECT_TRUE(cloud::sync_append_only_kinds());
    // B takes no part in the settling; it learns of it by download, as a single event.
    use_workstation_b();
    ASSERT_TRUE(cloud::download_all_from_firestore());
    EXPECT_EQ(history::entry_events(id, history::EventKind::Settled).size(), 1u);
}

} // namespace
} // namespace zorvik::test
