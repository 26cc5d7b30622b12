#pragma once
// The mirrored kinds of record. Each kind is described once, in its own file
// beside this one: its document layout, how the upload and the download
// treat it, and the few hooks where it truly differs. Uploads, downloads,
// the probe, the cloud mirror's notices and the change marks go through the
// registered kinds (kinds.cpp, one line per kind) instead of naming tables.
// Internal to cloud/sync.
#include "core/change_marks.h"
#include "core/cloud_port.h"
#include "core/db.h"
#include "cloud/rest/client.h"
#include "cloud/sync/record_layout.h"
#include "cloud/sync/sync_layouts.h"

#include <optional>
#include <string>
#include <vector>

namespace zorvik::cloud {

struct DownloadRules {
    const char* noun;         // "entries", "shortage entries", "users" in the console lines
    const char* error_prefix; // "[Firebase] Error downloading entries: "
    bool listed_whole;        // a few records: every download lists the whole collection
    bool reconciled;          // part of the periodic check of every document against the cloud
};

// Plain function pointers and constants only: the table stays valid while
// the process exits under a background upload.
struct CollectionKind {
    const char* table;
    const char* collection;
    const char* key_column;    // the single-row selection and local key
    const char* synced_suffix; // after "[Firebase] Synced {count}"
    const char* error_prefix;  // before the error's text
    const char* label;         // "Entry", "Shortage", ... in merge lines
    bool init_first;           // readiness prelude tries init_firebase
    bool connection_rule;
    bool write_in_order;        // one request per document
    bool skip_failed_documents; // go on after a failed document
    const char* deleted_kind;   // deletions made here are mirrored ("entry", ...); null: never
    bool numbered;              // whole-number ids that may be renumbered on a clash
    const RecordLayout* layout;
    Result<FieldMap> (*build)(const db::Row&, const Date&);
    std::string (*doc_id)(const db::Row&);
    // Document -> local columns; null for kinds that travel only upwards.
    Result<std::optional<DownloadedRow>> (*map)(const Document&);

    // The store's name for the kind in its change notices; none for a kind
    // the store never names (its changes reach the cloud by the marks alone).
    std::optional<Collection> notice = std::nullopt;
    // A record changed / was deleted here (runs in the background). A null
    // deleted_here: the store's deletions of the kind reach the cloud otherwise.
    void (*changed_here)(const RecordKey& key) = nullptr;
    void (*deleted_here)(const RecordKey& key) = nullptr;

    // Downloads: the generic merge of the kind's documents, or a download
    // of its own (download_own); both null: upload only.
    const DownloadRules* download = nullptr;
    int (*download_own)() = nullptr;

    // A kind known by a name is known by its id while the name is empty.
    bool id_when_unnamed = false;
    // Uploads read only the layout's columns (not every column of the table).
    bool layout_columns_only = false;
    // A field of the document follows the day: every row is looked at on
    // the first pass of a day.
    bool daily_scan = false;
    // Account merges add fields (`deleted`, `last_status_sync`) to the documents.
    bool merge_marks = false;
    // A same-field conflict keeps the value of the higher rank; equal ranks
    // keep the cloud's value. Null: always the cloud's.
    int (*conflict_rank)(const std::string& field, const FieldValue* value) = nullptr;
    // A record renumbered on a clash: the references to it kept elsewhere follow.
    void (*renumbered)(db::Connection&, int64_t old_id, int64_t fresh) = nullptr;
};

// Every registered kind, in the order the passes take them.
const std::vector<const CollectionKind*>& registered_kinds();
const CollectionKind* kind_for_table(const std::string& table);
const CollectionKind* kind_for_notice(Collection c);
const CollectionKind* kind_for_collection(const std::string& collection);
// The registered kind of a collection the caller knows to be mirrored
// (throws std::logic_error for another).
const CollectionKind& registered_kind(const std::string& collection);

// The name a notice names; null when the key is no name or an empty one
// (which would stand for the whole collection in an upload).
const std::string* notice_name(const RecordKey& key);

// The hooks of kinds described by their layout alone.
template <const RecordLayout& L>
Result<FieldMap> layout_document(const db::Row& row, const Date& today)
{
    return document_of(L, row, today);
}
template <const RecordLayout& L>
Result<std::optional<DownloadedRow>> layout_row(const Document& doc)
{
    return row_of(L, doc);
}
// A notice of a kind keyed by a whole-number id hands the id to `F`; a
// notice naming the record otherwise is dropped.
template <auto F>
void by_id(const RecordKey& key)
{
    if (const int64_t* id = key.id())
        F(*id);
}
// The same for a kind known by its name (an empty name is dropped).
template <auto F>
void by_name(const RecordKey& key)
{
    if (const std::string* name = notice_name(key))
        F(*name);
}

// How the change marks name the documents of a kind.
MarkedTable marked_table_of(const CollectionKind& k);
// The change marks follow the registered kinds: called with the cloud's
// schema steps, before any database is prepared.
void register_kind_marks();


} // namespace zorvik::cloud
