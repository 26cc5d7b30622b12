// Workstations whose clocks disagree, rows that came without this program's
// bookkeeping, a workstation still on the older program (whole documents
// written blindly, no deletion records) and a create whose answer was lost:
// every workstation of this program ends with the same records and values,
// and nothing a person did is undone without a line and a sync_conflicts row.
#include "core/clock.h"
#include "core/datetime.h"
#include "test_sync_fixture.h"

namespace zorvik::test {
namespace {

using cloud::FieldMap;
using cloud::FieldValue;
using Fault = StandInCloud::Fault;

class SyncOtherWriters : public SyncTest {
protected:
    bool printed(const ConsoleCapture& out, const std::string& fragment)
    {
        for (const auto& l : out.lines())
            if (l.find(fragment) != std::string::npos)
                return true;
        return false;
    }
    int64_t conflicts(const std::string& field)
    {
        auto c = conn();
        return c.has_table("sync_conflicts")
                   ? c.scalar("SELECT COUNT(*) FROM sync_conflicts WHERE field = ?1", {field}).to_int()
                   : 0;
    }
    FieldValue cloud_field(int64_t id, const std::string& field)
    {
        auto d = cloud_doc("entries", std::to_string(id));
        return d && d->count(field) ? d->at(field) : FieldValue();
    }
    // What the older program writes: the whole document from its own row,
    // stamped by its clock, without this program's fields.
    void older_program_writes(int64_t id, const std::string& article, int64_t qty)
    {
        cloud.put_document("entries", std::to_string(id),
                           fields_from_json({{"id", id},
                                             {"article", article},
                                             {"card", "C1"},
                                             {"color", "Red"},
                                             {"size", "40"},
                                             {"qty", qty},
                                             {"component", "Upper"},
                                             {"print_opt", "No"},
                                             {"date", "2024-03-01"},
                                             {"status", "New"},
                                             {"user", "ann"},
                                             {"department", "Cutting"},
                                             {"ref", ""},
                                             {"ref_locked", false},
                                             {"completed_at", ""},
                                             {"last_synced", now_iso()}}));
    }
    void both_online_with(int64_t id)
    {
        use_workstation_a();
        ASSERT_TRUE(cloud::sync_entries_to_firestore());
        use_workstation_b();
        ASSERT_TRUE(cloud::download_all_from_firestore());
        ASSERT_FALSE(entry_value(id, "article").is_null());
    }
};

// A workstation whose clock runs a day behind changes a batch: the others
// see the change at their next download, and a full listing does not take it
// for a restored backup.
TEST_F(SyncOtherWriters, ClockADayBehindNeitherHidesNorUndoesAChange)
{
    set_now(2024, 3, 10, 12);
    const int64_t id = add_entry("batch", "10");
    both_online_with(id);

    // A, its clock a day behind, changes the quantity.
    use_workstation_a();
    set_now(2024, 3, 9, 12, 30);
    conn().run("UPDATE entries SET qty = 55 WHERE id = ?1", {id});
    ASSERT_TRUE(cloud::sync_entries_to_firestore());
    ASSERT_EQ(cloud_field(id, "qty"), FieldValue(int64_t{55}));

    // B, on the right time, downloads as at its next start.
    use_workstation_b();
    set_now(2024, 3, 10, 13);
    ConsoleCapture out;
    ASSERT_TRUE(cloud::download_all_from_firestore());
    EXPECT_EQ(entry_value(id, "qty").to_int(), 55) << "the change is seen whatever A's clock says";

    // The weekly full listing keeps it, and so does the cloud.
    ASSERT_TRUE(cloud::reconcile_with_firestore());
    ASSERT_TRUE(cloud::sync_entries_to_firestore());
    EXPECT_EQ(entry_value(id, "qty").to_int(), 55);
    EXPECT_EQ(cloud_field(id, "qty"), FieldValue(int64_t{55}));
    EXPECT_FALSE(printed(out, "was changed on two workstations")) << "only one workstation changed it";
    EXPECT_EQ(conflicts("qty"), 0);

    // A clock a day ahead on B does not hide B's changes from A either.
    set_now(2024, 3, 11, 14);
    conn().run("UPDATE entries SET article = 'from tomorrow' WHERE id = ?1", {id});
    ASSERT_TRUE(cloud::sync_entries_to_firestore());
    use_workstation_a();
    set_now(2024, 3, 10, 14);
    ASSERT_TRUE(cloud::download_all_from_firestore());
    ASSERT_TRUE(cloud::reconcile_with_firestore());
    EXPECT_EQ(entry_value(id, "article"), db::Value("from tomorrow"));
    EXPECT_EQ(entry_value(id, "qty").to_int(), 55);
}

// The same id created on two workstations while offline, by rows that came
// without this program's bookkeeping (the older program, a hand edit):
// neither vanishes; the one that reaches the cloud later is renumbered.
TEST_F(SyncOtherWriters, SameIdCreatedOfflineOnTwoWorkstationsKeepsBoth)
{
    for (bool download_first : {false, true}) {
        SCOPED_TRACE(download_first ? "B downloads first" : "B uploads first");
        const int64_t id = download_first ? 8 : 7;
        const std::string on_a = "made on A " + std::to_string(id), on_b = "made on B " + std::to_string(id);
        use_workstation_a();
        conn().run("INSERT INTO entries (id, article, qty, status, department) VALUES (?1, ?2, 3, 'New', 'Cutting')",
                   {id, on_a});
        use_workstation_b();
        conn().run("INSERT INTO entries (id, article, qty, status, department) VALUES (?1, ?2, 4, 'New', "
                   "'Stitching')",
                   {id, on_b});
        use_workstation_a();
        ASSERT_TRUE(cloud::sync_entries_to_firestore());
        use_workstation_b();
        ConsoleCapture out;
        if (download_first) {
            ASSERT_TRUE(cloud::download_all_from_firestore());
        }
        ASSERT_TRUE(cloud::sync_entries_to_firestore());
        EXPECT_TRUE(printed(out, "Entry " + std::to_string(id) + " of this workstation clashed"));
        use_workstation_a();
        ASSERT_TRUE(cloud::download_all_from_firestore());
        use_workstation_b();
        ASSERT_TRUE(cloud::download_all_from_firestore());
        for (bool a_side : {true, false}) {
            a_side ? use_workstation_a() : use_workstation_b();
            auto c = conn();
            EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM entries WHERE article = ?1", {on_a}).to_int(), 1);
            EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM entries WHERE article = ?1", {on_b}).to_int(), 1);
            EXPECT_EQ(c.scalar("SELECT article FROM entries WHERE id = ?1", {id}).text(), on_a);
        }
        int made_on_b = 0;
        for (const auto& [doc_id, f] : cloud.documents("entries"))
            made_on_b += f.at("article") == FieldValue(on_b) ? 1 : 0;
        EXPECT_EQ(made_on_b, 1);
    }
}

// The older program's blind rewrite takes back an edit made here: every
// workstation of this program takes the rewrite alike, and the value it took
// back is printed and kept in sync_conflicts.
TEST_F(SyncOtherWriters, ValueTakenBackByABlindRewriteIsNotedEverywhere)
{
    const int64_t id = add_entry("batch", "10");
    both_online_with(id);
    use_workstation_a();
    conn().run("UPDATE entries SET qty = 55 WHERE id = ?1", {id});
    ASSERT_TRUE(cloud::sync_entries_to_firestore());
    use_workstation_b();
    ASSERT_TRUE(cloud::download_all_from_firestore());
    ASSERT_EQ(entry_value(id, "qty").to_int(), 55);

    // The older program still holds 10 and writes its whole row back.
    older_program_writes(id, "batch", 10);
    for (bool a_side : {true, false}) {
        a_side ? use_workstation_a() : use_workstation_b();
        ConsoleCapture out;
        ASSERT_TRUE(cloud::reconcile_with_firestore());
        EXPECT_EQ(entry_value(id, "qty").to_int(), 10);
        EXPECT_TRUE(printed(out, "Entry " + std::to_string(id) +
                                     ": qty was overwritten by a write that does not "
                                     "merge (the older program or a hand edit); kept '10', not '55'"));
        EXPECT_EQ(conflicts("qty"), 1);
        ASSERT_TRUE(cloud::sync_entries_to_firestore());
    }
    EXPECT_EQ(cloud_field(id, "qty"), FieldValue(int64_t{10}));
}

// A batch deleted on one workstation and written again by the older program
// comes back on every workstation alike, with a line saying which and why.
TEST_F(SyncOtherWriters, DeletionUndoneByTheOlderProgramEndsTheSameEverywhere)
{
    const int64_t id = add_entry("batch", "10");
    both_online_with(id);
    use_workstation_a();
    conn().run("DELETE FROM entries WHERE id = ?1", {id});
    ASSERT_TRUE(cloud::delete_entry_in_firestore(id));
    ASSERT_FALSE(cloud_doc("entries", std::to_string(id)));

    older_program_writes(id, "batch", 10);
    for (bool a_side : {true, false}) {
        a_side ? use_workstation_a() : use_workstation_b();
        ConsoleCapture out;
        ASSERT_TRUE(cloud::reconcile_with_firestore());
        ASSERT_TRUE(cloud::sync_entries_to_firestore());
        EXPECT_EQ(count("entries"), 1);
        EXPECT_EQ(entry_value(id, "article"), db::Value("batch"));
        if (a_side) {
            EXPECT_TRUE(printed(out, "Entry " + std::to_string(id) + " was deleted, then written again"));
        }
    }
    EXPECT_TRUE(cloud_doc("entries", std::to_string(id)));
}

// A create whose answer was lost, then edited elsewhere in most of its
// fields: still one record, with the edits, everywhere.
TEST_F(SyncOtherWriters, LostCreateAnswerEditedElsewhereStaysOneRecord)
{
    use_workstation_a();
    const int64_t id = add_entry("batch", "10");
    cloud.inject_fault(Fault::empty_answer);
    EXPECT_FALSE(cloud::sync_entries_to_firestore());
    ASSERT_TRUE(cloud_doc("entries", std::to_string(id))) << "the create landed, its answer did not";

    use_workstation_b();
    ASSERT_TRUE(cloud::download_all_from_firestore());
    conn().run("UPDATE entries SET article = 'x', card = 'C9', color = 'Blue', size = '44', qty = 99, "
               "component = 'Sole', print_opt = 'Yes', department = 'Stitching' WHERE id = ?1",
               {id});
    ASSERT_TRUE(cloud::sync_entries_to_firestore());

    use_workstation_a();
    ConsoleCapture out;
    ASSERT_TRUE(cloud::sync_entries_to_firestore());
    ASSERT_TRUE(cloud::download_all_from_firestore());
    EXPECT_FALSE(printed(out, "clashed with another workstation's record"));
    EXPECT_EQ(count("entries"), 1);
    EXPECT_EQ(entry_value(id, "qty").to_int(), 99);
    EXPECT_EQ(entry_value(id, "department"), db::Value("Stitching"));
    EXPECT_EQ(cloud.documents("entries").size(), 1u);
}

} // namespace
} // namespace zorvik::test
