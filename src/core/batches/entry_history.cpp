/*
 * Keeps each batch's history as one packed log per batch in `entry_history`, with people and
 * workstations stored as numbers from `history_names`. A local change goes through record_event(),
 * which takes the next sequence number, appends to the log and puts the event in the outbox.
 * Events from elsewhere come in through Appender, which skips those already held and never touches
 * the outbox. waiting_events() reads the outbox back as full events and settle_waiting() removes
 * them one by one. The writers work on the caller's connection and begin no transaction, so the
 * caller must wrap the change and its event in one for both to stand or fall together.
 */
#include "core/batches/entry_history.h"

#include "core/batches/history_pack.h"
#include "core/console.h"
#include "core/datetime.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>

namespace zorvik::history {
namespace {

// The order here is shared: kLetters, the SELECT in snapshot() and the two positions below all
// follow it, so a column added or moved must be changed in all of them.
constexpr std::array<const char*, 11> kColumns = {"article",   "card", "color",  "size",       "qty", "component",
                                                  "print_opt", "date", "status", "department", "ref"};
// Positions in kColumns of the two fields that record_change() treats apart from the rest.
constexpr size_t kDate = 7;
constexpr size_t kStatus = 8;

} // namespace

const std::array<const char*, 11>& tracked_columns() { return kColumns; }

const char* kind_label(EventKind k)
{
    switch (k) {
    case EventKind::Created:
        return "Created";
    case EventKind::Edited:
        return "Edited";
    case EventKind::Status:
        return "Status";
    case EventKind::TransferOut:
        return "Transfer out";
    case EventKind::TransferIn:
        return "Transfer in";
    case EventKind::RefLocked:
        return "Reference locked";
    case EventKind::Deleted:
        return "Deleted";
    case EventKind::Settled:
        return "Settled by sync";
    }
    return "";
}

// A code is the enum value's own character. Text that is empty, longer than one character or not
// among kEventKinds gives nullopt.
std::optional<EventKind> kind_of_code(const std::string& code)
{
    if (code.size() != 1)
        return std::nullopt;
    for (EventKind k : kEventKinds)
        if (static_cast<char>(k) == code[0])
            return k;
    return std::nullopt;
}

// Sequence numbers count per workstation, so only the pair identifies an event: workstation
// "0a1b2c3d" with sequence 7 gives "0a1b2c3d-7".
std::string Event::event_id() const { return workstation + "-" + std::to_string(seq); }

namespace {

// One letter per followed column, in kColumns' order.
constexpr const char* kLetters = "acozqmpdstr";

// "qty" becomes "q" and "color" becomes "o"; a field that is not followed keeps its full name,
// which field_of() hands back unchanged.
std::string letter_of(const std::string& field)
{
    for (size_t i = 0; i < kColumns.size(); ++i)
        if (field == kColumns[i])
            return std::string(1, kLetters[i]);
    return field;
}

std::string field_of(const std::string& letter)
{
    // strchr() also finds the terminating zero, so a letter of '\0' would give position 11, past
    // the end of kColumns; the test of *at rules that out.
    if (letter.size() == 1)
        if (const char* at = std::strchr(kLetters, letter[0]); at && *at)
            return kColumns[static_cast<size_t>(at - kLetters)];
    return letter;
}

// Separates one change from the next; kPartSep separates the letter, old value and new value
// within a change.
constexpr char kChangeSep = '\x1e';
constexpr char kPartSep = '\x1f';
// Marks the escaped form when it leads the text, and inside it the character after it as a plain one.
constexpr char kEscape = '\x1b';

bool needs_escape(std::string_view s) { return s.find_first_of("\x1b\x1e\x1f") != std::string_view::npos; }

// The separators between parts are written by the caller, never through here, so in the escaped
// form every bare separator is a real one.
void put_part(std::string& out, std::string_view s, bool escaped)
{
    for (char ch : s) {
        if (escaped && (ch == kEscape || ch == kChangeSep || ch == kPartSep))
            out += kEscape;
        out += ch;
    }
}

} // namespace

// A status going from "New" to "Completed" is stored as "s", kPartSep, "New", kPartSep,
// "Completed". No changes give an empty text, which decode_changes() reads as an empty list.
std::string encode_changes(const std::vector<FieldChange>& changes)
{
    // The plain form unless a value holds a separator: the escaped one then,
    // which a reader of the plain form would have split anyway.
    bool escaped = false;
    // One value that needs escaping switches the whole text to the escaped form, because the
    // reader decides once, from the first character.
    for (const auto& ch : changes)
        escaped = escaped || needs_escape(ch.field) || needs_escape(ch.before) || needs_escape(ch.after);
    std::string out;
    if (escaped)
        out += kEscape;
    bool first = true;
    for (const auto& ch : changes) {
        if (!first)
            out += kChangeSep;
        first = false;
        put_part(out, letter_of(ch.field), escaped);
        out += kPartSep;
        put_part(out, ch.before, escaped);
        out += kPartSep;
        put_part(out, ch.after, escaped);
    }
    return out;
}

// Splits the text in one pass, collecting the parts of the current change in `pieces`. A change
// that does not have exactly three parts, or has no field, is dropped and the others are still
// returned.
std::vector<FieldChange> decode_changes(const std::string& text)
{
    std::vector<FieldChange> out;
    if (text.empty())
        return out;
    // A field's letter never begins with the escape, so the plain form of
    // earlier writers reads as it always did.
    const bool escaped = text[0] == kEscape;
    // Starts with one empty piece, so characters can be added to back() at once and an empty value
    // still counts as a part.
    std::vector<std::string> pieces(1);
    auto close_change = [&] {
        if (pieces.size() == 3 && !pieces[0].empty())
            out.push_back({field_of(pieces[0]), pieces[1], pieces[2]});
        pieces.assign(1, {});
    };
    // Skips the leading escape, which only marks the form. An escape that ends the text has
    // nothing to protect and is kept as a plain character.
    for (size_t i = escaped ? 1 : 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (escaped && ch == kEscape && i + 1 < text.size())
            pieces.back() += text[++i];
        else if (ch == kPartSep)
            pieces.emplace_back();
        else if (ch == kChangeSep)
            close_change();
        else
            pieces.back() += ch;
    }
    // The last change has no separator after it, so it is closed here.
    close_change();
    return out;
}

// The values come in kColumns' order, so position i of a snapshot is the field kColumns[i]. A
// batch that does not exist gives nullopt.
Snapshot snapshot(db::Connection& c, int64_t entry_id)
{
    db::Statement st = c.prepare("SELECT article, card, color, size, qty, component, print_opt, date, status, "
                                 "department, ref FROM entries WHERE id = ?1");
    st.bind(1, entry_id);
    if (!st.step())
        return std::nullopt;
    std::array<std::string, 11> v;
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = st.text(static_cast<int>(i));
    return v;
}

std::string workstation_id(db::Connection& c) { return c.scalar("SELECT id FROM history_workstation").text(); }

namespace {

// People and workstations by a small number: the name once in the table,
// the number in every event. The empty name is 0 and is not stored.
std::optional<int64_t> known_name(db::Connection& c, const std::string& name)
{
    // Zero is a real answer, the number of the empty name, while nullopt means the name has no
    // number yet.
    if (name.empty())
        return 0;
    const db::Value v = c.scalar("SELECT id FROM history_names WHERE name = ?1", {name});
    return v.is_null() ? std::nullopt : std::optional<int64_t>(v.to_int());
}

// Adds the name on first use, so it writes; known_name() is the one for callers that only read.
int64_t name_number(db::Connection& c, const std::string& name)
{
    if (const auto n = known_name(c, name))
        return *n;
    c.run("INSERT INTO history_names (name) VALUES (?1)", {name});
    return c.last_insert_id();
}

// Turns numbers back into names, asking the table once per number. The returned reference stays
// valid while the object lives, since a std::map does not move its values when it grows.
class Names {
public:
    explicit Names(db::Connection& c) : m_st(c.prepare("SELECT name FROM history_names WHERE id = ?1")) {}
    const std::string& of(int64_t number)
    {
        // The entry is made before the lookup, so number 0 and a number without a row both stay
        // cached as the empty name.
        auto [it, added] = m_names.try_emplace(number);
        if (added && number != 0) {
            m_st.bind(1, static_cast<long long>(number));
            if (m_st.step())
                it->second = m_st.text(0);
            m_st.reset();
        }
        return it->second;
    }

private:
    db::Statement m_st;
    std::map<int64_t, std::string> m_names;
};

struct StoredLog {
    // Tells save_log() whether to update the batch's row or insert its first one.
    bool exists = false;
    EventLog log;
};

StoredLog load_log(db::Connection& c, int64_t entry_id)
{
    db::Statement st = c.prepare("SELECT events FROM entry_history WHERE entry_id = ?1");
    st.bind(1, static_cast<long long>(entry_id));
    if (!st.step())
        return {false, EventLog(entry_id, {})};
    // The bytes are copied into the log because the view belongs to the statement, which ends with
    // this function.
    return {true, EventLog(entry_id, std::string(st.text_view(0)))};
}

// The log written back whole: a batch's events are a few hundred bytes.
void save_log(db::Connection& c, int64_t entry_id, const StoredLog& s)
{
    if (!s.log.intact())
        console_line("[History] The end of batch " + std::to_string(entry_id) +
                     "'s history could not be read and was dropped");
    // Bound as text and kept as a blob: the bytes are not text.
    if (s.exists)
        c.run("UPDATE entry_history SET events = CAST(?2 AS BLOB) WHERE entry_id = ?1", {entry_id, s.log.bytes()});
    else
        c.run("INSERT INTO entry_history (entry_id, events) VALUES (?1, CAST(?2 AS BLOB))", {entry_id, s.log.bytes()});
}

Event event_of(const PackedEvent& p, int64_t entry_id, Names& names)
{
    Event e;
    e.entry_id = entry_id;
    e.workstation = names.of(p.workstation);
    e.seq = p.seq;
    e.kind = p.kind;
    e.who = names.of(p.who);
    e.at = datetime_of(p.at);
    e.other = p.other;
    e.changes = p.changes;
    return e;
}

} // namespace

// Takes a sequence number, packs the event, appends it to the batch's log and lists it in the
// outbox. With next_seq at 5 the UPDATE stores 6 and returns 5, the number this event gets.
void record_event(db::Connection& c, int64_t entry_id, EventKind kind, const std::string& who,
                  std::vector<FieldChange> changes, std::optional<int64_t> other)
{
    // The sequence is this database's own: taken and used in the caller's
    // transaction, so a change rolled back gives its number back.
    db::Statement next = c.prepare("UPDATE history_workstation SET next_seq = next_seq + 1 RETURNING id, next_seq - 1");
    if (!next.step())
        throw db::DbError("history_workstation has no row", 1);
    const std::string ws = next.text(0);
    const int64_t seq = next.integer(1);
    // Both values have been copied out, so the statement is finished here before the other writes
    // run.
    next.reset();
    PackedEvent e;
    e.kind = kind;
    e.workstation = name_number(c, ws);
    e.who = name_number(c, who);
    e.seq = seq;
    e.at = seconds_of(now_datetime24());
    e.other = other;
    e.changes = std::move(changes);
    StoredLog s = load_log(c, entry_id);
    s.log.append(e);
    save_log(c, entry_id, s);
    // No workstation is stored with the row: only events made here enter the outbox, so batch and
    // sequence are enough to find one.
    c.run("INSERT INTO entry_history_outbox (entry_id, seq) VALUES (?1, ?2)", {entry_id, seq});
}

// `before` must be taken with snapshot() ahead of the write and this called after it, on the same
// connection. Returns false and records nothing when the batch was missing before or is gone now,
// when nothing differs, or when only the date does.
bool record_change(db::Connection& c, int64_t entry_id, const Snapshot& before, const std::string& who)
{
    if (!before)
        return false;
    const Snapshot after = snapshot(c, entry_id);
    if (!after)
        return false;
    std::vector<FieldChange> changes;
    bool other_than_status = false;
    for (size_t i = 0; i < kColumns.size(); ++i) {
        if ((*before)[i] == (*after)[i])
            continue;
        changes.push_back({kColumns[i], (*before)[i], (*after)[i]});
        // The date does not count, since a status change may move it too; any other field makes
        // the event an edit.
        if (i != kStatus && i != kDate)
            other_than_status = true;
    }
    if (changes.empty())
        return false;
    const bool status_changed = (*before)[kStatus] != (*after)[kStatus];
    if (!status_changed && !other_than_status) {
        // Only the date moved (a completion's time of day): part of the change before it.
        return false;
    }
    if (!other_than_status) {
        // A status event leaves the date out: "New" to "Completed" with a new date is stored as
        // the status alone. If the reference changed as well, the event is an edit and keeps all
        // three.
        std::erase_if(changes, [](const FieldChange& ch) { return ch.field == kColumns[kDate]; });
        record_event(c, entry_id, EventKind::Status, who, std::move(changes));
        return true;
    }
    record_event(c, entry_id, EventKind::Edited, who, std::move(changes));
    return true;
}

// Call it after the row is inserted, because the values are read back from the table. Empty fields
// are left out; if the batch is not found, the event is still recorded, with no changes.
void record_creation(db::Connection& c, int64_t entry_id, const std::string& who)
{
    const Snapshot now = snapshot(c, entry_id);
    std::vector<FieldChange> fields;
    if (now)
        for (size_t i = 0; i < now->size(); ++i)
            if (!(*now)[i].empty())
                fields.push_back({kColumns[i], "", (*now)[i]});
    record_event(c, entry_id, EventKind::Created, who, std::move(fields));
}

// The prepared statements and known name numbers that an Appender reuses from batch to batch. Each
// statement has to be reset after use before it is bound again.
struct Appender::Parts {
    explicit Parts(db::Connection& conn)
        : c(conn), load(c.prepare("SELECT events FROM entry_history WHERE entry_id = ?1")),
          update(c.prepare("UPDATE entry_history SET events = CAST(?2 AS BLOB) WHERE entry_id = ?1")),
          insert(c.prepare("INSERT INTO entry_history (entry_id, events) VALUES (?1, CAST(?2 AS BLOB))")),
          find_name(c.prepare("SELECT id FROM history_names WHERE name = ?1")),
          add_name(c.prepare("INSERT INTO history_names (name) VALUES (?1) RETURNING id"))
    {}

    // Only names that were found are remembered. A missing one is looked up again, so a later
    // number() can still add it.
    std::optional<int64_t> known(const std::string& name)
    {
        if (name.empty())
            return 0;
        if (const auto it = names.find(name); it != names.end())
            return it->second;
        find_name.bind(1, name);
        std::optional<int64_t> n;
        if (find_name.step())
            n = names[name] = find_name.integer(0);
        find_name.reset();
        return n;
    }
    int64_t number(const std::string& name)
    {
        if (const auto n = known(name))
            return *n;
        add_name.bind(1, name);
        if (!add_name.step())
            throw db::DbError("history_names gave no number", 1);
        const int64_t n = names[name] = add_name.integer(0);
        add_name.reset();
        return n;
    }
    // Steps a write to its end and resets it, ready for the next bind.
    static void run(db::Statement& st)
    {
        while (st.step()) {
        }
        st.reset();
    }

    db::Connection& c;
    db::Statement load, update, insert, find_name, add_name;
    std::map<std::string, int64_t, std::less<>> names;
};

Appender::Appender(db::Connection& c) : m(std::make_unique<Parts>(c)) {}
// Defined here, where Parts is a complete type, as the unique_ptr needs to delete it.
Appender::~Appender() = default;

// Adds the events the batch's log does not hold yet and returns how many were added, so giving it
// the same events twice is harmless. An event repeated within `events` is caught too, as each one
// is in the log before the next is tested.
size_t Appender::append(int64_t entry_id, const std::vector<Event>& events)
{
    m->load.bind(1, static_cast<long long>(entry_id));
    const bool exists = m->load.step();
    // Copied before the reset below, which ends the row the view points into.
    EventLog log(entry_id, exists ? std::string(m->load.text_view(0)) : std::string());
    m->load.reset();
    size_t added = 0;
    for (const Event& e : events) {
        // A workstation without a number cannot have an event in any log, so the duplicate test is
        // skipped and the number is made only when the event is stored.
        const auto ws = m->known(e.workstation);
        if (ws && log.holds(*ws, e.seq))
            continue;
        PackedEvent p;
        p.kind = e.kind;
        p.workstation = ws ? *ws : m->number(e.workstation);
        p.who = m->number(e.who);
        p.seq = e.seq;
        p.at = seconds_of(e.at);
        p.other = e.other;
        p.changes = e.changes;
        log.append(p);
        ++added;
    }
    // With nothing new the stored log is left as it is, and no empty row is made for a batch
    // without one.
    if (added == 0)
        return 0;
    if (!log.intact())
        console_line("[History] The end of batch " + std::to_string(entry_id) +
                     "'s history could not be read and was dropped");
    db::Statement& write = exists ? m->update : m->insert;
    write.bind(1, static_cast<long long>(entry_id)).bind(2, log.bytes());
    Parts::run(write);
    return added;
}

// Prepares all the statements for this one call; for many batches keep one Appender instead.
size_t append_events(db::Connection& c, int64_t entry_id, const std::vector<Event>& events)
{
    return Appender(c).append(entry_id, events);
}

// False when the log already held the event.
bool insert_received(db::Connection& c, const Event& e) { return append_events(c, e.entry_id, {e}) > 0; }

// Returns up to `limit` events in sequence order and leaves them in the outbox; settle_waiting()
// takes each one out. A row whose event is not in its batch's log is passed over and does not
// count towards the limit.
std::vector<Event> waiting_events(db::Connection& c, size_t limit)
{
    std::vector<Event> out;
    // Without a number for this workstation no log can hold an event of its own, so there is
    // nothing to return.
    const auto here = known_name(c, workstation_id(c));
    if (!here)
        return out;
    Names names(c);
    std::optional<std::pair<int64_t, EventLog>> last; // consecutive events of one batch read it once
    db::Statement st = c.prepare("SELECT entry_id, seq FROM entry_history_outbox ORDER BY seq");
    while (out.size() < limit && st.step()) {
        const int64_t entry_id = st.integer(0), seq = st.integer(1);
        if (!last || last->first != entry_id)
            last.emplace(entry_id, load_log(c, entry_id).log);
        // Sequences of different workstations can be equal within one log, so the workstation is
        // compared as well.
        for (const PackedEvent& p : last->second.events())
            if (p.seq == seq && p.workstation == *here) {
                out.push_back(event_of(p, entry_id, names));
                break;
            }
    }
    return out;
}

void settle_waiting(db::Connection& c, const Event& e)
{
    c.run("DELETE FROM entry_history_outbox WHERE entry_id = ?1 AND seq = ?2", {e.entry_id, e.seq});
}

// Eight lowercase hex digits, padded with zeros: a draw of 255 gives "000000ff".
std::string draw_workstation_id()
{
    std::random_device rd;
    char id[16];
    std::snprintf(id, sizeof id, "%08x", static_cast<unsigned>(rd()));
    return id;
}

// Moves the waiting events to a new id and numbers them from 1; events no longer in the outbox
// keep the old id and sequence. Waiting sequences 7, 9 and 12 become 1, 2 and 3, and the next
// event gets 4. Logs, outbox and workstation row must change together, so run it inside a
// transaction.
std::string take_new_workstation_id(db::Connection& c)
{
    const std::string old_id = workstation_id(c);
    std::string new_id = draw_workstation_id();
    while (new_id == old_id)
        new_id = draw_workstation_id();
    // Empty when the old id never got a number; then no event in any log is changed.
    const auto old_number = known_name(c, old_id);
    const int64_t new_number = name_number(c, new_id);
    // Batch -> old sequence -> new one, numbered in the outbox's order.
    std::map<int64_t, std::map<int64_t, int64_t>> renumbered;
    int64_t next = 1;
    for (const auto& r : c.query("SELECT entry_id, seq FROM entry_history_outbox ORDER BY seq"))
        renumbered[r[0].to_int()][r[1].to_int()] = next++;
    for (const auto& [entry_id, seqs] : renumbered) {
        StoredLog s = load_log(c, entry_id);
        EventLog rebuilt(entry_id, {});
        // Each event is copied, altered if it is waiting, and appended to a fresh log, so the
        // stored order stays the same.
        for (PackedEvent e : s.log.events()) {
            if (old_number && e.workstation == *old_number)
                if (const auto it = seqs.find(e.seq); it != seqs.end()) {
                    e.workstation = new_number;
                    e.seq = it->second;
                }
            rebuilt.append(e);
        }
        save_log(c, entry_id, {s.exists, std::move(rebuilt)});
    }
    // Emptied before it is refilled, since old and new numbers can overlap: waiting 2 and 3 become
    // 1 and 2.
    c.exec("DELETE FROM entry_history_outbox");
    for (const auto& [entry_id, seqs] : renumbered)
        for (const auto& [old_seq, new_seq] : seqs)
            c.run("INSERT INTO entry_history_outbox (entry_id, seq) VALUES (?1, ?2)", {entry_id, new_seq});
    // `next` is one past the last number given out, or 1 when nothing was waiting.
    c.run("UPDATE history_workstation SET id = ?1, next_seq = ?2", {new_id, next});
    return new_id;
}

// Reads on a connection of its own, so changes another connection has not committed do not show.
// Without `kind` all events are returned; a batch with no log gives an empty list.
std::vector<Event> entry_events(int64_t entry_id, std::optional<EventKind> kind)
{
    db::Connection c = db::Connection::open();
    const StoredLog s = load_log(c, entry_id);
    Names names(c);
    // Pointers into the log held by `s`, which stays unchanged until the end, so sorting moves no
    // events and names are looked up only for those kept.
    std::vector<const PackedEvent*> kept;
    for (const PackedEvent& p : s.log.events())
        if (!kind || p.kind == *kind)
            kept.push_back(&p);
    // Newest first: by time, then sequence; events alike in both, the later stored first.
    std::reverse(kept.begin(), kept.end());
    std::stable_sort(kept.begin(), kept.end(), [](const PackedEvent* a, const PackedEvent* b) {
        return a->at != b->at ? a->at > b->at : a->seq > b->seq;
    });
    std::vector<Event> out;
    out.reserve(kept.size());
    for (const PackedEvent* p : kept)
        out.push_back(event_of(*p, entry_id, names));
    return out;
}

} // namespace zorvik::history
