// An Edit Entry save over a batch changed since the window read it writes
// only the fields typed there; a field changed on both sides keeps the
// value the mirror's same-field rule keeps.
#include "core/batches/entries.h"
#include "support/batch_fixture.h"

#include <gtest/gtest.h>

using namespace zorvik;

namespace {

// Plays an edit window against a second writer: batch stores a row, as_typed turns the values
// loaded from it into an untouched form, and stored reads back what the save left.
class EditMerge : public test::BatchEnv {
protected:
    int64_t batch()
    {
        auto c = conn();
        // The insert names no user, so a user found on the row later was put there by an update.
        c.run("INSERT INTO entries (article, card, color, size, qty, component, print_opt, date, status, department) "
              "VALUES ('A1', 'C1', 'Red', '42', 10, 'Sole', 'Yes', '2024-03-01', 'New', 'Cutting')");
        return c.last_insert_id();
    }
    static EntryFields as_typed(const StoredEntry& e)
    {
        // A field left equal to the loaded value counts as not typed, so a test changes just the
        // fields its user is meant to have edited.
        EntryFields f;
        f.article = e.article;
        f.card = e.card;
        f.color = e.color;
        f.size = e.size;
        f.qty = e.qty;
        f.component = e.component;
        f.print_opt = e.print_opt;
        f.date = e.date;
        f.status = e.status;
        f.department = e.department;
        return f;
    }
    std::string stored(int64_t id, const char* column)
    {
        // A column name cannot be bound as a parameter, so it is joined into the statement; pass
        // column literals only. Reading as text lets the integer quantity 12 be compared with
        // "12".
        return conn().scalar(std::string("SELECT ") + column + " FROM entries WHERE id = ?1", {id}).text();
    }
};

TEST_F(EditMerge, OnlyTheFieldsTypedHereAreWrittenOverAChangeMadeElsewhere)
{
    struct Side {
        const char* column;
        const char* value;
    };
    const struct {
        const char* name;
        std::vector<Side> elsewhere; // written to the batch after the window read it
        std::vector<Side> typed;     // typed in the window
        std::vector<Side> after;     // stored after the save
        // Each conflict gives the field's label, the value kept and the value lost. The kept value
        // can come from either side: the article written elsewhere stays, while a typed Completed
        // wins over Pending.
        std::vector<EditConflict> conflicts;
    } cases[] = {
        {"different fields",
         {{"card", "C-there"}},
         {{"article", "A-here"}},
         {{"article", "A-here"}, {"card", "C-there"}, {"status", "New"}},
         {}},
        {"same field: the value there first stays",
         {{"article", "A-there"}},
         {{"article", "A-here"}, {"qty", "12"}},
         {{"article", "A-there"}, {"qty", "12"}},
         {{"Article", "A-there", "A-here"}}},
        {"same field, same value", {{"size", "44"}}, {{"size", "44"}}, {{"size", "44"}}, {}},
        {"status: a completion ranks over the rest",
         {{"status", "Pending"}},
         {{"status", "Completed"}},
         {{"status", "Completed"}},
         {{"Status", "Completed", "Pending"}}},
        {"status: a cancellation stays over a plain status",
         {{"status", "Cancelled"}},
         {{"status", "Paused"}},
         {{"status", "Cancelled"}},
         {{"Status", "Cancelled", "Paused"}}},
        // The status left as loaded is not written: no transition is asked for.
        {"status moved there, left here",
         {{"status", "In Progress"}},
         {{"qty", "30"}},
         {{"status", "In Progress"}, {"qty", "30"}},
         {}},
        {"department",
         {{"department", "Stitching"}},
         {{"department", "Sole"}},
         {{"department", "Stitching"}},
         {{"Department", "Stitching", "Sole"}}},
    };
    login("adm", "admin");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own batch, so nothing written by an earlier case can look like a
        // change made elsewhere.
        const int64_t id = batch();
        // The snapshot has to be read before the other side writes. Read afterwards, it would
        // already hold those changes and there would be nothing to merge.
        const StoredEntry loaded = *read_entry(id);
        for (const Side& s : c.elsewhere)
            conn().run(std::string("UPDATE entries SET ") + s.column + " = ?1, user = 'other' WHERE id = ?2",
                       {s.value, id});
        // The form starts from the snapshot, not from the row as it is now. In the first case it
        // still holds card C1 while the row has C-there; because C1 equals the loaded value, the
        // save leaves C-there alone.
        EntryFields typed = as_typed(loaded);
        for (const Side& s : c.typed) {
            const std::string column = s.column;
            // The chain yields a reference to the chosen member, so the assignment below changes
            // the form itself. Column names without a branch end in color, so a case that types
            // into another column needs a branch of its own.
            std::string& f = column == "article"      ? typed.article
                             : column == "card"       ? typed.card
                             : column == "size"       ? typed.size
                             : column == "qty"        ? typed.qty
                             : column == "status"     ? typed.status
                             : column == "department" ? typed.department
                                                      : typed.color;
            f = s.value;
        }
        const EditOutcome out = update_db_entry(store, id, typed, "adm", "admin", &loaded);
        ASSERT_EQ(out.kind, EditOutcome::Kind::Updated);
        EXPECT_TRUE(out.changed_elsewhere);
        for (const Side& s : c.after)
            EXPECT_EQ(stored(id, s.column), s.value) << s.column;
        // The counts must agree before the loop indexes both lists; for cases without a conflict
        // both are empty.
        ASSERT_EQ(out.conflicts.size(), c.conflicts.size());
        for (size_t i = 0; i < c.conflicts.size(); ++i) {
            EXPECT_EQ(out.conflicts[i].field, c.conflicts[i].field);
            EXPECT_EQ(out.conflicts[i].kept, c.conflicts[i].kept);
            EXPECT_EQ(out.conflicts[i].lost, c.conflicts[i].lost);
        }
        // The other side set the user to 'other', so this shows that the save puts its own user on
        // the row, even where the typed status lost and no typed value was stored.
        EXPECT_EQ(stored(id, "user"), "adm");
    }
}

// Nothing changed since the window read the batch: every field is written
// as typed, as without the values loaded.
TEST_F(EditMerge, AnUnchangedBatchTakesEveryFieldAsTyped)
{
    login("adm", "admin");
    const int64_t id = batch();
    const StoredEntry loaded = *read_entry(id);
    EntryFields typed = as_typed(loaded);
    typed.article = "A2";
    typed.status = "Completed";
    const EditOutcome out = update_db_entry(store, id, typed, "adm", "admin", &loaded);
    ASSERT_EQ(out.kind, EditOutcome::Kind::Updated);
    EXPECT_FALSE(out.changed_elsewhere);
    EXPECT_TRUE(out.conflicts.empty());
    EXPECT_EQ(stored(id, "article"), "A2");
    EXPECT_EQ(stored(id, "status"), "Completed");
    // Completing a batch through an edit also gives it a completion time and a reference, though
    // neither is a field of the form.
    EXPECT_FALSE(stored(id, "completed_at").empty());
    EXPECT_TRUE(is_batch_ref(stored(id, "ref")));

    // A notice of another workstation's change is said even when the values match.
    const StoredEntry again = *read_entry(id);
    // The batch is read again because the save above changed it; against the first snapshot that
    // save itself would count as a change. With matching values, only the last argument can make
    // the outcome report one.
    EXPECT_TRUE(update_db_entry(store, id, as_typed(again), "adm", "admin", &again, true).changed_elsewhere);
}

} // namespace
