#pragma once
// What uploads and downloads share: reading and writing local rows by key
// (the kinds themselves are in record_kind.h), and the local side of
// a merge (writing merged content, renumbering a clashing record, applying
// a deletion made elsewhere). Internal to cloud/sync.
#include "core/db.h"
#include "cloud/rest/client.h"
#include "cloud/sync/record_kind.h"
#include "cloud/sync/sync_layouts.h"
#include "cloud/sync/sync_merge.h"
#include "cloud/sync/sync_state.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zorvik::cloud {

// Collection of this program's own deletion records, beside the mirrored
// collections (which keep exactly their documents). Document id
// "{collection}.{doc_id}", fields `collection`, `doc_id`, `deleted_at`.
inline constexpr const char* DELETIONS_COLLECTION = "zorvik_deletions";

// Reads one row by a key column with a statement prepared once.
class RowReader {
public:
    RowReader(db::Connection& c, const std::string& table, const std::string& key);
    std::optional<db::Row> read(const db::Value& key);

private:
    db::Statement m_st;
    std::vector<std::string> m_names;
};

// Inserts and updates with statements cached per column list (the optional
// carried columns vary); columns the table lacks are left out.
//
// `abandon_on_failure`: the caller rolls its whole transaction back when a
// write fails, so a statement need not undo itself (OR FAIL). Otherwise
// SQLite keeps a statement journal for every write of a table with triggers:
// each page the row touches is copied first, most of a row's cost.
class RowWriter {
public:
    RowWriter(db::Connection& c, std::string table, std::string key, bool abandon_on_failure = false);
    void refresh_columns();
    bool has(const std::string& col) const { return m_have.count(col) > 0; }
    void insert(const ColumnValues& cols);
    // Several rows of the same columns in one statement (a download's rows
    // taken as the cloud holds them: one statement's overhead for them all).
    void insert_rows(const std::vector<const ColumnValues*>& rows);
    void update(const ColumnValues& cols, const db::Value& key);

private:
    db::Statement& run(const std::string& sig, const std::string& sql, const std::vector<const db::Value*>& vals);
    bool insert_as_last(const ColumnValues& cols);
    db::Connection& m_c;
    std::string m_table, m_key;
    const char* m_verb_suffix;
    std::set<std::string> m_have;
    std::map<std::string, db::Statement> m_cache;
    // The column list of the last insert, which of them the table has, and its statement.
    std::vector<std::string> m_last_names;
    std::vector<bool> m_last_taken;
    db::Statement* m_last_insert = nullptr;
};

// The local key value of a document id (a whole number for numbered kinds).
std::optional<db::Value> local_key_of(const CollectionKind& k, const std::string& doc_id);
// The document content of a local row; nullopt when it cannot be laid out.
std::optional<FieldMap> row_content(const CollectionKind& k, const db::Row& row, const Date& day);

// A downloaded whole quantity equal to the local value read as a whole
// number leaves the local text as it is.
void keep_equal_quantity(ColumnValues& cols, const db::Row& local);

// Writes content into the local row (by the download's column rules).
// Users keep their local id.
void write_content_locally(db::Connection& c, const CollectionKind& k, const std::string& doc_id,
                           const FieldMap& content, const std::optional<db::Row>& local);

// Gives the local row `old_id` a fresh id of this workstation, with the
// references to it that this workstation keeps. Returns the new id.
int64_t renumber_local_record(db::Connection& c, const CollectionKind& k, int64_t old_id);

// A deletion made on another workstation reaches this one: the row goes
// (a change made here since is dropped with a console line: a person
// deleted the record), its bookkeeping too. True when a row was removed.
bool apply_deletion_locally(db::Connection& c, const CollectionKind& k, const std::string& doc_id, const Date& day,
                            const std::string& deletion_time = {});

// Deletion records of one collection: doc_id -> update time of the record.
Result<std::map<std::string, std::string>> load_deletion_records(FirestoreClient& client,
                                                                 const std::string& collection);

// Records older than the bound (deletion_records_kept, by the service's
// time) are pruned by full listings. Before that, the cutoff is published in
// one document of the same collection (`pruned_before`, with `server_time`
// and `deleted_at` of its writing, so that a download's query of the records
// written since finds it): a workstation whose last download began before
// the cutoff learns that it may have missed deletions.
inline constexpr const char* kPruneHorizonId = "pruned";
inline constexpr const char* kPrunedBeforeField = "pruned_before";
// The cutoff the horizon document publishes; "" for any other document.
std::string published_cutoff(const Document& d);

// Every deletion record, as a full listing reads them.
struct DeletionListing {
    std::map<std::string, std::string> records; // of the collection: doc_id -> update time
    struct Listed {
        std::string id, update_time;
        std::string at; // its `server_time`, else its update time (records of earlier versions)
    };
    std::vector<Listed> all; // of every collection
    std::string cutoff;      // published by the last prune ("" none)
    std::string cutoff_update_time;
};
Result<DeletionListing> list_deletion_records(FirestoreClient& client, const std::string& collection);
// Publishes `cutoff` (never moving a later one back), then removes the
// records older than it, each only while unchanged since it was listed.
// Answers how many went.
size_t prune_deletion_records(FirestoreClient& client, const DeletionListing& listing, const std::string& cutoff);
// Answers the record's update time.
Result<std::string> write_deletion_record(FirestoreClient& client, const std::string& collection,
                                          const std::string& doc_id);
// A deletion made here: the record first (a workstation that reads it while
// the document still exists applies the deletion all the same), then the
// document; the bookkeeping is forgotten once both are done.
Status delete_with_record(FirestoreClient& client, const std::string& collection, const std::string& doc_id);
// A record's deletion record (its update time; nullopt: none) and the
// cutoff of the last prune ("" none), in one request.
struct DeletionCheck {
    std::optional<std::string> record;
    std::string cutoff;
};
Result<DeletionCheck> check_deletion_record(FirestoreClient& client, const std::string& collection,
                                            const std::string& doc_id);
// nullopt: none; failure: could not be read.
Result<std::optional<std::string>> read_deletion_record(FirestoreClient& client, const std::string& collection,
                                                        const std::string& doc_id);

} // namespace zorvik::cloud
