#include "core/batches/entry_history.h"

#include "core/datetime.h"

#include <nlohmann/json.hpp>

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

std::string encode_changes(const std::vector<FieldChange>& changes)
{
    if (changes.empty())
        return {};
    nlohmann::json j = nlohmann::json::object();
    for (const auto& ch : changes)
        j[ch.field] = nlohmann::json::array({ch.before, ch.after});
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<FieldChange> decode_changes(const std::string& text)
{
    std::vector<FieldChange> out;
    if (text.empty())
        return out;
    const auto j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object())
        return out;
    // Followed columns first, in the batch form's order; then anything else.
    auto take = [&](const std::string& field, const nlohmann::json& v) {
        if (v.is_array() && v.size() == 2 && v[0].is_string() && v[1].is_string())
            out.push_back({field, v[0].get<std::string>(), v[1].get<std::string>()});
    };
    for (const char* col : kColumns)
        if (auto it = j.find(col); it != j.end())
            take(col, *it);
    for (auto it = j.begin(); it != j.end(); ++it)
        if (std::find(kColumns.begin(), kColumns.end(), it.key()) == kColumns.end())
            take(it.key(), it.value());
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
          {entry_id, seq, ws, code, who, now_datetime24(),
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
    record_event(c, entry_id, status_changed && !other_than_status ? EventKind::Status : EventKind::Edited, who,
                 std::move(changes));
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
    return c.run("INSERT OR IGNORE INTO entry_history (entry_id, seq, workstation, kind, who, at, other, changes, "
                 "service_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                 {e.entry_id, e.seq, e.workstation, code, e.who, e.at,
                  e.other ? db::Value(static_cast<long long>(*e.other)) : db::Value(),
                  encoded.empty() ? db::Value() : db::Value(encoded),
                  e.service_at.empty() ? db::Value() : db::Value(e.service_at)}) > 0;
}

std::vector<Event> entry_events(int64_t entry_id, std::optional<EventKind> kind)
{
    db::Connection c = db::Connection::open();
    std::string sql = "SELECT seq, workstation, kind, who, at, other, changes, service_at FROM entry_history "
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
    while (st.step()) {
        Event e;
        e.entry_id = entry_id;
        e.seq = st.integer(0);
        e.workstation = st.text(1);
        e.kind = kind_of_code(st.text(2)).value_or(EventKind::Edited);
        e.who = st.text(3);
        e.at = st.text(4);
        if (!st.is_null(5))
            e.other = st.integer(5);
        e.changes = decode_changes(st.text(6));
        e.service_at = st.text(7);
        out.push_back(std::move(e));
    }
    return out;
}

} // namespace zorvik::history
