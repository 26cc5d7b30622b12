// Download and merge of entries, shortage, users and departments.
//
// Merge rule, per document, against the local row with the same key and the
// version last exchanged with the cloud (sync_state: base content and the
// cloud's update time):
//   - a version older than the one last exchanged (the stream predates an
//     upload running alongside) is passed over;
//   - a deletion record newer than the document: deleted elsewhere by a
//     person; applied here;
//   - no local row: inserted, unless a record says it was deleted here and
//     the deletion is still on its way;
//   - local row with a base: three-way merge (sync_merge.h); the merged row
//     is stored here and, when it differs from the cloud's, uploaded by the
//     next pass on that version;
//   - local row without a base: an equal row is in step; a row of this
//     workstation's own ids that differs is another workstation's record
//     under the same id, and is renumbered so that both survive; anything
//     else (rows from before the bookkeeping) takes the cloud's values, as
//     before, or keeps its own when it changed since the last exchange.
// Absence from a listing never deletes a local row: a document the
// bookkeeping knows but the cloud lacks is written again by the next pass.
//
// Batches and shortages are asked for by a query: the documents written
// since the last download began, less a margin (sync_watermarks.h), and the
// deletion records made since; a full listing the first time and now and
// then in the background (reconcile_with_firestore). Pages are written as
// they arrive, in short transactions, so a user's save never waits long and
// memory holds a few pages, not the collection. A download cut short keeps
// what it merged (each document by the same rules) and counts as failed.
#include "cloud/sync/sync_download.h"

#include "core/console.h"
#include "core/datetime.h"
#include "core/db.h"
#include "core/record_changes.h"
#include "core/record_ids.h"
#include "core/schema.h"
#include "cloud/department_cloud.h"
#include "cloud/firebase_config.h"
#include "cloud/sync/sync_changes.h"
#include "cloud/sync/sync_local.h"
#include "cloud/sync/sync_watermarks.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_set>

namespace zorvik::cloud {
namespace {

// Failed collection reads of this thread's current download, so that the
// whole download can say whether it was complete.
thread_local int t_download_failures = 0;
thread_local bool t_last_complete = false;
bool& last_download_complete() { return t_last_complete; }

void download_failed(const std::string& line)
{
    ++t_download_failures;
    console_line(line);
}

// Documents per write transaction while nobody else waits to write: each
// commit costs the disk's flushes, so not too few; a save that comes waits
// for at most 16 documents and the commit.
constexpr size_t kDocsPerTransaction = 2000;
constexpr std::chrono::milliseconds kChunkTime{250};
// Bookkeeping steps after the listing, per transaction.
constexpr size_t kStepsPerTransaction = 200;
// Rows a download writes as the cloud holds them, per statement: each
// statement costs its own journal of the pages it changes.
constexpr size_t kRowsPerStatement = 50;

// Between two chunks: a save waiting for the database goes first (bounded,
// so a writer that never finishes cannot stop the download).
void let_waiting_writers_in()
{
    for (int i = 0; i < 500 && db::writers_waiting() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

struct DownloadKind {
    const CollectionKind& k;
    const char* noun;         // "entries", "shortage entries", "users"
    const char* error_prefix; // "[Firebase] Error downloading entries: "
    explicit DownloadKind(const CollectionKind& kind)
        : k(kind), noun(kind.download->noun), error_prefix(kind.download->error_prefix)
    {}
};

enum class Scope { changes, everything };

// The key the store's feed names a record by.
RecordKey record_key(const CollectionKind& k, const std::string& id)
{
    if (k.numbered) {
        try {
            return RecordKey(static_cast<int64_t>(std::stoll(id)));
        } catch (const std::exception&) {
        }
    }
    return RecordKey(id);
}

// After the commit that made them: the open views follow.
void publish_changes(ChangeFeed* feed, RecordChanges& changed)
{
    if (feed && !changed.empty())
        feed->publish(std::move(changed));
    changed.clear();
}

// State of one collection's download across its transactions.
struct Tally {
    int count = 0, kept_local = 0, removed = 0;
    std::vector<std::string> notes;
    std::set<int64_t> shared_parts;
    std::vector<std::pair<std::string, std::string>> leftover; // deleted documents still listed, with update time
    bool blind_writer = false; // a document changed since the last exchange by a writer without server_time
    // Local rows this download changed, published once their transaction is committed.
    RecordChanges changed;
};

class DocumentMerger {
public:
    DocumentMerger(db::Connection& c, const DownloadKind& d, const std::map<std::string, std::string>& deletions,
                   Tally& tally)
        : m_c(c), m_d(d), m_k(d.k), m_deletions(deletions), m_tally(tally), m_reader(c, m_k.table, m_k.key_column),
          m_state(c, m_k.collection), m_own(c), m_marks(c, m_k.collection), m_day(today()), m_by_name(!m_k.numbered)
    {
        if (m_by_name)
            m_holder.emplace(
                c.prepare(std::string("SELECT \"") + m_k.key_column + "\" FROM \"" + m_k.table + "\" WHERE id = ?1"));
    }

    // A row the download writes as the cloud holds it is no change made
    // here: stored without a mark, unless it carried one already (a change
    // made here, which the next pass still looks at). One it leaves
    // different from the cloud's version is uploaded.
    void merge(DownloadedRow& r, const Document& doc)
    {
        const std::string id = m_by_name ? r.username : std::to_string(r.id);
        const bool had = m_marks.has(id);
        const int kept = m_tally.kept_local;
        m_as_cloud_unmarked = !had;
        m_marked_write = false;
        merge_row(r, doc);
        if (m_tally.kept_local != kept)
            m_marks.touch(id);
        else if (!had && m_marked_write)
            m_marks.clear(id);
    }

    void merge_row(DownloadedRow& r, const Document& doc)
    {
        const std::string id = m_by_name ? r.username : std::to_string(r.id);
        // A second document of the same record (its name differs from its
        // id): what it is merged with must be written first.
        if (m_pending_ids.count(id))
            flush();
        const db::Value key = m_by_name ? db::Value(r.username) : db::Value(static_cast<long long>(r.id));
        const auto rec = m_state.get(id);
        if (rec && !rec->update_time.empty() && update_time_key(doc.update_time) < update_time_key(rec->update_time))
            return; // older than what this workstation already exchanged
        if (rec && !rec->update_time.empty() && !doc.fields.count(kServerTimeField) &&
            update_time_key(doc.update_time) > update_time_key(rec->update_time))
            m_tally.blind_writer = true;
        const auto del = m_deletions.find(id);
        if (del != m_deletions.end() && update_time_key(del->second) >= update_time_key(doc.update_time)) {
            flush();
            m_marked_write = true;
            if (apply_deletion_locally(m_c, m_k, id, m_day, del->second)) {
                ++m_tally.removed;
                note(id, RecordChange::Kind::Deleted);
            }
            // The workstation that deleted it did not remove the document: this one does.
            m_tally.leftover.push_back({id, doc.update_time});
            return;
        }
        const SyncRecord seen{fingerprint(doc.fields), encode_base(doc.fields), doc.update_time};
        std::optional<db::Row> local = m_reader.read(key);
        if (m_by_name)
            keep_other_users_id(r);

        if (!local) {
            if (rec && rec->tombstone() && written_after_deletion(*rec, del, doc)) {
                flush();
                // A writer that knows nothing of deletions (the older program)
                // wrote the record again after it was deleted: it is back on
                // every workstation alike, rather than here and not there.
                store_as_cloud([&] { writer().insert(r.columns); });
                note(id);
                m_state.put(id, seen);
                ++m_tally.count;
                m_tally.notes.push_back(std::string("[Firebase] ") + m_k.label + " " + id +
                                        " was deleted, then written again by a workstation that does not know "
                                        "of the deletion (the older program); it is back");
                return;
            }
            if (rec)
                return; // deleted here; the next pass mirrors the deletion
            if (!m_by_name && m_own.contains(r.id))
                m_tally.shared_parts.insert(id_part_of(r.id));
            note(id);
            ++m_tally.count;
            if (m_as_cloud_unmarked && !m_by_name) {
                // The common case of a first download: written with the next
                // rows of its kind in one statement.
                m_pending_rows.push_back(std::move(r.columns));
                m_pending_states.emplace_back(id, seen);
                m_pending_ids.insert(id);
                if (m_pending_rows.size() >= kRowsPerStatement)
                    flush();
                return;
            }
            flush();
            store_as_cloud([&] { writer().insert(r.columns); });
            m_state.put(id, seen);
            return;
        }
        flush();
        const FieldMap theirs = content_of(doc.fields);
        const auto mine = row_content(m_k, *local, m_day);
        const bool attempt = rec && rec->attempt();
        if (attempt) {
            if (rec->attempted(fingerprint(theirs))) {
                // This workstation's create landed without its answer.
                m_state.put(id, seen);
                ++m_tally.count;
                return;
            }
        }
        auto base = rec && !attempt ? decode_content(rec->base) : std::nullopt;
        if (attempt) {
            // Edited elsewhere after a create whose answer was lost: merge on
            // what was sent. Only the origin token sent with it tells; a
            // document without it is another record under the same id.
            auto sent = decode_content(rec->base);
            if (sent && same_origin(*sent, doc.fields))
                base = sent;
        }
        if (!base) {
            if (mine && *mine == theirs) {
                m_state.put(id, seen);
            } else if (rec && !attempt && !(mine && same_content(fingerprint(*mine), rec->base_fingerprint()))) {
                // Changed here since the last exchange (bookkeeping of an
                // earlier version): kept, and uploaded on this version.
                ++m_tally.kept_local;
                m_state.put(id, seen);
            } else if ((!rec || attempt) && !m_by_name) {
                // Another record holds this id (another workstation's, or one
                // that came without bookkeeping, by the older program or by
                // hand): both records stay.
                if (m_own.contains(r.id))
                    m_tally.shared_parts.insert(id_part_of(r.id));
                m_marked_write = true; // the record's new id is marked: it is uploaded there
                const int64_t fresh = renumber_local_record(m_c, m_k, r.id);
                m_tally.notes.push_back(std::string("[Firebase] ") + m_k.label + " " + id +
                                        " of this workstation clashed with another workstation's record; "
                                        "it is now " +
                                        std::to_string(fresh));
                store_as_cloud([&] { writer().insert(r.columns); });
                note(std::to_string(fresh));
                note(id);
                m_state.put(id, seen);
            } else {
                // An account is its name: the cloud's values. One made here
                // too (the same name on two workstations) keeps what this
                // side typed in sync_conflicts.
                if ((!rec || attempt) && mine)
                    record_conflicts(m_c, m_k.collection, id, m_k.label, local_kept_over(theirs, *mine));
                keep_equal_quantity(r.columns, *local);
                store_as_cloud([&] { writer().update(r.columns, key); });
                note(id);
                m_state.put(id, seen);
            }
            ++m_tally.count;
            return;
        }
        if (rec->update_time == doc.update_time) {
            if (rec->unsure()) // back in the cloud: no longer kept here only
                m_state.put(id, seen);
            ++m_tally.count; // the cloud holds the version last exchanged
            return;
        }
        if (went_back(*base, doc.fields)) {
            // The cloud holds an older version than the one last exchanged:
            // this row is written over it; its older values are noted.
            record_conflicts(m_c, m_k.collection, id, m_k.label, local_kept_over(mine ? *mine : FieldMap{}, theirs));
            m_state.put(id, seen);
            ++m_tally.kept_local;
            ++m_tally.count;
            return;
        }
        MergeResult m = merge_three_way(m_k.collection, mine ? *mine : FieldMap{}, *base, theirs);
        if (mine && m.merged != *mine) {
            m_marked_write = true;
            write_content_locally(m_c, m_k, id, m.merged, local);
            note(id);
        }
        if (m.merged != theirs)
            ++m_tally.kept_local;
        record_conflicts(m_c, m_k.collection, id, m_k.label, m.conflicts);
        if (blind_rewrite(*base, doc.fields))
            record_rewritten(m_c, m_k.collection, id, m_k.label,
                             taken_back(*base, mine ? *mine : FieldMap{}, theirs, m.conflicts));
        m_state.put(id, seen);
        ++m_tally.count;
    }

    // Writes the rows waiting for a statement of their own, before anything
    // else reads or writes the tables (and before the commit).
    void flush()
    {
        if (m_pending_rows.empty())
            return;
        std::vector<const ColumnValues*> same;
        auto write_same = [&] {
            db::MarksOff off(m_c);
            writer().insert_rows(same);
            same.clear();
        };
        // The optional columns may differ from row to row: one statement per run of equal column lists.
        for (const ColumnValues& row : m_pending_rows) {
            if (!same.empty() && !same_columns(*same.front(), row))
                write_same();
            same.push_back(&row);
        }
        write_same();
        m_state.put_many(m_pending_states);
        m_pending_rows.clear();
        m_pending_states.clear();
        m_pending_ids.clear();
    }

    RowWriter& writer()
    {
        // A failed write abandons the chunk's whole transaction.
        if (!m_writer)
            m_writer.emplace(m_c, m_k.table, m_k.key_column, true);
        return *m_writer;
    }

private:
    static bool same_columns(const ColumnValues& a, const ColumnValues& b)
    {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].first != b[i].first)
                return false;
        return true;
    }

    // Writes the cloud's row exactly: no mark when the row had none.
    template <class Write>
    void store_as_cloud(const Write& write)
    {
        if (!m_as_cloud_unmarked) {
            m_marked_write = true;
            write();
            return;
        }
        db::MarksOff off(m_c);
        write();
    }

    void note(const std::string& id, RecordChange::Kind kind = RecordChange::Kind::Changed)
    {
        // A kind the store never names has no views to follow it.
        if (m_k.notice)
            m_tally.changed.push_back(RecordChange{*m_k.notice, record_key(m_k, id), kind, true});
    }

    // The document was written after the deletion this tombstone records:
    // by the tombstone's own time, else by the deletion record read with it.
    bool written_after_deletion(const SyncRecord& rec, std::map<std::string, std::string>::const_iterator del,
                                const Document& doc) const
    {
        if (!rec.update_time.empty())
            return update_time_key(doc.update_time) > update_time_key(rec.update_time);
        // An older tombstone without its time: only a record known to be
        // older than the document tells (the check above let it through).
        return del != m_deletions.end();
    }

    // An id that belongs to another local account is never taken from it.
    void keep_other_users_id(DownloadedRow& r)
    {
        m_holder->bind(1, db::Value(static_cast<long long>(r.id)));
        std::optional<std::string> name;
        if (m_holder->step())
            name = m_holder->text(0);
        m_holder->reset();
        if (name && *name != r.username && !r.columns.empty() && r.columns.front().first == "id")
            r.columns.erase(r.columns.begin());
    }

    db::Connection& m_c;
    const DownloadKind& m_d;
    const CollectionKind& m_k;
    const std::map<std::string, std::string>& m_deletions;
    Tally& m_tally;
    RowReader m_reader;
    SyncStateCache m_state;
    OwnRecordIds m_own;
    ChangeMarks m_marks;
    std::optional<RowWriter> m_writer;
    std::optional<db::Statement> m_holder;
    Date m_day;
    // Rows taken exactly as the cloud holds them (without a mark), and their bookkeeping, not written yet.
    std::vector<ColumnValues> m_pending_rows;
    std::vector<std::pair<std::string, SyncRecord>> m_pending_states;
    std::unordered_set<std::string> m_pending_ids;
    bool m_by_name;                   // records known by their name (accounts), which keep their local id
    bool m_as_cloud_unmarked = false; // the row in hand had no mark
    bool m_marked_write = false;      // a write of the row in hand went through the triggers
};

// The write transaction documents are merged in. It ends after
// kDocsPerTransaction documents or kChunkTime, or as soon as another writer
// waits (asked every 16 documents), and before the next page is waited for.
class Chunk {
public:
    Chunk(db::Connection& c, const DownloadKind& d, const std::map<std::string, std::string>& deletions, Tally& tally,
          ChangeFeed* feed)
        : m_c(c), m_d(d), m_deletions(deletions), m_tally(tally), m_feed(feed)
    {}
    ~Chunk()
    {
        m_merger.reset();
        m_tx.reset(); // rolled back: an error is on its way up
    }
    Chunk(const Chunk&) = delete;
    Chunk& operator=(const Chunk&) = delete;

    void open()
    {
        if (m_tx)
            return;
        m_tx.emplace(m_c, true);
        m_merger.emplace(m_c, m_d, m_deletions, m_tally);
        m_count = 0;
        m_until = std::chrono::steady_clock::now() + kChunkTime;
    }
    void merge(DownloadedRow& r, const Document& doc)
    {
        open();
        m_merger->merge(r, doc);
        ++m_count;
        if (m_count >= kDocsPerTransaction ||
            (m_count % 16 == 0 && (db::writers_waiting() > 0 || std::chrono::steady_clock::now() >= m_until)))
            close();
    }
    void close()
    {
        if (!m_tx)
            return;
        m_merger->flush();
        m_merger.reset();
        m_tx->commit();
        m_tx.reset();
        publish_changes(m_feed, m_tally.changed);
        let_waiting_writers_in();
    }

private:
    db::Connection& m_c;
    const DownloadKind& m_d;
    const std::map<std::string, std::string>& m_deletions;
    Tally& m_tally;
    ChangeFeed* m_feed;
    std::optional<db::Transaction> m_tx;
    std::optional<DocumentMerger> m_merger;
    size_t m_count = 0;
    std::chrono::steady_clock::time_point m_until;
};

// Pages of a listing or a query, handed over as they arrive.
using PageSink = FirestoreClient::PageSink;
using PageSource = std::function<Result<size_t>(const PageSink&)>;

// Fetches the pages on a thread of its own while the ones before are
// written, a few pages ahead at most: the download costs about the larger of
// the two, and holds only those pages in memory.
class PagePipe {
public:
    explicit PagePipe(PageSource source)
    {
        m_thread = std::thread([this, source = std::move(source)] {
            Result<size_t> r = Result<size_t>::failure("the listing was not read");
            try {
                r = source([this](std::vector<Document>&& page) { return push(std::move(page)); });
            } catch (const std::exception& e) {
                r = Result<size_t>::failure(e.what());
            } catch (...) {
                r = Result<size_t>::failure("unknown error while reading the listing");
            }
            std::lock_guard lock(m_mutex);
            m_result = std::move(r);
            m_done = true;
            m_cv.notify_all();
        });
    }
    ~PagePipe() { finish(); }
    PagePipe(const PagePipe&) = delete;
    PagePipe& operator=(const PagePipe&) = delete;

    // A page (or the end) is there: next() will not wait.
    bool ready()
    {
        std::lock_guard lock(m_mutex);
        return !m_pages.empty() || m_done;
    }
    // The next page; nullopt once the source has ended.
    std::optional<std::vector<Document>> next()
    {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [this] { return !m_pages.empty() || m_done; });
        if (m_pages.empty())
            return std::nullopt;
        std::vector<Document> page = std::move(m_pages.front());
        m_pages.pop_front();
        m_cv.notify_all();
        return page;
    }
    // Stops the source at its next page and waits for it.
    Result<size_t> finish()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
            m_cv.notify_all();
        }
        if (m_thread.joinable())
            m_thread.join();
        return m_result;
    }

private:
    static constexpr size_t kPagesAhead = 4;
    bool push(std::vector<Document>&& page)
    {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [this] { return m_stop || m_pages.size() < kPagesAhead; });
        if (m_stop)
            return false;
        m_pages.push_back(std::move(page));
        m_cv.notify_all();
        return true;
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::vector<Document>> m_pages;
    bool m_done = false, m_stop = false;
    Result<size_t> m_result = Result<size_t>::failure("the listing was not read");
    std::thread m_thread;
};

// Documents taken so far by the download running now (the start-up splash).
std::atomic<size_t> g_documents_so_far{0};

constexpr int kQueryPageSize = 1000;

// Deletion records by collection, then document id: the record's update time.
using DeletionRecords = std::map<std::string, std::map<std::string, std::string>>;

// What a download by changes asks of the deletion records.
struct DeletionAsk {
    std::optional<std::string> service_since; // server_time at least this
    std::optional<std::string> since;         // deleted_at at least this (writers without the service's time)
};

struct DeletionAnswer {
    Result<DeletionRecords> records = Result<DeletionRecords>::failure("the deletion records were not read");
    std::string read_time;  // the service's time the earliest query began
    std::string published;  // the cutoff of a prune made since, if any
    bool unstamped = false; // a record without the service's time came
};

std::string earliest_time(const std::string& a, const std::string& b)
{
    if (a.empty())
        return b;
    if (b.empty())
        return a;
    return update_time_key(b) < update_time_key(a) ? b : a;
}

// Deletion records written since, for every kind the pass takes by its
// changes: by the service's time, and by the deleting workstation's
// `deleted_at` for records of writers that do not set it. The two queries
// go out at once.
DeletionAnswer recent_deletion_records(const std::shared_ptr<FirestoreClient>& client, const DeletionAsk& ask)
{
    struct One {
        Result<size_t> r = Result<size_t>::success(0);
        std::vector<Document> docs;
        std::string read_time;
    };
    auto run = [client](std::function<Result<size_t>(const FirestoreClient::PageSink&, std::string*)> q) {
        One o;
        o.r = q(
            [&o](std::vector<Document>&& page) {
                for (auto& d : page)
                    o.docs.push_back(std::move(d));
                return true;
            },
            &o.read_time);
        return o;
    };
    std::future<One> by_service, by_clock;
    // One field each: a filter on `collection` as well would need a composite index.
    if (ask.service_since)
        by_service = std::async(std::launch::async, run, [client, from = *ask.service_since](auto& sink, auto* t) {
            return client->query_pages_after_time(DELETIONS_COLLECTION, kServerTimeField, from, kQueryPageSize, sink,
                                                  t);
        });
    if (ask.since)
        by_clock = std::async(std::launch::async, run, [client, from = *ask.since](auto& sink, auto* t) {
            return client->query_pages(DELETIONS_COLLECTION, "deleted_at", FieldValue(from), kQueryPageSize, sink, t);
        });
    DeletionAnswer a;
    DeletionRecords out;
    std::string error;
    for (std::future<One>* f : {&by_service, &by_clock}) {
        if (!f->valid())
            continue;
        One o = f->get();
        if (!o.r) {
            error = o.r.error;
            continue;
        }
        a.read_time = earliest_time(a.read_time, o.read_time);
        for (const auto& d : o.docs) {
            // A prune since the last download: found by the same queries.
            if (const std::string cutoff = published_cutoff(d); !cutoff.empty() && cutoff > a.published)
                a.published = cutoff;
            if (!d.fields.count(kServerTimeField))
                a.unstamped = true;
            const auto dot = d.id.find('.');
            if (dot != std::string::npos)
                out[d.id.substr(0, dot)][d.id.substr(dot + 1)] = d.update_time;
        }
    }
    a.records =
        error.empty() ? Result<DeletionRecords>::success(std::move(out)) : Result<DeletionRecords>::failure(error);
    return a;
}

struct DownloadOptions {
    std::function<bool()> go_on = {};
    ChangeFeed* feed = nullptr;
    bool quiet = false;
    bool by_clock = true; // a download by changes also asks by the writers' clocks
};

// One collection's download in two halves, so that the requests of every
// collection of a pass go out together: start() sends them (each source on
// a thread of its own, a few pages ahead), finish() merges what came, on
// the calling thread, once the pass's deletion records are there.
class CollectionDownload {
public:
    CollectionDownload(const CollectionKind& k, Scope scope, DownloadOptions options)
        : m_d(k), m_scope(scope), m_opt(std::move(options))
    {}

    // Reads the marks; false (said) when they cannot be read.
    bool prepare()
    {
        m_began = now_iso();
        try {
            db::Connection c = db::Connection::open();
            m_marks = download_marks(c, m_d.k.collection);
            if (m_scope == Scope::changes) {
                m_since = changes_since(m_marks, m_began);
                m_service_since = service_changes_since(m_marks);
            }
        } catch (const std::exception& e) {
            download_failed(m_d.error_prefix + std::string(e.what()));
            return false;
        }
        m_full = !m_since.has_value();
        return true;
    }

    bool by_changes() const { return !m_full; }
    bool mirrors_deletions() const { return m_d.k.deleted_kind != nullptr; }
    // Without a service time of its own, the writers' clocks are all it can ask by.
    bool asks_by_clock() const { return m_opt.by_clock || !m_service_since; }
    DeletionAsk deletion_ask() const
    {
        return {m_service_since, asks_by_clock() ? m_since : std::optional<std::string>()};
    }
    // Whether a document without the service's time came by changes.
    bool saw_unstamped() const { return m_unstamped; }

    void start(const std::shared_ptr<FirestoreClient>& client)
    {
        const CollectionKind& k = m_d.k;
        if (m_full) {
            // A listing whole is no pass's work (the first download, the
            // periodic check): its deletion records, then the service's time,
            // then the listing, in that order as before. The service's time
            // comes before the listing begins: the next download asks for
            // what was written since (no workstation's clock decides).
            if (mirrors_deletions()) {
                m_own_deletions = list_deletion_records(*client, k.collection);
                if (m_own_deletions) {
                    auto t = client->service_time();
                    if (!t)
                        m_stamp_error = t.error;
                    else
                        m_service_began = t.value;
                }
            }
            m_pipes.push_back(std::make_unique<PagePipe>(
                PageSource([client, &k](const PageSink& sink) { return client->stream_pages(k.collection, sink); })));
            return;
        }
        // What this program wrote, by the service's time; what a writer
        // without it wrote (the older program), by its clock.
        if (m_service_since)
            m_pipes.push_back(std::make_unique<PagePipe>(PageSource([client, &k, from = *m_service_since,
                                                                     t = &m_read_times[0]](const PageSink& sink) {
                return client->query_pages_after_time(k.collection, kServerTimeField, from, kQueryPageSize, sink, t);
            })));
        if (asks_by_clock())
            m_pipes.push_back(std::make_unique<PagePipe>(
                PageSource([client, &k, from = *m_since, t = &m_read_times[1]](const PageSink& sink) {
                    return client->query_pages(k.collection, "last_synced", FieldValue(from), kQueryPageSize, sink, t);
                })));
    }

    // `shared`: the pass's deletion records (a download by changes of a kind
    // whose deletions are mirrored).
    int finish(const std::shared_ptr<FirestoreClient>& client, const DeletionAnswer* shared);

private:
    bool recent_mark() const
    {
        if (!m_marks || m_marks->began.empty() || m_marks->began > m_began)
            return false;
        auto now = parse_datetime(m_began);
        return now && m_marks->began >= format_iso(to_local(from_local(*now) - kMarkKeptIdle));
    }

    DownloadKind m_d;
    Scope m_scope;
    DownloadOptions m_opt;
    std::string m_began;
    std::optional<DownloadMarks> m_marks;
    std::optional<std::string> m_since, m_service_since;
    bool m_full = true;
    Result<DeletionListing> m_own_deletions = Result<DeletionListing>::failure("the deletion records were not read");
    std::string m_service_began, m_stamp_error;
    std::string m_read_times[2];
    std::vector<std::unique_ptr<PagePipe>> m_pipes;
    bool m_unstamped = false;
};

int CollectionDownload::finish(const std::shared_ptr<FirestoreClient>& client, const DeletionAnswer* shared)
{
    const DownloadKind& d = m_d;
    const CollectionKind& k = d.k;
    std::map<std::string, std::string> deletions;
    std::string service_began;
    // Deletion records before this time may have been pruned before this
    // workstation saw them (it was away longer than they are kept): a
    // document exchanged before it and gone now may have been deleted.
    std::string unseen_before;
    size_t pruned = 0;
    if (mirrors_deletions()) {
        std::optional<DeletionListing> listing;
        if (!m_full) {
            if (!shared || !shared->records) {
                download_failed(d.error_prefix + (shared ? shared->records.error : "no deletion records"));
                return 0;
            }
            if (auto it = shared->records.value.find(k.collection); it != shared->records.value.end())
                deletions = it->second;
            service_began = shared->read_time;
            unseen_before = unseen_deletions_before(m_marks, service_began, shared->published);
            if (!unseen_before.empty()) {
                // Away longer than deletion records are kept: the whole
                // collection instead of the queries already sent.
                m_pipes.clear();
                m_full = true;
                auto all = list_deletion_records(*client, k.collection);
                if (!all) {
                    download_failed(d.error_prefix + all.error);
                    return 0;
                }
                deletions = all.value.records;
                listing = std::move(all.value);
                m_pipes.push_back(std::make_unique<PagePipe>(PageSource(
                    [client, &k](const PageSink& sink) { return client->stream_pages(k.collection, sink); })));
            }
        } else {
            auto all = std::move(m_own_deletions);
            if (!all) {
                download_failed(d.error_prefix + all.error);
                return 0;
            }
            deletions = all.value.records;
            listing = std::move(all.value);
        }
        if (listing) {
            if (service_began.empty() && !m_stamp_error.empty()) {
                download_failed(d.error_prefix + m_stamp_error);
                return 0;
            }
            if (service_began.empty())
                service_began = m_service_began;
            if (service_began.empty()) {
                auto t = client->service_time();
                if (!t) {
                    download_failed(d.error_prefix + t.error);
                    return 0;
                }
                service_began = t.value;
            }
            // A listing whole by schedule may also come before the download
            // that would have found this workstation away too long.
            if (unseen_before.empty())
                unseen_before = unseen_deletions_before(m_marks, service_began, listing->cutoff);
            pruned =
                prune_deletion_records(*client, *listing, service_time_less(service_began, deletion_records_kept()));
        }
    }
    const bool full = m_full;

    Tally tally;
    std::vector<std::string> unsure; // gone, perhaps deleted unseen: kept here only
    size_t listed_count = 0;
    try {
        db::Connection c = db::Connection::open();
        // The ids read, in a table of this connection's temporary database
        // (pages on disk beyond a small cache), not in memory: a full listing
        // names every document of the collection.
        c.exec("CREATE TEMP TABLE IF NOT EXISTS download_listed (doc_id TEXT PRIMARY KEY) WITHOUT ROWID");
        c.exec("DELETE FROM temp.download_listed");
        db::Statement note = c.prepare("INSERT OR IGNORE INTO temp.download_listed (doc_id) VALUES (?1)");
        db::Statement seen = c.prepare("SELECT 1 FROM temp.download_listed WHERE doc_id = ?1");
        // True the first time an id is noted.
        auto first_listed = [&](const std::string& id) {
            note.bind(1, id);
            try {
                note.step();
            } catch (...) {
                note.reset();
                throw;
            }
            note.reset();
            return c.changes() > 0;
        };
        auto listed = [&](const std::string& id) {
            seen.bind(1, id);
            bool found = false;
            try {
                found = seen.step();
            } catch (...) {
                seen.reset();
                throw;
            }
            seen.reset();
            return found;
        };
        bool stopped = false;
        Chunk chunk(c, d, deletions, tally, m_opt.feed);
        for (auto& pipe : m_pipes) {
            for (;;) {
                // No transaction stays open while the network is waited for.
                if (!pipe->ready())
                    chunk.close();
                auto page = pipe->next();
                if (!page)
                    break;
                if (m_opt.go_on && !m_opt.go_on()) {
                    stopped = true;
                    break;
                }
                chunk.open(); // the ids noted go with the chunk's transaction
                std::vector<DownloadedRow> incoming;
                std::vector<const Document*> source;
                incoming.reserve(page->size());
                for (const auto& doc : *page) {
                    // Both queries of a later download may serve one document: merged once.
                    if (!first_listed(doc.id))
                        continue;
                    ++listed_count;
                    if (!full && !doc.fields.count(kServerTimeField))
                        m_unstamped = true;
                    auto r = k.map(doc);
                    if (!r) {
                        // Passed over, said each time it is read: the others still arrive.
                        download_failed(d.error_prefix + r.error);
                        continue;
                    }
                    if (!r.value)
                        continue;
                    // The record's own key, when it differs from the document's name.
                    const std::string key = k.numbered ? std::to_string(r.value->id) : r.value->username;
                    if (key != doc.id)
                        first_listed(key);
                    incoming.push_back(std::move(*r.value));
                    source.push_back(&doc);
                }
                for (size_t i = 0; i < incoming.size(); ++i)
                    chunk.merge(incoming[i], *source[i]);
                g_documents_so_far += page->size();
            }
            if (stopped)
                break;
        }
        chunk.close();
        Result<size_t> listing = Result<size_t>::success(0);
        for (auto& pipe : m_pipes) {
            auto r = pipe->finish();
            if (!r && listing)
                listing = r;
        }
        if (stopped) {
            ++t_download_failures;
            return 0;
        }
        if (!listing) {
            // What was merged stays: each document went by the same rules.
            download_failed(d.error_prefix + listing.error);
            return 0;
        }
        if (!full)
            service_began = earliest_time(service_began, earliest_time(m_read_times[0], m_read_times[1]));

        // Deletions whose documents were not read: gone already, or (a query)
        // unchanged since the last download.
        std::vector<std::string> unlisted_deleted, unlisted_known;
        for (const auto& [id, ut] : deletions)
            if (!listed(id))
                unlisted_deleted.push_back(id);
        if (full) {
            // Records the cloud lacks: written again by the next pass, unless
            // a deletion of theirs may have gone unseen (kept here only).
            // Read in short steps: a long read would hold a save's commit back.
            db::Statement page =
                c.prepare("SELECT s.doc_id, s.update_time, s.fingerprint, "
                          "EXISTS (SELECT 1 FROM temp.download_listed l WHERE l.doc_id = s.doc_id) FROM sync_state s "
                          "WHERE s.collection = ?1 AND s.doc_id > ?2 ORDER BY s.doc_id LIMIT 2000");
            std::string after;
            for (bool more = true; more;) {
                more = false;
                page.bind(1, std::string(k.collection)).bind(2, after);
                while (page.step()) {
                    more = true;
                    after = page.text(0);
                    if (page.column(3).to_int() != 0 || deletions.count(after) || page.column(1).is_null())
                        continue;
                    const std::string fp = page.text(2);
                    if (!fp.empty() && fp[0] == kUnsureMark)
                        continue; // still gone, still kept here only
                    if (deletion_may_be_pruned(unseen_before, page.text(1)) && fp != kDeletedMark)
                        unsure.push_back(after);
                    else
                        unlisted_known.push_back(after);
                }
                page.reset();
                let_waiting_writers_in();
            }
        }
        const Date day = today();
        for (size_t start = 0; start < unlisted_deleted.size(); start += kStepsPerTransaction) {
            db::Transaction t(c, true);
            for (size_t i = start; i < std::min(unlisted_deleted.size(), start + kStepsPerTransaction); ++i)
                if (apply_deletion_locally(c, k, unlisted_deleted[i], day)) {
                    ++tally.removed;
                    if (k.notice)
                        tally.changed.push_back(RecordChange{*k.notice, record_key(k, unlisted_deleted[i]),
                                                             RecordChange::Kind::Deleted, true});
                }
            t.commit();
            publish_changes(m_opt.feed, tally.changed);
            let_waiting_writers_in();
        }
        for (size_t start = 0; start < unlisted_known.size(); start += kStepsPerTransaction) {
            db::Transaction t(c, true);
            for (size_t i = start; i < std::min(unlisted_known.size(), start + kStepsPerTransaction); ++i)
                mark_missing_in_cloud(c, k.collection, unlisted_known[i]);
            t.commit();
            let_waiting_writers_in();
        }
        for (size_t start = 0; start < unsure.size(); start += kStepsPerTransaction) {
            db::Transaction t(c, true);
            for (size_t i = start; i < std::min(unsure.size(), start + kStepsPerTransaction); ++i) {
                mark_kept_here_only(c, k.collection, unsure[i]);
                c.run("INSERT INTO sync_conflicts (collection, doc_id, field, kept, lost, noted_at) "
                      "VALUES (?1, ?2, '*', 'kept here only', 'gone from the cloud: deleted elsewhere or lost', ?3)",
                      {std::string(k.collection), unsure[i], now_iso()});
            }
            t.commit();
            let_waiting_writers_in();
        }
        if (!tally.leftover.empty()) {
            // Only the version the deletion record is newer than goes.
            std::vector<FirestoreClient::Write> removes;
            for (const auto& [id, ut] : tally.leftover)
                removes.push_back({k.collection, id, {}, FirestoreClient::Precondition::unchanged_since(ut), true});
            client->write_many_checked(removes);
        }
        // A download that brought nothing leaves a recent mark alone, so an
        // idle pass writes nothing here: by changes, asking again from it
        // asks for nothing more; a collection listed whole each time asks
        // by no mark at all.
        const bool nothing_here = tally.changed.empty() && tally.kept_local == 0 && tally.removed == 0 &&
                                  tally.notes.empty() && tally.shared_parts.empty() && !tally.blind_writer &&
                                  unlisted_known.empty() && tally.leftover.empty();
        const bool listed_whole = m_scope == Scope::everything && k.download->listed_whole;
        const bool idle =
            nothing_here && (listed_whole || (!full && listed_count == 0 && deletions.empty())) && recent_mark();
        if (!idle) {
            db::Transaction t(c, true);
            for (int64_t p : tally.shared_parts) {
                const int64_t now_part = retire_id_part(c, p);
                if (now_part != p)
                    tally.notes.push_back("[Firebase] Another workstation uses id part " + std::to_string(p) +
                                          "; new records here use part " + std::to_string(now_part));
            }
            record_download(c, k.collection, m_began, full, service_began);
            if (tally.blind_writer)
                note_blind_writer(c, k.collection, m_began);
            t.commit();
        }
    } catch (const std::exception& e) {
        tally.changed.clear();
        download_failed(d.error_prefix + std::string(e.what()));
        return 0;
    }
    for (const auto& n : tally.notes)
        console_line(n);
    if (pruned > 0)
        console_line("[Firebase] Removed " + std::to_string(pruned) + " deletion record(s) older than " +
                     std::to_string(deletion_records_kept().count() / 24) + " days");
    if (!unsure.empty())
        console_line("[Firebase] " + std::to_string(unsure.size()) + " " + d.noun +
                     " gone from the cloud while this workstation was away longer than deletions are kept (" +
                     std::to_string(deletion_records_kept().count() / 24) +
                     " days): deleted elsewhere or lost, which cannot be told; kept here only, not written again "
                     "(Force Sync Now writes them back)");
    if (tally.kept_local > 0)
        console_line("[Firebase] Kept " + std::to_string(tally.kept_local) + " " + d.noun +
                     " changed here since the last sync; they will be uploaded");
    if (tally.removed > 0)
        console_line("[Firebase] Removed " + std::to_string(tally.removed) + " " + d.noun +
                     " deleted on another workstation");
    if (!m_opt.quiet || tally.count > 0)
        console_line("[Firebase] Downloaded " + std::to_string(tally.count) + " " + d.noun + " from Firestore");
    return tally.count;
}

Scope scope_of(const CollectionKind& k) { return k.download->listed_whole ? Scope::everything : Scope::changes; }

int download_kind(const CollectionKind& k, Scope scope, DownloadOptions options = {})
{
    if (!is_firebase_ready())
        return 0;
    std::shared_ptr<FirestoreClient> client = db_client();
    if (!client)
        return 0;
    CollectionDownload d(k, scope, std::move(options));
    if (!d.prepare())
        return 0;
    d.start(client);
    std::optional<DeletionAnswer> deletions;
    if (d.by_changes() && d.mirrors_deletions())
        deletions = recent_deletion_records(client, d.deletion_ask());
    return d.finish(client, deletions ? &*deletions : nullptr);
}

int download_kind(const CollectionKind& k) { return download_kind(k, scope_of(k)); }

// Departments: inserted when absent, never removed; `listed` the collection
// as read (ahead, by the pass).
int merge_departments(Result<std::vector<Document>> docs, const DownloadPass& pass)
{
    const std::string err = "[Firebase] Error downloading departments: ";
    if (!docs) {
        download_failed(err + docs.error);
        return 0;
    }
    int count = 0;
    RecordChanges added;
    try {
        db::Connection c = db::Connection::open();
        db::Transaction t(c, true);
        ChangeMarks marks(c, DEPARTMENTS_COLLECTION);
        SyncStateCache state(c, DEPARTMENTS_COLLECTION);
        for (const auto& d : docs.value) {
            if (d.fields.empty())
                continue;
            auto it = d.fields.find("name");
            if (it == d.fields.end())
                continue;
            const std::string name = to_db_value(it->second).text();
            if (name.empty() || department_delete_pending(c, name))
                continue;
            const bool had = marks.has(name);
            c.run("INSERT OR IGNORE INTO departments (name) VALUES (?1)", {name});
            const bool inserted = c.changes() > 0;
            ++count;
            if (inserted)
                added.push_back(RecordChange{Collection::Departments, name, RecordChange::Kind::Changed, true});
            // The version already exchanged: nothing to note (an idle pass writes nothing).
            const auto known = state.get(name);
            if (!inserted && !had && known && known->update_time == d.update_time)
                continue;
            state.put(name, SyncRecord{fingerprint(d.fields), encode_base(d.fields), d.update_time});
            if (!had)
                marks.clear(name);
        }
        t.commit();
    } catch (const std::exception& e) {
        download_failed(err + e.what());
        return 0;
    }
    publish_changes(pass.changes, added);
    if (!pass.quiet)
        console_line("[Firebase] Downloaded " + std::to_string(count) + " departments from Firestore");
    return count;
}

} // namespace

int download_entries_from_firestore() { return download_kind(registered_kind(ENTRIES_COLLECTION)); }

int download_shortage_from_firestore() { return download_kind(registered_kind(SHORTAGE_COLLECTION)); }

int download_users_from_firestore() { return download_kind(registered_kind(USERS_COLLECTION)); }

int download_departments_from_firestore(const DownloadPass& pass, std::optional<Result<std::vector<Document>>> listed)
{
    if (!is_firebase_ready())
        return 0;
    if (!listed) {
        std::shared_ptr<FirestoreClient> client = db_client();
        if (!client)
            return 0;
        listed = client->stream(DEPARTMENTS_COLLECTION);
    }
    return merge_departments(std::move(*listed), pass);
}

bool download_all_from_firestore(const DownloadPass& pass)
{
    if (!is_firebase_ready())
        return false;
    t_download_failures = 0;
    g_documents_so_far = 0;
    try {
        std::shared_ptr<FirestoreClient> client = db_client();
        if (!client)
            return false;
        // Every request of the pass goes out before anything is merged: the
        // collections' own sources on threads of their own, the deletion
        // records of the kinds taken by their changes in one query, the
        // collections with a download of their own read ahead whole. The
        // merges then run one collection after another on this thread.
        const TimePoint began = now();
        const bool by_clock = !pass.clock_queries || pass.clock_queries->due(began);
        const DownloadOptions options{{}, pass.changes, pass.quiet, by_clock};
        std::vector<std::unique_ptr<CollectionDownload>> downloads;
        std::vector<std::pair<const CollectionKind*, std::future<Result<std::vector<Document>>>>> own;
        std::vector<const CollectionKind*> order;
        DeletionAsk ask;
        bool ask_deletions = false;
        for (const CollectionKind* k : registered_kinds()) {
            if (k->download_own) {
                own.emplace_back(k,
                                 std::async(std::launch::async, [client, k] { return client->stream(k->collection); }));
                order.push_back(k);
            } else if (k->download) {
                auto d = std::make_unique<CollectionDownload>(*k, scope_of(*k), options);
                if (!d->prepare())
                    continue;
                if (d->by_changes() && d->mirrors_deletions()) {
                    // The earliest mark of every kind: each kind then finds what it asks for.
                    const DeletionAsk a = d->deletion_ask();
                    auto take_earlier = [](std::optional<std::string>& into, const std::optional<std::string>& from) {
                        if (from && (!into || *from < *into))
                            into = from;
                    };
                    take_earlier(ask.service_since, a.service_since);
                    take_earlier(ask.since, a.since);
                    ask_deletions = true;
                }
                d->start(client);
                downloads.push_back(std::move(d));
                order.push_back(k);
            }
        }
        std::optional<DeletionAnswer> deletions;
        if (ask_deletions)
            deletions = recent_deletion_records(client, ask);
        if (by_clock && pass.clock_queries)
            pass.clock_queries->last_sent = began;
        size_t next_download = 0;
        for (const CollectionKind* k : order) {
            if (k->download_own) {
                for (auto& [kind, listing] : own)
                    if (kind == k)
                        k->download_own(pass, listing.get());
            } else {
                downloads[next_download++]->finish(client, deletions ? &*deletions : nullptr);
            }
        }
        for (const AppendOnlyKind* k : registered_append_only_kinds())
            k->download();
        if (pass.clock_queries) {
            bool unstamped = deletions && deletions->unstamped;
            for (const auto& d : downloads)
                unstamped = unstamped || d->saw_unstamped();
            if (unstamped)
                pass.clock_queries->unstamped_seen = began;
        }
    } catch (const std::exception& e) {
        console_line(std::string("[Firebase] Error during full download: ") + e.what());
        return false;
    }
    if (!pass.quiet || t_download_failures > 0)
        console_line("[Firebase] Full download completed");
    if (t_download_failures > 0 || !is_firebase_ready()) {
        console_line("[Firebase] Download incomplete: " + std::to_string(t_download_failures) +
                     " collection(s) could not be read");
        last_download_complete() = false;
    } else {
        last_download_complete() = true;
    }
    return true;
}

bool WritersClockQueries::due(TimePoint t) const
{
    if (last_sent == TimePoint{} || t < last_sent || t - last_sent >= every)
        return true;
    return unstamped_seen != TimePoint{} && t >= unstamped_seen && t - unstamped_seen < after_unstamped;
}

bool last_download_was_complete() { return last_download_complete(); }

size_t documents_downloaded_so_far() { return g_documents_so_far.load(); }

bool full_reconciliation_due()
{
    try {
        db::Connection c = db::Connection::open();
        const std::string now = now_iso();
        for (const CollectionKind* k : registered_kinds())
            if (k->download && k->download->reconciled && full_listing_due(download_marks(c, k->collection), now))
                return true;
    } catch (const std::exception&) {
    }
    return false;
}

bool reconcile_with_firestore(const std::function<bool()>& go_on)
{
    if (!is_firebase_ready())
        return false;
    t_download_failures = 0;
    console_line("[Firebase] Checking every document against the cloud...");
    bool first = true;
    for (const CollectionKind* k : registered_kinds()) {
        if (!k->download || !k->download->reconciled)
            continue;
        if (!first && go_on && !go_on())
            break;
        first = false;
        download_kind(*k, Scope::everything, DownloadOptions{go_on});
    }
    const bool complete = t_download_failures == 0 && is_firebase_ready();
    console_line(complete ? "[Firebase] Every document checked against the cloud"
                          : "[Firebase] Check against the cloud incomplete; it runs again later");
    return complete;
}

} // namespace zorvik::cloud
