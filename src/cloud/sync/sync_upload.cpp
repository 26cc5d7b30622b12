// Uploads of local rows as whole documents, and the deletes of batch,
// shortage and pattern documents.
//
// Every write is compare-and-set: a document never exchanged is created
// only if absent; one exchanged before is written only if the cloud still
// holds the version last seen here. A refused write never overwrites:
//   - the document is gone from the cloud: a deletion record applies the
//     deletion here; without one the document is written again (self-repair);
//   - a create met a document of the same content: it is this record;
//   - a create met another record under an id of this workstation: the local
//     record is renumbered and created under its new id;
//   - an update met a newer version: three-way merge with the stored base,
//     the merged row is stored here and written on that newer version.
// A call for one row always writes it; a call for all rows (the auto-sync
// pass) looks only at the documents marked as written since
// (core/change_marks.h) and the bookkeeping states that need a pass; it
// writes those that differ from the version last exchanged and those the
// cloud was found to lack, and mirrors the deletions made here.
#include "cloud/sync/sync_upload.h"

#include "core/change_marks.h"
#include "core/console.h"
#include "core/datetime.h"
#include "core/db.h"
#include "core/document_names.h"
#include "core/paths.h"
#include "core/record_ids.h"
#include "core/schema.h"
#include "cloud/firebase_config.h"
#include "cloud/sync/sync_changes.h"
#include "cloud/sync/sync_local.h"
#include "cloud/sync/sync_watermarks.h"
#include "cloud/workers.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <unordered_set>

namespace zorvik::cloud {
namespace {

constexpr size_t kWritesPerRequest = 500;
constexpr int kConflictRounds = 4;
constexpr size_t kLookUpsBeforeScan = 5000;

// Documents being written right now, per collection. One upload of a
// document at a time: a second one would meet its own first write as a
// "newer version" before that write is recorded. Only membership is kept
// under the mutex; it is never held across a call or a wait.
struct InFlight {
    std::mutex m;
    std::set<std::pair<std::string, std::string>> docs;
};
InFlight& in_flight()
{
    static InFlight* f = new InFlight; // never destroyed: uploads may run at exit
    return *f;
}

class Claim {
public:
    explicit Claim(const char* collection) : m_coll(collection) {}
    ~Claim()
    {
        std::lock_guard lock(in_flight().m);
        for (const auto& id : m_ids)
            in_flight().docs.erase({m_coll, id});
    }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    bool take(const std::string& id)
    {
        std::lock_guard lock(in_flight().m);
        if (!in_flight().docs.insert({m_coll, id}).second)
            return false;
        m_ids.push_back(id);
        return true;
    }

private:
    std::string m_coll;
    std::vector<std::string> m_ids;
};

bool prelude(bool init_first)
{
    if (is_firebase_ready())
        return true;
    if (!init_first)
        return false;
    try {
        init_firebase();
    } catch (...) {
    }
    return is_firebase_ready();
}

void connection_loss_rule(const std::string& error)
{
    if (!is_connection_error(error))
        return;
    stop_auto_sync();
    set_online(false);
    console_line("[Firebase] Connection lost; auto-sync paused");
}

std::string quoted_list(const std::vector<std::string>& cols)
{
    std::string s;
    for (const auto& c : cols) {
        if (!s.empty())
            s += ", ";
        std::string q;
        for (char ch : c)
            q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
        s += "\"" + q + "\"";
    }
    return s;
}

std::vector<std::string> upload_columns(db::Connection& c, const CollectionKind& k)
{
    if (!k.layout_columns_only || !k.layout)
        return c.columns(k.table);
    std::vector<std::string> cols;
    if (k.layout->key == KeyKind::Id)
        cols.emplace_back("id");
    for (const LayoutColumn& col : k.layout->columns)
        if (std::find(cols.begin(), cols.end(), col.column) == cols.end())
            cols.emplace_back(col.column);
    return cols;
}

// Documents that other workstations download carry the service's time of
// each write (what later downloads ask for, and what tells a restored backup
// from a change) and their origin token.
bool stamped(const CollectionKind& k) { return k.map != nullptr; }

// A document the cloud lost is written again with the service's time of
// the version it restores, not a new one: a workstation that holds a later
// version (whose copy the cloud lost too) then sees a restored backup and
// keeps its own, instead of taking the older content for a newer change.
FirestoreClient::Write stamped_write(const CollectionKind& k, const std::string& doc_id, FieldMap fields,
                                     const FirestoreClient::Precondition& pre, const std::string& keep_time)
{
    FirestoreClient::Write w{k.collection, doc_id, std::move(fields), pre, false};
    if (!stamped(k))
        return w;
    if (!keep_time.empty()) {
        w.fields[kServerTimeField] = keep_time;
        w.timestamp_fields = {kServerTimeField};
    } else {
        w.server_time_fields = {kServerTimeField};
    }
    return w;
}

// The service's time of a version recorded here ("" when none).
std::string server_time_in(const SyncRecord* rec)
{
    if (!rec)
        return {};
    auto base = decode_content(rec->base);
    return base ? text_field(*base, kServerTimeField) : std::string();
}

// One document to write.
struct Pending {
    std::string doc_id;
    FieldMap content; // without last_synced
    FirestoreClient::Precondition pre;
    bool missing = false;       // known before, not found in the cloud since
    std::string origin = {};    // the record's origin token; empty: none known
    std::string keep_time = {}; // written again as lost: the service's time of the version it restores
};

// The origin token a version recorded here carries ("" when none).
std::string origin_in(const SyncRecord* rec)
{
    if (!rec)
        return {};
    auto base = decode_content(rec->base);
    return base ? text_field(*base, kOriginField) : std::string();
}

FieldMap with_upload_time(const FieldMap& content, const FieldMap& full, const std::string& origin)
{
    FieldMap out = full.empty() ? content : full;
    out["last_synced"] = now_iso();
    if (!origin.empty())
        out[kOriginField] = origin;
    return out;
}

// The bookkeeping of a version written: what was sent, with the service's
// time of the write as the service answered it.
SyncRecord written_record(const FieldMap& sent, const FirestoreClient::WriteOutcome& o, const std::string& keep_time)
{
    FieldMap base = base_of(sent);
    if (!o.server_time.empty())
        base[kServerTimeField] = o.server_time;
    else if (!keep_time.empty())
        base[kServerTimeField] = keep_time;
    return SyncRecord{fingerprint(sent), encode_content(base), o.update_time};
}

// Fields a whole upload removes from a user document (account merges).
bool carries_merge_marks(const FieldMap& doc)
{
    return doc.count("deleted") || doc.count("deleted_at") || doc.count("last_status_sync");
}

class Uploader {
public:
    Uploader(const CollectionKind& k, std::shared_ptr<FirestoreClient> client)
        : m_k(k), m_client(std::move(client)), m_claim(k.collection), m_day(today())
    {}

    // Returns false when a document could not be written.
    bool run(std::optional<db::Value> key, bool force, bool scan = false);

private:
    bool read_rows(const std::optional<db::Value>& key, bool force, bool scan);
    void send(std::vector<Pending> writes);
    std::optional<Pending> resolve(const Pending& w);
    bool drop_deleted_elsewhere(std::vector<Pending>& writes);
    bool mirror_deletions();
    // A document looked at that needs nothing more: its mark, as read, goes.
    void settle(const std::string& id)
    {
        if (auto it = m_marks.find(id); it != m_marks.end() && it->second > 0)
            m_settled.emplace_back(id, it->second);
    }
    std::vector<ReadMark> marks_of(const std::vector<std::pair<std::string, SyncRecord>>& done) const
    {
        std::vector<ReadMark> out;
        for (const auto& d : done)
            if (auto it = m_marks.find(d.first); it != m_marks.end() && it->second > 0)
                out.emplace_back(d.first, it->second);
        return out;
    }
    void fail(const std::string& error)
    {
        if (m_error.empty())
            m_error = error;
    }

    const CollectionKind& m_k;
    std::shared_ptr<FirestoreClient> m_client;
    Claim m_claim;
    Date m_day;
    std::vector<Pending> m_writes;
    std::vector<std::string> m_gone;                  // deleted here, document still to delete
    std::unordered_map<std::string, FieldMap> m_full; // documents as built (users: with current_status)
    std::vector<std::pair<std::string, SyncRecord>> m_done;
    std::unordered_map<std::string, int64_t> m_marks; // marks read (doc id -> seq; 0: bookkeeping only)
    std::vector<ReadMark> m_settled;
    std::string m_error;
    bool m_row_failed = false;
    bool m_skipped = false;
    bool m_lost_connection = false;
    bool m_scan = false;  // every row read (Force Sync Now, a new day's users, no triggers)
    bool m_force = false; // Force Sync Now: also what is kept here only
    size_t m_written = 0;
};

// The day each database's users were last all looked at by a pass: a
// user's current_status follows the date (leave start and end) without any
// row changing, so a new day takes every user once.
struct UsersDay {
    std::mutex m;
    std::map<std::string, Date> day;
};
UsersDay& users_day()
{
    static UsersDay* d = new UsersDay; // never destroyed: uploads may run at exit
    return *d;
}

bool users_seen_on(const Date& day)
{
    UsersDay& u = users_day();
    std::lock_guard lock(u.m);
    auto it = u.day.find(db_name().string());
    return it != u.day.end() && it->second == day;
}

void users_all_seen_on(const Date& day)
{
    UsersDay& u = users_day();
    std::lock_guard lock(u.m);
    u.day[db_name().string()] = day;
}

// Appends the row of a marked document (none when it is gone).
void read_marked_row(db::Statement& by_key, db::Statement* by_id, const CollectionKind& k, const std::string& doc_id,
                     db::Rows& rows)
{
    auto take = [&rows](db::Statement& st) {
        if (rows.names.empty())
            for (int i = 0; i < st.column_count(); ++i)
                rows.names.push_back(st.column_name(i));
        bool found = false;
        try {
            if (st.step()) {
                db::Row r;
                for (int i = 0; i < st.column_count(); ++i)
                    r.values.push_back(st.column(i));
                rows.rows.push_back(std::move(r));
                found = true;
            }
        } catch (...) {
            st.reset();
            throw;
        }
        st.reset();
        return found;
    };
    auto key = local_key_of(k, doc_id);
    if (!key)
        return;
    by_key.bind(1, *key);
    if (take(by_key) || !by_id)
        return;
    // A user without a name is known by its id.
    auto id = whole_number(FieldValue(doc_id));
    if (!id)
        return;
    by_id->bind(1, db::Value(static_cast<long long>(*id)));
    take(*by_id);
}

bool Uploader::read_rows(const std::optional<db::Value>& key, bool force, bool scan)
{
    const bool all_rows = !key.has_value();
    const bool daily = m_k.daily_scan;
    db::Rows rows;
    std::unordered_map<std::string, SyncRecord> state;
    std::vector<ReadMark> marks;
    {
        db::Connection c = db::Connection::open();
        // Without the triggers (a tool dropped them) every row is read.
        const bool marked = all_rows && change_marks_installed(c, m_k.table);
        m_scan = all_rows && (!marked || force || scan || (daily && !users_seen_on(m_day)));
        const std::string sql = "SELECT " + quoted_list(upload_columns(c, m_k)) + " FROM \"" + m_k.table + "\"";
        // Rows, their bookkeeping and their marks from one snapshot: a
        // download committing in between cannot make a row look deleted or
        // changed, and a save made after it leaves a mark this pass did not read.
        db::Transaction snapshot(c);
        if (marked)
            marks = documents_to_look_at(c, m_k.collection);
        // Most of the table marked (the first pass after the triggers were
        // installed on an older database): one read of it is cheaper than a
        // look-up per row.
        if (!m_scan && marks.size() > kLookUpsBeforeScan &&
            marks.size() >
                static_cast<size_t>(c.scalar("SELECT COUNT(*) FROM \"" + std::string(m_k.table) + "\"").to_int() / 2))
            m_scan = true;
        if (m_scan) {
            rows = c.query(sql);
            state = load_sync_state(c, m_k.collection);
        } else if (all_rows) {
            db::Statement by_key = c.prepare(sql + " WHERE \"" + m_k.key_column + "\" = ?1");
            std::optional<db::Statement> by_id;
            if (m_k.id_when_unnamed)
                by_id.emplace(c.prepare(sql + " WHERE (\"" + m_k.key_column + "\" IS NULL OR \"" + m_k.key_column +
                                        "\" = '') AND id = ?1"));
            SyncStateCache bookkeeping(c, m_k.collection);
            for (const auto& [id, seq] : marks) {
                read_marked_row(by_key, by_id ? &*by_id : nullptr, m_k, id, rows);
                if (auto rec = bookkeeping.get(id))
                    state.emplace(id, *rec);
            }
        } else {
            rows = c.query(sql + " WHERE \"" + m_k.key_column + "\" = ?1", {*key});
            for (const auto& r : rows) {
                if (auto rec = sync_record_of(c, m_k.collection, m_k.doc_id(r)))
                    state.emplace(m_k.doc_id(r), *rec);
                // Its mark goes with the recorded upload (the transfer log has no pass to clear it).
                if (auto seq = c.scalar("SELECT seq FROM sync_changes WHERE collection = ?1 AND doc_id = ?2",
                                        {std::string(m_k.collection), m_k.doc_id(r)});
                    !seq.is_null())
                    marks.emplace_back(m_k.doc_id(r), seq.to_int());
            }
        }
        snapshot.commit();
    }
    for (auto& r : rows.rows)
        r.names = &rows.names;
    for (auto& [id, seq] : marks)
        m_marks[id] = seq;

    std::unordered_set<std::string> local_ids;
    for (const auto& row : rows) {
        const std::string id = m_k.doc_id(row);
        if (!local_ids.insert(id).second)
            continue;
        Result<FieldMap> doc = m_k.build(row, m_day);
        if (!doc) {
            if (m_k.skip_failed_documents)
                continue;
            // One row that cannot be laid out must not keep the rows after it
            // from the cloud; the row itself stays local (and marked) until it is mended.
            console_line(m_k.error_prefix + doc.error);
            m_row_failed = true;
            if (!all_rows)
                return true;
            continue;
        }
        FieldMap content = content_of(doc.value);
        auto it = state.find(id);
        const SyncRecord* s = it == state.end() ? nullptr : &it->second;
        const bool known = s && !s->update_time.empty();
        if (s && s->unsure() && !force) {
            // Gone from the cloud and perhaps deleted elsewhere: only a
            // person (Force Sync Now) writes it back.
            if (auto seq = m_marks.find(id); seq != m_marks.end() && seq->second > 0)
                console_line(std::string("[Firebase] ") + m_k.label + " " + id +
                             " is kept here only: it was gone from the cloud, perhaps deleted elsewhere");
            settle(id);
            continue;
        }
        if (all_rows && !force && known && fingerprint(doc.value) == s->fingerprint) {
            settle(id); // in step: nothing to upload
            continue;
        }
        Pending p{id, std::move(content),
                  known ? FirestoreClient::Precondition::unchanged_since(s->update_time)
                        : FirestoreClient::Precondition::create_only(),
                  s && !known && !s->base.empty(), origin_in(s)};
        if (p.missing)
            p.keep_time = server_time_in(s);
        // A record created here carries a token of its own, so that a create
        // whose answer was lost can later be told from another record.
        if (m_k.map && !known && p.origin.empty() && (!s || s->attempt() || s->base.empty()))
            p.origin = new_origin_token();
        if (!m_claim.take(id)) {
            m_skipped = true; // another upload is writing it; it will see this row
            continue;
        }
        m_full[id] = doc.value;
        m_writes.push_back(std::move(p));
    }
    if (all_rows) {
        for (const auto& [id, rec] : state) {
            if (local_ids.count(id))
                continue;
            if (m_k.deleted_kind && !rec.tombstone()) {
                if (m_claim.take(id))
                    m_gone.push_back(id);
            } else {
                settle(id); // gone here and nothing to mirror
            }
        }
        // Marked documents with neither a row nor bookkeeping: created and
        // deleted between two passes, never in the cloud.
        for (const auto& [id, seq] : marks)
            if (!local_ids.count(id) && !state.count(id))
                settle(id);
    }
    return true;
}

// Rows the cloud was found to lack: a deletion record means another
// workstation deleted them, which applies here; the others are written again.
bool Uploader::drop_deleted_elsewhere(std::vector<Pending>& writes)
{
    if (!m_k.deleted_kind || std::none_of(writes.begin(), writes.end(), [](const Pending& p) { return p.missing; }))
        return true;
    auto records = load_deletion_records(*m_client, m_k.collection);
    if (!records) {
        fail(records.error);
        return false;
    }
    std::vector<Pending> keep;
    try {
        db::Connection c = db::Connection::open();
        db::Transaction t(c, true);
        for (auto& p : writes) {
            if (auto r = records.value.find(p.doc_id); p.missing && r != records.value.end())
                apply_deletion_locally(c, m_k, p.doc_id, m_day, r->second);
            else
                keep.push_back(std::move(p));
        }
        t.commit();
    } catch (const std::exception& e) {
        fail(e.what());
        return false;
    }
    writes = std::move(keep);
    return true;
}

void Uploader::send(std::vector<Pending> writes)
{
    for (int round = 0; round < kConflictRounds && !writes.empty() && !m_lost_connection; ++round) {
        if (!drop_deleted_elsewhere(writes))
            return;
        // A create whose answer is lost must still be known as this record's.
        std::vector<std::pair<std::string, SyncRecord>> attempts;
        for (const auto& w : writes)
            if (w.pre.kind == FirestoreClient::Precondition::Kind::must_not_exist) {
                FieldMap first = w.content;
                if (!w.origin.empty())
                    first[kOriginField] = w.origin;
                attempts.emplace_back(w.doc_id, SyncRecord{fingerprint(w.content), encode_content(first), {}});
            }
        record_create_attempts(m_k.collection, attempts);
        std::vector<FirestoreClient::WriteOutcome> out;
        // The documents as sent: their last_synced is part of the base.
        std::vector<FieldMap> sent;
        sent.reserve(writes.size());
        for (const auto& w : writes)
            sent.push_back(with_upload_time(w.content, m_full[w.doc_id], w.origin));
        if (m_k.write_in_order || writes.size() == 1) {
            // In order: the first failure ends the rest (the transfer log goes on).
            bool stop = false;
            for (const auto& w : writes) {
                if (stop) {
                    out.push_back({false, false, {}, "not attempted after an earlier failure"});
                    continue;
                }
                out.push_back(
                    m_client->write_checked(stamped_write(m_k, w.doc_id, sent[out.size()], w.pre, w.keep_time)));
                const auto& o = out.back();
                if (!o.ok && !o.precondition_failed && (!m_k.skip_failed_documents || is_connection_error(o.error)))
                    stop = true;
            }
        } else {
            std::vector<FirestoreClient::Write> batch;
            batch.reserve(writes.size());
            for (size_t i = 0; i < writes.size(); ++i)
                batch.push_back(stamped_write(m_k, writes[i].doc_id, sent[i], writes[i].pre, writes[i].keep_time));
            out = m_client->write_many_checked(batch);
        }
        std::vector<Pending> again;
        for (size_t i = 0; i < writes.size(); ++i) {
            const auto& o = out[i];
            if (o.ok) {
                m_done.emplace_back(writes[i].doc_id, written_record(sent[i], o, writes[i].keep_time));
                ++m_written;
            } else if (o.precondition_failed) {
                if (auto next = resolve(writes[i]))
                    again.push_back(std::move(*next));
            } else if (!m_k.skip_failed_documents) {
                fail(o.error);
                if (is_connection_error(o.error))
                    m_lost_connection = true;
            }
        }
        // Marks go with the recorded upload, never before it.
        record_uploaded(m_k.collection, m_done, marks_of(m_done));
        m_done.clear();
        writes = std::move(again);
    }
    if (!writes.empty() && m_error.empty())
        fail("the document kept changing in the cloud; it is written again next pass");
}

// A write refused by its precondition: find out why, settle it here, and
// give the write to try next (if any).
std::optional<Pending> Uploader::resolve(const Pending& w)
{
    auto cloud = m_client->read(m_k.collection, w.doc_id);
    if (!cloud) {
        fail(cloud.error);
        return std::nullopt;
    }
    auto key = local_key_of(m_k, w.doc_id);
    if (!key)
        return std::nullopt;
    try {
        db::Connection c = db::Connection::open();
        db::Transaction t(c, true);
        RowReader reader(c, m_k.table, m_k.key_column);
        std::optional<db::Row> local = reader.read(*key);
        auto now = local ? row_content(m_k, *local, m_day) : std::nullopt;
        // Changed or deleted meanwhile: the next pass starts from the new row.
        if (!now || *now != w.content)
            return std::nullopt;
        const auto rec = sync_record_of(c, m_k.collection, w.doc_id);
        const bool attempt = rec && rec->attempt();
        auto base = rec && !attempt ? decode_content(rec->base) : std::nullopt;

        if (!cloud.value) {
            t.commit();
            // Gone from the cloud. Deleted by a person elsewhere, or lost?
            if (m_k.deleted_kind && rec) {
                auto del = check_deletion_record(*m_client, m_k.collection, w.doc_id);
                if (!del) {
                    fail(del.error);
                    return std::nullopt;
                }
                if (del.value.record) {
                    db::Connection c2 = db::Connection::open();
                    db::Transaction t2(c2, true);
                    apply_deletion_locally(c2, m_k, w.doc_id, m_day, *del.value.record);
                    t2.commit();
                    return std::nullopt;
                }
                if (!m_force) {
                    // Its deletion record may have been pruned before this
                    // workstation saw it: the download's full listing settles it.
                    db::Connection c2 = db::Connection::open();
                    const std::string unseen =
                        unseen_deletions_before(download_marks(c2, m_k.collection), {}, del.value.cutoff);
                    if (deletion_may_be_pruned(unseen, rec->update_time)) {
                        mark_kept_here_only(c2, m_k.collection, w.doc_id);
                        console_line(std::string("[Firebase] ") + m_k.label + " " + w.doc_id +
                                     " is kept here only: it was gone from the cloud, perhaps deleted elsewhere");
                        return std::nullopt;
                    }
                }
            }
            Pending p = w;
            p.pre = FirestoreClient::Precondition::create_only();
            p.missing = false;
            p.keep_time = server_time_in(rec ? &*rec : nullptr);
            return p;
        }

        const Document& doc = *cloud.value;
        const FieldMap theirs = content_of(doc.fields);
        const SyncRecord seen{fingerprint(doc.fields), encode_content(base_of(doc.fields)), doc.update_time};
        const bool marks = m_k.merge_marks && carries_merge_marks(doc.fields);

        if (attempt && rec->attempted(fingerprint(theirs))) {
            // An earlier create of this record landed; its answer was lost.
            record_sync_state(c, m_k.collection, w.doc_id, seen);
            t.commit();
            if (w.content == theirs && !marks)
                return std::nullopt;
            return Pending{w.doc_id, w.content, FirestoreClient::Precondition::unchanged_since(doc.update_time)};
        }
        if (attempt) {
            // Edited elsewhere after a create whose answer was lost: merge on
            // what was sent. Only the origin token sent with it tells; a
            // document without it is another record under the same id.
            auto sent = decode_content(rec->base);
            if (sent && same_origin(*sent, doc.fields))
                base = sent;
        }
        if (base && went_back(*base, doc.fields)) {
            record_conflicts(c, m_k.collection, w.doc_id, m_k.label, local_kept_over(w.content, theirs));
            record_sync_state(c, m_k.collection, w.doc_id, seen);
            t.commit();
            return Pending{w.doc_id, w.content, FirestoreClient::Precondition::unchanged_since(doc.update_time)};
        }
        if (base) {
            MergeResult m = merge_three_way(m_k.collection, w.content, *base, theirs);
            if (m.merged != w.content)
                write_content_locally(c, m_k, w.doc_id, m.merged, local);
            record_conflicts(c, m_k.collection, w.doc_id, m_k.label, m.conflicts);
            if (blind_rewrite(*base, doc.fields))
                record_rewritten(c, m_k.collection, w.doc_id, m_k.label,
                                 taken_back(*base, w.content, theirs, m.conflicts));
            record_sync_state(c, m_k.collection, w.doc_id, seen);
            FieldMap merged_content = m.merged;
            if (m.merged != w.content) {
                // Send what the row now gives (conversions of the local columns).
                if (auto again = reader.read(*key)) {
                    Result<FieldMap> d = m_k.build(*again, m_day);
                    if (d) {
                        m_full[w.doc_id] = d.value;
                        merged_content = content_of(d.value);
                    }
                }
            }
            t.commit();
            if (merged_content == theirs && !marks)
                return std::nullopt;
            return Pending{w.doc_id, merged_content, FirestoreClient::Precondition::unchanged_since(doc.update_time)};
        }

        // No base: a create that met a document, or a record from before the bookkeeping.
        if (w.content == theirs) {
            record_sync_state(c, m_k.collection, w.doc_id, seen);
            t.commit();
            if (!marks)
                return std::nullopt;
            return Pending{w.doc_id, w.content, FirestoreClient::Precondition::unchanged_since(doc.update_time)};
        }
        if (m_k.numbered && (!rec || attempt) && !base) {
            // Another record holds this id (another workstation's, or one
            // that came without bookkeeping, by the older program or by
            // hand): both records stay.
            const int64_t fresh = renumber_local_record(c, m_k, key->to_int());
            forget_sync_state(c, m_k.collection, w.doc_id);
            console_line(std::string("[Firebase] ") + m_k.label + " " + w.doc_id +
                         " of this workstation clashed with another workstation's record; it is now " +
                         std::to_string(fresh));
            std::optional<db::Row> moved = reader.read(db::Value(static_cast<long long>(fresh)));
            t.commit();
            if (!moved)
                return std::nullopt;
            Result<FieldMap> d = m_k.build(*moved, m_day);
            const std::string new_id = std::to_string(fresh);
            if (!d || !m_claim.take(new_id))
                return std::nullopt;
            m_full[new_id] = d.value;
            return Pending{new_id, content_of(d.value), FirestoreClient::Precondition::create_only()};
        }
        if (m_k.map) {
            // An account is its name: the cloud's values, as before. Made
            // here as well (the same name added on two workstations): what
            // this side typed is noted, not dropped without a word.
            if (!rec || attempt)
                record_conflicts(c, m_k.collection, w.doc_id, m_k.label, local_kept_over(theirs, w.content));
            write_content_locally(c, m_k, w.doc_id, theirs, local);
            record_sync_state(c, m_k.collection, w.doc_id, seen);
            t.commit();
            return std::nullopt;
        }
        // Collections that travel only upwards: this workstation's row is the record.
        t.commit();
        return Pending{w.doc_id, w.content, FirestoreClient::Precondition::unchanged_since(doc.update_time)};
    } catch (const std::exception& e) {
        fail(e.what());
        return std::nullopt;
    }
}

bool Uploader::mirror_deletions()
{
    std::vector<std::string> forgotten, times;
    bool ok = true;
    for (const auto& id : m_gone) {
        // The record first: a workstation that reads it while the document
        // still exists applies the deletion all the same.
        auto record = write_deletion_record(*m_client, m_k.collection, id);
        Status s = record ? m_client->remove(m_k.collection, id) : Status::failure(record.error);
        if (!s) {
            console_line(std::string("[Firebase] Error deleting ") + m_k.deleted_kind + " " + id + ": " + s.error);
            if (m_k.connection_rule)
                connection_loss_rule(s.error);
            ok = false;
            break;
        }
        console_line(std::string("[Firebase] Deleted ") + m_k.deleted_kind + " " + id + " from Firestore");
        forgotten.push_back(id);
        times.push_back(record.value);
    }
    if (mark_deleted_uploaded(m_k.collection, forgotten, times))
        for (const auto& id : forgotten)
            settle(id);
    return ok;
}

bool Uploader::run(std::optional<db::Value> key, bool force, bool scan)
{
    const bool all_rows = !key.has_value();
    m_force = force;
    try {
        if (!read_rows(key, force, scan))
            return true; // no table: nothing to upload
    } catch (const std::exception& e) {
        console_line(m_k.error_prefix + std::string(e.what()));
        if (m_k.connection_rule)
            connection_loss_rule(e.what());
        return false;
    }
    if (!all_rows && m_row_failed)
        return false;
    send(std::move(m_writes));
    clear_read_marks(m_k.collection, m_settled);
    m_settled.clear();
    if (!m_error.empty()) {
        console_line(m_k.error_prefix + m_error);
        if (m_k.connection_rule)
            connection_loss_rule(m_error);
        return false;
    }
    if (!m_gone.empty()) {
        const bool mirrored = mirror_deletions();
        clear_read_marks(m_k.collection, m_settled);
        if (!mirrored)
            return false;
    }
    console_line("[Firebase] Synced " + std::to_string(m_written) + m_k.synced_suffix);
    if (m_scan && !m_row_failed && !m_skipped && m_k.daily_scan)
        users_all_seen_on(m_day);
    // A single row another upload was writing: the caller queues it again.
    return !m_row_failed && !(m_skipped && !all_rows);
}

bool upload(const CollectionKind& k, std::optional<db::Value> key, bool force = false, bool scan = false)
{
    if (!prelude(k.init_first))
        return false;
    std::shared_ptr<FirestoreClient> client = db_client();
    if (!client)
        return false;
    Uploader u(k, client);
    return u.run(std::move(key), force, scan);
}

std::optional<db::Value> id_key(std::optional<int64_t> id)
{
    if (!id || *id == 0)
        return std::nullopt;
    return db::Value(static_cast<long long>(*id));
}

std::optional<db::Value> text_key(const std::optional<std::string>& s)
{
    if (!s || s->empty())
        return std::nullopt;
    return db::Value(*s);
}

bool delete_document(const CollectionKind& k, int64_t id)
{
    // Recorded before anything else: offline, or with the cloud's answer
    // lost, the next pass still mirrors the deletion, and no download
    // brings the row back meanwhile.
    mark_deletion_pending(k.collection, std::to_string(id));
    if (!is_firebase_ready())
        return false;
    std::shared_ptr<FirestoreClient> client = db_client();
    if (!client)
        return false;
    const std::string doc_id = std::to_string(id);
    Status s = delete_with_record(*client, k.collection, doc_id);
    if (!s) {
        // The row's bookkeeping stays: the next full pass deletes the document.
        console_line(std::string("[Firebase] Error deleting ") + k.deleted_kind + " " + doc_id + ": " + s.error);
        return false;
    }
    console_line(std::string("[Firebase] Deleted ") + k.deleted_kind + " " + doc_id + " from Firestore");
    return true;
}

} // namespace

bool sync_entries_to_firestore(std::optional<int64_t> entry_id)
{
    return upload(registered_kind(ENTRIES_COLLECTION), id_key(entry_id));
}

bool sync_shortage_to_firestore(std::optional<int64_t> shortage_id)
{
    return upload(registered_kind(SHORTAGE_COLLECTION), id_key(shortage_id));
}

bool sync_users_to_firestore(std::optional<std::string> username)
{
    return upload(registered_kind(USERS_COLLECTION), text_key(username));
}

bool sync_departments_to_firestore(std::optional<std::string> dept_name)
{
    return upload(registered_kind(DEPARTMENTS_COLLECTION), text_key(dept_name));
}

bool sync_patterns_to_firestore(std::optional<int64_t> pattern_id)
{
    return upload(registered_kind(PATTERNS_COLLECTION), id_key(pattern_id));
}

bool sync_transfer_log_to_firestore(std::optional<int64_t> log_id)
{
    return upload(registered_kind(TRANSFER_LOGS_COLLECTION), id_key(log_id));
}

bool delete_entry_in_firestore(int64_t entry_id)
{
    return delete_document(registered_kind(ENTRIES_COLLECTION), entry_id);
}

bool delete_shortage_in_firestore(int64_t shortage_id)
{
    return delete_document(registered_kind(SHORTAGE_COLLECTION), shortage_id);
}

bool force_upload_all_collections()
{
    if (!is_firebase_ready())
        return false;
    bool ok = true;
    for (const CollectionKind* k : registered_kinds())
        ok = upload(*k, std::nullopt, true) && ok;
    return ok;
}

bool reconcile_all_collections()
{
    if (!is_firebase_ready())
        return false;
    bool ok = true;
    for (const CollectionKind* k : registered_kinds())
        ok = upload(*k, std::nullopt, false, true) && ok;
    return ok;
}

} // namespace zorvik::cloud
