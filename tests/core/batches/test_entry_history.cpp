// A batch's history: what each store operation records, in its transaction.
#include "core/batches/entries.h"
#include "core/batches/entry_history.h"
#include "core/machine/machine.h"
#include "core/migrations.h"
#include "core/transfers/transfer_store.h"
#include "support/batch_fixture.h"

#include <gtest/gtest.h>

#include <functional>

using namespace zorvik;
using history::EventKind;
using history::FieldChange;

namespace {

// The tests below compare times and names as literals, so the clock stands at 12:05:00 and ann is
// logged in. With the clock still, events made in one test share the same second, and their order
// has to come from the sequence number.
class HistoryTest : public test::BatchEnv {
protected:
    void SetUp() override
    {
        BatchEnv::SetUp();
        set_now(2024, 3, 4, 12, 5, 0);
        login("ann", "admin");
    }
    int64_t event_count() { return conn().scalar("SELECT COUNT(*) FROM entry_history").to_int(); }
    // The outbox lists the events still waiting to be sent. Events recorded here enter it; events
    // received from another workstation do not.
    int64_t outbox_count() { return conn().scalar("SELECT COUNT(*) FROM entry_history_outbox").to_int(); }
    // Copies the ten editable fields of the stored row, so that an edit differs from it only where
    // a test changes something. The batch must exist, since the result of read_entry is used
    // directly.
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

// Writes each change as field:before>after; in the recorded order, so one string checks values and
// order together. An empty side stays empty: a first reference reads "ref:>LARKO-AB12CD;".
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
    // The callers differ, but each is expected to leave one event. A status changed through the
    // edit counts as Edited, not Status, and a deletion lists no changes.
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
             // Two fields changed in one save give one event with both changes. Color comes before
             // status whatever the order of assignment, because the list follows the columns.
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
             // The machine stop is given no batch id; it finds the batch by article and card. A1
             // and C1 therefore have to match what add_batch stores, or nothing would be paused
             // and no event recorded.
             MachineStopInput in;
             in.article = "A1";
             in.card = "C1";
             save_manual_stop(Store{}, in, "ann", "admin");
         },
         EventKind::Status, "status:In Progress>Paused;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All three tables are emptied for each case. A batch left over could be matched by the
        // machine stop, and old outbox rows would spoil the count of one.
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
    // Fixes the drawn suffix so that the recorded reference can be compared as a literal.
    script_refs({"AB12CD"});
    EntryFields f;
    f.article = "Boot";
    f.qty = "12";
    f.status = STATUS_COMPLETED;
    const auto out = save_entry(store, f, "ann", "admin");
    ASSERT_EQ(out.kind, SaveOutcome::Kind::Saved);
    const auto events = history::entry_events(out.id);
    ASSERT_EQ(events.size(), 2u) << "the completion's time of day is part of the creation, not an edit";
    // Saving as Completed first creates the batch and then locks its reference, giving two events.
    // The reference comes second in time and so stands first in the list.
    EXPECT_EQ(events[0].kind, EventKind::RefLocked); // newest first
    EXPECT_EQ(changes_text(events[0].changes), "ref:>LARKO-AB12CD;");
    EXPECT_EQ(events[0].who, "ann");
    EXPECT_EQ(events[1].kind, EventKind::Created);
    // Fields left empty in the form, such as card and color, are not listed. The date was not
    // typed either, but the save filled in the pinned day, so it does appear.
    EXPECT_EQ(changes_text(events[1].changes), "article:>Boot;qty:>12;date:>2024-03-04;status:>Completed;");
    // Both events carry the same second, so the sequence number alone tells which came later.
    EXPECT_GT(events[0].seq, events[1].seq);
}

TEST_F(HistoryTest, ATransferNamesTheOtherBatchOnBothSides)
{
    const int64_t src = add_batch("In Progress", "Cutting");
    const auto out = apply_immediate_transfer(src, "Stitching", "ann");
    ASSERT_EQ(out.kind, ImmediateTransferLocal::Kind::Done);
    // The copy's id is present only after a transfer that was done, so the check above has to stop
    // the test before this read.
    const int64_t copy = *out.writes.new_id;
    // The filter picks the transfer out of whatever else the source recorded. The copy is read
    // without a filter, because its arrival has to be its one and only event.
    const auto from = history::entry_events(src, EventKind::TransferOut);
    const auto to = history::entry_events(copy);
    ASSERT_EQ(from.size(), 1u);
    ASSERT_EQ(to.size(), 1u);
    EXPECT_EQ(from[0].other, copy);
    EXPECT_EQ(to[0].kind, EventKind::TransferIn);
    EXPECT_EQ(to[0].other, src);
    // The copy is a new row, yet its event gives Cutting as the earlier department, so its history
    // shows where it came from.
    EXPECT_EQ(changes_text(to[0].changes), "department:Cutting>Stitching;");
}

// A change that fails leaves no event, and an event that cannot be written
// leaves no change: the two go in one transaction.
TEST_F(HistoryTest, AFailedChangeLeavesNoEventAndAFailedEventNoChange)
{
    const int64_t id = add_batch("New");
    // The first half lets the change itself fail. The trigger covers updates only, which is why
    // the delete is tried in the second half.
    conn().exec("CREATE TRIGGER refuse BEFORE UPDATE ON entries BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_EQ(set_status(store, id, "Paused", "New", "ann").kind, StatusOutcome::Kind::DbError);
    EXPECT_EQ(apply_status(store, id, "Paused", "New", "ann").kind, StatusOutcome::Kind::DbError);
    auto f = fields_of(id);
    f.qty = "99";
    EXPECT_EQ(update_db_entry(store, id, f, "ann", "admin").kind, EditOutcome::Kind::Failed);
    EXPECT_EQ(event_count(), 0);
    // Without this the changes would go on failing by themselves, and the second half would say
    // nothing about events that cannot be written. The name is also needed again for the next
    // trigger.
    conn().exec("DROP TRIGGER refuse");

    conn().exec("CREATE TRIGGER refuse BEFORE INSERT ON entry_history BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // Both inserts and updates on the history table are blocked, so the event cannot be written
    // whether it starts a row or is added to one.
    conn().exec("CREATE TRIGGER refuse_more BEFORE UPDATE ON entry_history BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_EQ(set_status(store, id, "Paused", "New", "ann").kind, StatusOutcome::Kind::DbError);
    EXPECT_EQ(update_db_entry(store, id, f, "ann", "admin").kind, EditOutcome::Kind::Failed);
    EXPECT_EQ(delete_entry_row(store, id, "ann").kind, DeleteOutcome::Kind::Failed);
    // Reading New and 10 shows more than the refused status and quantity: the row is still there,
    // so the failed delete was rolled back as well.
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
    // Saves the row's own values back. The edit compares with what is stored, so pressing save
    // without a change does not add to the history.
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
    // The batch row is gone by now; the history is found by the id alone and is not removed with
    // it. The four events are two status changes, one edit and the deletion.
    const auto all = history::entry_events(id);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all.front().kind, EventKind::Deleted);
    const auto statuses = history::entry_events(id, EventKind::Status);
    ASSERT_EQ(statuses.size(), 2u);
    // Newest first also holds within the filter, so index 0 is the change to Paused and not the
    // earlier one to Pending.
    EXPECT_EQ(statuses[0].changes.back(), (FieldChange{"status", "Pending", "Paused"}));
}

// Values holding the separators of the mirrored text, a newline and
// non-ASCII text come back whole from the database.
TEST_F(HistoryTest, AnEditKeepsValuesHoldingSeparatorsWhole)
{
    const int64_t id = add_batch("New");
    const std::string before = fields_of(id).article;
    auto f = fields_of(id);
    // In the mirrored text \x1e stands between changes and \x1f between the parts of one change. A
    // value holding them could be split in the wrong place, so both are put inside a value, and
    // the color consists of nothing but a separator.
    f.article = "Boot\x1e\x1fsole\nStiefel \xc3\xbc \x1b";
    f.color = "\x1f";
    ASSERT_EQ(update_db_entry(store, id, f, "ann", "admin").kind, EditOutcome::Kind::Updated);
    const auto events = history::entry_events(id);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].changes, (std::vector<FieldChange>{{"article", before, f.article}, {"color", "Red", "\x1f"}}));
}

// A second arrival of the same event (the same workstation and sequence)
// adds nothing; the same sequence from another workstation is another event.
TEST_F(HistoryTest, AReceivedEventIsKeptOnce)
{
    history::Event e;
    // No batch with this id exists here. Received history is accepted all the same, so events may
    // arrive for a batch this file does not hold.
    e.entry_id = 41;
    e.workstation = "0badcafe";
    e.seq = 7;
    e.kind = EventKind::Status;
    e.who = "bob";
    e.at = "2024-03-01 08:00:00";
    e.changes = {{"status", "New", "Paused"}};
    auto c = conn();
    EXPECT_TRUE(history::insert_received(c, e));
    // The same event may arrive more than once; false tells the caller that it was already there
    // and nothing was added.
    EXPECT_FALSE(history::insert_received(c, e));
    e.workstation = "12345678";
    EXPECT_TRUE(history::insert_received(c, e));
    const auto events = history::entry_events(41);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].who, "bob");
    // The event keeps the time at which it happened elsewhere, not the pinned time of its arrival.
    EXPECT_EQ(events[0].at, "2024-03-01 08:00:00");
    EXPECT_EQ(outbox_count(), 0) << "an event recorded elsewhere does not wait for the cloud here";
}

// One line per event: batch, workstation-sequence, kind letter, user, time, other batch or "-",
// then the changes. The kind is an enum whose value is the letter itself, so the cast prints, for
// example, s for a status change.
std::string listed(const std::vector<history::Event>& events)
{
    std::string s;
    for (const auto& e : events)
        s += std::to_string(e.entry_id) + " " + e.event_id() + " " + static_cast<char>(e.kind) + " " + e.who + " " +
             e.at + " " + (e.other ? std::to_string(*e.other) : "-") + " " + changes_text(e.changes) + "\n";
    return s;
}

// A file of the row-per-event layout: every event is still listed, in the
// same order, and the events waiting for the cloud still wait.
TEST_F(HistoryTest, AFileWithARowPerEventKeepsEveryEventAndItsOutbox)
{
    {
        // The inner block ends this connection's life before the migration runs on the same file.
        // The old table is built by hand, and user_version 30 makes the migration take the file
        // for one of that layout.
        auto c = conn();
        c.exec(R"(
            DROP TABLE entry_history;
            DROP TABLE history_names;
            CREATE TABLE entry_history (entry_id INTEGER NOT NULL, seq INTEGER NOT NULL, workstation TEXT NOT NULL,
                kind TEXT NOT NULL, who TEXT NOT NULL DEFAULT '', at INTEGER NOT NULL, other INTEGER, changes TEXT,
                PRIMARY KEY (entry_id, seq, workstation)) WITHOUT ROWID;
            UPDATE history_workstation SET id = 'aaaa0001', next_seq = 5;
            PRAGMA user_version = 30;
        )");
        // The columns are entry_id, seq, workstation, kind, who, at, other and changes. The time
        // is an integer of plain digits: 20240301080000 is 2024-03-01 08:00:00. Literals are split
        // after \x1f where a digit or a letter from A to F follows, because a hex escape takes in
        // as many hex digits as it finds and "\x1f10" would be read as one escape.
        const std::vector<std::vector<db::Value>> rows = {
            {7, 1, "aaaa0001", "c", "ann", 20240301080000LL, nullptr,
             "a\x1f\x1f"
             "Boot\x1es\x1f\x1fNew"},
            {7, 2, "aaaa0001", "s", "ann", 20240302090000LL, nullptr, "s\x1fNew\x1fPaused"},
            {7, 3, "aaaa0001", "o", "bob", 20240303100000LL, 8,
             "t\x1f"
             "Cutting\x1fStitching"},
            {7, 9, "bbbb0002", "e", "cy", 20240302085959LL, nullptr,
             "q\x1f"
             "10\x1f"
             "12\x1ex-note\x1f\x1fkept"},
            {8, 1, "bbbb0002", "i", "bob", 20240303100000LL, 7,
             "t\x1f"
             "Cutting\x1fStitching"},
            {8, 5, "bbbb0002", "m", "", 20240304110000LL, nullptr,
             "a\x1f"
             "from A\x1f"
             "from B"},
            {9, 4, "aaaa0001", "d", "ann", 20240305120000LL, nullptr, nullptr},
        };
        for (const auto& r : rows)
            c.run("INSERT INTO entry_history VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)", r);
        // An outbox row names an event by batch and sequence, without a workstation, so all three
        // refer to events of this file's own id, aaaa0001.
        c.exec("INSERT INTO entry_history_outbox VALUES (7, 2), (7, 3), (9, 4)");
    }
    test::migrate_test_database();
    auto c = conn();
    EXPECT_EQ(c.scalar("PRAGMA user_version").to_int(), migrations::known_version());
    EXPECT_TRUE(c.has_column("entry_history", "events"));
    // The helper table of the migration must not be left behind in the finished file.
    EXPECT_FALSE(c.has_table("entry_history_rows"));
    // The order goes by time before sequence: bbbb0002-9 has the highest number but happened one
    // second before aaaa0001-2, so it stands below it. The field letters come back as names, and
    // the unknown x-note is kept under its own name.
    EXPECT_EQ(listed(history::entry_events(7)),
              "7 aaaa0001-3 o bob 2024-03-03 10:00:00 8 department:Cutting>Stitching;\n"
              "7 aaaa0001-2 s ann 2024-03-02 09:00:00 - status:New>Paused;\n"
              "7 bbbb0002-9 e cy 2024-03-02 08:59:59 - qty:10>12;x-note:>kept;\n"
              "7 aaaa0001-1 c ann 2024-03-01 08:00:00 - article:>Boot;status:>New;\n");
    EXPECT_EQ(listed(history::entry_events(8)),
              "8 bbbb0002-5 m  2024-03-04 11:00:00 - article:from A>from B;\n"
              "8 bbbb0002-1 i bob 2024-03-03 10:00:00 7 department:Cutting>Stitching;\n");
    // A deletion stored with NULL for its changes reads as an empty list, so the line ends after
    // the dash.
    EXPECT_EQ(listed(history::entry_events(9)), "9 aaaa0001-4 d ann 2024-03-05 12:00:00 - \n");
    // Waiting events run from the oldest here to the newest, the reverse of the history list, and
    // include just the three named in the outbox.
    EXPECT_EQ(listed(history::waiting_events(c, 10)),
              "7 aaaa0001-2 s ann 2024-03-02 09:00:00 - status:New>Paused;\n"
              "7 aaaa0001-3 o bob 2024-03-03 10:00:00 8 department:Cutting>Stitching;\n"
              "9 aaaa0001-4 d ann 2024-03-05 12:00:00 - \n");
    // The sequence goes on where it was.
    apply_status(store, add_batch("New"), "Paused", "New", "ann");
    // next_seq was 5 before the migration and 4 was the highest number used by aaaa0001. Starting
    // again at 1 would give new events ids that are already taken.
    EXPECT_EQ(history::waiting_events(c, 10).back().event_id(), "aaaa0001-5");
}

// A copied file's new workstation id: the events still waiting for the cloud
// are numbered again under it; those the cloud holds, and other
// workstations' events, keep their ids.
TEST_F(HistoryTest, ANewWorkstationIdRenumbersOnlyTheWaitingEvents)
{
    auto c = conn();
    const std::string old_id = history::workstation_id(c);
    const int64_t id = add_batch("New");
    apply_status(store, id, "Paused", "New", "ann");
    apply_status(store, id, "Pending", "Paused", "ann");
    const int64_t other = add_batch("New");
    apply_status(store, other, "Paused", "New", "ann");
    // Takes the oldest waiting event off the outbox, as if the cloud had confirmed it. Of the
    // numbers 1, 2 and 3 given so far, 1 is now settled and 2 and 3 still wait.
    history::settle_waiting(c, history::waiting_events(c, 1).at(0));
    history::Event received;
    received.entry_id = id;
    received.workstation = "0badcafe";
    // Sequence 2 is also the number of a waiting event of this batch, so renumbering by number
    // alone, without looking at the workstation, would change this received event too.
    received.seq = 2;
    received.kind = EventKind::Deleted;
    received.who = "bob";
    received.at = "2024-03-04 12:06:00";
    ASSERT_TRUE(history::insert_received(c, received));

    const std::string new_id = history::take_new_workstation_id(c);
    EXPECT_NE(new_id, old_id);
    EXPECT_EQ(history::workstation_id(c), new_id);
    // The settled event keeps its old id with 1, because the cloud knows it by that name. The
    // waiting one, formerly 2, becomes 1 under the new id, and the received one is untouched.
    EXPECT_EQ(listed(history::entry_events(id)),
              std::to_string(id) + " 0badcafe-2 d bob 2024-03-04 12:06:00 - \n" + std::to_string(id) + " " + new_id +
                  "-1 s ann 2024-03-04 12:05:00 - status:Paused>Pending;\n" + std::to_string(id) + " " + old_id +
                  "-1 s ann 2024-03-04 12:05:00 - status:New>Paused;\n");
    // The numbering runs across batches: formerly 3, this event becomes 2, following the one
    // renumbered in the first batch.
    EXPECT_EQ(listed(history::entry_events(other)),
              std::to_string(other) + " " + new_id + "-2 s ann 2024-03-04 12:05:00 - status:New>Paused;\n");
    std::string waiting;
    for (const auto& e : history::waiting_events(c, 10))
        waiting += e.event_id() + " ";
    // The outbox has to follow the renumbering, or it would point at ids that no longer exist.
    EXPECT_EQ(waiting, new_id + "-1 " + new_id + "-2 ");
    apply_status(store, other, "Pending", "Paused", "ann");
    // After two renumbered events the next one is 3, so the counter was moved on along with them.
    EXPECT_EQ(history::entry_events(other)[0].event_id(), new_id + "-3");
}

// Encoding and decoding work on text alone, so these tests need no database and no fixture.
TEST(HistoryChanges, EncodeAndDecodeKeepEveryText)
{
    // The cases cover quotes, a newline, non-ASCII text, separators in values and even in a field
    // name, \x1b directly before a separator, a name outside the known columns, and a change whose
    // two sides are both empty.
    const std::vector<std::vector<FieldChange>> cases = {
        {{"article", "Bo\"ot", "Stiefel ü"}, {"qty", "", "10"}, {"x-field", "a", "b"}},
        {{"article",
          "a\x1e\x1f"
          "b",
          "line\nnext ü"},
         {"color", "\x1b", "\x1b\x1b\x1f"}},
        {{"ref", "", "\x1f"}, {"x\x1eodd", "", ""}},
        {{"size", "", ""}},
    };
    for (const auto& cs : cases)
        EXPECT_EQ(history::decode_changes(history::encode_changes(cs)), cs) << history::encode_changes(cs);
    // Text that cannot be read as changes gives an empty list, so a damaged or foreign value does
    // not stop the history from being shown.
    EXPECT_TRUE(history::decode_changes("not json").empty());
    // An event without changes encodes to an empty text, with no separators in it.
    EXPECT_EQ(history::encode_changes({}), "");
    // Values without separators keep the plain form any earlier reader reads.
    EXPECT_EQ(history::encode_changes({{"qty", "24", "30"}, {"status", "New", "Paused"}}), "q\x1f"
                                                                                           "24\x1f"
                                                                                           "30\x1es\x1fNew\x1fPaused");
}

// The mirrored text as earlier writers wrote it reads as it did.
TEST(HistoryChanges, ThePlainFormOfEarlierWritersStillReads)
{
    // Three parts make a change: q, 10, 55 is qty from 10 to 55. In the second, two \x1f in a row
    // leave the earlier value empty, and the name x-field is taken as it stands. The literal is
    // split so that the digits and the b are not read as part of the hex escapes.
    EXPECT_EQ(history::decode_changes("q\x1f"
                                      "10\x1f"
                                      "55\x1ex-field\x1f\x1f"
                                      "b"),
              (std::vector<FieldChange>{{"qty", "10", "55"}, {"x-field", "", "b"}}));
}
