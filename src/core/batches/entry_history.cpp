#include "core/batches/entry_history.h"

#include "core/datetime.h"

#include <cstdio>
#include <cstring>

namespace zorvik::history {
namespace {

constexpr std::array<const char*, 11> kColumns = {"article",   "card", "color",  "size",       "qty", "component",
                                                  "print_opt", "date", "status", "department", "ref"};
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

std::optional<EventKind> kind_of_code(const std::string& code)
{
    if (code.size() != 1)
        return std::nullopt;
    for (EventKind k : kEventKinds)
        if (static_cast<char>(k) == code[0])
            return k;
    return std::nullopt;
}

std::string Event::event_id() const { return workstation + "-" + std::to_string(seq); }

namespace {

// One letter per followed column, in kColumns' order.
constexpr const char* kLetters = "acozqmpdstr";

std::string letter_of(const std::string& field)
{
    for (size_t i = 0; i < kColumns.size(); ++i)
        if (field == kColumns[i])
            return std::string(1, kLetters[i]);
    return field;
}

std::string field_of(const std::string& letter)
{
    if (letter.size() == 1)
        if (const char* at = std::strchr(kLetters, letter[0]); at && *at)
            return kColumns[static_cast<size_t>(at - kLetters)];
    return letter;
}

std::vector<std::string> split(const std::string& text, char sep)
{
    std::vector<std::string> out;
    size_t from = 0;
    for (;;) {
        const size_t at = text.find(sep, from);
        out.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos)
            return out;
        from = at + 1;
    }
}

// "2024-03-04 12:05:00" <-> 20240304120500.
int64_t stored_time(const std::string& text)
{
    int64_t v = 0;
    for (char ch : text)
        if (ch >= '0' && ch <= '9')
            v = v * 10 + (ch - '0');
    return v;
}

std::string shown_time(int64_t v)
{
    char buf[96]; // room for any int64_t, so nothing is cut
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld", static_cast<long long>(v / 10000000000),
                  static_cast<long long>(v / 100000000 % 100), static_cast<long long>(v / 1000000 % 100),
                  static_cast<long long>(v / 10000 % 100), static_cast<long long>(v / 100 % 100),
                  static_cast<long long>(v % 100));
    return buf;
}

} // namespace

std::string encode_changes(const std::vector<FieldChange>& changes)
{
    std::string out;
    for (const auto& ch : changes) {
        if (!out.empty())
            out += '\x1e';
        out += letter_of(ch.field);
        out += '\x1f';
        out += ch.before;
        out += '\x1f';
        out += ch.after;
    }
    return out;
}

std::vector<FieldChange> decode_changes(const std::string& text)
{
    std::vector<FieldChange> out;
    if (text.empty())
        return out;
    for (const std::string& part : split(text, '\x1e')) {
        const auto pieces = split(part, '\x1f');
        if (pieces.size() != 3 || pieces[0].empty())
            continue;
        out.push_back({field_of(pieces[0]), pieces[1], pieces[2]});
    }
    return out;
}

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
    next.reset();
    const std::string code(1, static_cast<char>(kind));
    const std::string encoded = encode_changes(changes);
    c.run("INSERT INTO entry_history (entry_id, seq, workstation, kind, who, at, other, changes) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
          {entry_id, seq, ws, code, who, stored_time(now_datetime24()),
           other ? db::Value(static_cast<long long>(*other)) : db::Value(),
           encoded.empty() ? db::Value() : db::Value(encoded)});
    c.run("INSERT INTO entry_history_outbox (entry_id, seq) VALUES (?1, ?2)", {entry_id, seq});
}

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
        std::erase_if(changes, [](const FieldChange& ch) { return ch.field == kColumns[kDate]; });
        record_event(c, entry_id, EventKind::Status, who, std::move(changes));
        return true;
    }
    record_event(c, entry_id, EventKind::Edited, who, std::move(changes));
    return true;
}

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

bool insert_received(db::Connection& c, const Event& e)
{
    const std::string code(1, static_cast<char>(e.kind));
    const std::string encoded = encode_changes(e.changes);
    return c.run("INSERT OR IGNORE INTO entry_history (entry_id, seq, workstation, kind, who, at, other, changes) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                 {e.entry_id, e.seq, e.workstation, code, e.who, stored_time(e.at),
                  e.other ? db::Value(static_cast<long long>(*e.other)) : db::Value(),
                  encoded.empty() ? db::Value() : db::Value(encoded)}) > 0;
}

namespace {

Event event_from(db::Statement& st, int64_t entry_id)
{
    // Columns: seq, workstation, kind, who, at, other, changes.
    Event e;
    e.entry_id = entry_id;
    e.seq = st.integer(0);
    e.workstation = st.text(1);
    e.kind = kind_of_code(st.text(2)).value_or(EventKind::Edited);
    e.who = st.text(3);
    e.at = shown_time(st.integer(4));
    if (!st.is_null(5))
        e.other = st.integer(5);
    e.changes = decode_changes(st.text(6));
    return e;
}

} // namespace

std::vector<Event> waiting_events(db::Connection& c, size_t limit)
{
    std::vector<Event> out;
    db::Statement st =
        c.prepare("SELECT h.seq, h.workstation, h.kind, h.who, h.at, h.other, h.changes, h.entry_id "
                  "FROM entry_history_outbox o JOIN entry_history h ON h.entry_id = o.entry_id AND h.seq = o.seq "
                  "AND h.workstation = (SELECT id FROM history_workstation) ORDER BY o.seq LIMIT ?1");
    st.bind(1, static_cast<long long>(limit));
    while (st.step())
        out.push_back(event_from(st, st.integer(7)));
    return out;
}

void settle_waiting(db::Connection& c, const Event& e)
{
    c.run("DELETE FROM entry_history_outbox WHERE entry_id = ?1 AND seq = ?2", {e.entry_id, e.seq});
}

std::vector<Event> entry_events(int64_t entry_id, std::optional<EventKind> kind)
{
    db::Connection c = db::Connection::open();
    std::string sql = "SELECT seq, workstation, kind, who, at, other, changes FROM entry_history "
                      "WHERE entry_id = ?1";
    std::vector<db::Value> params{entry_id};
    if (kind) {
        sql += " AND kind = ?2";
        params.emplace_back(std::string(1, static_cast<char>(*kind)));
    }
    sql += " ORDER BY at DESC, seq DESC";
    std::vector<Event> out;
    db::Statement st = c.prepare(sql);
    st.bind_all(params);
    while (st.step())
        out.push_back(event_from(st, entry_id));
    return out;
}

} // namespace zorvik::history
