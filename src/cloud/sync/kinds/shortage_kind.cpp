// Material shortages: the `shortage` table and collection.
#include "cloud/firebase_config.h"
#include "cloud/sync/kinds/kinds.h"
#include "cloud/sync/sync_upload.h"

namespace zorvik::cloud {
namespace {

using K = ValueKind;

const RecordLayout kLayout{
    "shortage", "shortage", KeyKind::Id, nullptr,
    {
        {"id", "id", K::RecordId, db::Value(0)},
        {"article", "article", K::Carried, db::Value("")},
        {"card", "card", K::Carried, db::Value("")},
        {"component", "component", K::Carried, db::Value("")},
        {"size", "size", K::Carried, db::Value("")},
        {"qty", "qty", K::Count, db::Value(0)},
        {"notes", "notes", K::Carried, db::Value("")},
        {"date_added", "date_added", K::Carried, db::Value("")},
        {"status", "status", K::Carried, db::Value("Active")},
        {"color", "color", K::Carried, db::Value("")},
        {"ref", "ref", K::Carried, db::Value("")},
        {"department", "department", K::Carried, db::Value("")},
        {"resolved_date", "resolved_date", K::Carried, db::Value(""), true, "TEXT DEFAULT ''"},
    }};

const DownloadRules kDownload{"shortage entries", "[Firebase] Error downloading shortage: ", false, true, nullptr};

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
    .build = [](const db::Row& r, const Date& d) { return document_of(kLayout, r, d); },
    .doc_id = row_document_id,
    .map = [](const Document& d) { return row_of(kLayout, d); },
    .notice = Collection::Shortage,
    .changed_here = [](const std::string& key) {
        if (auto id = notice_id(key))
            sync_shortage_to_firestore(*id);
    },
    .deleted_here = [](const std::string& key) {
        if (auto id = notice_id(key))
            delete_shortage_in_firestore(*id);
    },
    .download = &kDownload,
};

} // namespace

const CollectionKind& shortage_kind() { return kKind; }

Result<FieldMap> shortage_document(const db::Row& row) { return document_of(kLayout, row, Date{}); }

Result<std::optional<DownloadedRow>> shortage_row_from_document(const Document& doc) { return row_of(kLayout, doc); }

} // namespace zorvik::cloud
