#pragma once
// A batch's events as the database keeps them: one value per batch, the
// events appended one after another in a packed form. At millions of events
// a row per event cost more than the event itself (its key and the B-tree
// around it); packed, an event is a few bytes beside its values.
//
// Each event: a byte with the kind, whether it names another batch, and the
// number of changes; the workstation and who as numbers of the names table;
// the sequence as the difference from the same workstation's previous event
// in this batch; the time as seconds since the previous event; the other
// batch as the difference from this one; then per change the field (its
// column's number, or its name), the value before (empty, the same as the
// field's last value after in this batch, or written out) and the value
// after, each written out with its length first. Numbers are varints, the
// differences zigzag-coded so that either sign stays short. The values carry
// any byte: nothing in them is taken for a separator.
#include "core/batches/entry_history.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvik::history {

// An event with its workstation and who as numbers of the names table (0 is
// the empty name) and its time as seconds of local time since 1970-01-01.
struct PackedEvent {
    EventKind kind = EventKind::Edited;
    int64_t workstation = 0;
    int64_t who = 0;
    int64_t seq = 0;
    int64_t at = 0;
    std::optional<int64_t> other;
    std::vector<FieldChange> changes;
    bool operator==(const PackedEvent&) const = default;
};

// One batch's packed events: read from the stored bytes, and appended to.
class EventLog {
public:
    // Reads every event of `bytes`; a damaged end is left unread (intact() says so).
    EventLog(int64_t entry_id, std::string bytes);

    const std::vector<PackedEvent>& events() const { return m_events; }
    bool intact() const { return m_intact; }
    // The event of this workstation number and sequence, when the batch holds it.
    bool holds(int64_t workstation, int64_t seq) const;

    void append(const PackedEvent& e);
    const std::string& bytes() const { return m_bytes; }

private:
    bool read_one(size_t& at);
    // What an event is written against: the previous one's time, each
    // workstation's last sequence and each field's last value after.
    void note(const PackedEvent& e);

    int64_t m_entry_id;
    std::string m_bytes;
    std::vector<PackedEvent> m_events;
    bool m_intact = true;
    int64_t m_last_at = 0;
    std::map<int64_t, int64_t> m_last_seq;
    std::map<std::string, std::string, std::less<>> m_last_after;
};

// "YYYY-MM-DD HH:MM:SS" <-> seconds since 1970-01-01 00:00:00 of the same
// calendar (no time zone). A time that cannot be read is kept as that start.
int64_t seconds_of(std::string_view datetime24);
std::string datetime_of(int64_t seconds);

} // namespace zorvik::history
