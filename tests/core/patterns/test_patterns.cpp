/*
 * Tests the pattern store against a SQLite database that holds no patterns at the start:
 * numbering, adding, searching, status changes, edits, deletion, dashboard places and the texts
 * made for sharing. A typical test fixes the clock with set_now, calls a store operation, reads
 * the row back through row() and then compares the calls that reached a recording cloud port. Rows
 * with unusual contents are written by put() as plain SQL. Failed writes come from triggers inside
 * the database, so the store meets them as ordinary SQL errors. The random source for references
 * outlives a single call and is reset after each test.
 */
#include "core/console.h"
#include "core/db.h"
#include "core/patterns/patterns.h"
#include "core/record_ids.h"
#include "core/schema.h"
#include "support/recording_mirror.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

using namespace zorvik;

namespace {

// The tests count on an empty patterns table, which is why a first add can expect LARKO-0001. The
// helpers write with SQL of their own, so preparing a row does not depend on the operation under
// test.
class PatternStoreTest : public test::TestEnv {
protected:
    void TearDown() override
    {
        // An empty function brings the built-in random source back. A source left in place would
        // go on feeding its scripted numbers to later tests in the same process.
        set_pattern_ref_random_source({});
        TestEnv::TearDown();
    }
    // The department given here is what add_pattern copies into a new pattern, and what the
    // dashboard filters by for an operator. The password is a filler, since no test here signs in
    // with it.
    void account(const std::string& name, const std::string& role, const std::string& dept)
    {
        conn().run("INSERT INTO users (username, password, role, fullname, mobile, department) "
                   "VALUES (?, 'x', ?, '', '', ?)",
                   {name, role, dept});
    }
    // A row written straight into the table (old rows, other departments).
    int64_t put(const std::string& ref, const std::string& status = "Waiting", const std::string& dept = "",
                std::optional<int64_t> id = std::nullopt)
    {
        // The insert and last_insert_id must go through the same connection, because SQLite keeps
        // the last id per connection.
        auto c = conn();
        // An id left out is bound as NULL and SQLite then numbers the row itself. The queue test
        // passes ids of its own to get gaps between them.
        c.run("INSERT INTO patterns (id, ref, article, name, status, department, created_at, date) "
              "VALUES (?, ?, 'A', 'N', ?, ?, '2024-01-05T08:30:00', '')",
              {id, ref, status, dept});
        return c.last_insert_id();
    }
    PatternRow row(int64_t id)
    {
        // A missing row is recorded as a failure but does not stop the test: the default row
        // returned instead keeps the caller from reading an empty optional.
        auto p = read_pattern(id);
        EXPECT_TRUE(p.has_value()) << "no pattern " << id;
        return p.value_or(PatternRow{});
    }
    // Makes every later write to patterns fail, the way a full disk would.
    void break_writes()
    {
        auto c = conn();
        // The triggers are part of the database file, so they also stop writes from connections
        // the store opens itself. RAISE(ABORT) undoes the statement and passes on "disk full" as
        // the error text, which the tests look for on the console. DELETE has no trigger and still
        // works.
        c.exec("CREATE TRIGGER no_insert BEFORE INSERT ON patterns BEGIN SELECT RAISE(ABORT, 'disk full'); END");
        c.exec("CREATE TRIGGER no_update BEFORE UPDATE ON patterns BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    }
};

} // namespace

// The next reference is the highest number found plus one, padded to four digits. Letter case does
// not matter: with LARKO-0007 and larko-0012 stored, 12 is the highest and the result is
// LARKO-0013. Padding is a minimum width, so 9999 is followed by the five digits of 10000, and an
// older 0042 inserted after 10000 does not pull the numbering back.
TEST_F(PatternStoreTest, ReferenceNumbering)
{
    struct Case {
        std::vector<std::string> refs;
        const char* expected;
    } cases[] = {
        {{}, "LARKO-0001"},
        {{"LARKO-0007", "larko-0012"}, "LARKO-0013"},
        {{"LARKO-0003", "LARKO-12A"}, "LARKO-0004"}, // not a number: skipped
        {{"LARKO-9999"}, "LARKO-10000"},
        {{"LARKO-10000", "LARKO-0042"}, "LARKO-10001"},
        {{"REF-0050", "LARKO-X-0005", ""}, "LARKO-0006"}, // only LARKO-%; the part after the last "-"
        {{"LARKO-"}, "LARKO-0001"},
    };
    for (const auto& k : cases) {
        std::string all;
        for (const auto& r : k.refs)
            all += r + " ";
        // The joined references name the failing case, as all cases share the same expectation
        // line.
        SCOPED_TRACE(all);
        auto c = conn();
        // The cases share one database. Without this the 10000 of one case would still be the
        // highest number in the next.
        c.exec("DELETE FROM patterns");
        for (const auto& r : k.refs)
            put(r);
        EXPECT_EQ(generate_larko_ref(), k.expected);
    }
}

TEST_F(PatternStoreTest, ReferenceFallsBackToRandomFourDigitsWhenTheDatabaseCannotBeRead)
{
    // The scripted source gives 42 only when asked for a number below 10000. Any other bound would
    // yield 0 and so LARKO-0000, which makes the check cover the range requested as well as the
    // padding.
    set_pattern_ref_random_source([](int64_t bound) { return bound == 10000 ? 42 : 0; });
    {
        // The inner block closes the stream, so the text has replaced the database on disk before
        // a reference is asked for.
        std::ofstream f(folder / "database.db", std::ios::trunc);
        f << "this is not a database, just some text that is long enough to be read as a header";
    }
    EXPECT_EQ(generate_larko_ref(), "LARKO-0042");
    // With the built-in source back the number cannot be predicted, so just the shape is compared.
    set_pattern_ref_random_source({});
    EXPECT_TRUE(std::regex_match(generate_larko_ref(), std::regex("LARKO-[0-9]{4}")));
}

TEST_F(PatternStoreTest, AddPatternStoresTheRowTakesABlockIdAndUploadsAfterCommit)
{
    auto seen = recording();
    account("maker", "designer", "Moulding");
    // The last argument is microseconds. It shows that created_at keeps the fraction in ISO form,
    // while the date column is written with a space and whole seconds.
    set_now(2024, 5, 6, 14, 5, 9, 250000);

    const PatternAdded waiting = add_pattern(store, "M1", "Art-1", "42", "Heel", "first", "Waiting", "maker");
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting.ref, "LARKO-0001");
    EXPECT_NE(id_part_of(*waiting.id), 0) << "the id carries this workstation's part";
    PatternRow p = row(*waiting.id);
    EXPECT_EQ(p.ref, "LARKO-0001");
    EXPECT_EQ(p.mould, "M1");
    EXPECT_EQ(p.article, "Art-1");
    EXPECT_EQ(p.size, "42");
    EXPECT_EQ(p.name, "Heel");
    EXPECT_EQ(p.note, "first");
    EXPECT_EQ(p.status, "Waiting");
    // add_pattern takes no department. It looks up the account named as creator, so the account
    // has to exist before the add.
    EXPECT_EQ(p.department, "Moulding");
    EXPECT_EQ(p.created_by, "maker");
    EXPECT_EQ(p.created_at, "2024-05-06T14:05:09.250000");
    EXPECT_EQ(p.date, "") << "only Ready and Completed stamp the date at creation";
    EXPECT_EQ(p.delivered_by, "");
    EXPECT_EQ(p.delivered_at, "");
    EXPECT_EQ(p.locked, 0);

    // Both finishing statuses stamp the date from the fixed clock. The creator "nobody" has no
    // account, which leaves the department empty but does not stop the add.
    for (const char* first : {"Completed", "Ready"}) {
        const PatternAdded done = add_pattern(store, "", "Art-2", "", "Sole", "", first, "nobody");
        ASSERT_TRUE(done);
        EXPECT_EQ(row(*done.id).date, "2024-05-06 14:05:09") << first;
        EXPECT_EQ(row(*done.id).department, "") << "a creator without an account has no department";
    }
    EXPECT_EQ(row(*add_pattern(store, "", "a", "", "n", "", "Pending", "maker").id).date, "");

    const auto changed = seen->keys("changed", Collection::Patterns);
    // Four adds, one notification each: Waiting, Completed, Ready and Pending. The size is
    // asserted first because changed[0] would otherwise be read from an empty list.
    ASSERT_EQ(changed.size(), 4u);
    EXPECT_EQ(changed[0], std::to_string(*waiting.id));
    EXPECT_TRUE(seen->keys("deleted", Collection::Patterns).empty());
}

// A failed add comes back as a false result with neither id nor reference, so a caller cannot show
// a number that was not stored. The error goes to the console and the cloud port gets no call.
TEST_F(PatternStoreTest, AddPatternFailureWritesNothingAndTellsNoOne)
{
    auto seen = recording();
    break_writes();
    ConsoleCapture console;
    const PatternAdded added = add_pattern(store, "", "A", "", "N", "", "Waiting", "maker");
    EXPECT_FALSE(added);
    EXPECT_FALSE(added.id.has_value());
    EXPECT_EQ(added.ref, "");
    EXPECT_TRUE(console.contains("[Patterns] add error: disk full"));
    EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM patterns").to_int(), 0);
    EXPECT_TRUE(seen->calls().empty());
}

TEST_F(PatternStoreTest, SearchMatchesRefArticleAndNameIgnoringCaseNewestFirst)
{
    const int64_t a = *add_pattern(store, "", "Art", "", "ABC mould", "", "Waiting", "u").id;
    const int64_t b = *add_pattern(store, "", "XABC", "", "Upper", "", "Waiting", "u").id;
    // Carries "abc" in the mould and the note, two fields the search leaves out. If either were
    // searched, this row would turn up between the other results.
    add_pattern(store, "abc in the mould only", "Art", "", "Other", "abc in the note only", "Waiting", "u");
    const int64_t d = *add_pattern(store, "", "Z", "", "Z", "", "Waiting", "u").id;

    std::vector<int64_t> found;
    for (const auto& p : get_patterns("abc"))
        found.push_back(p.id);
    EXPECT_EQ(found, (std::vector<int64_t>{b, a}));

    found.clear();
    // The fourth add received LARKO-0004, so the lower-case text finds it through its reference
    // alone.
    for (const auto& p : get_patterns("larko-0004"))
        found.push_back(p.id);
    EXPECT_EQ(found, (std::vector<int64_t>{d}));

    const auto all = get_patterns();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all.front().id, d);
    EXPECT_EQ(all.back().id, a);
}

// The last argument of update_pattern_status names the taker when the new status is a delivery.
// Both "deliver" and "Delivered" count as one, and the stored text is "Delivered" either way.
// Delivery stamps date and delivered_at and sets locked, after which status changes are refused.
TEST_F(PatternStoreTest, DeliveryLocksAndADeliveredPatternRefusesEveryChange)
{
    auto seen = recording();
    const int64_t id = *add_pattern(store, "", "A", "", "N", "", "Waiting", "maker").id;
    set_now(2024, 6, 1, 10, 0, 0);
    EXPECT_TRUE(update_pattern_status(store, id, "Design Ready", "maker"));
    EXPECT_EQ(row(id).status, "Design Ready");
    EXPECT_EQ(row(id).date, "2024-06-01 10:00:00");

    EXPECT_FALSE(update_pattern_status(store, id, "Delivered", "")) << "no taker";
    EXPECT_FALSE(update_pattern_status(store, id, "deliver", "   ")) << "a blank taker is no taker";
    // The two refused deliveries must leave the earlier status and the open lock as they were.
    EXPECT_EQ(row(id).status, "Design Ready");
    EXPECT_EQ(row(id).locked, 0);

    set_now(2024, 6, 2, 16, 45, 0);
    EXPECT_TRUE(update_pattern_status(store, id, "deliver", "Rashid"));
    PatternRow p = row(id);
    EXPECT_EQ(p.status, "Delivered");
    EXPECT_EQ(p.delivered_by, "Rashid");
    EXPECT_EQ(p.delivered_at, "2024-06-02 16:45:00");
    EXPECT_EQ(p.date, "2024-06-02 16:45:00");
    EXPECT_EQ(p.locked, 1);

    seen->clear();
    // The clock moves on so that a refused change which still touched date or delivered_at would
    // show up as 3 June.
    set_now(2024, 6, 3, 9, 0, 0);
    // Repeating the delivery is refused too, otherwise a second taker would overwrite the first.
    for (const char* s : {"Waiting", "Cancelled", "Delivered"})
        EXPECT_FALSE(update_pattern_status(store, id, s, "Someone else")) << s;
    p = row(id);
    EXPECT_EQ(p.status, "Delivered");
    EXPECT_EQ(p.delivered_by, "Rashid");
    EXPECT_EQ(p.delivered_at, "2024-06-02 16:45:00");
    EXPECT_EQ(p.date, "2024-06-02 16:45:00");
    EXPECT_TRUE(seen->calls().empty()) << "a refused change uploads nothing";
}

TEST_F(PatternStoreTest, StatusChangeOfAMissingPatternAndAFailedWrite)
{
    auto seen = recording();
    EXPECT_TRUE(update_pattern_status(store, 987, "Pending", "u")) << "no row with that id is not a failure";
    const int64_t id = *add_pattern(store, "", "A", "", "N", "", "Waiting", "u").id;
    // Drops the notification of the add, so that the later check sees just what the failed update
    // sent. The triggers come after the add, since they would stop that insert as well.
    seen->clear();
    break_writes();
    ConsoleCapture console;
    EXPECT_FALSE(update_pattern_status(store, id, "Pending", "u"));
    EXPECT_TRUE(console.contains("[Patterns] update error: disk full"));
    EXPECT_TRUE(seen->calls().empty());
}

TEST_F(PatternStoreTest, DeleteRemovesEvenALockedPatternAndHandsBothCloudStepsOver)
{
    auto seen = recording();
    const int64_t id = *add_pattern(store, "", "A", "", "N", "", "Waiting", "u").id;
    // The delivery sets the lock. It holds back status changes, not deletion.
    ASSERT_TRUE(update_pattern_status(store, id, "Delivered", "Taker"));
    seen->clear();
    EXPECT_TRUE(delete_pattern(store, id));
    EXPECT_FALSE(read_pattern(id).has_value());
    const auto calls = seen->calls();
    // One delete makes two port calls with the same key, "changed" first and "deleted" second.
    // Code behind the port can therefore be told of a change to a row that is already gone.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, "changed");
    EXPECT_EQ(calls[1].kind, "deleted");
    for (const auto& call : calls) {
        EXPECT_EQ(call.collection, "patterns");
        EXPECT_EQ(call.key, std::to_string(id));
    }
    // Numbers come from the rows present, not from a counter. With the table empty again the
    // numbering restarts at 1.
    EXPECT_EQ(generate_larko_ref(), "LARKO-0001") << "the freed number is given again";
}

// The rule is enforced by the database itself, as plain UPDATE statements run into it. Empty text
// counts as a reference already set; NULL does not, so such a row can still be given one.
TEST_F(PatternStoreTest, ReferenceCannotChangeOnceSetEvenFromEmptyText)
{
    // Only the pattern operations have run: no user was added or edited.
    auto c = conn();
    const int64_t set = put("LARKO-0001");
    const int64_t empty = put("");
    c.run("INSERT INTO patterns (ref, status) VALUES (NULL, 'Waiting')");
    const int64_t null_ref = c.last_insert_id();

    for (int64_t id : {set, empty}) {
        try {
            c.run("UPDATE patterns SET ref = 'LARKO-0099' WHERE id = ?", {id});
            // Reached when the update went through, which would mean the reference was not
            // protected.
            ADD_FAILURE() << "reference of " << id << " changed";
        } catch (const db::DbError& e) {
            EXPECT_NE(std::string(e.what()).find("REF_IMMUTABLE"), std::string::npos) << e.what();
        }
    }
    c.run("UPDATE patterns SET ref = 'LARKO-0002' WHERE id = ?", {null_ref});
    // Writing the same reference again is allowed, so a statement that sets all columns can still
    // change the status.
    c.run("UPDATE patterns SET ref = 'LARKO-0001', status = 'Pending' WHERE id = ?", {set});
    EXPECT_EQ(row(null_ref).ref, "LARKO-0002");
    EXPECT_EQ(row(set).status, "Pending");
    EXPECT_EQ(row(empty).ref, "");
}

TEST_F(PatternStoreTest, AnOlderTableGetsTheLateColumnsInOrder)
{
    auto c = conn();
    c.exec("DROP TABLE patterns");
    // The shape of a table from before the last four columns existed. Its one row must survive the
    // migration and stay readable.
    c.exec("CREATE TABLE patterns (id INTEGER PRIMARY KEY AUTOINCREMENT, ref TEXT UNIQUE, mould TEXT, "
           "article TEXT, size TEXT, name TEXT, note TEXT, status TEXT, created_by TEXT, created_at TEXT, date TEXT)");
    c.run("INSERT INTO patterns (ref, status) VALUES ('LARKO-0003', 'Ready')");
    const int64_t old_id = c.last_insert_id();
    test::migrate_older_file();
    const int64_t id = *add_pattern(store, "", "A", "", "N", "", "Waiting", "u").id;
    const auto cols = c.columns("patterns");
    // SQLite appends added columns at the end, so the last four show the order in which the
    // migration added them.
    const std::vector<std::string> tail(cols.end() - 4, cols.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"delivered_by", "department", "delivered_at", "locked"}));
    // The old row still counts for numbering: 0003 is followed by 0004. It also reads as unlocked
    // and without a taker, although it was written before those columns existed.
    EXPECT_EQ(row(id).ref, "LARKO-0004");
    EXPECT_EQ(row(old_id).locked, 0);
    EXPECT_EQ(row(old_id).delivered_by, "");
}

TEST_F(PatternStoreTest, UserDepartment)
{
    account("cut", "operator", "Cutting");
    account("none", "operator", "");
    EXPECT_EQ(get_user_department("cut"), "Cutting");
    EXPECT_EQ(get_user_department("none"), "");
    // An unknown user gives the same empty text as an account without a department, so a caller
    // cannot tell the two apart.
    EXPECT_EQ(get_user_department("ghost"), "");
}

TEST_F(PatternStoreTest, FieldEditKeepsDateLockAndDelivery)
{
    auto seen = recording();
    const int64_t id = *add_pattern(store, "M", "A", "S", "N", "note", "Ready", "u").id;
    ASSERT_TRUE(update_pattern_status(store, id, "Delivered", "Taker"));
    const PatternRow before = row(id);
    seen->clear();
    // The fields are mould, article, size, name, note and status, with blanks at either end
    // removed. An empty result means success, any other text is a message. Unlike a status change,
    // this edit is accepted on a locked row.
    EXPECT_EQ(save_pattern_fields(store, id, {" M2 ", " A2", "S2 ", "N2", "", "Waiting"}), "");
    const PatternRow p = row(id);
    EXPECT_EQ(p.mould, "M2");
    EXPECT_EQ(p.article, "A2");
    EXPECT_EQ(p.size, "S2");
    EXPECT_EQ(p.name, "N2");
    EXPECT_EQ(p.note, "");
    EXPECT_EQ(p.status, "Waiting");
    EXPECT_EQ(p.locked, 1);
    EXPECT_EQ(p.date, before.date);
    EXPECT_EQ(p.delivered_by, "Taker");
    EXPECT_EQ(p.delivered_at, before.delivered_at);
    EXPECT_EQ(p.ref, before.ref);
    EXPECT_EQ(seen->keys("changed", Collection::Patterns), std::vector<std::string>{std::to_string(id)});
    // The status now reads "Waiting", yet the change is refused: the locked flag decides, not the
    // status text.
    EXPECT_FALSE(update_pattern_status(store, id, "Pending", "u")) << "still locked";

    // An unknown id is an error here, whereas update_pattern_status reports success for one.
    EXPECT_NE(save_pattern_fields(store, id + 1000, {"", "", "", "", "", "Waiting"}), "") << "no such pattern";
}

// Stored times become twelve-hour texts without seconds: 14:05 turns into 02:05 PM, 00:30 into
// 12:30 AM, and a bare date counts as midnight. Text that is no valid time, such as month 13, is
// passed through unchanged.
TEST_F(PatternStoreTest, TimeTexts)
{
    struct Case {
        const char* stored;
        const char* shown;
    } cases[] = {
        {"2024-05-06T14:05:09.250000", "2024-05-06 02:05 PM"},
        {"2024-05-06T00:30:00", "2024-05-06 12:30 AM"},
        {"2024-05-06 12:00:00", "2024-05-06 12:00 PM"},
        {"2024-05-06", "2024-05-06 12:00 AM"},
        {"2024-05-06 23:59:59 trailing", "2024-05-06 11:59 PM"}, // first 19 characters
        {"06/05/2024", "06/05/2024"},
        {"2024-13-01 10:00:00", "2024-13-01 10:00:00"},
        {"", ""},
    };
    for (const auto& k : cases)
        EXPECT_EQ(pattern_time_text(k.stored), k.shown) << k.stored;

    PatternRow p;
    p.created_at = "2024-05-06T14:05:09";
    p.date = "2024-05-07 08:00:00";
    EXPECT_EQ(pattern_date_text(p), "2024-05-06 02:05 PM");
    p.delivered_at = "2024-05-08 17:10:00";
    EXPECT_EQ(pattern_date_text(p), "2024-05-06 02:05 PM -> 2024-05-08 05:10 PM");
    // With both times cleared the date column is the last resort, and it is not turned into the
    // twelve-hour form.
    p.delivered_at.clear();
    p.created_at.clear();
    EXPECT_EQ(pattern_date_text(p), "2024-05-07 08:00:00") << "no creation time: the date as stored";
}

// A place is one more than the number of Waiting patterns with a lower id, in all departments. Ids
// 4, 9 and 12 wait, giving places 1, 2 and 3, while the Ready pattern 5 has none.
TEST_F(PatternStoreTest, QueuePlacesCountWaitingPatternsOfTheWholeTable)
{
    account("boss", "admin", "");
    account("cut", "operator", "Cutting");
    account("nodept", "operator", "");
    put("LARKO-0001", "Waiting", "Cutting", 4);
    put("LARKO-0002", "Ready", "Cutting", 5);
    put("LARKO-0003", "Waiting", "Moulding", 9);
    put("LARKO-0004", "Waiting", "Cutting", 12);

    auto places = [](const std::vector<PatternListRow>& rows) {
        std::vector<std::pair<int64_t, std::string>> out;
        for (const auto& r : rows)
            out.emplace_back(r.pattern.id, r.waiting);
        return out;
    };
    using V = std::vector<std::pair<int64_t, std::string>>;
    EXPECT_EQ(places(pattern_dashboard_rows("boss", "admin")), (V{{12, "3"}, {9, "2"}, {5, ""}, {4, "1"}}));
    // The Moulding pattern 9 is hidden from this user but still counts, so 12 stays at place 3.
    EXPECT_EQ(places(pattern_dashboard_rows("cut", "operator")), (V{{12, "3"}, {5, ""}, {4, "1"}}));
    EXPECT_EQ(places(pattern_dashboard_rows("cut", "operator", "0004")), (V{{12, "3"}})) << "search keeps places";
    EXPECT_TRUE(pattern_dashboard_rows("nodept", "operator").empty());

    // Delivering 4 takes it out of the queue and moves 9 to place 1 and 12 to place 2.
    ASSERT_TRUE(update_pattern_status(store, 4, "Delivered", "Taker"));
    EXPECT_EQ(places(pattern_dashboard_rows("boss", "super_admin")), (V{{12, "2"}, {9, "1"}, {5, ""}, {4, ""}}));
    EXPECT_EQ(places(pattern_dashboard_rows("cut", "operator")), (V{{12, "2"}, {5, ""}, {4, ""}}))
        << "a department's list may start above place 1";
}

TEST_F(PatternStoreTest, UserWithoutDepartmentSeesNothingEvenWithPatternAccess)
{
    conn().run("INSERT INTO users (username, password, role, department, can_access_patterns) "
               "VALUES ('drifter', 'x', 'designer', '', 1)");
    // The pattern inherits the creator's empty department. Matching empty with empty would show it
    // to this user, and the dashboard must not do that.
    ASSERT_TRUE(add_pattern(store, "", "A", "", "N", "", "Waiting", "drifter"));
    EXPECT_EQ(get_patterns().front().department, "");
    EXPECT_TRUE(pattern_dashboard_rows("drifter", "designer").empty());
    // No account named "boss" exists in this test, so the role passed in is enough to see the
    // whole list.
    EXPECT_EQ(pattern_dashboard_rows("boss", "admin").size(), 1u);
}

TEST_F(PatternStoreTest, ShareTextAndLinks)
{
    PatternRow p;
    p.ref = "LARKO-0007";
    p.mould = "secret mould";
    p.article = "Art 1";
    p.size = "42";
    p.name = "Çizme/Heel";
    p.note = "not shared";
    p.status = "Waiting";
    p.created_at = "2024-05-06T14:05:09";
    // Mould and note are filled in above to prove that they stay out of the shared text. An empty
    // department is written as N/A, and the delivery line appears once the pattern is delivered.
    EXPECT_EQ(pattern_share_text(p), "Pattern LARKO-0007\nArticle: Art 1\nSize: 42\nName: Çizme/Heel\n"
                                     "Status: Waiting\nDepartment: N/A\nCreated: 2024-05-06 02:05 PM");
    p.department = "Cutting";
    p.status = "Delivered";
    p.delivered_by = "Rashid";
    p.delivered_at = "2024-05-08 17:10:00";
    EXPECT_EQ(pattern_share_text(p), "Pattern LARKO-0007\nArticle: Art 1\nSize: 42\nName: Çizme/Heel\n"
                                     "Status: Delivered\nDepartment: Cutting\nCreated: 2024-05-06 02:05 PM\n"
                                     "Delivered: 2024-05-08 05:10 PM by Rashid");
    PatternRow bare;
    bare.date = "2024-05-07 08:00:00";
    EXPECT_NE(pattern_share_text(bare).find("\nCreated: 2024-05-07 08:00:00"), std::string::npos);

    // Letters, "/" and the marks "_.-~" stay as they are, and other bytes are escaped one by one.
    // "Ç" is two bytes in UTF-8 and becomes %C3%87.
    EXPECT_EQ(share_percent_encode("A b\nÇ/_.-~&=?%+"), "A%20b%0A%C3%87/_.-~%26%3D%3F%25%2B");
    EXPECT_EQ(pattern_whatsapp_url("a b", "wa.example"), "https://wa.example/?text=a%20b");
    EXPECT_EQ(pattern_qr_url("a\nb", "127.0.0.1:8080"),
              "https://127.0.0.1:8080/v1/create-qr-code/?data=a%0Ab&size=300x300");
    EXPECT_EQ(pattern_qr_url("x", "[::1]:9"), "https://[::1]:9/v1/create-qr-code/?data=x&size=300x300");
    // A host must be a plain name or address with an optional port. Paths, user parts, spaces, a
    // leading dash, ports above 65535 and brackets without an IPv6 address give no link at all.
    for (const char* bad : {"", "evil.example/path?", "user@host", "host:99999", "-x", "a b", "[zz]"})
        EXPECT_FALSE(pattern_qr_url("x", bad).has_value()) << bad;
}

namespace {

// Reads the pattern from a connection of its own at each notification, as the
// upload thread would.
class SeeingMirror final : public RecordPort {
public:
    // The row is looked up during the call itself, so the entry shows what another connection
    // could see at that moment.
    void changed(Collection, const RecordKey& key) override { seen.push_back("changed:" + look(key)); }
    void deleted(Collection, const RecordKey& key) override { seen.push_back("deleted:" + look(key)); }
    void user_status(const std::string&, int, const std::string&, const std::string&, int) override {}
    void all_departments_changed() override {}
    void force_full_upload() override {}
    std::vector<std::string> seen;

private:
    static std::string look(const RecordKey& key)
    {
        // Keys can also be something other than a number, and those have no row to look up.
        if (!key.id())
            return "not an id";
        auto p = read_pattern(*key.id());
        return p ? p->status : "gone";
    }
};

} // namespace

TEST_F(PatternStoreTest, TheCloudIsToldOnlyAfterTheChangeIsCommitted)
{
    auto seeing = std::make_shared<SeeingMirror>();
    const CloudPorts previous = store.ports;
    // Just the record port is swapped; the other two are carried over from the saved ports, which
    // are put back before the comparison.
    store.ports = {seeing, previous.accounts, previous.transfers};
    const int64_t id = *add_pattern(store, "", "A", "", "N", "", "Pending", "u").id;
    ASSERT_TRUE(update_pattern_status(store, id, "Deliver", "Taker"));
    ASSERT_EQ(save_pattern_fields(store, id, {"", "A", "", "N", "", "Ready"}), "");
    ASSERT_TRUE(delete_pattern(store, id));
    store.ports = previous;
    // A notification sent before the commit would read the old state: the add would show as
    // "changed:gone" and the delivery as "changed:Pending". After the delete both calls must find
    // the row gone.
    EXPECT_EQ(seeing->seen, (std::vector<std::string>{"changed:Pending", "changed:Delivered", "changed:Ready",
                                                      "changed:gone", "deleted:gone"}));
}
