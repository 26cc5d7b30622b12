// A batch's history: what each store operation records, in its transaction.
#include "core/batches/entries.h"
#include "core/batches/entry_history.h"
#include "core/machine/machine.h"
#include "core/transfers/transfer_store.h"
#include "support/batch_fixture.h"

#include <gtest/gtest.h>

#include <functional>

using namespace zorvik;
using history::EventKind;
using history::FieldChange;

namespace {

class HistoryTest : public test::BatchEnv {
protected:
    void SetUp() override
    {
        BatchEnv::SetUp();
        set_now(2024, 3, 4, 12, 5, 0);
        login("ann", "admin");
    }
    int64_t event_count() { return conn().scalar("SELECT COUNT(*) FROM entry_history").to_int(); }
    int64_t outbox_count() { return conn().scalar("SELECT COUNT(*) FROM entry_history_outbox").to_int(); }
    EntryFields fields_of(int64_t id)
    {
        const auto e = read_entry(id);
        EntryFields f;
        f.article = e->article;
        f.card = e->card;
        f.color = e->color;
        f.size = e->size;
        f.qty = e->qty;
        f.component = e->component;
        f.print_opt = e->print_opt;
        f.date = e->date;
        f.status = e->status;
        f.department = e->department;
        return f;
    }
};

std::string changes_text(const std::vector<FieldChange>& cs)
{
    std::string s;
    for (const auto& c : cs)
        s += c.field + ":" + c.before + ">" + c.after + ";";
    return s;
}

} // namespace

// Each change made through the store gives exactly one event of its kind,
// with who, when, and the changed values only.
TEST_F(HistoryTest, EachChangeRecordsOneEventWithItsValues)
{
    struct Case {
        const char* name;
        std::string start_status;
        std::function<void(int64_t)> act;
        EventKind kind;
        std::string changes; // field:before>after; ... in column order
    };
    const std::vector<Case> cases = {
        {"Update Status", "New", [this](int64_t id) { apply_status(store, id, "Paused", "New", "ann"); },
         EventKind::Status, "status:New>Paused;"},
        {"Mark Status", "Pending", [this](int64_t id) { set_status(store, id, "In Progress", "Pending", "ann"); },
         EventKind::Status, "status:Pending>In Progress;"},
        {"Edit Entry, quantity", "New",
         [this](int64_t id) {
             auto f = fields_of(id);
             f.qty = "55";
             update_db_entry(store, id, f, "ann", "admin");
         },
         EventKind::Edited, "qty:10>55;"},
        {"Edit Entry, status and colour", "New",
         [this](int64_t id) {
             auto f = fields_of(id);
             f.color = "Blue";
             f.status = "Pending";
             update_db_entry(store, id, f, "ann", "admin");
         },
         EventKind::Edited, "color:Red>Blue;status:New>Pending;"},
        {"Delete Entry", "Paused", [this](int64_t id) { delete_entry_row(store, id, "ann"); }, EventKind::Deleted, ""},
        {"paused for a transfer", "In Progress", [](int64_t id) { pause_for_transfer(id, "ann"); }, EventKind::Status,
         "status:In Progress>Paused;"},
        {"machine stop", "In Progress",
         [](int64_t) {
             MachineStopInput in;
             in.article = "A1";
             in.card = "C1";
             save_manual_stop(Store{}, in, "ann", "admin");
         },
         EventKind::Status, "status:In Progress>Paused;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        conn().exec("DELETE FROM entries; DELETE FROM entry_history; DELETE FROM entry_history_outbox");
        const int64_t id = add_batch(c.start_status);
        c.act(id);
        const auto events = history::entry_events(id);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, c.kind);
        EXPECT_EQ(events[0].who, "ann");
        EXPECT_EQ(events[0].at, "2024-03-04 12:05:00");
        auto db = conn();
        EXPECT_EQ(events[0].workstation, history::workstation_id(db));
        EXPECT_EQ(changes_text(events[0].changes), c.changes);
        EXPECT_EQ(outbox_count(), 1) << "every event recorded here waits for the cloud";
    }
}

TEST_F(HistoryTest, SavingACompletedBatchRecordsItsCreationAndItsReference)
{
    script_refs({"AB12CD"});
    EntryFields f;
    f.article = "Boot";
    f.qty = "12";
    f.status = STATUS_COMPLETED;
    const auto out = save_entry(store, f, "ann", "admin");
    ASSERT_EQ(out.kind, SaveOutcome::Kind::Saved);
    const auto events = history::entry_events(out.id);
    ASSERT_EQ(events.size(), 2u) << "the completion's time of day is part of the creation, not an edit";
    EXPECT_EQ(events[0].kind, EventKind::RefLocked); // newest first
    EXPECT_EQ(changes_text(events[0].changes), "ref:>LARKO-AB12CD;");
    EXPECT_EQ(events[0].who, "ann");
    EXPECT_EQ(events[1].kind, EventKind::Created);
    EXPECT_EQ(changes_text(events[1].changes), "article:>Boot;qty:>12;date:>2024-03-04;status:>Completed;");
    EXPECT_GT(events[0].seq, events[1].seq);
}

TEST_F(HistoryTest, ATransferNamesTheOtherBatchOnBothSides)
{
    const int64_t src = add_batch("In Progress", "Cutting");
    const auto out = apply_immediate_transfer(src, "Stitching", "ann");
    ASSERT_EQ(out.kind, ImmediateTransferLocal::Kind::Done);
    const int64_t copy = *out.writes.new_id;
    const auto from = history::entry_events(src, EventKind::TransferOut);
    const auto to = history::entry_events(copy);
    ASSERT_EQ(from.size(), 1u);
    ASSERT_EQ(to.size(), 1u);
    EXPECT_EQ(from[0].other, copy);
    EXPECT_EQ(to[0].kind, EventKind::TransferIn);
    EXPECT_EQ(to[0].other, src);
    EXPECT_EQ(changes_text(to[0].changes), "department:Cutting>Stitching;");
}

// A change that fails leaves no event, and an event that cannot be written
// leaves no change: the two go in one transaction.
TEST_F(HistoryTest, AFailedChangeLeavesNoEventAndAFailedEventNoChange)
{
    const int64_t id = add_batch("New");
    conn().exec("CREATE TRIGGER refuse BEFORE UPDATE ON entries BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_EQ(set_status(store, id, "Paused", "New", "ann").kind, StatusOutcome::Kind::DbError);
    EXPECT_EQ(apply_status(store, id, "Paused", "New", "ann").kind, StatusOutcome::Kind::DbError);
    auto f = fields_of(id);
    f.qty = "99";
    EXPECT_EQ(update_db_entry(store, id, f, "ann", "admin").kind, EditOutcome::Kind::Failed);
    EXPECT_EQ(event_count(), 0);
    conn().exec("DROP TRIGGER refuse");

    conn().exec("CREATE TRIGGER refuse BEFORE INSERT ON entry_history BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_EQ(set_status(store, id, "Paused", "New", "ann").kind, StatusOutcome::Kind::DbError);
    EXPECT_EQ(update_db_entry(store, id, f, "ann", "admin").kind, EditOutcome::Kind::Failed);
    EXPECT_EQ(delete_entry_row(store, id, "ann").kind, DeleteOutcome::Kind::Failed);
    EXPECT_EQ(text_of(id, "status"), "New");
    EXPECT_EQ(text_of(id, "qty"), "10");
    EXPECT_EQ(outbox_count(), 0);
}

// Refused changes and ones that change nothing make no event.
TEST_F(HistoryTest, NothingChangedNothingRecorded)
{
    const int64_t id = add_batch("Completed");
    EXPECT_EQ(apply_status(store, id, "Paused", "Completed", "ann").kind, StatusOutcome::Kind::CompletedRefused);
    const int64_t other = add_batch("New");
    update_db_entry(store, other, fields_of(other), "ann", "admin");
    EXPECT_EQ(event_count(), 0);
}

TEST_F(HistoryTest, TheFilterKeepsOneKindAndADeletedBatchKeepsItsHistory)
{
    const int64_t id = add_batch("New");
    apply_status(store, id, "Pending", "New", "ann");
    auto f = fields_of(id);
    f.size = "44";
    update_db_entry(store, id, f, "ann", "admin");
    apply_status(store, id, "Paused", "Pending", "ann");
    delete_entry_row(store, id, "ann");
    const auto all = history::entry_events(id);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all.front().kind, EventKind::Deleted);
    const auto statuses = history::entry_events(id, EventKind::Status);
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0].changes.back(), (FieldChange{"status", "Pending", "Paused"}));
}

TEST(HistoryChanges, EncodeAndDecodeKeepEveryText)
{
    const std::vector<FieldChange> cs = {{"article", "Bo\"ot", "Stiefel ü"}, {"qty", "", "10"}, {"x-field", "a", "b"}};
    EXPECT_EQ(history::decode_changes(history::encode_changes(cs)), cs);
    EXPECT_TRUE(history::decode_changes("not json").empty());
    EXPECT_EQ(history::encode_changes({}), "");
}
