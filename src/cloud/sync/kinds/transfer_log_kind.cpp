// The log of transfers between departments: written here, read by the older
// program and by people; never downloaded.
#include "cloud/firebase_config.h"
#include "cloud/sync/record_kind.h"
#include "cloud/sync/sync_upload.h"

namespace zorvik::cloud {
namespace {

using K = ValueKind;

// The document has no id field: the id is the document's name.
constexpr LayoutColumn kColumns[] = {
    {"origin_id", "origin_id", K::Reference},
    {"new_id", "new_id", K::Reference},
    {"from_dept", "from_dept", K::Text},
    {"to_dept", "to_dept", K::Text},
    {"ref", "ref", K::Text},
    {"transfer_type", "transfer_type", K::Text},
    {"created_by", "created_by", K::Text},
    {"created_at", "created_at", K::Text},
};

constexpr RecordLayout kLayout{"transfer_log", "transfer_log", KeyKind::Id, nullptr, kColumns};

constinit const CollectionKind kKind{
    .table = "transfer_log",
    .collection = TRANSFER_LOGS_COLLECTION,
    .key_column = "id",
    .synced_suffix = " transfer_log(s) to Firestore",
    .error_prefix = "[Firebase] Error syncing transfer_log: ",
    .label = "Transfer log",
    .init_first = true,
    .connection_rule = false,
    .write_in_order = true,
    .skip_failed_documents = true,
    .deleted_kind = nullptr,
    .numbered = true,
    .layout = &kLayout,
    .build = layout_document<kLayout>,
    .doc_id = row_document_id,
    .map = nullptr,
    .notice = Collection::TransferLogs,
    .changed_here = by_id<sync_transfer_log_to_firestore>,
    .layout_columns_only = true,
};

} // namespace

const CollectionKind& transfer_log_kind() { return kKind; }

Result<FieldMap> transfer_log_document(const db::Row& row) { return document_of(kLayout, row, Date{}); }

} // namespace zorvik::cloud
