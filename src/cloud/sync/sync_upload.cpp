// Uploads of local rows as whole documents, and the deletes of batch and
// shortage documents.
//
// A call for one row always writes it. A call for all rows (the auto-sync
// pass) writes only rows whose content differs from what this workstation
// last exchanged with the cloud (sync_state), and deletes the documents of
// rows deleted here since; so a workstation that has not downloaded for a
// while never puts its stale copies back over other workstations' changes.
#include "cloud/rest/client.h"
#include "cloud/firebase_config.h"
#include "cloud/sync/sync.h"
#include "cloud/sync/sync_layouts.h"
#include "cloud/sync/sync_state.h"
#include "cloud/rest/values.h"
#include "cloud/workers.h"
#include "core/console.h"
#include "core/datetime.h"
#include "core/document_names.h"
#include "core/db.h"

#include <functional>
#include <mutex>
#include <set>
#include <unordered_set>

namespace zorvik::cloud {
namespace {

constexpr size_t kWritesPerRequest = 500;

struct UploadKind {
    const char* table;
    const char* collection;
    const char* key_column;       // the single-row selection
    const char* synced_suffix;    // after "[Firebase] Synced {count}"
    const char* error_prefix;     // before the error's text
    bool init_first;              // readiness prelude tries init_firebase
    bool connection_rule;
    bool write_in_order;          // one request per document, stop at the first failure
    bool skip_failed_documents;   // transfer log: go on after a failed document
    const char* deleted_kind;     // documents of rows deleted here are removed ("entry", ...); null: never
    // Plain function pointers: the table stays valid while the process
    // exits under a background upload.
    Result<FieldMap> (*build)(const db::Row&, const Date&);
    std::string (*doc_id)(const db::Row&);
};

// Uploads of one collection run one at a time, from reading the rows to
// recording what was sent: otherwise two uploads of the same row could land
// in one order and be recorded in the other, leaving an older copy in the
// cloud that the bookkeeping takes for the current one. Never destroyed, so
// a thread still uploading at process exit finds it intact.
std::mutex& upload_lock(const char* collection)
{
    constexpr size_t kLocks = 8;
    static std::mutex* locks = new std::mutex[kLocks];
    return locks[std::hash<std::string>{}(collection) % kLocks];
}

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

struct Pending {
    std::string doc_id;
    std::string fp;
    FieldMap fields;
};

bool upload(const UploadKind& k, std::optional<db::Value> key)
{
    if (!prelude(k.init_first))
        return false;
    std::shared_ptr<FirestoreClient> client = db_client();
    if (!client)
        return false;
    const bool all_rows = !key.has_value();
    std::lock_guard serial(upload_lock(k.collection));

    db::Rows rows;
    std::unordered_map<std::string, SyncRecord> state;
    try {
        db::Connection c = db::Connection::open();
        if (std::string(k.table) == "transfer_log") {
            c.exec("CREATE TABLE IF NOT EXISTS transfer_log (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                   "origin_id INTEGER, new_id INTEGER, from_dept TEXT, to_dept TEXT, ref TEXT, "
                   "transfer_type TEXT, created_by TEXT, created_at TEXT)");
            c.add_column_if_missing("transfer_log", "ref", "TEXT DEFAULT ''");
        }
        if (!c.has_table(k.table))
            return true;
        std::vector<std::string> cols;
        if (std::string(k.table) == "departments")
            cols = {"name"};
        else if (std::string(k.table) == "transfer_log")
            cols = {"id", "origin_id", "new_id", "from_dept", "to_dept", "ref", "transfer_type",
                    "created_by", "created_at"};
        else
            cols = c.columns(k.table);
        std::string sql = "SELECT " + quoted_list(cols) + " FROM \"" + k.table + "\"";
        if (!all_rows) {
            sql += std::string(" WHERE \"") + k.key_column + "\" = ?1";
            rows = c.query(sql, {*key});
        } else {
            rows = c.query(sql);
            state = load_sync_state(c, k.collection);
        }
        // Moved rows must point at the names of the object that now holds them.
        for (auto& r : rows.rows)
            r.names = &rows.names;
    } catch (const std::exception& e) {
        console_line(k.error_prefix + std::string(e.what()));
        if (k.connection_rule)
            connection_loss_rule(e.what());
        return false;
    }
    // The database is closed from here on: no lock is held across cloud calls.

    const Date day = today();
    std::vector<Pending> writes;
    std::unordered_set<std::string> local_ids;
    bool row_failed = false;
    for (const auto& row : rows) {
        const std::string id = k.doc_id(row);
        local_ids.insert(id);
        Result<FieldMap> doc = k.build(row, day);
        if (!doc) {
            if (k.skip_failed_documents)
                continue;
            // One row that cannot be laid out must not keep the rows after it
            // from the cloud; the row itself stays local until it is mended.
            console_line(k.error_prefix + doc.error);
            if (!all_rows)
                return false;
            row_failed = true;
            continue;
        }
        std::string fp = fingerprint(doc.value);
        if (all_rows) {
            auto it = state.find(id);
            if (it != state.end() && it->second.fingerprint == fp)
                continue;
        }
        doc.value["last_synced"] = now_iso();
        writes.push_back({id, std::move(fp), std::move(doc.value)});
    }

    std::vector<std::pair<std::string, std::string>> done;
    std::string error;
    bool failed = false;
    if (!all_rows || k.write_in_order || writes.size() == 1) {
        for (const auto& w : writes) {
            Status s = client->write(k.collection, w.doc_id, w.fields);
            if (s) {
                done.emplace_back(w.doc_id, w.fp);
            } else if (!k.skip_failed_documents) {
                failed = true;
                error = s.error;
                break;
            }
        }
    } else {
        for (size_t start = 0; start < writes.size() && !failed; start += kWritesPerRequest) {
            const size_t end = std::min(writes.size(), start + kWritesPerRequest);
            std::vector<FirestoreClient::Write> chunk;
            chunk.reserve(end - start);
            for (size_t i = start; i < end; ++i)
                chunk.push_back({k.collection, writes[i].doc_id, writes[i].fields});
            std::vector<Status> st = client->write_many(chunk);
            for (size_t i = start; i < end; ++i) {
                const size_t j = i - start;
                if (j < st.size() && st[j]) {
                    done.emplace_back(writes[i].doc_id, writes[i].fp);
                } else if (!failed) {
                    failed = true;
                    error = j < st.size() ? st[j].error : std::string("no answer for the write");
                }
            }
        }
    }
    record_uploaded(k.collection, done);
    if (failed) {
        console_line(k.error_prefix + error);
        if (k.connection_rule)
            connection_loss_rule(error);
        return false;
    }

    if (all_rows && k.deleted_kind) {
        std::vector<std::string> gone;
        for (const auto& [id, rec] : state) {
            if (local_ids.count(id))
                continue;
            Status s = client->remove(k.collection, id);
            if (!s) {
                forget_uploaded(k.collection, gone);
                console_line(std::string("[Firebase] Error deleting ") + k.deleted_kind + " " + id +
                             ": " + s.error);
                if (k.connection_rule)
                    connection_loss_rule(s.error);
                return false;
            }
            console_line(std::string("[Firebase] Deleted ") + k.deleted_kind + " " + id +
                         " from Firestore");
            gone.push_back(id);
        }
        forget_uploaded(k.collection, gone);
    }

    console_line("[Firebase] Synced " + std::to_string(done.size()) + k.synced_suffix);
    return !row_failed;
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

Result<FieldMap> no_day(Result<FieldMap> (*f)(const db::Row&), const db::Row& r) { return f(r); }

const UploadKind kEntries{
    "entries", ENTRIES_COLLECTION, "id", " entry/entries to Firestore",
    "[Firebase] Error syncing entries: ", true, true, false, false, "entry",
    [](const db::Row& r, const Date&) { return no_day(entry_document, r); }, row_document_id};

const UploadKind kShortage{
    "shortage", SHORTAGE_COLLECTION, "id", " shortage entry/entries to Firestore",
    "[Firebase] Error syncing shortage: ", true, true, false, false, "shortage",
    [](const db::Row& r, const Date&) { return no_day(shortage_document, r); }, row_document_id};

const UploadKind kUsers{
    "users", USERS_COLLECTION, "username", " user(s) to Firestore",
    "[Firebase] Error syncing users: ", false, true, false, false, nullptr,
    [](const db::Row& r, const Date& d) { return user_document(r, d); }, user_document_id};

const UploadKind kDepartments{
    "departments", DEPARTMENTS_COLLECTION, "name", " department(s) to Firestore",
    "[Firebase] Error syncing departments: ", false, false, true, false, nullptr,
    [](const db::Row& r, const Date&) {
        const std::string name = r.get("name").text();
        if (!is_writable_document_id(name))
            return Result<FieldMap>::failure("department \"" + name + "\" is no valid document id; skipped");
        return Result<FieldMap>::success(department_document(name));
    },
    [](const db::Row& r) { return r.get("name").text(); }};

const UploadKind kPatterns{
    "patterns", PATTERNS_COLLECTION, "id", " pattern(s) to Firestore",
    "[Firebase] Error syncing patterns: ", true, true, false, false, "pattern",
    [](const db::Row& r, const Date&) { return no_day(pattern_document, r); }, row_document_id};

const UploadKind kTransferLog{
    "transfer_log", TRANSFER_LOGS_COLLECTION, "id", " transfer_log(s) to Firestore",
    "[Firebase] Error syncing transfer_log: ", true, false, true, true, nullptr,
    [](const db::Row& r, const Date&) { return no_day(transfer_log_document, r); },
    row_document_id};

bool delete_document(const char* collection, const char* kind, int64_t id)
{
    if (!is_firebase_ready())
        return false;
    std::shared_ptr<FirestoreClient> client = db_client();
    if (!client)
        return false;
    const std::string doc_id = std::to_string(id);
    std::lock_guard serial(upload_lock(collection));
    Status s = client->remove(collection, doc_id);
    if (!s) {
        // The row's bookkeeping stays: the next full pass deletes the document.
        console_line(std::string("[Firebase] Error deleting ") + kind + " " + doc_id + ": " + s.error);
        return false;
    }
    forget_uploaded(collection, {doc_id});
    console_line(std::string("[Firebase] Deleted ") + kind + " " + doc_id + " from Firestore");
    return true;
}

} // namespace

bool sync_entries_to_firestore(std::optional<int64_t> entry_id)
{
    return upload(kEntries, id_key(entry_id));
}

bool sync_shortage_to_firestore(std::optional<int64_t> shortage_id)
{
    return upload(kShortage, id_key(shortage_id));
}

bool sync_users_to_firestore(std::optional<std::string> username)
{
    return upload(kUsers, text_key(username));
}

bool sync_departments_to_firestore(std::optional<std::string> dept_name)
{
    return upload(kDepartments, text_key(dept_name));
}

bool sync_patterns_to_firestore(std::optional<int64_t> pattern_id)
{
    return upload(kPatterns, id_key(pattern_id));
}

bool sync_transfer_log_to_firestore(std::optional<int64_t> log_id)
{
    return upload(kTransferLog, id_key(log_id));
}

bool delete_entry_in_firestore(int64_t entry_id)
{
    return delete_document(ENTRIES_COLLECTION, "entry", entry_id);
}

bool delete_shortage_in_firestore(int64_t shortage_id)
{
    return delete_document(SHORTAGE_COLLECTION, "shortage", shortage_id);
}

} // namespace zorvik::cloud
