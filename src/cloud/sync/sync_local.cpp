/*
 * Moves records between the local SQLite tables and the cloud's mirrored documents, and carries
 * deletions both ways. Rows are read and written through two small classes that keep their
 * prepared statements, so one object can serve a long run of rows. Cloud content passes through
 * its kind's layout before it touches a table. Deletions travel as records in one shared
 * collection: a record is written before its document is removed, and a prune makes sure of a
 * published cutoff before it removes old records. Both orders let another workstation learn of
 * deletions it has not seen.
 */
#include "cloud/sync/sync_local.h"

#include "core/console.h"
#include "core/datetime.h"
#include "core/document_names.h"
#include "core/record_ids.h"
#include "cloud/firebase_config.h"
#include "cloud/sync/statement_run.h"

namespace zorvik::cloud {

RowReader::RowReader(db::Connection& c, const std::string& table, const std::string& key)
    : m_st(c.prepare("SELECT * FROM \"" + table + "\" WHERE \"" + key + "\" = ?1"))
{
    for (int i = 0; i < m_st.column_count(); ++i)
        m_names.push_back(m_st.column_name(i));
}

std::optional<db::Row> RowReader::read(const db::Value& key)
{
    m_st.bind(1, key);
    std::optional<db::Row> out;
    try {
        if (m_st.step()) {
            db::Row r;
            // The row only points at the reader's name list, so it must not be used once the
            // RowReader is gone.
            r.names = &m_names;
            for (int i = 0; i < static_cast<int>(m_names.size()); ++i)
                r.values.push_back(m_st.column(i));
            out = std::move(r);
        }
    } catch (...) {
        // SQLite refuses to bind a statement left in mid-step, and its read could stay open, so
        // the failing path resets it as well.
        m_st.reset();
        throw;
    }
    m_st.reset();
    return out;
}

RowWriter::RowWriter(db::Connection& c, std::string table, std::string key, bool abandon_on_failure)
    : m_c(c), m_table(std::move(table)), m_key(std::move(key)), m_verb_suffix(abandon_on_failure ? " OR FAIL" : "")
{
    refresh_columns();
}

// Drops the last-insert shortcut because its flags were taken against the old columns. The cached
// statements may stay: their signatures list only the columns actually used, so a different set
// gives a different signature.
void RowWriter::refresh_columns()
{
    m_have.clear();
    for (const auto& col : m_c.columns(m_table))
        m_have.insert(col);
    m_last_insert = nullptr;
}

// Reuses the previous insert's statement when the names match one by one in order; otherwise
// nothing is bound and insert builds the text. Columns the table lacks use up no parameter: for
// id, x, qty with x missing, id goes to ?1 and qty to ?2.
bool RowWriter::insert_as_last(const ColumnValues& cols)
{
    if (!m_last_insert || cols.size() != m_last_names.size())
        return false;
    for (size_t i = 0; i < cols.size(); ++i)
        if (cols[i].first != m_last_names[i])
            return false;
    int at = 0;
    for (size_t i = 0; i < cols.size(); ++i)
        if (m_last_taken[i])
            m_last_insert->bind(++at, cols[i].second);
    run_to_end(*m_last_insert);
    return true;
}

void RowWriter::insert(const ColumnValues& cols)
{
    // A download inserts row after row with the same columns: the statement
    // of the last insert, without building its text again.
    if (insert_as_last(cols))
        return;
    std::string names, marks, sig = "I";
    std::vector<const db::Value*> vals;
    for (const auto& [n, v] : cols) {
        if (!has(n))
            continue;
        if (!names.empty()) {
            names += ", ";
            marks += ", ";
        }
        names += '"';
        names += n;
        names += '"';
        marks += '?';
        marks += std::to_string(vals.size() + 1);
        sig += '|';
        sig += n;
        vals.push_back(&v);
    }
    // Forgotten before the lists are rebuilt: if the new statement throws, the pointer stays null,
    // and the next insert does not pair the new names with an old statement.
    m_last_insert = nullptr;
    m_last_names.clear();
    m_last_taken.clear();
    for (const auto& [n, v] : cols) {
        m_last_names.push_back(n);
        m_last_taken.push_back(has(n));
    }
    // The address stays valid because a std::map does not move its elements when others are added,
    // and the cache is not erased from.
    m_last_insert = &run(
        sig, std::string("INSERT") + m_verb_suffix + " INTO \"" + m_table + "\" (" + names + ") VALUES (" + marks + ")",
        vals);
}

// The rows must share the first one's columns and their order, because names are read from that
// row alone and the others are addressed by position. Rows times columns must also fit SQLite's
// limit on bound parameters.
void RowWriter::insert_rows(const std::vector<const ColumnValues*>& rows)
{
    if (rows.size() == 1)
        return insert(*rows.front());
    if (rows.empty())
        return;
    const ColumnValues& first = *rows.front();
    // Separate appends: GCC 12 misreads "M" + text in Release (-Wrestrict).
    std::string names, one = "(", sig = "M";
    sig += std::to_string(rows.size());
    std::vector<size_t> taken;
    for (size_t i = 0; i < first.size(); ++i) {
        const std::string& n = first[i].first;
        if (!has(n))
            continue;
        if (!taken.empty()) {
            names += ", ";
            one += ", ";
        }
        names += '"';
        names += n;
        names += '"';
        one += '?';
        sig += '|';
        sig += n;
        taken.push_back(i);
    }
    one += ')';
    auto it = m_cache.find(sig);
    if (it == m_cache.end()) {
        std::string values;
        for (size_t r = 0; r < rows.size(); ++r) {
            if (r > 0)
                values += ", ";
            values += one;
        }
        it = m_cache
                 .emplace(sig, m_c.prepare(std::string("INSERT") + m_verb_suffix + " INTO \"" + m_table + "\" (" +
                                           names + ") VALUES " + values))
                 .first;
    }
    db::Statement& st = it->second;
    // SQLite numbers plain marks from left to right, so binding row by row lines up: with two rows
    // of id and qty, the second row's qty is parameter 4.
    int at = 0;
    for (const ColumnValues* row : rows)
        for (size_t i : taken)
            st.bind(++at, (*row)[i].second);
    run_to_end(st);
}

void RowWriter::update(const ColumnValues& cols, const db::Value& key)
{
    std::string sets, sig = "U";
    std::vector<const db::Value*> vals;
    for (const auto& [n, v] : cols) {
        if (!has(n))
            continue;
        if (!sets.empty())
            sets += ", ";
        sets += '"';
        sets += n;
        sets += "\" = ?";
        sets += std::to_string(vals.size() + 1);
        sig += '|';
        sig += n;
        vals.push_back(&v);
    }
    if (vals.empty())
        return;
    // The key goes last, so its number is the size after the push: two columns take ?1 and ?2, the
    // key ?3.
    vals.push_back(&key);
    run(sig,
        std::string("UPDATE") + m_verb_suffix + " \"" + m_table + "\" SET " + sets + " WHERE \"" + m_key + "\" = ?" +
            std::to_string(vals.size()),
        vals);
}

// The SQL text is used only when the signature is not cached yet, so two different texts must not
// share a signature.
db::Statement& RowWriter::run(const std::string& sig, const std::string& sql, const std::vector<const db::Value*>& vals)
{
    auto it = m_cache.find(sig);
    if (it == m_cache.end())
        it = m_cache.emplace(sig, m_c.prepare(sql)).first;
    db::Statement& st = it->second;
    for (size_t i = 0; i < vals.size(); ++i)
        st.bind(static_cast<int>(i + 1), *vals[i]);
    run_to_end(st);
    return st;
}

std::optional<db::Value> local_key_of(const CollectionKind& k, const std::string& doc_id)
{
    if (!k.numbered)
        return db::Value(doc_id);
    auto id = whole_number(FieldValue(doc_id));
    if (!id)
        return std::nullopt;
    return db::Value(static_cast<long long>(*id));
}

std::optional<FieldMap> row_content(const CollectionKind& k, const db::Row& row, const Date& day)
{
    Result<FieldMap> d = k.build(row, day);
    if (!d)
        return std::nullopt;
    return content_of(d.value);
}

void keep_equal_quantity(ColumnValues& cols, const db::Row& local)
{
    for (auto it = cols.begin(); it != cols.end(); ++it) {
        if (it->first != "qty")
            continue;
        const db::Value& mine = local.get("qty");
        // A null local quantity counts as 0, so a downloaded 0 does not replace it. A local text
        // "5" stays as it is when the cloud says 5, while a cloud 6 remains in the list and is
        // written.
        auto a = mine.is_null() ? std::optional<int64_t>(0) : whole_number(mine);
        auto b = whole_number(it->second);
        if (a && b && *a == *b)
            cols.erase(it);
        return;
    }
}

void write_content_locally(db::Connection& c, const CollectionKind& k, const std::string& doc_id,
                           const FieldMap& content, const std::optional<db::Row>& local)
{
    if (!k.map)
        return;
    // A document that cannot be converted throws before any write, while one the layout skips,
    // such as a user without a name, ends quietly.
    auto r = k.map(Document{doc_id, content});
    if (!r)
        throw db::DbError(r.error, 1);
    if (!r.value)
        return;
    ColumnValues cols = std::move(r.value->columns);
    RowWriter w(c, k.table, k.key_column);
    // A record known by its name keeps the local id.
    if (k.layout && k.layout->key == KeyKind::Name && !cols.empty() && cols.front().first == "id")
        cols.erase(cols.begin());
    auto key = local_key_of(k, doc_id);
    if (!key)
        throw db::DbError("document id " + doc_id + " is not a whole number", 1);
    if (local) {
        keep_equal_quantity(cols, *local);
        w.update(cols, *key);
    } else {
        w.insert(cols);
    }
}

// The row moves to the fresh id before the kind's `renumbered` hook runs, so the hook finds it
// there. This function opens no transaction of its own; the caller's has to cover the steps if
// they are to stand or fall together.
int64_t renumber_local_record(db::Connection& c, const CollectionKind& k, int64_t old_id)
{
    if (const int64_t part = id_part_of(old_id); part != 0)
        retire_id_part(c, part);
    const int64_t fresh = allocate_record_id(c, k.table);
    c.run(std::string("UPDATE \"") + k.table + "\" SET id = ?1 WHERE id = ?2", {fresh, old_id});
    if (k.renumbered)
        k.renumbered(c, old_id, fresh);
    return fresh;
}

bool apply_deletion_locally(db::Connection& c, const CollectionKind& k, const std::string& doc_id, const Date& day,
                            const std::string& deletion_time)
{
    auto key = local_key_of(k, doc_id);
    if (!key)
        return false;
    const auto rec = sync_record_of(c, k.collection, doc_id);
    RowReader reader(c, k.table, k.key_column);
    const std::optional<db::Row> local = reader.read(*key);
    // Deleted here as well: a pending deletion stays pending until this
    // workstation's pass has deleted the document too.
    if (!local && rec && (rec->tombstone() || rec->deletion_pending()))
        return false;
    bool removed = false;
    if (local) {
        // In step means the row still has the content last agreed with the cloud. A row without
        // bookkeeping, with a tombstone, or that cannot be laid out counts as changed and is noted
        // as a conflict before it goes. same_content ignores a user's daily status, so a new day
        // alone is no edit.
        auto content = row_content(k, *local, day);
        const bool in_step =
            rec && !rec->tombstone() && content && same_content(fingerprint(*content), rec->base_fingerprint());
        if (!in_step) {
            c.run("INSERT INTO sync_conflicts (collection, doc_id, field, kept, lost, noted_at) "
                  "VALUES (?1, ?2, '*', 'deleted', ?3, ?4)",
                  {std::string(k.collection), doc_id, content ? encode_content(*content) : std::string(), now_iso()});
            console_line(std::string("[Firebase] ") + k.label + " " + doc_id +
                         " was deleted on another workstation; the changes made here since were dropped");
        }
        c.run(std::string("DELETE FROM \"") + k.table + "\" WHERE \"" + k.key_column + "\" = ?1", {*key});
        removed = true;
    }
    // A deletion of a record that has neither row nor bookkeeping here leaves no mark.
    if (rec || removed)
        mark_deleted_in_sync_state(c, k.collection, doc_id, deletion_time);
    return removed;
}

Result<std::map<std::string, std::string>> load_deletion_records(FirestoreClient& client, const std::string& collection)
{
    using R = Result<std::map<std::string, std::string>>;
    auto listing = list_deletion_records(client, collection);
    if (!listing)
        return R::failure(listing.error);
    return R::success(std::move(listing.value.records));
}

std::string published_cutoff(const Document& d)
{
    if (d.id != kPruneHorizonId)
        return {};
    const std::string t = text_field(d.fields, kPrunedBeforeField);
    return is_timestamp(t) ? normalise_timestamp(t) : std::string();
}

Result<DeletionListing> list_deletion_records(FirestoreClient& client, const std::string& collection)
{
    using R = Result<DeletionListing>;
    DeletionListing out;
    // The dot closes the collection name: "entries.17" yields "17", while an id starting with
    // "entries_old." does not match.
    const std::string prefix = collection + ".";
    auto r = client.stream_pages(DELETIONS_COLLECTION, [&](std::vector<Document>&& page) {
        for (const auto& d : page) {
            // The horizon document stays out of both lists, so a prune working from `all` cannot
            // remove it.
            if (d.id == kPruneHorizonId) {
                out.cutoff = published_cutoff(d);
                out.cutoff_update_time = d.update_time;
                continue;
            }
            if (d.id.rfind(prefix, 0) == 0)
                out.records[d.id.substr(prefix.size())] = d.update_time;
            // The service's stamp decides the record's age, with the update time as fallback. The
            // update time is kept as well because the prune's precondition needs it.
            const std::string stamped = text_field(d.fields, kServerTimeField);
            out.all.push_back({d.id, d.update_time, is_timestamp(stamped) ? stamped : d.update_time});
        }
        return true;
    });
    if (!r)
        return R::failure(r.error);
    return R::success(std::move(out));
}

size_t prune_deletion_records(FirestoreClient& client, const DeletionListing& listing, const std::string& cutoff)
{
    if (cutoff.empty())
        return 0;
    const std::string bound = update_time_key(cutoff);
    std::vector<FirestoreClient::Write> removes;
    // A record stamped exactly at the cutoff stays. Each removal is tied to the listed version, so
    // a record written again since the listing survives.
    for (const auto& d : listing.all)
        if (update_time_key(d.at) < bound)
            removes.push_back(
                {DELETIONS_COLLECTION, d.id, {}, FirestoreClient::Precondition::unchanged_since(d.update_time), true});
    if (removes.empty())
        return 0;
    // When the published cutoff is already the same or later, publishing is skipped and the
    // removals go ahead under it.
    if (listing.cutoff.empty() || update_time_key(listing.cutoff) < bound) {
        // Only on the version listed: a later cutoff written meanwhile stays.
        FirestoreClient::Write w{DELETIONS_COLLECTION,
                                 kPruneHorizonId,
                                 {{kPrunedBeforeField, normalise_timestamp(cutoff)}, {"deleted_at", now_iso()}},
                                 listing.cutoff_update_time.empty()
                                     ? FirestoreClient::Precondition::create_only()
                                     : FirestoreClient::Precondition::unchanged_since(listing.cutoff_update_time),
                                 false,
                                 {kServerTimeField},
                                 {kPrunedBeforeField}};
        // Removing records without a published cutoff would let a workstation miss deletions and
        // not know it, so a failed publication ends the prune before the first removal.
        if (!client.write_checked(w).ok)
            return 0; // the next full listing tries again
    }
    size_t removed = 0;
    for (const auto& o : client.write_many_checked(removes))
        removed += o.ok ? 1 : 0;
    return removed;
}

Result<std::string> write_deletion_record(FirestoreClient& client, const std::string& collection,
                                          const std::string& doc_id)
{
    // Blind on purpose: a record written twice says the same. The service's
    // time of the write is what later downloads ask for.
    auto o = client.write_checked(DELETIONS_COLLECTION, collection + "." + doc_id,
                                  {{"collection", collection}, {"doc_id", doc_id}, {"deleted_at", now_iso()}},
                                  FirestoreClient::Precondition{}, {kServerTimeField});
    if (!o.ok)
        return Result<std::string>::failure(o.error);
    return Result<std::string>::success(o.update_time);
}

// If the record cannot be written the document is left alone, so no deletion goes unannounced. If
// the removal fails, the record stays and the bookkeeping is not marked; a repeat writes the
// record again and retries the removal.
Status delete_with_record(FirestoreClient& client, const std::string& collection, const std::string& doc_id)
{
    auto record = write_deletion_record(client, collection, doc_id);
    if (!record)
        return Status::failure(record.error);
    Status s = client.remove(collection, doc_id);
    if (s)
        mark_deleted_uploaded(collection, {doc_id}, {record.value});
    return s;
}

Result<DeletionCheck> check_deletion_record(FirestoreClient& client, const std::string& collection,
                                            const std::string& doc_id)
{
    using R = Result<DeletionCheck>;
    auto r =
        client.read_many({{DELETIONS_COLLECTION, collection + "." + doc_id}, {DELETIONS_COLLECTION, kPruneHorizonId}});
    if (!r)
        return R::failure(r.error);
    DeletionCheck out;
    // Results are matched to the request by position: the record first, the horizon document
    // second.
    if (r.value.size() > 0 && r.value[0])
        out.record = r.value[0]->update_time;
    if (r.value.size() > 1 && r.value[1])
        out.cutoff = published_cutoff(*r.value[1]);
    return R::success(std::move(out));
}

Result<std::optional<std::string>> read_deletion_record(FirestoreClient& client, const std::string& collection,
                                                        const std::string& doc_id)
{
    using R = Result<std::optional<std::string>>;
    auto r = client.read(DELETIONS_COLLECTION, collection + "." + doc_id);
    // A failed read must stay distinct from nullopt, or a caller would take an unreachable service
    // for a record without a deletion.
    if (!r)
        return R::failure(r.error);
    if (!r.value)
        return R::success(std::nullopt);
    return R::success(r.value->update_time);
}

} // namespace zorvik::cloud
