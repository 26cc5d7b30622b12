// A batch ticket as data: its code, the code read back from a search field,
// the values read afresh and whether a scanned ticket still names its batch.
#include "core/batches/ticket.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

using namespace zorvik;

namespace {

class TicketTest : public test::TestEnv {
protected:
    // Stores a batch with fixed values and gives back its id. An empty reference is stored as
    // null, the state of a batch that has none yet.
    int64_t batch(const std::string& article, const std::string& ref, const std::string& dept = "Cutting")
    {
        auto c = conn();
        c.run("INSERT INTO entries (article, card, color, size, qty, component, print_opt, date, status, "
              "department, user, ref) VALUES (?1, '0012', 'Red', '42', 24, 'Sole', 'Yes', "
              "'2024-03-05 02:07:09 PM', 'Completed', ?2, 'ann', ?3)",
              {article, dept, ref.empty() ? db::Value() : db::Value(ref)});
        // The row just added has the highest id in the table, so the maximum is its id.
        return c.scalar("SELECT max(id) FROM entries").to_int();
    }
};

} // namespace

// The second colon is written even without a reference. Reading relies on it: "ZRV:12" is refused,
// while "ZRV:12:" is accepted.
TEST(TicketCode, IdAndReferenceBehindThePrefix)
{
    EXPECT_EQ(ticket_code(12, "LARKO-AB12CD"), "ZRV:12:LARKO-AB12CD");
    EXPECT_EQ(ticket_code(220010698547760, ""), "ZRV:220010698547760:");
}

TEST(TicketCode, ReadFromTheEndOfAFieldsText)
{
    struct Case {
        const char* text;
        int64_t id;
        const char* ref;
        size_t start;
    };
    // The reference is all the text after the second colon, so it may hold colons itself; white
    // space at the end is dropped and letter case is kept. start is where the code begins: in
    // "ZRV:1:ZRV:2:X" the first six characters belong to the earlier code.
    const Case found[] = {
        {"ZRV:12:LARKO-AB12CD", 12, "LARKO-AB12CD", 0},
        {"abZRV:12:LARKO-AB12CD", 12, "LARKO-AB12CD", 2}, // typed before the scan
        {"zrv:7:larko-ab12cd", 7, "larko-ab12cd", 0},     // Caps Lock on
        {"ZRV:12:", 12, "", 0},                           // no reference yet
        {"ZRV:12:LARKO-AB12CD\r\n ", 12, "LARKO-AB12CD", 0},
        {"ZRV:5:A:B", 5, "A:B", 0},
        {"ZRV:1:ZRV:2:X", 2, "X", 6}, // the last code wins
        {"ZRV:220010698547760:REF-220010698547760", 220010698547760, "REF-220010698547760", 0},
    };
    for (const Case& c : found) {
        SCOPED_TRACE(c.text);
        const auto code = parse_ticket_code(c.text);
        ASSERT_TRUE(code);
        EXPECT_EQ(code->id, c.id);
        EXPECT_EQ(code->ref, c.ref);
        EXPECT_EQ(code->start, c.start);
    }
    // Refused are a missing second colon, an empty id, one that is not all digits, zero, negative
    // numbers, a number too large for 64 bits and a wrong prefix.
    for (const char* text : {"", "ART-12", "ZRV:", "ZRV:12", "ZRV::X", "ZRV:abc:X", "ZRV:-3:X", "ZRV:0:X", "ZRV:1x:X",
                             "ZRV:99999999999999999999:X", "ZRV12:X", "ZR:12:X"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_ticket_code(text));
    }
}

TEST_F(TicketTest, TicketsReadAfreshInTheOrderAskedWithTheMissingNamed)
{
    const int64_t a = batch("ART9", "LARKO-AB12CD");
    const int64_t b = batch("ART10", "", "");
    // Changed after the batch was made, so the ticket has to show the stored values of this
    // moment.
    conn().run("UPDATE entries SET status = 'Paused', qty = NULL WHERE id = ?", {b});
    // The unknown id sits between the two known ones. It goes to missing and leaves no gap in
    // tickets, so a is found at index 1.
    const TicketRead r = read_tickets({b, 999999, a});
    EXPECT_TRUE(r.error.empty());
    ASSERT_EQ(r.tickets.size(), 2u);
    EXPECT_EQ(r.missing, std::vector<int64_t>{999999});
    const Ticket& t = r.tickets[1];
    EXPECT_EQ(t.id, a);
    EXPECT_EQ(t.article, "ART9");
    // The card is text, so its leading zeros survive.
    EXPECT_EQ(t.card, "0012");
    EXPECT_EQ(t.color, "Red");
    EXPECT_EQ(t.size, "42");
    EXPECT_EQ(t.qty, "24");
    EXPECT_EQ(t.component, "Sole");
    EXPECT_EQ(t.print_opt, "Yes");
    EXPECT_EQ(t.department, "Cutting");
    EXPECT_EQ(t.status, "Completed");
    EXPECT_EQ(t.date, "2024-03-05 02:07:09 PM");
    EXPECT_EQ(t.code, "ZRV:" + std::to_string(a) + ":LARKO-AB12CD");
    const Ticket& u = r.tickets[0];
    EXPECT_EQ(u.id, b);
    EXPECT_EQ(u.status, "Paused"); // as stored now, not as the list showed it
    // A null quantity becomes empty text, not "0".
    EXPECT_EQ(u.qty, "");
    EXPECT_EQ(u.ref, "");
    EXPECT_EQ(u.code, "ZRV:" + std::to_string(b) + ":");
}

TEST_F(TicketTest, ADatabaseThatCannotBeReadIsReportedNotTakenForMissingBatches)
{
    const int64_t a = batch("ART9", "LARKO-AB12CD");
    conn().run("DROP TABLE entries");
    const TicketRead r = read_tickets({a});
    EXPECT_FALSE(r.error.empty());
    EXPECT_TRUE(r.tickets.empty());
    // If the id were listed as missing, a caller would take an existing batch for a deleted one.
    EXPECT_TRUE(r.missing.empty());
    // Matching makes the same distinction: a failed read is DbError, not Missing.
    EXPECT_EQ(match_ticket({a, "LARKO-AB12CD", 0}).kind, TicketMatch::Kind::DbError);
}

TEST_F(TicketTest, AScannedTicketNamesItsBatchWhileIdAndReferenceAgree)
{
    const int64_t a = batch("ART9", "LARKO-AB12CD");
    const int64_t b = batch("ART10", "");
    using K = TicketMatch::Kind;
    struct Case {
        int64_t id;
        const char* ref;
        K kind;
    };
    // An empty scanned reference agrees with any stored one, but a scanned reference does not
    // agree with a batch that has none. Letter case is ignored. The last id belongs to no batch.
    const Case cases[] = {
        {a, "LARKO-AB12CD", K::Found},
        {a, "larko-ab12cd", K::Found}, // Caps Lock turned it
        {a, "", K::Found},             // printed before the batch had its reference
        {a, "LARKO-ZZZZZZ", K::OtherRef},
        {b, "LARKO-AB12CD", K::OtherRef},
        {b, "", K::Found},
        {b + 100, "", K::Missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " " + c.ref);
        const TicketMatch m = match_ticket({c.id, c.ref, 0});
        EXPECT_EQ(m.kind, c.kind);
        if (c.kind == K::OtherRef) {
            // On a mismatch the result carries the reference the batch has now, which is empty for
            // b.
            EXPECT_EQ(m.ref, c.id == a ? "LARKO-AB12CD" : "");
        }
    }
}
