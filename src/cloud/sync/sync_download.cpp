// Download and merge of entries, shortage, users and departments.
//
// Merge rule, per document, against the local row with the same key and the
// fingerprint this workstation last exchanged for it (sync_state):
//   - local row in step with its fingerprint: the cloud's values are written;
//   - local row changed since: the local values stay (the next upload pass
//     sends them);
//   - no local row but a fingerprint equal to the document: the row was
//     deleted here and the deletion has not reached the cloud; it stays deleted;
//   - no fingerprint yet: an identical row is simply in step; a row of this
//     workstation's own id blocks that differs is a clash with another
//     workstation that drew the same block, and is renumbered so both records
//     survive; anything else (rows from before the bookkeeping) takes the
//     cloud's values.
// A local row in step whose document has vanished was deleted elsewhere and
// is removed (never when the collection came back empty).
// Every collection is read whole before the database is opened and written
// in one transaction.
#include "cloud/department_cloud.h"
#include "cloud/rest/client.h"
#include "cloud/firebase_config.h"
#include "cloud/sync/sync.h"
#include "cloud/sync/sync_layouts.h"
#include "cloud/sync/sync_state.h"
#include "core/console.h"
#include "core/datetime.h"
#include "core/db.h"
#include "core/record_ids.h"
#include "core/schema.h"

#include <map>
#include <set>
#include <unordered_set>

namespace zorvik::cloud {
namespace {

// Reads one row by a key column with a statement prepared once.
class RowReader {
public:
    RowReader(db::Connection& c, const std::string& table, const std::string& key)
        : m_st(c.prepare("SELECT * FROM \"" + table + "\" WHERE \"" + key + "\" = ?1"))
    {
        for (int i = 0; i < m_st.column_count(); ++i)
            m_names.push_back(m_st.column_name(i));
    }
    std::optional<db::Row> read(const db::Value& key)
    {
        m_st.bind(1, key);
        std::optional<db::Row> out;
        if (m_st.step()) {
            db::Row r;
            r.names = &m_names;
            for (int i = 0; i < static_cast<int>(m_names.size()); ++i)
                r.values.push_back(m_st.column(i));
            out = std::move(r);
        }
        m_st.reset();
        return out;
    }

private:
    db::Statement m_st;
    std::vector<std::string> m_names;
};

// Statements cached per column list (the optional carried columns vary).
class Writer {
public:
    Writer(db::Connection& c, std::string table, std::string key)
        : m_c(c), m_table(std::move(table)), m_key(std::move(key))
    {
        for (const auto& col : c.columns(m_table))
            m_have.insert(col);
    }

    void refresh_columns()
    {
        m_have.clear();
        for (const auto& col : m_c.columns(m_table))
            m_have.insert(col);
    }

    bool has(const std::string& col) const { return m_have.count(col) > 0; }

    void insert(const ColumnValues& cols)
    {
        std::string names, marks, sig = "I";
        std::vector<const db::Value*> vals;
        for (const auto& [n, v] : cols) {
            if (!has(n))
                continue;
            if (!names.empty()) {
                names += ", ";
                marks += ", ";
            }
            names += "\"" + n + "\"";
            marks += "?" + std::to_string(vals.size() + 1);
            sig += "|" + n;
            vals.push_back(&v);
        }
        run(sig, "INSERT INTO \"" + m_table + "\" (" + names + ") VALUES (" + marks + ")", vals);
    }

    void update(const ColumnValues& cols, const db::Value& key)
    {
        std::string sets, sig = "U";
        std::vector<const db::Value*> vals;
        for (const auto& [n, v] : cols) {
            if (!has(n))
                continue;
            if (!sets.empty())
                sets += ", ";
            sets += "\"" + n + "\" = ?" + std::to_string(vals.size() + 1);
            sig += "|" + n;
            vals.push_back(&v);
        }
        vals.push_back(&key);
        run(sig, "UPDATE \"" + m_table + "\" SET " + sets + " WHERE \"" + m_key + "\" = ?" +
                     std::to_string(vals.size()),
            vals);
    }

private:
    void run(const std::string& sig, const std::string& sql, const std::vector<const db::Value*>& vals)
    {
        auto it = m_cache.find(sig);
        if (it == m_cache.end())
            it = m_cache.emplace(sig, m_c.prepare(sql)).first;
        db::Statement& st = it->second;
        for (size_t i = 0; i < vals.size(); ++i)
            st.bind(static_cast<int>(i + 1), *vals[i]);
        try {
            while (st.step()) {
            }
        } catch (...) {
            st.reset();
            throw;
        }
        st.reset();
    }

    db::Connection& m_c;
    std::string m_table, m_key;
    std::set<std::string> m_have;
    std::map<std::string, db::Statement> m_cache;
};

std::optional<std::string> row_fingerprint(const std::string& table, const db::Row& row,
                                           const Date& day)
{
    Result<FieldMap> d = document_for_table(table, row, day);
    if (!d)
        return std::nullopt;
    return fingerprint(d.value);
}

// A downloaded whole quantity equal to the local value read as a whole number
// (a missing quantity counts as 0) leaves the local text as it is.
void keep_equal_quantity(ColumnValues& cols, const db::Row& local)
{
    for (auto it = cols.begin(); it != cols.end(); ++it) {
        if (it->first != "qty")
            continue;
        const db::Value& mine = local.get("qty");
        auto a = mine.is_null() ? std::optional<int64_t>(0) : whole_number(mine);
        auto b = whole_number(it->second);
        if (a && b && *a == *b)
            cols.erase(it);
        return;
    }
}

// A record written after the download began to read the cloud (an upload
// running alongside): the stream may predate it, so the local row is left as
// it is rather than judged against an older document.
bool uploaded_meanwhile(const SyncRecord& rec, int64_t began)
{
    return began < 0 || rec.stamp > began;
}

bool carries_value(const std::vector<DownloadedRow>& rows, const std::string& column)
{
    for (const auto& r : rows)
        for (const auto& [n, v] : r.columns)
            if (n == column && !v.is_null() && v.text() != "" && v.text() != "0")
                return true;
    return false;
}

struct RecordKind {
    const char* table;
    const char* collection;
    const char* noun;           // "entries", "shortage entries"
    const char* error_prefix;   // "[Firebase] Error downloading entries: "
    const char* label;          // "Entry", "Shortage"
    Result<std::optional<DownloadedRow>> (*map)(const Document&);
    const char* optional_column;
    const char* optional_decl;
};

const RecordKind kEntriesKind{"entries", ENTRIES_COLLECTION, "entries",
                              "[Firebase] Error downloading entries: ", "Entry",
                              entry_row_from_document, "completed_at", "TEXT DEFAULT ''"};
const RecordKind kShortageKind{"shortage", SHORTAGE_COLLECTION, "shortage entries",
                               "[Firebase] Error downloading shortage: ", "Shortage",
                               shortage_row_from_document, "resolved_date", "TEXT DEFAULT ''"};

// Gives the local row `old_id` a fresh id of this workstation, with the
// references to it that this workstation keeps.
int64_t renumber_local_record(db::Connection& c, const RecordKind& k, int64_t old_id)
{
    retire_id_block(c, id_block_of(old_id));
    const int64_t fresh = allocate_record_id(c, k.table);
    c.run(std::string("UPDATE \"") + k.table + "\" SET id = ?1 WHERE id = ?2", {fresh, old_id});
    if (std::string(k.table) == "entries") {
        if (c.has_table("pending_entry_sync"))
            c.run("UPDATE pending_entry_sync SET entry_id = ?1 WHERE entry_id = ?2", {fresh, old_id});
        if (c.has_table("transfer_log")) {
            c.run("UPDATE transfer_log SET origin_id = ?1 WHERE origin_id = ?2", {fresh, old_id});
            c.run("UPDATE transfer_log SET new_id = ?1 WHERE new_id = ?2", {fresh, old_id});
        }
    }
    return fresh;
}

int download_records(const RecordKind& k)
{
    if (!is_firebase_ready())
        return 0;
    std::shared_ptr<FirestoreClient> client = db_client();
    if (!client)
        return 0;
    // Bookkeeping written after this point belongs to uploads that may be
    // newer than what the stream returns.
    const int64_t began = latest_sync_stamp();
    Result<std::vector<Document>> docs = client->stream(k.collection);
    if (!docs) {
        console_line(k.error_prefix + docs.error);
        return 0;
    }
    std::vector<DownloadedRow> incoming;
    std::vector<const Document*> source;
    std::unordered_set<std::string> seen;
    for (const auto& d : docs.value) {
        seen.insert(d.id);
        auto r = k.map(d);
        if (!r) {
            console_line(k.error_prefix + r.error);
            return 0;
        }
        if (!r.value)
            continue;
        seen.insert(std::to_string(r.value->id));
        incoming.push_back(std::move(*r.value));
        source.push_back(&d);
    }

    int count = 0, kept_local = 0, removed = 0;
    std::vector<std::string> notes;
    try {
        db::Connection c = db::Connection::open();
        db::Transaction t(c, true);
        ensure_sync_state_table(c);
        Writer w(c, k.table, "id");
        if (!w.has(k.optional_column) && carries_value(incoming, k.optional_column)) {
            c.add_column_if_missing(k.table, k.optional_column, k.optional_decl);
            w.refresh_columns();
        }
        auto state = load_sync_state(c, k.collection);
        std::set<int64_t> own;
        for (int64_t b : own_id_blocks(c))
            own.insert(b);
        std::set<int64_t> shared_blocks;
        RowReader reader(c, k.table, "id");
        SyncStateWriter bookkeeping(c);
        const Date day = today();

        auto settle = [&](int64_t id) {
            std::optional<db::Row> now = reader.read(db::Value(static_cast<long long>(id)));
            if (!now)
                return;
            if (auto fp = row_fingerprint(k.table, *now, day))
                bookkeeping.record(k.collection, std::to_string(id), *fp);
        };

        for (size_t i = 0; i < incoming.size(); ++i) {
            DownloadedRow& r = incoming[i];
            const std::string key = std::to_string(r.id);
            const db::Value key_value(static_cast<long long>(r.id));
            // Only a row with history here needs the document's fingerprint.
            auto fp_doc = [&, doc = source[i]] { return fingerprint(doc->fields); };
            const bool own_id = own.count(id_block_of(r.id)) > 0;
            auto s_it = state.find(key);
            if (s_it != state.end() && uploaded_meanwhile(s_it->second, began))
                continue;
            const std::string* s = s_it == state.end() ? nullptr : &s_it->second.fingerprint;
            std::optional<db::Row> local = reader.read(key_value);

            if (!local) {
                if (s && same_content(*s, fp_doc()))
                    continue;  // deleted here; the upload pass removes the document
                if (!s && own_id)
                    shared_blocks.insert(id_block_of(r.id));
                w.insert(r.columns);
            } else {
                auto fp_local = row_fingerprint(k.table, *local, day);
                const bool in_step = s ? (fp_local && same_content(*fp_local, *s))
                                       : (fp_local && same_content(*fp_local, fp_doc()));
                if (s && !in_step) {
                    ++kept_local;
                    continue;
                }
                if (!s && !in_step && own_id) {
                    const int64_t fresh = renumber_local_record(c, k, r.id);
                    own.insert(id_block_of(fresh));
                    notes.push_back(std::string("[Firebase] ") + k.label + " " + key +
                                    " of this workstation clashed with another workstation's record; "
                                    "it is now " + std::to_string(fresh));
                    w.insert(r.columns);
                } else {
                    keep_equal_quantity(r.columns, *local);
                    w.update(r.columns, key_value);
                }
            }
            settle(r.id);
            ++count;
        }

        for (int64_t b : shared_blocks) {
            const int64_t now_block = retire_id_block(c, b);
            if (now_block != b)
                notes.push_back("[Firebase] Another workstation uses id block " + std::to_string(b) +
                                "; new records here use block " + std::to_string(now_block));
        }

        // Rows in step whose documents are gone were deleted elsewhere. An
        // empty collection is more likely a cleared or new project than a
        // deletion of everything, so it removes nothing.
        if (!docs.value.empty()) {
            for (const auto& [key, rec] : state) {
                if (seen.count(key) || uploaded_meanwhile(rec, began))
                    continue;
                const std::string& fp = rec.fingerprint;
                auto id = whole_number(FieldValue(key));
                if (!id)
                    continue;
                const db::Value key_value(static_cast<long long>(*id));
                std::optional<db::Row> local = reader.read(key_value);
                if (local) {
                    auto fp_local = row_fingerprint(k.table, *local, day);
                    if (!fp_local || !same_content(*fp_local, fp))
                        continue;  // changed here: the upload pass brings it back
                    c.run(std::string("DELETE FROM \"") + k.table + "\" WHERE id = ?1", {key_value});
                    ++removed;
                }
                forget_sync_state(c, k.collection, key);
            }
        }
        t.commit();
    } catch (const std::exception& e) {
        console_line(k.error_prefix + std::string(e.what()));
        return 0;
    }
    for (const auto& n : notes)
        console_line(n);
    if (kept_local > 0)
        console_line("[Firebase] Kept " + std::to_string(kept_local) + " " + k.noun +
                     " changed here since the last sync; they will be uploaded");
    if (removed > 0)
        console_line("[Firebase] Removed " + std::to_string(removed) + " " + k.noun +
                     " deleted on another workstation");
    console_line("[Firebase] Downloaded " + std::to_string(count) + " " + k.noun + " from Firestore");
    return count;
}

} // namespace

int download_entries_from_firestore()
{
    return download_records(kEntriesKind);
}

int download_shortage_from_firestore()
{
    return download_records(kShortageKind);
}

int download_users_from_firestore()
{
    if (!is_firebase_ready())
        return 0;
    std::shared_ptr<FirestoreClient> client = db_client();
    if (!client)
        return 0;
    const std::string err = "[Firebase] Error downloading users: ";
    const int64_t began = latest_sync_stamp();
    Result<std::vector<Document>> docs = client->stream(USERS_COLLECTION);
    if (!docs) {
        console_line(err + docs.error);
        return 0;
    }
    std::vector<DownloadedRow> incoming;
    std::vector<const Document*> source;
    for (const auto& d : docs.value) {
        auto r = user_row_from_document(d);
        if (!r) {
            console_line(err + r.error);
            return 0;
        }
        if (r.value) {
            incoming.push_back(std::move(*r.value));
            source.push_back(&d);
        }
    }

    int count = 0, kept_local = 0;
    try {
        db::Connection c = db::Connection::open();
        db::Transaction t(c, true);
        for (auto [col, decl] : {std::pair{"suspended", "INTEGER DEFAULT 0"},
                                 std::pair{"leave_start", "TEXT DEFAULT ''"},
                                 std::pair{"leave_end", "TEXT DEFAULT ''"},
                                 std::pair{"email", "TEXT DEFAULT ''"}}) {
            try {
                c.add_column_if_missing("users", col, decl);
            } catch (const db::DbError&) {
            }
        }
        if (!c.has_column("users", "can_access_patterns") &&
            carries_value(incoming, "can_access_patterns"))
            c.add_column_if_missing("users", "can_access_patterns", "INTEGER DEFAULT 0");
        ensure_sync_state_table(c);
        Writer w(c, "users", "username");
        auto state = load_sync_state(c, USERS_COLLECTION);
        RowReader by_name(c, "users", "username");
        SyncStateWriter bookkeeping(c);
        db::Statement holder = c.prepare("SELECT username FROM users WHERE id = ?1");
        auto id_holder = [&](int64_t id) -> std::optional<std::string> {
            holder.bind(1, db::Value(static_cast<long long>(id)));
            std::optional<std::string> out;
            if (holder.step())
                out = holder.text(0);
            holder.reset();
            return out;
        };
        const Date day = today();

        for (size_t i = 0; i < incoming.size(); ++i) {
            DownloadedRow& r = incoming[i];
            const db::Value name(r.username);
            // Only a row with history here needs the document's fingerprint.
            auto fp_doc = [&, doc = source[i]] { return fingerprint(doc->fields); };
            auto s_it = state.find(r.username);
            if (s_it != state.end() && uploaded_meanwhile(s_it->second, began))
                continue;
            const std::string* s = s_it == state.end() ? nullptr : &s_it->second.fingerprint;
            std::optional<db::Row> local = by_name.read(name);
            // An id that belongs to another local account is never taken from it.
            const std::optional<std::string> holder_name = id_holder(r.id);
            const bool id_free = !holder_name || *holder_name == r.username;
            if (!id_free)
                r.columns.erase(r.columns.begin());  // "id" is first

            if (!local) {
                if (s && same_content(*s, fp_doc()))
                    continue;  // removed here
                w.insert(r.columns);
            } else {
                auto fp_local = row_fingerprint("users", *local, day);
                const bool in_step = s ? (fp_local && same_content(*fp_local, *s))
                                       : (fp_local && same_content(*fp_local, fp_doc()));
                if (s && !in_step) {
                    ++kept_local;
                    continue;
                }
                w.update(r.columns, name);
            }
            if (auto now = by_name.read(name))
                if (auto fp = row_fingerprint("users", *now, day))
                    bookkeeping.record(USERS_COLLECTION, r.username, *fp);
            ++count;
        }
        t.commit();
    } catch (const std::exception& e) {
        console_line(err + e.what());
        return 0;
    }
    if (kept_local > 0)
        console_line("[Firebase] Kept " + std::to_string(kept_local) +
                     " users changed here since the last sync; they will be uploaded");
    console_line("[Firebase] Downloaded " + std::to_string(count) + " users from Firestore");
    return count;
}

int download_departments_from_firestore()
{
    if (!is_firebase_ready())
        return 0;
    std::shared_ptr<FirestoreClient> client = db_client();
    if (!client)
        return 0;
    const std::string err = "[Firebase] Error downloading departments: ";
    Result<std::vector<Document>> docs = client->stream(DEPARTMENTS_COLLECTION);
    if (!docs) {
        console_line(err + docs.error);
        return 0;
    }
    int count = 0;
    try {
        db::Connection c = db::Connection::open();
        db::Transaction t(c, true);
        c.exec("CREATE TABLE IF NOT EXISTS departments (name TEXT PRIMARY KEY)");
        ensure_sync_state_table(c);
        for (const auto& d : docs.value) {
            if (d.fields.empty())
                continue;
            auto it = d.fields.find("name");
            if (it == d.fields.end())
                continue;
            const std::string name = to_db_value(it->second).text();
            if (name.empty() || department_delete_pending(c, name))
                continue;
            c.run("INSERT OR IGNORE INTO departments (name) VALUES (?1)", {name});
            record_sync_state(c, DEPARTMENTS_COLLECTION, name, fingerprint(department_document(name)));
            ++count;
        }
        t.commit();
    } catch (const std::exception& e) {
        console_line(err + e.what());
        return 0;
    }
    console_line("[Firebase] Downloaded " + std::to_string(count) + " departments from Firestore");
    return count;
}

bool download_all_from_firestore()
{
    if (!is_firebase_ready())
        return false;
    try {
        download_entries_from_firestore();
        download_shortage_from_firestore();
        download_users_from_firestore();
        try {
            download_departments_from_firestore();
        } catch (...) {
        }
    } catch (const std::exception& e) {
        console_line(std::string("[Firebase] Error during full download: ") + e.what());
        return false;
    }
    console_line("[Firebase] Full download completed");
    return true;
}

} // namespace zorvik::cloud
