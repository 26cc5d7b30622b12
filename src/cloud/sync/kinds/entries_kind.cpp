// Batches of work: the `entries` table and collection.
#include "cloud/firebase_config.h"
#include "cloud/sync/record_kind.h"
#include "cloud/sync/retry_queues.h"
#include "cloud/sync/sync_download.h"
#include "cloud/sync/sync_upload.h"

namespace zorvik::cloud {
namespace {

using K = ValueKind;

// The entries are set by position: the empty text in completed_at is there to reach the flag
// behind it. The same list serves build and map, so a column added here joins both directions.
constexpr LayoutColumn kColumns[] = {
    {"id", "id", K::RecordId},
    {"article", "article", K::Carried},
    {"card", "card", K::Carried},
    {"color", "color", K::Carried},
    {"size", "size", K::Carried},
    // A batch recorded without a quantity (machine pause) counts as 0.
    {"qty", "qty", K::Count},
    {"component", "component", K::Carried},
    {"print_opt", "print_opt", K::Carried},
    {"date", "date", K::Carried},
    {"status", "status", K::Carried, "New"},
    {"user", "user", K::Carried},
    {"ref", "ref", K::Carried},
    {"department", "department", K::Carried},
    {"ref_locked", "ref_locked", K::Flag},
    {"completed_at", "completed_at", K::Carried, "", true},
};

constexpr RecordLayout kLayout{"entries", "entry", KeyKind::Id, nullptr, kColumns};

// Set by position: the two flags at the end would still compile if swapped.
const DownloadRules kDownload{"entries", "[Firebase] Error downloading entries: ", false, true};

// The queues and the transfer log name batches by id.
void renumbered(db::Connection& c, int64_t old_id, int64_t fresh)
{
    // OR IGNORE leaves a queue row as it is where the new id would break a uniqueness rule,
    // instead of failing the whole renumbering.
    c.run("UPDATE OR IGNORE pending_entry_sync SET entry_id = ?1 WHERE entry_id = ?2", {fresh, old_id});
    // A log row can name the batch in either column, so each is updated by itself: with 7 becoming
    // 12, a row from 7 to 9 turns into 12 to 9.
    c.run("UPDATE transfer_log SET origin_id = ?1 WHERE origin_id = ?2", {fresh, old_id});
    c.run("UPDATE transfer_log SET new_id = ?1 WHERE new_id = ?2", {fresh, old_id});
}

// A batch's status does not go back: a conflict keeps Completed over
// Cancelled over any other stage.
int status_rank(const std::string& field, const FieldValue* v)
{
    // The null test has to come before *v is read. Other fields, a missing value and a value that
    // is not text all rank 0, the same as an early stage.
    if (field != "status" || !v || !std::holds_alternative<std::string>(*v))
        return 0;
    const std::string& s = std::get<std::string>(*v);
    return s == "Completed" ? 2 : s == "Cancelled" ? 1 : 0;
}

constinit const CollectionKind kKind{
    .table = "entries",
    .collection = ENTRIES_COLLECTION,
    .key_column = "id",
    .synced_suffix = " entry/entries to Firestore",
    .error_prefix = "[Firebase] Error syncing entries: ",
    .label = "Entry",
    .init_first = true,
    .connection_rule = true,
    .write_in_order = false,
    .skip_failed_documents = false,
    .deleted_kind = "entry",
    .numbered = true,
    .layout = &kLayout,
    .build = layout_document<kLayout>,
    .doc_id = row_document_id,
    .map = layout_row<kLayout>,
    .notice = Collection::Entries,
    .changed_here = by_id<sync_entry_with_enqueue>,
    .deleted_here = by_id<delete_entry_in_firestore>,
    .download = &kDownload,
    .conflict_rank = status_rank,
    .renumbered = renumbered,
};

} // namespace

// The function's name must be the list entry in kinds.cpp plus _kind, since the declaration there
// is generated from it.
const CollectionKind& entries_kind() { return kKind; }

Result<FieldMap> entry_document(const db::Row& row) { return document_of(kLayout, row, Date{}); }

// Has three outcomes: a failure, a success without a row, and a success with one. Test the result
// first, then the optional.
Result<std::optional<DownloadedRow>> entry_row_from_document(const Document& doc) { return row_of(kLayout, doc); }

} // namespace zorvik::cloud
