// A batch's packed events: what goes in comes out, whatever the values hold
// and in whatever order the events arrived; a damaged end is left unread.
#include "core/batches/history_pack.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace zorvik;
using history::EventKind;
using history::EventLog;
using history::FieldChange;
using history::PackedEvent;

namespace {

constexpr int64_t kBatch = 131715600000980;

std::string every_byte()
{
    std::string s;
    for (int b = 0; b < 256; ++b)
        s += static_cast<char>(b);
    return s;
}

// Events as a batch gathers them: from two workstations, one of them late
// and out of order, with values that repeat, values of any byte, fields
// without a column, and more changes than the head byte counts.
std::vector<PackedEvent> sample_events()
{
    std::vector<FieldChange> many;
    for (int i = 0; i < 20; ++i)
        many.push_back({"field-" + std::to_string(i), "", std::to_string(i)});
    const int64_t t = 1709553900; // 2024-03-04 12:05:00
    return {
        {EventKind::Created, 1, 2, 41, t, std::nullopt, {{"article", "", "Boot"}, {"status", "", "New"}}},
        {EventKind::Status, 1, 2, 42, t + 60, std::nullopt, {{"status", "New", "Paused"}}},
        // Another workstation's event, recorded earlier, arriving later.
        {EventKind::Status, 3, 0, 9000000000, t - 86400 * 400, std::nullopt, {{"status", "Pending", "New"}}},
        {EventKind::Edited, 1, 4, 40, t + 120, std::nullopt, {{"article", "Boot", every_byte()}, {"qty", "", "-"}}},
        {EventKind::TransferOut, 1, 2, 43, t + 180, kBatch + 5, {{"department", "Cutting", "Stitching"}}},
        {EventKind::TransferIn, 3, 2, 1, t + 181, kBatch - 977, {}},
        {EventKind::Settled, 1, 0, 44, t, std::nullopt, {{"article", "x\x1e\x1fy\n\xc3\xbc", every_byte()}}},
        {EventKind::Edited, 1, 2, 45, t + 240, std::nullopt, many},
        {EventKind::RefLocked, 1, 2, 46, 0, std::nullopt, {{"ref", "", "LARKO-AB12CD"}}},
        {EventKind::Deleted, 200, 300, 47, t + 300, int64_t{0}, {}},
    };
}

std::string packed(const std::vector<PackedEvent>& events)
{
    EventLog log(kBatch, {});
    for (const auto& e : events)
        log.append(e);
    return log.bytes();
}

} // namespace

TEST(HistoryPack, EveryEventComesBackAsAppended)
{
    const auto events = sample_events();
    const EventLog read(kBatch, packed(events));
    EXPECT_TRUE(read.intact());
    EXPECT_EQ(read.events(), events);

    // Appending to what was read goes on from the stored state.
    EventLog more(kBatch, packed(events));
    const PackedEvent next{EventKind::Status, 3, 2, 2, 1709553900, std::nullopt, {{"status", "Paused", "New"}}};
    more.append(next);
    auto all = events;
    all.push_back(next);
    EXPECT_EQ(EventLog(kBatch, more.bytes()).events(), all);
    EXPECT_TRUE(more.holds(3, 2));
    EXPECT_TRUE(more.holds(1, 41));
    EXPECT_FALSE(more.holds(1, 2)) << "a sequence belongs to its workstation";
}

// A status change made after the last one costs a few bytes beside its new
// value: at millions of events the history must stay small.
TEST(HistoryPack, AChangeFollowingTheLastOneIsShort)
{
    EventLog log(kBatch, {});
    log.append({EventKind::Created, 1, 2, 1000000, 1709553900, std::nullopt, {{"status", "", "New"}}});
    const size_t before = log.bytes().size();
    log.append({EventKind::Status, 1, 2, 1000001, 1709553900 + 3 * 3600, std::nullopt, {{"status", "New", "Paused"}}});
    EXPECT_LE(log.bytes().size() - before, 15u) << "the new value with its length (7 bytes) and 8 more";
}

// A damaged end (a write cut short, a byte gone) leaves the events before it.
TEST(HistoryPack, ADamagedEndLeavesTheEventsBeforeIt)
{
    const auto events = sample_events();
    std::vector<size_t> ends; // where each event ends
    {
        EventLog log(kBatch, {});
        for (const auto& e : events) {
            log.append(e);
            ends.push_back(log.bytes().size());
        }
    }
    const std::string whole = packed(events);
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        const EventLog read(kBatch, whole.substr(0, cut));
        const size_t kept = static_cast<size_t>(std::upper_bound(ends.begin(), ends.end(), cut) - ends.begin());
        ASSERT_EQ(read.events().size(), kept) << "cut at " << cut;
        EXPECT_EQ(read.intact(), kept > 0 ? ends[kept - 1] == cut : cut == 0) << "cut at " << cut;
        EXPECT_EQ(read.bytes().size(), kept > 0 ? ends[kept - 1] : 0u) << "cut at " << cut;
    }
    // A field number no writer uses.
    const EventLog odd(kBatch, whole.substr(0, ends[0]) + std::string("\x21\x01\x02\x00\x00\x7f\x00", 7));
    EXPECT_EQ(odd.events().size(), 1u);
    EXPECT_FALSE(odd.intact());
}

TEST(HistoryPack, TimesAsSecondsOfTheLocalCalendar)
{
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"2024-03-04 12:05:00", "2024-03-04 12:05:00"},
        {"2024-02-29 23:59:59", "2024-02-29 23:59:59"},
        {"1999-12-31 00:00:00", "1999-12-31 00:00:00"},
        {"2100-03-01 00:00:01", "2100-03-01 00:00:01"},
        {"2024-03-04T12:05:00.123456", "2024-03-04 12:05:00"},
        {"2024-03-04", "2024-03-04 00:00:00"},
        {"", "1970-01-01 00:00:00"},
        {"2023-02-29 10:00:00", "1970-01-01 00:00:00"},
        {"2024-03-04 24:00:00", "1970-01-01 00:00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(history::datetime_of(history::seconds_of(c.text)), c.shown) << c.text;
    EXPECT_EQ(history::seconds_of("1970-01-02 00:00:01"), 86401);
    EXPECT_EQ(history::seconds_of("2024-03-04 12:05:00") - history::seconds_of("2024-03-03 12:05:00"), 86400);
}
