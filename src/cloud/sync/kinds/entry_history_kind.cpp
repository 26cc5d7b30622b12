// A batch's history: documents `entry_history/{batch id}.{workstation}-{seq}`,
// each created once with a create-only write and never rewritten or deleted.
// The event id is the recording workstation's id and its own sequence, so
// workstations never coordinate, and a create whose answer was lost meets
// its own document the next time: nothing is written twice. A create that
// meets a different document under its name comes from a copied database
// file: the copy takes a new workstation id for its waiting events. The
// older program knows nothing of the collection and leaves it alone.
#include "core/batches/entry_history.h"
#include "core/console.h"
#include "core/datetime.h"
#include "core/db.h"
#include "cloud/firebase_config.h"
#include "cloud/rest/client.h"
#include "cloud/sync/record_kind.h"
#include "cloud/sync/sync_watermarks.h"

#include <charconv>

namespace zorvik::cloud {
namespace {

constexpr const char* kCollection = "entry_history";
constexpr size_t kBatch = 200; // writes per request round

std::string doc_name(int64_t entry_id, const std::string& ws, int64_t seq)
{
    return std::to_string(entry_id) + "." + ws + "-" + std::to_string(seq);
}

FieldMap document_of(const history::Event& e)
{
    FieldMap f;
    f["entry_id"] = e.entry_id;
    f["workstation"] = e.workstation;
    f["seq"] = e.seq;
    f["kind"] = std::string(1, static_cast<char>(e.kind));
    f["who"] = e.who;
    f["at"] = e.at;
    if (e.other)
        f["other"] = *e.other;
    const std::string changes = history::encode_changes(e.changes);
    if (!changes.empty())
        f["changes"] = changes;
    return f;
}

const std::string* text_field(const FieldMap& f, const char* name)
{
    auto it = f.find(name);
    return it == f.end() ? nullptr : std::get_if<std::string>(&it->second);
}

std::optional<int64_t> whole_field(const FieldMap& f, const char* name)
{
    auto it = f.find(name);
    if (it == f.end())
        return std::nullopt;
    if (const auto* v = std::get_if<int64_t>(&it->second))
        return *v;
    return std::nullopt;
}

std::optional<history::Event> event_of(const Document& d)
{
    history::Event e;
    const auto id = whole_field(d.fields, "entry_id");
    const auto seq = whole_field(d.fields, "seq");
    const std::string* ws = text_field(d.fields, "workstation");
    const std::string* kind = text_field(d.fields, "kind");
    if (!id || !seq || !ws || ws->empty() || !kind)
        return std::nullopt;
    const auto k = history::kind_of_code(*kind);
    if (!k)
        return std::nullopt;
    e.entry_id = *id;
    e.seq = *seq;
    e.workstation = *ws;
    e.kind = *k;
    if (const std::string* who = text_field(d.fields, "who"))
        e.who = *who;
    if (const std::string* at = text_field(d.fields, "at"))
        e.at = *at;
    e.other = whole_field(d.fields, "other");
    if (const std::string* ch = text_field(d.fields, "changes"))
        e.changes = history::decode_changes(*ch);
    return e;
}

} // namespace

namespace {

// The stored document is the event as this database would write it.
bool same_event(const Document& d, const history::Event& e)
{
    FieldMap stored = d.fields;
    stored.erase("server_time");
    return stored == document_of(e);
}

} // namespace

bool upload_entry_history()
{
    std::shared_ptr<FirestoreClient> client = db_client();
    if (!client)
        return false;
    size_t sent = 0;
    bool complete = true;
    bool renumbered = false;
    for (;;) {
        std::vector<history::Event> batch;
        {
            db::Connection c = db::Connection::open();
            batch = history::waiting_events(c, kBatch);
        }
        if (batch.empty())
            break;
        std::vector<FirestoreClient::Write> writes;
        writes.reserve(batch.size());
        for (const auto& e : batch)
            writes.push_back({kCollection,
                              doc_name(e.entry_id, e.workstation, e.seq),
                              document_of(e),
                              FirestoreClient::Precondition::create_only(),
                              false,
                              {"server_time"}});
        const auto outcomes = client->write_many_checked(writes);
        std::vector<bool> settle(batch.size(), false);
        std::vector<size_t> refused;
        for (size_t i = 0; i < batch.size() && i < outcomes.size(); ++i) {
            settle[i] = outcomes[i].ok;
            if (!outcomes[i].ok && outcomes[i].precondition_failed)
                refused.push_back(i);
        }
        // A refused create met a document of that name: this very event,
        // whose earlier answer was lost, or another database's event under
        // the same id, when this file is a copy of that one's.
        bool shared_id = false;
        if (!refused.empty()) {
            std::vector<std::pair<std::string, std::string>> names;
            for (size_t i : refused)
                names.emplace_back(kCollection, writes[i].doc_id);
            const auto found = client->read_many(names);
            for (size_t k = 0; found.ok && k < refused.size() && k < found.value.size(); ++k) {
                if (!found.value[k])
                    continue;
                if (same_event(*found.value[k], batch[refused[k]]))
                    settle[refused[k]] = true;
                else
                    shared_id = true;
            }
        }
        size_t settled = 0;
        {
            db::Connection c = db::Connection::open();
            db::Transaction t(c, true);
            for (size_t i = 0; i < batch.size(); ++i) {
                if (!settle[i])
                    continue;
                history::settle_waiting(c, batch[i]);
                ++settled;
            }
            std::string new_id;
            if (shared_id && !renumbered)
                new_id = history::take_new_workstation_id(c);
            t.commit();
            if (!new_id.empty())
                console_line("[Firebase] Another database writes history events under workstation id " +
                             batch.front().workstation + "; this one takes " + new_id +
                             " for the events still waiting");
        }
        sent += settled;
        if (shared_id && !renumbered) {
            // The waiting events go up under their new ids in this pass.
            renumbered = true;
            continue;
        }
        if (settled < batch.size()) {
            complete = false;
            console_line("[Firebase] " + std::to_string(batch.size() - settled) +
                         " history event(s) could not be written; they go up with a later pass");
            break;
        }
    }
    if (sent > 0)
        console_line("[Firebase] Synced " + std::to_string(sent) + " history event(s) to Firestore");
    return complete;
}

size_t download_entry_history()
{
    std::shared_ptr<FirestoreClient> client = db_client();
    if (!client)
        return 0;
    std::optional<DownloadMarks> marks;
    {
        db::Connection c = db::Connection::open();
        marks = download_marks(c, kCollection);
    }
    const std::string began = now_iso();
    size_t added = 0;
    auto sink = [&](std::vector<Document>&& page) {
        db::Connection c = db::Connection::open();
        db::Transaction t(c, true);
        history::Appender appender(c);
        for (const Document& d : page) {
            const auto e = event_of(d);
            if (!e) {
                console_line("[Firebase] History event " + d.id + " cannot be read; passed over");
                continue;
            }
            added += appender.append(e->entry_id, {*e});
        }
        t.commit();
        return true;
    };
    std::string read_time;
    const std::optional<std::string> since = service_changes_since(marks);
    Result<size_t> r = since ? client->query_pages_after_time(kCollection, "server_time", *since, 300, sink, &read_time)
                             : client->stream_pages(kCollection, sink);
    if (!r.ok) {
        console_line("[Firebase] Error downloading history: " + r.error);
        return added;
    }
    if (!since) {
        // A first listing: the next download asks from the service's time now.
        if (auto t = client->service_time(); t.ok)
            read_time = t.value;
    }
    // An idle download writes nothing: without new events the mark stays,
    // and the next download asks from the same point.
    if (added == 0 && since)
        return 0;
    db::Connection c = db::Connection::open();
    record_download(c, kCollection, began, !since, read_time);
    if (added > 0)
        console_line("[Firebase] Downloaded " + std::to_string(added) + " history event(s) from Firestore");
    return added;
}

const AppendOnlyKind& entry_history_kind()
{
    static constinit const AppendOnlyKind kind{kCollection, upload_entry_history, download_entry_history};
    return kind;
}

} // namespace zorvik::cloud
