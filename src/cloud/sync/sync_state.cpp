#include "cloud/sync/sync_state.h"

#include "core/datetime.h"

namespace zorvik::cloud {

namespace {
constexpr const char* kUpsert =
    "INSERT INTO sync_state (collection, doc_id, fingerprint, synced_at, stamp) "
    "VALUES (?1, ?2, ?3, ?4, (SELECT COALESCE(MAX(stamp), 0) + 1 FROM sync_state)) "
    "ON CONFLICT (collection, doc_id) DO UPDATE SET fingerprint = excluded.fingerprint, "
    "synced_at = excluded.synced_at, stamp = excluded.stamp";
} // namespace

void ensure_sync_state_table(db::Connection& c)
{
    c.exec("CREATE TABLE IF NOT EXISTS sync_state (collection TEXT NOT NULL, doc_id TEXT NOT NULL, "
           "fingerprint TEXT NOT NULL, synced_at TEXT, stamp INTEGER NOT NULL DEFAULT 0, "
           "PRIMARY KEY (collection, doc_id)) WITHOUT ROWID");
    c.add_column_if_missing("sync_state", "stamp", "INTEGER NOT NULL DEFAULT 0");
    c.exec("CREATE INDEX IF NOT EXISTS sync_state_stamp ON sync_state (stamp)");
}

std::unordered_map<std::string, SyncRecord> load_sync_state(db::Connection& c,
                                                            const std::string& collection)
{
    std::unordered_map<std::string, SyncRecord> out;
    if (!c.has_table("sync_state"))
        return out;
    db::Statement st =
        c.prepare("SELECT doc_id, fingerprint, stamp FROM sync_state WHERE collection = ?1");
    st.bind(1, collection);
    while (st.step())
        out.emplace(st.text(0), SyncRecord{st.text(1), st.integer(2)});
    return out;
}

int64_t latest_sync_stamp()
{
    try {
        db::Connection c = db::Connection::open();
        if (!c.has_table("sync_state"))
            return 0;
        return c.scalar("SELECT COALESCE(MAX(stamp), 0) FROM sync_state").to_int();
    } catch (const db::DbError&) {
        // Unknown: every record then counts as recent, which only keeps local values.
        return -1;
    }
}

std::optional<std::string> sync_state_of(db::Connection& c, const std::string& collection,
                                         const std::string& doc_id)
{
    if (!c.has_table("sync_state"))
        return std::nullopt;
    db::Value v = c.scalar("SELECT fingerprint FROM sync_state WHERE collection = ?1 AND doc_id = ?2",
                           {collection, doc_id});
    if (v.is_null())
        return std::nullopt;
    return v.text();
}

void record_sync_state(db::Connection& c, const std::string& collection, const std::string& doc_id,
                       const std::string& fingerprint)
{
    c.run(kUpsert, {collection, doc_id, fingerprint, now_iso()});
}

SyncStateWriter::SyncStateWriter(db::Connection& c) : m_st(c.prepare(kUpsert)), m_at(now_iso()) {}

void SyncStateWriter::record(const std::string& collection, const std::string& doc_id,
                             const std::string& fingerprint)
{
    m_st.bind(1, collection).bind(2, doc_id).bind(3, fingerprint).bind(4, m_at);
    try {
        while (m_st.step()) {
        }
    } catch (...) {
        m_st.reset();
        throw;
    }
    m_st.reset();
}

void forget_sync_state(db::Connection& c, const std::string& collection, const std::string& doc_id)
{
    c.run("DELETE FROM sync_state WHERE collection = ?1 AND doc_id = ?2", {collection, doc_id});
}

bool record_uploaded(const std::string& collection,
                     const std::vector<std::pair<std::string, std::string>>& doc_fingerprints)
{
    if (doc_fingerprints.empty())
        return true;
    try {
        db::Connection c = db::Connection::open();
        ensure_sync_state_table(c);
        db::Transaction t(c, true);
        const std::string at = now_iso();
        db::Statement st = c.prepare(kUpsert);
        for (const auto& [id, fp] : doc_fingerprints) {
            st.bind(1, collection).bind(2, id).bind(3, fp).bind(4, at);
            while (st.step()) {
            }
            st.reset();
        }
        t.commit();
        return true;
    } catch (const db::DbError&) {
        return false;
    }
}

bool forget_uploaded(const std::string& collection, const std::vector<std::string>& doc_ids)
{
    if (doc_ids.empty())
        return true;
    try {
        db::Connection c = db::Connection::open();
        if (!c.has_table("sync_state"))
            return true;
        db::Transaction t(c, true);
        for (const auto& id : doc_ids)
            forget_sync_state(c, collection, id);
        t.commit();
        return true;
    } catch (const db::DbError&) {
        return false;
    }
}

} // namespace zorvik::cloud
