/*
 * Keeps one row per collection and document in the sync_state table, holding what was last
 * exchanged with the cloud. Versions exchanged go through one shared upsert, whose ut_key guard
 * stops an older version from replacing a newer one. Special states such as deletions and
 * unanswered creates are written by their own SQL, as a mark in the fingerprint column, without
 * that guard. Functions that take a connection work inside the caller's transaction and let errors
 * through. Those without one open their own connection and turn a database error into false.
 */
#include "cloud/sync/sync_state.h"

#include "core/datetime.h"
#include "cloud/sync/statement_run.h"
#include "cloud/sync/sync_changes.h"

namespace zorvik::cloud {

namespace {
// The update time only moves forward; the stamp column of earlier versions
// stays and is no longer read.
constexpr const char* kUpsertHead =
    "INSERT INTO sync_state (collection, doc_id, fingerprint, synced_at, base, update_time, ut_key) VALUES ";
// A losing row is skipped without an error, so callers can't tell that nothing was stored. Equal
// keys pass, so the same version can be recorded again. A NULL key on either side also passes: a
// row marked missing accepts the next version whatever its time.
constexpr const char* kUpsertTail =
    " ON CONFLICT (collection, doc_id) DO UPDATE SET fingerprint = excluded.fingerprint, "
    "synced_at = excluded.synced_at, base = excluded.base, update_time = excluded.update_time, "
    "ut_key = excluded.ut_key "
    "WHERE sync_state.ut_key IS NULL OR excluded.ut_key IS NULL OR excluded.ut_key >= sync_state.ut_key";

// The conflict clause comes once, after all the value groups. Plain ? parameters are numbered from
// left to right, so the second record starts at parameter 8.
std::string upsert_sql(size_t records)
{
    std::string sql = kUpsertHead;
    for (size_t i = 0; i < records; ++i)
        sql += i == 0 ? "(?, ?, ?, ?, ?, ?, ?)" : ", (?, ?, ?, ?, ?, ?, ?)";
    return sql + kUpsertTail;
}

// The record's seven values from parameter `first` on.
void bind_record(db::Statement& st, int first, const std::string& collection, const std::string& doc_id,
                 const SyncRecord& rec, const std::string& at)
{
    st.bind(first, collection).bind(first + 1, doc_id).bind(first + 2, rec.fingerprint).bind(first + 3, at);
    st.bind(first + 4, rec.base);
    // Time and key become NULL together; a key left without its time would still take part in the
    // upsert's guard.
    if (rec.update_time.empty()) {
        st.bind(first + 5, db::Value());
        st.bind(first + 6, db::Value());
    } else {
        st.bind(first + 5, rec.update_time).bind(first + 6, update_time_key(rec.update_time));
    }
}

void upsert(db::Statement& st, const std::string& collection, const std::string& doc_id, const SyncRecord& rec,
            const std::string& at)
{
    bind_record(st, 1, collection, doc_id, rec, at);
    run_to_end(st);
}
} // namespace

// Searches the whole list, so with "?A B" stored both A and B count as sent. The empty check
// matters because an empty string is found in any text.
bool SyncRecord::attempted(const std::string& content_fingerprint) const
{
    return attempt() && !content_fingerprint.empty() && fingerprint.find(content_fingerprint) != std::string::npos;
}

// Makes update times comparable as plain text. Unpadded, "10:00:00.5Z" would sort before
// "10:00:00Z", since '.' comes before 'Z', although it is half a second later. What follows the
// digits is dropped, so keys compare correctly only between times of the same zone. Text shorter
// than 19 characters is returned as it came.
std::string update_time_key(const std::string& t)
{
    // "2024-03-01T10:00:00.5Z" -> "2024-03-01T10:00:00.500000000"
    if (t.size() < 19)
        return t;
    std::string out = t.substr(0, 19) + ".";
    std::string frac;
    size_t i = 19;
    if (i < t.size() && t[i] == '.')
        for (++i; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i)
            frac += t[i];
    // Pads with zeros, and cuts anything beyond nine digits: "5" becomes "500000000", no fraction
    // becomes "000000000".
    frac.resize(9, '0');
    return out + frac;
}

// Tombstones, pending deletions and attempts are returned too; the caller tells them apart by the
// fingerprint's mark.
std::unordered_map<std::string, SyncRecord> load_sync_state(db::Connection& c, const std::string& collection)
{
    std::unordered_map<std::string, SyncRecord> out;
    db::Statement st = c.prepare("SELECT doc_id, fingerprint, base, update_time FROM sync_state WHERE collection = ?1");
    st.bind(1, collection);
    while (st.step())
        out.emplace(st.text(0), SyncRecord{st.text(1), st.text(2), st.text(3)});
    return out;
}

std::optional<SyncRecord> sync_record_of(db::Connection& c, const std::string& collection, const std::string& doc_id)
{
    auto rows = c.query("SELECT fingerprint, base, update_time FROM sync_state "
                        "WHERE collection = ?1 AND doc_id = ?2",
                        {collection, doc_id});
    if (rows.rows.empty())
        return std::nullopt;
    const auto& r = rows.rows.front();
    // A NULL base or update time becomes an empty string, which is how SyncRecord says "not
    // known".
    return SyncRecord{r[0].text(), r[1].is_null() ? std::string() : r[1].text(),
                      r[2].is_null() ? std::string() : r[2].text()};
}

void record_sync_state(db::Connection& c, const std::string& collection, const std::string& doc_id,
                       const SyncRecord& rec)
{
    db::Statement st = c.prepare(upsert_sql(1));
    upsert(st, collection, doc_id, rec, now_iso());
}

// The time is taken once, so all rows written through one cache carry the same synced_at. The
// connection is held by reference and must outlive the cache.
SyncStateCache::SyncStateCache(db::Connection& c, const std::string& collection)
    : m_c(c), m_collection(collection), m_at(now_iso()),
      m_get(c.prepare("SELECT fingerprint, base, update_time FROM sync_state WHERE collection = ?1 AND doc_id = ?2")),
      m_put(c.prepare(upsert_sql(1)))
{}

std::optional<SyncRecord> SyncStateCache::get(const std::string& doc_id)
{
    m_get.bind(1, m_collection).bind(2, doc_id);
    std::optional<SyncRecord> out;
    try {
        if (m_get.step())
            out = SyncRecord{m_get.text(0), m_get.text(1), m_get.text(2)};
    } catch (...) {
        // Reset on failure as well: SQLite refuses new bindings on a statement that was stepped
        // and not reset, so the next get would fail.
        m_get.reset();
        throw;
    }
    m_get.reset();
    return out;
}

void SyncStateCache::put(const std::string& doc_id, const SyncRecord& rec)
{
    upsert(m_put, m_collection, doc_id, rec, m_at);
}

void SyncStateCache::put_many(const std::vector<std::pair<std::string, SyncRecord>>& records)
{
    // An empty list writes nothing, and a single record uses the statement already prepared for
    // put.
    if (records.size() <= 1) {
        for (const auto& [id, rec] : records)
            put(id, rec);
        return;
    }
    // The number of placeholders is fixed in the SQL text, so each list size needs a statement of
    // its own, kept for the next list of that size. Seven parameters per record have to fit within
    // SQLite's parameter limit.
    auto it = m_put_many.find(records.size());
    if (it == m_put_many.end()) {
        it = m_put_many.emplace(records.size(), m_c.prepare(upsert_sql(records.size()))).first;
    }
    db::Statement& st = it->second;
    // Three records bind from parameters 1, 8 and 15.
    int first = 1;
    for (const auto& [id, rec] : records) {
        bind_record(st, first, m_collection, id, rec, m_at);
        first += 7;
    }
    run_to_end(st);
}

void mark_missing_in_cloud(db::Connection& c, const std::string& collection, const std::string& doc_id)
{
    // The key is cleared with the time, otherwise the upsert's guard would still compare the next
    // version with the one that is gone.
    c.run("UPDATE sync_state SET update_time = NULL, ut_key = NULL WHERE collection = ?1 AND doc_id = ?2",
          {collection, doc_id});
}

void mark_kept_here_only(db::Connection& c, const std::string& collection, const std::string& doc_id)
{
    // Only a plain fingerprint gets the mark: "ab" becomes "~ab", and a second call changes
    // nothing. Tombstones, pending deletions and attempts keep their own mark, which has to stay
    // the first character to be recognised.
    c.run("UPDATE sync_state SET fingerprint = ?3 || fingerprint WHERE collection = ?1 AND doc_id = ?2 "
          "AND substr(fingerprint, 1, 1) NOT IN ('~', '-', 'x', '?')",
          {collection, doc_id, std::string(1, kUnsureMark)});
}

// Removes a tombstone as well, after which the document counts as never exchanged.
void forget_sync_state(db::Connection& c, const std::string& collection, const std::string& doc_id)
{
    c.run("DELETE FROM sync_state WHERE collection = ?1 AND doc_id = ?2", {collection, doc_id});
}

void mark_deleted_in_sync_state(db::Connection& c, const std::string& collection, const std::string& doc_id,
                                const std::string& deletion_time)
{
    // Without a deletion time the key is NULL, so any later upsert replaces the tombstone. With
    // one, a version that carries an older time is held back.
    const db::Value t = deletion_time.empty() ? db::Value() : db::Value(deletion_time);
    const db::Value key = deletion_time.empty() ? db::Value() : db::Value(update_time_key(deletion_time));
    // Unlike the shared upsert this has no time guard: the deletion replaces whatever version was
    // recorded.
    c.run("INSERT INTO sync_state (collection, doc_id, fingerprint, synced_at, base, update_time, ut_key) "
          "VALUES (?1, ?2, ?3, ?4, NULL, ?5, ?6) ON CONFLICT (collection, doc_id) DO UPDATE SET "
          "fingerprint = excluded.fingerprint, synced_at = excluded.synced_at, base = NULL, "
          "update_time = excluded.update_time, ut_key = excluded.ut_key",
          {collection, doc_id, std::string(kDeletedMark), now_iso(), t, key});
}

bool mark_deleted_uploaded(const std::string& collection, const std::vector<std::string>& doc_ids,
                           const std::vector<std::string>& deletion_times)
{
    if (doc_ids.empty())
        return true;
    try {
        db::Connection c = db::Connection::open();
        db::Transaction t(c, true);
        // The times are matched to the ids by position; ids beyond the end of a shorter list get a
        // tombstone without a time.
        for (size_t i = 0; i < doc_ids.size(); ++i)
            mark_deleted_in_sync_state(c, collection, doc_ids[i],
                                       i < deletion_times.size() ? deletion_times[i] : std::string());
        t.commit();
        return true;
    } catch (const db::DbError&) {
        return false;
    }
}

bool mark_deletion_pending(const std::string& collection, const std::string& doc_id)
{
    try {
        db::Connection c = db::Connection::open();
        // On an existing row only the mark and synced_at change; base and update time stay. A
        // tombstone is left alone, since the cloud already knows that deletion, and the call still
        // returns true.
        c.run("INSERT INTO sync_state (collection, doc_id, fingerprint, synced_at, base, update_time, ut_key) "
              "VALUES (?1, ?2, ?3, ?4, NULL, NULL, NULL) ON CONFLICT (collection, doc_id) DO UPDATE SET "
              "fingerprint = excluded.fingerprint, synced_at = excluded.synced_at "
              "WHERE sync_state.fingerprint <> ?5",
              {collection, doc_id, std::string(kDeletionPendingMark), now_iso(), std::string(kDeletedMark)});
        return true;
    } catch (const db::DbError&) {
        return false;
    }
}

bool record_create_attempts(const std::string& collection,
                            const std::vector<std::pair<std::string, SyncRecord>>& records)
{
    if (records.empty())
        return true;
    try {
        db::Connection c = db::Connection::open();
        db::Transaction t(c, true);
        // Sending A stores "?A" with A's base. Sending B next gives "?A B" and leaves the base at
        // A; sending A again finds it in the list and changes nothing. A row without the '?' mark
        // is not touched. The list is cut at 600 characters, which keeps the oldest fingerprints.
        db::Statement st =
            c.prepare("INSERT INTO sync_state (collection, doc_id, fingerprint, synced_at, base, update_time, ut_key) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, NULL, NULL) ON CONFLICT (collection, doc_id) DO UPDATE SET "
                      "fingerprint = substr(sync_state.fingerprint || ' ' || substr(excluded.fingerprint, 2), 1, 600) "
                      "WHERE substr(sync_state.fingerprint, 1, 1) = '?' "
                      "AND instr(sync_state.fingerprint, substr(excluded.fingerprint, 2)) = 0");
        const std::string at = now_iso();
        for (const auto& [id, rec] : records) {
            // The mark is added here, so callers pass the plain fingerprint.
            st.bind(1, collection).bind(2, id).bind(3, std::string(1, kAttemptMark) + rec.fingerprint).bind(4, at);
            st.bind(5, rec.base);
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

bool record_uploaded(const std::string& collection, const std::vector<std::pair<std::string, SyncRecord>>& records,
                     const std::vector<std::pair<std::string, int64_t>>& marks)
{
    // With no records the marks are not cleared either; the caller has to clear those separately.
    if (records.empty())
        return true;
    try {
        db::Connection c = db::Connection::open();
        db::Transaction t(c, true);
        const std::string at = now_iso();
        db::Statement st = c.prepare(upsert_sql(1));
        for (const auto& [id, rec] : records)
            upsert(st, collection, id, rec, at);
        // In the same transaction as the records: if the commit fails the marks stay too, and the
        // next pass looks at these documents again.
        clear_read_marks(c, collection, marks);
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
        db::Transaction t(c, true);
        // An id without a row is no error; its DELETE simply matches nothing.
        for (const auto& id : doc_ids)
            forget_sync_state(c, collection, id);
        t.commit();
        return true;
    } catch (const db::DbError&) {
        return false;
    }
}

} // namespace zorvik::cloud
