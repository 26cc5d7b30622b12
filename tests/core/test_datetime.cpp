/*
 * Pins down the text forms of dates and times: what the formatters write, which texts the parsers
 * take or turn down, and that a local time keeps its microseconds through from_local and back
 * through to_local.
 */
#include "core/datetime.h"

#include <gtest/gtest.h>

using namespace zorvik;

TEST(DateTimeForms, FormatsOfStoredTexts)
{
    const LocalDateTime morning{2024, 3, 5, 0, 7, 9, 0};
    const LocalDateTime afternoon{2024, 12, 31, 13, 45, 0, 120};
    EXPECT_EQ(format_date(morning), "2024-03-05");
    EXPECT_EQ(format_datetime24(afternoon), "2024-12-31 13:45:00");
    // The 12-hour form has no hour 0: hour 0 prints as 12 AM, 13 as 01 PM, and noon stays 12 PM.
    EXPECT_EQ(format_datetime12(morning), "2024-03-05 12:07:09 AM");
    EXPECT_EQ(format_datetime12(afternoon), "2024-12-31 01:45:00 PM");
    EXPECT_EQ(format_datetime12({2024, 1, 1, 12, 0, 0, 0}), "2024-01-01 12:00:00 PM");
    EXPECT_EQ(format_iso(morning), "2024-03-05T00:07:09");
    // Microseconds are padded to six digits, so 120 gives .000120; at zero the fraction is left
    // out.
    EXPECT_EQ(format_iso(afternoon), "2024-12-31T13:45:00.000120");
    EXPECT_EQ(format_ddmmyyyy({2024, 3, 5}), "05/03/2024");
}

TEST(DateTimeForms, ParsingIsStrict)
{
    EXPECT_EQ(parse_date("2024-03-05"), (Date{2024, 3, 5}));
    EXPECT_EQ(parse_date("2024-2-9"), (Date{2024, 2, 9}));
    for (const char* bad : {"", "2024-02-30", "05/03/2024", "2024-03-05 10:00:00", "abcd-ef-gh", "2023-02-29"})
        EXPECT_FALSE(parse_date(bad).has_value()) << bad;
    EXPECT_EQ(parse_ddmmyyyy("29/02/2024"), (Date{2024, 2, 29}));
    EXPECT_FALSE(parse_ddmmyyyy("31/04/2024").has_value());

    auto a = parse_datetime("2024-03-05 01:02:03 PM");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->hour, 13);
    auto b = parse_datetime("2024-03-05T01:02:03.5");
    ASSERT_TRUE(b);
    // The digits after the point are a decimal fraction, so .5 means 500000, not 5.
    EXPECT_EQ(b->microsecond, 500000);
    EXPECT_TRUE(parse_datetime("2024-03-05 23:59:59"));
    EXPECT_FALSE(parse_datetime("2024-03-05 13:00:00 PM"));
    EXPECT_FALSE(parse_datetime("2024-03-05 24:00:00"));
}

TEST(DateTimeForms, LocalRoundTripKeepsMicroseconds)
{
    const LocalDateTime l{2026, 7, 14, 23, 59, 58, 999999};
    EXPECT_EQ(to_local(from_local(l)), l);
}
