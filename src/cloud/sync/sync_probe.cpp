#include "cloud/sync/sync_probe.h"

#include "core/console.h"
#include "core/datetime.h"
#include "core/db.h"
#include "core/document_names.h"
#include "cloud/firebase_config.h"
#include "cloud/sync/sync_local.h"
#include "cloud/sync/sync_state.h"
#include "cloud/sync/sync_watermarks.h"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

namespace zorvik::cloud {
namespace {

// Further known documents read when a probe is missing: enough to tell one
// document deleted by hand from a collection lost, in one request.
constexpr size_t kSampleSize = 100;
// Known records passed over (no row here any more) before a collection is
// left without a probe for this pass.
constexpr size_t kNotHeldAllowance = 64;
// Bookkeeping steps per write transaction: a save waits for a few at most.
constexpr size_t kStepsPerTransaction = 200;

void say_unchecked(const std::string& error)
{
    console_line("[Firebase] Could not check the cloud for lost documents: " + error);
}

// Documents this workstation exchanged and still holds, highest id first,
// below `below` when given: an update time, neither deleted nor being
// deleted nor kept here only. Walks the primary key from the top, a few steps at any size.
std::vector<std::string> known_held_documents(db::Connection& c, const CollectionKind& k,
                                              const std::optional<std::string>& below, size_t wanted)
{
    std::vector<std::string> out;
    db::Statement st = c.prepare(std::string("SELECT doc_id FROM sync_state WHERE collection = ?1") +
                                 (below ? " AND doc_id < ?2" : "") +
                                 " AND update_time IS NOT NULL AND fingerprint <> '-' AND fingerprint <> 'x' "
                                 "AND substr(fingerprint, 1, 1) <> '~' ORDER BY doc_id DESC");
    st.bind(1, std::string(k.collection));
    if (below)
        st.bind(2, *below);
    RowReader rows(c, k.table, k.key_column);
    for (size_t looked = 0; out.size() < wanted && looked < wanted + kNotHeldAllowance && st.step(); ++looked) {
        std::string id = st.text(0);
        // A name the service refuses would fail the whole request.
        if (!is_writable_document_id(id))
            continue;
        auto key = local_key_of(k, id);
        if (key && rows.read(*key))
            out.push_back(std::move(id));
    }
    return out;
}

using DocRef = std::pair<std::string, std::string>; // collection, document id

// Whether each document exists, all in one request.
Result<std::vector<bool>> documents_exist(FirestoreClient& client, const std::vector<DocRef>& refs,
                                          std::vector<std::optional<Document>>* docs_out = nullptr)
{
    using R = Result<std::vector<bool>>;
    auto docs = client.read_many(refs);
    if (!docs)
        return R::failure(docs.error);
    std::vector<bool> out;
    out.reserve(docs.value.size());
    for (const auto& d : docs.value)
        out.push_back(d.has_value());
    if (docs_out)
        *docs_out = std::move(docs.value);
    return R::success(std::move(out));
}

// A probe changed since it was last exchanged by a writer without the
// service's time (the older program, which rewrites every document it holds):
// only a full listing finds what else it changed, whatever its clock.
void note_blind_probes(const std::vector<std::pair<const CollectionKind*, std::string>>& probes,
                       const std::vector<std::optional<Document>>& docs)
{
    db::Connection c = db::Connection::open();
    for (size_t i = 0; i < probes.size() && i < docs.size(); ++i) {
        const auto& d = docs[i];
        if (!d || d->fields.count(kServerTimeField))
            continue;
        const auto rec = sync_record_of(c, probes[i].first->collection, probes[i].second);
        if (rec && !rec->update_time.empty() && update_time_key(d->update_time) > update_time_key(rec->update_time))
            note_blind_writer(c, probes[i].first->collection, now_iso());
    }
}

class LossCheck {
public:
    LossCheck(FirestoreClient& client, LostDocuments& out) : m_client(client), m_out(out), m_day(today()) {}

    // A probe the cloud lacks: deleted by a person elsewhere, or lost.
    void missing_probe(const CollectionKind& k, const std::string& doc_id);

private:
    void deleted_elsewhere(const CollectionKind& k, const std::string& doc_id, const std::string& deletion_time);
    bool others_missing(const CollectionKind& k, const std::string& below, bool& failed);
    void list_and_mark(const CollectionKind& k);
    void mark(const CollectionKind& k, const std::vector<std::string>& ids,
              const std::map<std::string, std::string>& deletions = {});
    void write_lost_deletion_records(const CollectionKind& k, const std::unordered_set<std::string>& listed,
                                     const std::map<std::string, std::string>& deletions);

    FirestoreClient& m_client;
    LostDocuments& m_out;
    Date m_day;
    // Records exchanged before this may have been deleted elsewhere with
    // their deletion records pruned unseen (sync_watermarks.h); "" none.
    std::string m_unseen_before;
    std::string m_pruned_before; // the cutoff the last prune published
};

void LossCheck::missing_probe(const CollectionKind& k, const std::string& doc_id)
{
    m_unseen_before.clear();
    m_pruned_before.clear();
    if (k.deleted_kind) {
        auto check = check_deletion_record(m_client, k.collection, doc_id);
        if (!check) {
            say_unchecked(check.error);
            return;
        }
        if (check.value.record) {
            deleted_elsewhere(k, doc_id, *check.value.record);
            return;
        }
        m_pruned_before = check.value.cutoff;
        db::Connection c = db::Connection::open();
        m_unseen_before = unseen_deletions_before(download_marks(c, k.collection), {}, m_pruned_before);
    }
    bool failed = false;
    const bool more = others_missing(k, doc_id, failed);
    if (failed)
        return;
    if (more)
        list_and_mark(k);
    else
        mark(k, {doc_id});
}

void LossCheck::deleted_elsewhere(const CollectionKind& k, const std::string& doc_id, const std::string& deletion_time)
{
    db::Connection c = db::Connection::open();
    db::Transaction t(c, true);
    const bool removed = apply_deletion_locally(c, k, doc_id, m_day, deletion_time);
    t.commit();
    if (removed)
        console_line(std::string("[Firebase] ") + k.label + " " + doc_id +
                     " was deleted on another workstation; removed here");
}

bool LossCheck::others_missing(const CollectionKind& k, const std::string& below, bool& failed)
{
    std::vector<std::string> sample;
    {
        db::Connection c = db::Connection::open();
        db::Transaction snapshot(c);
        sample = known_held_documents(c, k, below, kSampleSize);
        snapshot.commit();
    }
    if (sample.empty())
        return false;
    std::vector<DocRef> refs;
    refs.reserve(sample.size());
    for (const auto& id : sample)
        refs.emplace_back(k.collection, id);
    auto found = documents_exist(m_client, refs);
    if (!found) {
        say_unchecked(found.error);
        failed = true;
        return false;
    }
    return std::find(found.value.begin(), found.value.end(), false) != found.value.end();
}

// Many documents gone: the listing says which (ids only matter). Documents
// a deletion record names were deleted by a person and go here as well, as
// in a download's full listing.
void LossCheck::list_and_mark(const CollectionKind& k)
{
    std::map<std::string, std::string> deletions;
    if (k.deleted_kind) {
        auto records = load_deletion_records(m_client, k.collection);
        if (!records) {
            say_unchecked(records.error);
            return;
        }
        deletions = std::move(records.value);
    }
    std::unordered_set<std::string> listed;
    auto listing = m_client.stream_pages(k.collection, [&listed](std::vector<Document>&& page) {
        for (auto& d : page)
            listed.insert(std::move(d.id));
        return true;
    });
    if (!listing) {
        say_unchecked(listing.error);
        return;
    }
    std::vector<std::string> unlisted;
    {
        db::Connection c = db::Connection::open();
        // In steps: one long read would hold a save's commit back.
        db::Statement page =
            c.prepare("SELECT doc_id FROM sync_state WHERE collection = ?1 AND doc_id > ?2 AND update_time IS NOT NULL "
                      "AND fingerprint <> '-' AND fingerprint <> 'x' AND substr(fingerprint, 1, 1) <> '~' "
                      "ORDER BY doc_id LIMIT 2000");
        std::string after;
        for (bool more = true; more;) {
            more = false;
            db::Transaction snapshot(c);
            page.bind(1, std::string(k.collection)).bind(2, after);
            while (page.step()) {
                more = true;
                after = page.text(0);
                if (!listed.count(after))
                    unlisted.push_back(after);
            }
            page.reset();
            snapshot.commit();
        }
    }
    mark(k, unlisted, deletions);
    if (k.deleted_kind)
        write_lost_deletion_records(k, listed, deletions);
}

// Deletion records the cloud lost with the documents: without them a
// workstation that has not applied a deletion yet would keep the record, or
// write it back. This workstation's tombstones say what was deleted.
void LossCheck::write_lost_deletion_records(const CollectionKind& k, const std::unordered_set<std::string>& listed,
                                            const std::map<std::string, std::string>& deletions)
{
    std::vector<FirestoreClient::Write> writes;
    {
        db::Connection c = db::Connection::open();
        db::Statement st =
            c.prepare("SELECT doc_id, update_time FROM sync_state WHERE collection = ?1 AND fingerprint = '-'");
        st.bind(1, std::string(k.collection));
        while (st.step()) {
            const std::string id = st.text(0);
            // A document under the id again (written back elsewhere) is the download's to settle.
            if (deletions.count(id) || listed.count(id) ||
                !is_writable_document_id(k.collection + std::string(".") + id))
                continue;
            // Pruned, not lost: the records are kept only so long.
            if (deletion_may_be_pruned(m_pruned_before, st.column(1).is_null() ? std::string() : st.text(1)))
                continue;
            writes.push_back({DELETIONS_COLLECTION,
                              std::string(k.collection) + "." + id,
                              {{"collection", std::string(k.collection)}, {"doc_id", id}, {"deleted_at", now_iso()}},
                              {},
                              false,
                              {kServerTimeField}});
        }
    }
    if (writes.empty())
        return;
    size_t written = 0;
    for (const auto& o : m_client.write_many_checked(writes))
        written += o.ok ? 1 : 0;
    console_line("[Firebase] " + std::to_string(written) + " deletion record(s) of " + k.collection +
                 " missing from the cloud were written again");
}

// Records still known in the cloud when looked at again are marked missing;
// the uploads write them create-only. Those a deletion record names are
// deleted here instead.
void LossCheck::mark(const CollectionKind& k, const std::vector<std::string>& ids,
                     const std::map<std::string, std::string>& deletions)
{
    size_t marked = 0, removed = 0, kept = 0;
    db::Connection c = db::Connection::open();
    for (size_t start = 0; start < ids.size(); start += kStepsPerTransaction) {
        db::Transaction t(c, true);
        for (size_t i = start; i < std::min(ids.size(), start + kStepsPerTransaction); ++i) {
            const std::string& id = ids[i];
            if (auto del = deletions.find(id); del != deletions.end()) {
                if (apply_deletion_locally(c, k, id, m_day, del->second))
                    ++removed;
                continue;
            }
            // Settled meanwhile (deleted, marked, written again): left alone.
            const auto rec = sync_record_of(c, k.collection, id);
            if (!rec || rec->update_time.empty() || rec->tombstone() || rec->deletion_pending() || rec->unsure())
                continue;
            if (deletion_may_be_pruned(m_unseen_before, rec->update_time)) {
                // Perhaps deleted elsewhere, its record pruned before this
                // workstation saw it: kept here, not written again.
                mark_kept_here_only(c, k.collection, id);
                ++kept;
                continue;
            }
            mark_missing_in_cloud(c, k.collection, id);
            ++marked;
        }
        t.commit();
    }
    if (removed > 0)
        console_line("[Firebase] Removed " + std::to_string(removed) + " document(s) of " + k.collection +
                     " deleted on another workstation");
    if (kept > 0)
        console_line("[Firebase] " + std::to_string(kept) + " document(s) of " + k.collection +
                     " missing from the cloud may have been deleted elsewhere while this workstation was away; "
                     "kept here only, not written again");
    if (marked > 0) {
        m_out.collections.insert(k.collection);
        console_line("[Firebase] " + std::to_string(marked) + " document(s) of " + k.collection +
                     " missing from the cloud; they are written again");
    }
}

} // namespace

LostDocuments find_documents_lost_by_the_cloud()
{
    LostDocuments out;
    if (!is_firebase_ready())
        return out;
    std::shared_ptr<FirestoreClient> client = db_client();
    if (!client)
        return out;
    try {
        std::vector<std::pair<const CollectionKind*, std::string>> probes;
        {
            db::Connection c = db::Connection::open();
            db::Transaction snapshot(c);
            for (const CollectionKind* k : registered_kinds()) {
                auto top = known_held_documents(c, *k, std::nullopt, 1);
                if (!top.empty())
                    probes.emplace_back(k, std::move(top.front()));
            }
            snapshot.commit();
        }
        if (probes.empty())
            return out;
        std::vector<DocRef> refs;
        refs.reserve(probes.size());
        for (const auto& [k, id] : probes)
            refs.emplace_back(k->collection, id);
        std::vector<std::optional<Document>> docs;
        auto found = documents_exist(*client, refs, &docs);
        if (!found) {
            say_unchecked(found.error);
            return out;
        }
        note_blind_probes(probes, docs);
        LossCheck check(*client, out);
        for (size_t i = 0; i < probes.size(); ++i)
            if (!found.value[i])
                check.missing_probe(*probes[i].first, probes[i].second);
    } catch (const std::exception& e) {
        say_unchecked(e.what());
    }
    return out;
}

} // namespace zorvik::cloud
