#pragma once
// The history of a batch: every change of a row of `entries` made by this
// program, recorded by the store operation in the transaction of the change
// (so a change that fails leaves no event, and none is recorded twice), and
// the events other workstations recorded, as the mirror brings them down.
// An event is never changed once written: the history only grows.
#include "core/db.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorvik::history {

// One letter each, as stored and as mirrored.
enum class EventKind : char {
    Created = 'c',
    Edited = 'e',
    Status = 's',
    TransferOut = 'o', // other: the copy made in the receiving department
    TransferIn = 'i',  // other: the batch it was copied from
    RefLocked = 'r',
    Deleted = 'd',
    Settled = 'm', // a value the mirror settled between two workstations (the values kept in sync_conflicts)
};

// The kinds in the order the window's filter lists them.
inline constexpr std::array<EventKind, 8> kEventKinds = {
    EventKind::Created,    EventKind::Edited,    EventKind::Status,  EventKind::TransferOut,
    EventKind::TransferIn, EventKind::RefLocked, EventKind::Deleted, EventKind::Settled,
};

// "Created", "Edited", "Status", ... as the window shows them.
const char* kind_label(EventKind k);
std::optional<EventKind> kind_of_code(const std::string& code);

struct FieldChange {
    std::string field, before, after;
    bool operator==(const FieldChange&) const = default;
};

struct Event {
    int64_t entry_id = 0;
    std::string workstation; // the workstation that recorded it
    int64_t seq = 0;         // that workstation's sequence: with it, the event's id
    EventKind kind = EventKind::Edited;
    std::string who;
    std::string at; // local time of the recording workstation, "YYYY-MM-DD HH:MM:SS"
    std::optional<int64_t> other;
    std::vector<FieldChange> changes;

    // "{workstation}-{seq}": unique across workstations without asking anyone.
    std::string event_id() const;
};

// The batch's columns a history follows, as stored: the row before a change.
// nullopt when the batch does not exist.
using Snapshot = std::optional<std::array<std::string, 11>>;
Snapshot snapshot(db::Connection& c, int64_t entry_id);

// The column names of a Snapshot, in its order.
const std::array<const char*, 11>& tracked_columns();

// In the caller's transaction: one event of what changed between `before` and
// the stored row; nothing when no followed column changed. A status change
// alone is a Status event (the date it stamps is the event's time and is not
// kept), anything else an Edited one.
// Returns whether an event was written.
bool record_change(db::Connection& c, int64_t entry_id, const Snapshot& before, const std::string& who);

// In the caller's transaction: one event as given (creation, deletion,
// transfers, a locked reference, a settled value).
void record_event(db::Connection& c, int64_t entry_id, EventKind kind, const std::string& who,
                  std::vector<FieldChange> changes = {}, std::optional<int64_t> other = std::nullopt);

// In the caller's transaction: the creation of a batch just inserted, with
// the values it was saved with.
void record_creation(db::Connection& c, int64_t entry_id, const std::string& who);

// This database's workstation id (drawn once, by the migration step that
// made the table).
std::string workstation_id(db::Connection& c);
// A new random 8-hex workstation id.
std::string draw_workstation_id();
// In the caller's transaction: this database takes a new workstation id and
// its events still waiting for the cloud take new numbers under it, in their
// order. For a copy of a database file, whose events would otherwise share
// their ids with the original's. Returns the new id.
std::string take_new_workstation_id(db::Connection& c);

// The batch's events, newest first; only `kind` when given. Throws
// db::DbError when the database cannot be read.
std::vector<Event> entry_events(int64_t entry_id, std::optional<EventKind> kind = std::nullopt);

// An event recorded elsewhere, as the mirror brings it down; false when it
// was here already (an event is never rewritten).
bool insert_received(db::Connection& c, const Event& e);

// In the caller's transaction: events of one batch appended to its history
// as given, those it holds already (the same workstation and sequence)
// passed over. Returns how many it added.
size_t append_events(db::Connection& c, int64_t entry_id, const std::vector<Event>& events);

// The same for many batches in one transaction (a download's page, the
// migration of a whole file): its statements are prepared once, and each
// name is looked up once.
class Appender {
public:
    explicit Appender(db::Connection& c);
    ~Appender();
    Appender(const Appender&) = delete;
    Appender& operator=(const Appender&) = delete;

    size_t append(int64_t entry_id, const std::vector<Event>& events);

private:
    struct Parts;
    std::unique_ptr<Parts> m;
};

// The events recorded here that the cloud does not hold yet, oldest first.
std::vector<Event> waiting_events(db::Connection& c, size_t limit);
// The cloud holds the event now.
void settle_waiting(db::Connection& c, const Event& e);

// The changes as mirrored: per change the field's letter (its name when it
// has none), the value before and after, separated by 0x1F; changes
// separated by 0x1E. Plain text for any reader. When a field or value holds
// one of those (or 0x1B), the text starts with 0x1B and each such character
// is written after a 0x1B; a text of the plain form, which never starts with
// it, reads as before.
std::string encode_changes(const std::vector<FieldChange>& changes);
std::vector<FieldChange> decode_changes(const std::string& text);

} // namespace zorvik::history
