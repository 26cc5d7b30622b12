/*
 * Packs a batch's events into bytes and reads them back, each event written as differences from
 * those before it. The EventLog constructor replays the stored bytes through read_one, and append
 * adds new events at the end. Both finish an event with note, which updates the time, sequences
 * and values the next event is coded against. Reader and writer must pass through the same states
 * in the same order, so a change to one needs its mirror in the other. seconds_of and datetime_of
 * convert between time texts and counts of seconds.
 */
#include "core/batches/history_pack.h"

#include "core/datetime.h"


namespace zorvik::history {
namespace {

// The field code's low two bits: how the value before is written.
enum BeforeForm : uint64_t { kEmpty = 0, kLastAfter = 1, kWritten = 2 };
// Part of the stored form, and free only while the followed columns number eleven: those take 0 to
// 10. A field outside them is written by name.
constexpr uint64_t kNamedField = 11; // after the eleven followed columns
// The head byte has four bits for the count, so 15 says that a varint with the rest follows: 20
// changes are written as 15 and then 5, exactly 15 as 15 and then 0.
constexpr unsigned kManyChanges = 15;

// Seven bits a byte, lowest first, the high bit set while more follow: 300 becomes 0xAC 0x02.
void put_varint(std::string& out, uint64_t v)
{
    while (v >= 0x80) {
        out += static_cast<char>((v & 0x7F) | 0x80);
        v >>= 7;
    }
    out += static_cast<char>(v);
}

// Small differences of either sign become small numbers: 0, -1, 1, -2 give 0, 1, 2, 3.
uint64_t zigzag(int64_t v) { return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63); }
int64_t unzigzag(uint64_t v) { return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1); }

void put_text(std::string& out, std::string_view s)
{
    put_varint(out, s.size());
    out += s;
}

// Reads from the stored bytes; false once anything runs past the end.
struct Reader {
    std::string_view bytes;
    size_t& at;

    bool varint(uint64_t& v)
    {
        v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (at >= bytes.size())
                return false;
            const auto b = static_cast<unsigned char>(bytes[at++]);
            v |= static_cast<uint64_t>(b & 0x7F) << shift;
            if (!(b & 0x80))
                return true;
        }
        return false;
    }
    bool signed_varint(int64_t& v)
    {
        uint64_t u = 0;
        if (!varint(u))
            return false;
        v = unzigzag(u);
        return true;
    }
    bool text(std::string& s)
    {
        uint64_t n = 0;
        if (!varint(n) || n > bytes.size() - at)
            return false;
        s.assign(bytes.substr(at, n));
        at += n;
        return true;
    }
};

// The index is what the bytes keep, so reordering kEventKinds would change the kind of events
// already stored. The head byte gives it three bits, which the eight kinds fill.
int kind_index(EventKind k)
{
    for (size_t i = 0; i < kEventKinds.size(); ++i)
        if (kEventKinds[i] == k)
            return static_cast<int>(i);
    return 0;
}

int column_index(const std::string& field)
{
    const auto& cols = tracked_columns();
    for (size_t i = 0; i < cols.size(); ++i)
        if (field == cols[i])
            return static_cast<int>(i);
    return -1;
}

int64_t days_from_civil(int64_t y, int64_t m, int64_t d)
{
    // Years are counted from March, so that a leap day is the last day of its year. 1970-01-01 is
    // taken as a day of 1969 and comes out as 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

} // namespace

int64_t seconds_of(std::string_view text)
{
    // The digits in their order, as any of the program's forms writes them:
    // "2024-03-04 12:05:00", its ISO form, or a date alone (midnight).
    int v[6] = {};
    const int width[6] = {4, 2, 2, 2, 2, 2};
    size_t part = 0;
    int taken = 0;
    for (char ch : text) {
        if (part == 6)
            break;
        if (ch < '0' || ch > '9')
            continue;
        v[part] = v[part] * 10 + (ch - '0');
        if (++taken == width[part]) {
            ++part;
            taken = 0;
        }
    }
    // Missing parts stay 0, so a date alone passes as midnight, while a text with no valid date
    // gives 0, the first second of 1970.
    if (!is_valid_date(v[0], v[1], v[2]) || v[3] > 23 || v[4] > 59 || v[5] > 59)
        return 0;
    return days_from_civil(v[0], v[1], v[2]) * 86400 + v[3] * 3600 + v[4] * 60 + v[5];
}

std::string datetime_of(int64_t seconds)
{
    int64_t days = seconds / 86400, rest = seconds % 86400;
    // Division rounds towards zero, so times before 1970 need the day below: -1 becomes day -1
    // with 86399 seconds, 1969-12-31 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // The civil date of a day number (days since 1970-01-01).
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March, so 10 and 11 are January and February, which belong to the next
    // calendar year; hence the one added to y.
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const int64_t y = yoe + era * 400 + (m <= 2);
    LocalDateTime l;
    l.year = static_cast<int>(y);
    l.month = static_cast<int>(m);
    l.day = static_cast<int>(d);
    l.hour = static_cast<int>(rest / 3600);
    l.minute = static_cast<int>(rest / 60 % 60);
    l.second = static_cast<int>(rest % 60);
    return format_datetime24(l);
}

EventLog::EventLog(int64_t entry_id, std::string bytes) : m_entry_id(entry_id), m_bytes(std::move(bytes))
{
    size_t at = 0;
    while (at < m_bytes.size()) {
        if (!read_one(at)) {
            m_intact = false;
            // Cutting here leaves whole events only, so a later append continues from the state
            // that the last of them left.
            m_bytes.resize(at);
            break;
        }
    }
}

bool EventLog::holds(int64_t workstation, int64_t seq) const
{
    for (const auto& e : m_events)
        if (e.seq == seq && e.workstation == workstation)
            return true;
    return false;
}

void EventLog::note(const PackedEvent& e)
{
    m_last_at = e.at;
    m_last_seq[e.workstation] = e.seq;
    for (const auto& ch : e.changes)
        m_last_after[ch.field] = ch.after;
}

bool EventLog::read_one(size_t& at)
{
    // Every failure puts at back here, and note runs only once the whole event is read, so a
    // refused event leaves no trace in the state.
    const size_t start = at;
    Reader r{m_bytes, at};
    uint64_t head = 0, ws = 0, who = 0;
    int64_t dseq = 0, dat = 0;
    if (at >= m_bytes.size())
        return false;
    head = static_cast<unsigned char>(m_bytes[at++]);
    PackedEvent e;
    e.kind = kEventKinds[head & 7];
    uint64_t n = head >> 4;
    if (n == kManyChanges) {
        uint64_t more = 0;
        if (!r.varint(more))
            return at = start, false;
        n += more;
    }
    if (!r.varint(ws) || !r.varint(who) || !r.signed_varint(dseq) || !r.signed_varint(dat))
        return at = start, false;
    e.workstation = static_cast<int64_t>(ws);
    e.who = static_cast<int64_t>(who);
    const auto last = m_last_seq.find(e.workstation);
    e.seq = (last == m_last_seq.end() ? 0 : last->second) + dseq;
    e.at = m_last_at + dat;
    if (head & 8) {
        int64_t d = 0;
        if (!r.signed_varint(d))
            return at = start, false;
        e.other = m_entry_id + d;
    }
    if (n > (m_bytes.size() - at) / 2) // a change takes two bytes at least
        return at = start, false;
    e.changes.reserve(n);
    for (uint64_t i = 0; i < n; ++i) {
        uint64_t code = 0;
        FieldChange ch;
        if (!r.varint(code))
            return at = start, false;
        const uint64_t field = code >> 2;
        if (field == kNamedField) {
            if (!r.text(ch.field))
                return at = start, false;
        } else if (field < tracked_columns().size()) {
            ch.field = tracked_columns()[field];
        } else {
            return at = start, false;
        }
        switch (code & 3) {
        case kEmpty:
            break;
        case kLastAfter: {
            // Holds values from earlier events only: changes within the current event do not count
            // yet, because note runs after the loop, as it does in append.
            const auto it = m_last_after.find(ch.field);
            if (it == m_last_after.end())
                return at = start, false;
            ch.before = it->second;
            break;
        }
        case kWritten:
            if (!r.text(ch.before))
                return at = start, false;
            break;
        default:
            return at = start, false;
        }
        if (!r.text(ch.after))
            return at = start, false;
        e.changes.push_back(std::move(ch));
    }
    note(e);
    m_events.push_back(std::move(e));
    return true;
}

void EventLog::append(const PackedEvent& e)
{
    std::string& out = m_bytes;
    const size_t n = e.changes.size();
    out += static_cast<char>(kind_index(e.kind) | (e.other ? 8 : 0) |
                             static_cast<int>((n < kManyChanges ? n : kManyChanges) << 4));
    if (n >= kManyChanges)
        put_varint(out, n - kManyChanges);
    put_varint(out, static_cast<uint64_t>(e.workstation));
    put_varint(out, static_cast<uint64_t>(e.who));
    const auto last = m_last_seq.find(e.workstation);
    // Sequences 41 and 42 from one workstation differ by 1, stored as 2 in one byte. A
    // workstation's first event in the batch is measured from 0 and carries its full number.
    put_varint(out, zigzag(e.seq - (last == m_last_seq.end() ? 0 : last->second)));
    put_varint(out, zigzag(e.at - m_last_at));
    if (e.other)
        put_varint(out, zigzag(*e.other - m_entry_id));
    for (const auto& ch : e.changes) {
        const int col = column_index(ch.field);
        const uint64_t field = col < 0 ? kNamedField : static_cast<uint64_t>(col);
        uint64_t form = kWritten;
        if (ch.before.empty()) {
            form = kEmpty;
        } else if (const auto it = m_last_after.find(ch.field); it != m_last_after.end() && it->second == ch.before) {
            form = kLastAfter;
        }
        // Column 2 whose value before equals its last value after gives 2 * 4 + 1 = 9, one byte in
        // place of the field's name and that value.
        put_varint(out, field << 2 | form);
        if (col < 0)
            put_text(out, ch.field);
        if (form == kWritten)
            put_text(out, ch.before);
        put_text(out, ch.after);
    }
    note(e);
    m_events.push_back(e);
}

} // namespace zorvik::history
