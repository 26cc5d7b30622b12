// Saving a batch from the form, its department, and batch references.
#include "core/batches/entries.h"
#include "core/record_ids.h"
#include "support/batch_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

using namespace zorvik;

namespace {

class SaveEntryTest : public test::BatchEnv {};

// Leaves date and department unset, so whatever a test finds in those columns was worked out by
// save_entry. Quantity is text, as typed, and is turned into a number by the save.
EntryFields form(const std::string& article = "ART-1", const std::string& status = "New")
{
    EntryFields f;
    f.article = article;
    f.card = "C-7";
    f.color = "Black";
    f.size = "41";
    f.qty = "12";
    f.component = "Upper";
    f.print_opt = "No";
    f.status = status;
    return f;
}

} // namespace

TEST_F(SaveEntryTest, NewBatchIsStoredAsTypedWithTodaysDateAndNoCompletion)
{
    add_account("op1", "operator", "Cutting");
    // The spaces around the article must survive the save, unlike those around a chosen
    // department, which are dropped.
    auto f = form("  spaced ");
    const auto out = save_entry(store, f, "op1", "operator");
    ASSERT_EQ(out.kind, SaveOutcome::Kind::Saved);
    EXPECT_GE(out.id, kFirstBlockId) << "new batches take workstation-unique ids";

    auto e = entry(out.id);
    EXPECT_EQ(e["article"].text(), "  spaced ");
    EXPECT_EQ(e["card"].text(), "C-7");
    EXPECT_EQ(e["color"].text(), "Black");
    EXPECT_EQ(e["size"].text(), "41");
    // The column type is checked as well as the value, because the text "12" would also read back
    // as 12 in places.
    EXPECT_TRUE(e["qty"].is_int());
    EXPECT_EQ(e["qty"].to_int(), 12);
    EXPECT_EQ(e["component"].text(), "Upper");
    EXPECT_EQ(e["print_opt"].text(), "No");
    EXPECT_EQ(e["date"].text(), "2024-03-01");
    EXPECT_EQ(e["status"].text(), "New");
    EXPECT_EQ(e["user"].text(), "op1");
    EXPECT_EQ(e["department"].text(), "Cutting");
    // A reference is given on completion, so a New batch has a null one, is not locked, and the
    // outcome carries an empty string.
    EXPECT_TRUE(e["ref"].is_null());
    EXPECT_EQ(e["ref_locked"].to_int(), 0);
    EXPECT_FALSE(has_completed_at()) << "completed_at comes only with the first completion";
    EXPECT_TRUE(out.ref.empty());
}

// A Qty that is not a whole number would never reach the cloud (and one past
// the 64-bit range would be stored as a real with its digits lost): refused.
TEST_F(SaveEntryTest, QtyMustBeAWholeNumberWithinRange)
{
    add_account("op1", "operator");
    // The stored value matters only for rows that are saved. Spaces around the number and a
    // leading sign are accepted, while units, fractions, hex and exponents are refused whole: "12
    // pairs" does not become 12. The last row is the largest value a signed 64-bit integer can
    // hold.
    const struct {
        const char* typed;
        bool saved;
        int64_t stored;
    } cases[] = {
        {"12 pairs", false, 0},
        {"2.5", false, 0},
        {"", false, 0},
        {"  ", false, 0},
        {"99999999999999999999999", false, 0},
        {"0x10", false, 0},
        {"1e3", false, 0},
        {" 24 ", true, 24},
        {"0", true, 0},
        {"+7", true, 7},
        {"-3", true, -3},
        {"9223372036854775807", true, INT64_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        auto f = form();
        f.qty = c.typed;
        const auto out = save_entry(store, f, "op1", "operator");
        // This has to be an assertion: the lookup below uses the id of a batch that was really
        // saved.
        ASSERT_EQ(out.kind, c.saved ? SaveOutcome::Kind::Saved : SaveOutcome::Kind::BadQty);
        if (c.saved) {
            auto e = entry(out.id);
            EXPECT_TRUE(e["qty"].is_int());
            EXPECT_EQ(e["qty"].to_int(), c.stored);
        }
    }
}

// Text longer than the field limit is refused whole; nothing is cut.
TEST_F(SaveEntryTest, OverlongFieldIsRefusedAndNamed)
{
    add_account("op1", "operator");
    auto f = form();
    // Exactly the limit is still accepted; these letters take one byte each, so bytes and
    // characters agree here.
    f.article = std::string(kMaxBatchFieldChars, 'a');
    EXPECT_EQ(save_entry(store, f, "op1", "operator").kind, SaveOutcome::Kind::Saved);
    f.article = std::string(100000, 'a');
    const auto out = save_entry(store, f, "op1", "operator");
    EXPECT_EQ(out.kind, SaveOutcome::Kind::TooLong);
    EXPECT_EQ(out.field, "Article");
    // The article is made short again so that the component is the only field that can be refused
    // below.
    f.article = "A";
    // 1000 two-byte characters fit: the limit counts characters.
    std::string umlauts;
    for (int i = 0; i < kMaxBatchFieldChars; ++i)
        umlauts += "\xC3\xBC";
    f.component = umlauts;
    EXPECT_EQ(save_entry(store, f, "op1", "operator").kind, SaveOutcome::Kind::Saved);
    // One more character makes 1001, just over the limit, and the refusal must name this field and
    // not the article.
    f.component += "x";
    EXPECT_EQ(save_entry(store, f, "op1", "operator").field, "Component");
}

TEST_F(SaveEntryTest, BatchSavedAsCompletedGetsCompletionTimeDateWithTimeAndLockedReference)
{
    add_account("op1", "operator");
    // The clock is set to a fraction of a second to tell the two stamps apart: completed_at keeps
    // the microseconds and a "T", while date has a space and stops at the seconds.
    set_now(2024, 3, 1, 14, 5, 9, 250000);
    const auto out = save_entry(store, form("ART", "Completed"), "op1", "operator");
    ASSERT_EQ(out.kind, SaveOutcome::Kind::Saved);
    auto e = entry(out.id);
    EXPECT_EQ(e["status"].text(), "Completed");
    EXPECT_EQ(e["completed_at"].text(), "2024-03-01T14:05:09.250000");
    EXPECT_EQ(e["date"].text(), "2024-03-01 14:05:09");
    EXPECT_TRUE(is_batch_ref(e["ref"].text())) << e["ref"].text();
    // The caller gets the reference from the outcome, so it has to be the same one that was
    // stored.
    EXPECT_EQ(e["ref"].text(), out.ref);
    EXPECT_EQ(e["ref_locked"].to_int(), 1);
}

TEST_F(SaveEntryTest, RefusalsStoreNothing)
{
    add_account("viewer1", "viewer");
    add_account("susp", "operator");
    suspend_account("susp");
    add_account("away", "operator");
    // The last day of leave counts as leave, so this account is still blocked today; the next test
    // covers the day after.
    set_leave("away", "2024-02-28", "2024-03-01"); // today is the last day of leave
    add_account("op1", "operator");

    const struct {
        const char* user;
        const char* role;
        const char* article;
        SaveOutcome::Kind expected;
    } cases[] = {
        {"viewer1", "viewer", "", SaveOutcome::Kind::ViewOnly}, // before the article is tested
        {"viewer1", "viewer", "X", SaveOutcome::Kind::ViewOnly},
        {"susp", "operator", "X", SaveOutcome::Kind::Inactive},
        {"away", "operator", "X", SaveOutcome::Kind::Inactive},
        {"op1", "operator", "", SaveOutcome::Kind::EmptyArticle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " / '" + c.article + "'");
        // The form asks for Completed, so a refusal that came too late could leave a completion
        // time or a reference behind. The checks after the loop look for such traces.
        EXPECT_EQ(save_entry(store, form(c.article, "Completed"), c.user, c.role).kind, c.expected);
    }
    EXPECT_EQ(entry_count(), 0);
    EXPECT_FALSE(has_completed_at());

    // One space is an article.
    EXPECT_EQ(save_entry(store, form(" "), "op1", "operator").kind, SaveOutcome::Kind::Saved);
    EXPECT_EQ(entry_count(), 1);
}

TEST_F(SaveEntryTest, LeaveThatEndedYesterdayDoesNotBlock)
{
    add_account("back", "operator");
    // The test clock stands at 1 March 2024 and that year has a 29 February, so this leave ended
    // exactly one day ago.
    set_leave("back", "2024-02-20", "2024-02-29");
    EXPECT_EQ(save_entry(store, form(), "back", "operator").kind, SaveOutcome::Kind::Saved);
}

TEST_F(SaveEntryTest, DepartmentFollowsTheRole)
{
    add_account("adm", "admin", "Office");
    add_account("sadm", "super_admin");
    add_account("inch", "incharge", "Stitching");
    add_account("sinch", "super_incharge", "Packing");
    add_account("op", "operator", "Cutting");
    add_account("dinch", "department_incharge", "Sole");
    add_account("nodept", "operator");

    // Three rules are covered. Admin roles get the trimmed choice or nothing, incharge and super
    // incharge get the choice or else their own department, and the other roles get their own
    // department whatever was chosen. A choice of one space counts as none, which is why "sinch"
    // ends in Packing.
    const struct {
        const char* user;
        const char* role;
        const char* choice;
        const char* expected;
    } cases[] = {
        {"adm", "admin", "", ""}, // no choice: no department, not the admin's own
        {"adm", "admin", "  Cutting ", "Cutting"},
        {"sadm", "super_admin", "Sole", "Sole"},
        {"inch", "incharge", "Cutting", "Cutting"}, // the offered choice is honoured
        {"inch", "incharge", "", "Stitching"},      // no choice: their own department
        {"sinch", "super_incharge", " ", "Packing"},
        {"op", "operator", "Sole", "Cutting"}, // never offered the choice
        {"dinch", "department_incharge", "Cutting", "Sole"},
        {"nodept", "operator", "Cutting", ""},
        {"ghost", "operator", "Cutting", ""}, // no account at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " chose '" + c.choice + "'");
        auto f = form();
        f.department = c.choice;
        const auto out = save_entry(store, f, c.user, c.role);
        // The account that does not exist is saved as well; it only ends up without a department.
        ASSERT_EQ(out.kind, SaveOutcome::Kind::Saved);
        EXPECT_EQ(text_of(out.id, "department"), c.expected);
    }
}

TEST_F(SaveEntryTest, SuccessiveSavesTakeDistinctIds)
{
    add_account("op1", "operator");
    std::set<int64_t> ids;
    // The forms are identical and the set drops repeated ids, so a size of five means that no two
    // saves shared one.
    for (int i = 0; i < 5; ++i)
        ids.insert(save_entry(store, form(), "op1", "operator").id);
    EXPECT_EQ(ids.size(), 5u);
}

// --- references ---

class BatchRefTest : public test::BatchEnv {};

TEST_F(BatchRefTest, ShapeOfAReference)
{
    EXPECT_TRUE(is_batch_ref("LARKO-A1B2C3"));
    EXPECT_TRUE(is_batch_ref("LARKO-000000"));
    // A reference is "LARKO-" and exactly six capital letters or digits. The refused ones break
    // this in one way each: lower case, five symbols, seven symbols, another prefix, and a hyphen
    // among the six.
    EXPECT_FALSE(is_batch_ref("LARKO-a1b2c3"));
    EXPECT_FALSE(is_batch_ref("LARKO-A1B2C"));
    EXPECT_FALSE(is_batch_ref("LARKO-A1B2C34"));
    EXPECT_FALSE(is_batch_ref("REF-12"));
    EXPECT_FALSE(is_batch_ref("LARKO-A1B2-3"));
}

TEST_F(BatchRefTest, DefaultDrawsUseEverySymbolPosition)
{
    std::set<std::string> seen;
    std::set<char> symbols;
    // 400 references hold 2400 symbols. With 36 symbols drawn evenly, missing any one of them is
    // practically impossible, so the check does not fail by chance.
    for (int i = 0; i < 400; ++i) {
        auto r = draw_batch_ref();
        ASSERT_TRUE(is_batch_ref(r)) << r;
        seen.insert(r);
        // The prefix with its hyphen takes positions 0 to 5, so the drawn symbols start at 6.
        for (size_t k = 6; k < r.size(); ++k)
            symbols.insert(r[k]);
    }
    // Up to four repeats are tolerated, though with 36^6, about 2.2 billion, possible references
    // even one is very unlikely.
    EXPECT_GT(seen.size(), 395u);
    EXPECT_EQ(symbols.size(), 36u) << "letters and digits are both drawn";
}

TEST_F(BatchRefTest, TakenCandidateIsSkippedAndTheNextFreeOneLocked)
{
    BatchSpec taken;
    taken.ref = "LARKO-AAAAAA";
    add_batch(taken);
    const int64_t id = add_batch("Completed");
    // The scripted draws replace chance: the first candidate belongs to the batch above, the
    // second is free.
    auto drawn = script_refs({"AAAAAA", "BBBBB7"});
    EXPECT_EQ(generate_and_lock_ref(id), "LARKO-BBBBB7");
    // The counter counts symbols, not candidates. Two candidates' worth shows that the taken one
    // was drawn once and the search ended at the first free one.
    EXPECT_EQ(drawn->load(), 2 * BATCH_REF_LENGTH);
    EXPECT_EQ(text_of(id, "ref"), "LARKO-BBBBB7");
    EXPECT_EQ(entry(id)["ref_locked"].to_int(), 1);
}

TEST_F(BatchRefTest, TwentyTakenCandidatesLeaveTheBatchAsItWas)
{
    BatchSpec taken;
    taken.ref = "LARKO-AAAAAA";
    add_batch(taken);
    BatchSpec mine;
    // This older form is not a valid batch reference, so the call tries to replace it and the test
    // can see whether a failed try damages it.
    mine.ref = "REF-2";
    const int64_t id = add_batch(mine);
    // The only scripted candidate comes up again on every draw, so each try meets the same taken
    // reference until the limit on draws ends the search.
    auto drawn = script_refs({"AAAAAA"});
    EXPECT_EQ(generate_and_lock_ref(id), "");
    EXPECT_EQ(drawn->load(), BATCH_REF_DRAWS * BATCH_REF_LENGTH) << "exactly twenty candidates";
    EXPECT_EQ(text_of(id, "ref"), "REF-2");
    EXPECT_EQ(entry(id)["ref_locked"].to_int(), 0);
}

TEST_F(BatchRefTest, TheTestOfACandidateSearchesTheReferenceIndexAlsoInAnOlderFile)
{
    // Asks SQLite how it would run the lookup without running it. Column 3 of each row holds the
    // readable step; the bound reference need not exist.
    auto plan = [&] {
        std::string out;
        for (const auto& r : conn().query(std::string("EXPLAIN QUERY PLAN ") + batch_ref_taken_sql(), {"LARKO-X"}))
            out += r[3].text() + "; ";
        return out;
    };
    for (int i = 0; i < 50; ++i)
        add_batch("Completed");
    // A covering index answers from the index alone, without reading the table, and "ref=?" shows
    // a search by value and not a walk through the whole index.
    EXPECT_NE(plan().find("USING COVERING INDEX idx_entries_ref (ref=?)"), std::string::npos) << plan();
    // A file from before the index (an earlier build made it when Track Batch
    // opened) gets it at the next start.
    conn().exec("DROP INDEX idx_entries_ref");
    // SQLite gives user_version no meaning of its own; here it marks the file as an older one for
    // the migration below.
    conn().exec("PRAGMA user_version = 14");
    // Confirms that the index is really gone; without this, the last check could pass on an index
    // that had been there all along.
    EXPECT_NE(plan().find("SCAN entries"), std::string::npos) << plan();
    test::migrate_older_file();
    EXPECT_NE(plan().find("USING COVERING INDEX idx_entries_ref (ref=?)"), std::string::npos) << plan();
}

TEST_F(BatchRefTest, NoReferenceForABatchThatNoLongerExists)
{
    const int64_t id = add_batch("Completed");
    conn().run("DELETE FROM entries WHERE id = ?", {id});
    EXPECT_EQ(generate_and_lock_ref(id), "");
    // Locking a reference must not bring the deleted batch back as a new row.
    EXPECT_EQ(entry_count(), 0);
}

TEST(DateHasTime, Table)
{
    // The rows show three signs of a time: a space, a capital "T", or more than ten characters. "1
    // March" passes by its space alone, while "tomorrow" has eight characters, no space and only a
    // small "t".
    const struct {
        const char* text;
        bool expected;
    } cases[] = {
        {"", false},           {"2024-03-01", false}, {"2024-03-01 10:00:00", true}, {"2024-03-01T10:00:00", true},
        {"01/03/2024x", true}, // longer than 10
        {"Tuesday", true},     // holds a "T"
        {"1 March", true},     {"tomorrow", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(date_has_time(c.text), c.expected) << "'" << c.text << "'";
}
