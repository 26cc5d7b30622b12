// Material shortages: the `shortage` table and collection.
#include "cloud/firebase_config.h"
#include "cloud/sync/record_kind.h"
#include "cloud/sync/sync_upload.h"

namespace zorvik::cloud {
namespace {

using K = ValueKind;

// Both directions read this list, through build and map, so a changed field name affects upload
// and download at once.
constexpr LayoutColumn kColumns[] = {
    {"id", "id", K::RecordId},
    {"article", "article", K::Carried},
    {"card", "card", K::Carried},
    {"component", "component", K::Carried},
    {"size", "size", K::Carried},
    {"qty", "qty", K::Count},
    {"notes", "notes", K::Carried},
    {"date_added", "date_added", K::Carried},
    {"status", "status", K::Carried, "Active"},
    {"color", "color", K::Carried},
    {"ref", "ref", K::Carried},
    {"department", "department", K::Carried},
    {"resolved_date", "resolved_date", K::Carried, "", true},
};

// No key column is named, unlike departments, because the kind is keyed by id.
constexpr RecordLayout kLayout{"shortage", "shortage", KeyKind::Id, nullptr, kColumns};

const DownloadRules kDownload{"shortage entries", "[Firebase] Error downloading shortage: ", false, true};

// No renumbered hook is set: a table that comes to store shortage ids would need one, as entries
// has for its queue and the transfer log. There is no conflict_rank either, so no status is ranked
// above another here.
constinit const CollectionKind kKind{
    .table = "shortage",
    .collection = SHORTAGE_COLLECTION,
    .key_column = "id",
    .synced_suffix = " shortage entry/entries to Firestore",
    .error_prefix = "[Firebase] Error syncing shortage: ",
    .label = "Shortage",
    .init_first = true,
    .connection_rule = true,
    .write_in_order = false,
    .skip_failed_documents = false,
    .deleted_kind = "shortage",
    .numbered = true,
    .layout = &kLayout,
    .build = layout_document<kLayout>,
    .doc_id = row_document_id,
    .map = layout_row<kLayout>,
    .notice = Collection::Shortage,
    .changed_here = by_id<sync_shortage_to_firestore>,
    .deleted_here = by_id<delete_shortage_in_firestore>,
    .download = &kDownload,
};

} // namespace

const CollectionKind& shortage_kind() { return kKind; }

Result<FieldMap> shortage_document(const db::Row& row) { return document_of(kLayout, row, Date{}); }

// A success can still hold no row, so test the result first and then the optional before using the
// row.
Result<std::optional<DownloadedRow>> shortage_row_from_document(const Document& doc) { return row_of(kLayout, doc); }

} // namespace zorvik::cloud
