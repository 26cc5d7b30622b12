// Departments: the `departments` table and collection, one document per name.
#include "core/document_names.h"
#include "cloud/department_cloud.h"
#include "cloud/firebase_config.h"
#include "cloud/sync/record_kind.h"
#include "cloud/sync/sync_download.h"
#include "cloud/sync/sync_upload.h"

namespace zorvik::cloud {
namespace {

constexpr LayoutColumn kColumns[] = {
    {"name", "name", ValueKind::Text},
};

// Keyed by name: the name column serves as layout key, as key_column and, through doc_id, as the
// document's id, so these three have to change together.
constexpr RecordLayout kLayout{"departments", "department", KeyKind::Name, "name", kColumns};

// Checks the name before laying out the row. doc_id returns the same text unchanged, so a name
// that cannot be a document id has to be stopped here, as a failure with its reason.
Result<FieldMap> build(const db::Row& r, const Date& d)
{
    const std::string name = r.get("name").text();
    if (!is_writable_document_id(name))
        return Result<FieldMap>::failure("department \"" + name + "\" is no valid document id; skipped");
    return document_of(kLayout, r, d);
}

// The names travel with their own download, which never removes a department.
int download()
{
    // Any exception ends here as 0, so the caller cannot tell a failed download from one that
    // brought nothing.
    try {
        return download_departments_from_firestore();
    } catch (...) {
        return 0;
    }
}

constinit const CollectionKind kKind{
    .table = "departments",
    .collection = DEPARTMENTS_COLLECTION,
    .key_column = "name",
    .synced_suffix = " department(s) to Firestore",
    .error_prefix = "[Firebase] Error syncing departments: ",
    .label = "Department",
    .init_first = false,
    .connection_rule = false,
    .write_in_order = true,
    .skip_failed_documents = false,
    .deleted_kind = nullptr,
    .numbered = false,
    .layout = &kLayout,
    .build = build,
    .doc_id = [](const db::Row& r) { return r.get("name").text(); },
    .map = nullptr,
    .notice = Collection::Departments,
    .changed_here = by_name<sync_departments_to_firestore>,
    .deleted_here = by_name<delete_department_in_firestore>,
    .download_own = download,
    .layout_columns_only = true,
};

} // namespace

const CollectionKind& departments_kind() { return kKind; }

// Makes a one-column row from the bare name and sends it through kLayout, so the fields match
// those of a synced table row.
FieldMap department_document(const std::string& name)
{
    // The row holds only a pointer to its column names, so the list must outlive it. Its order
    // must match the values added below.
    static const std::vector<std::string> names{"name"};
    db::Row r;
    r.names = &names;
    r.values.emplace_back(name);
    return document_of(kLayout, r, Date{}).value;
}

} // namespace zorvik::cloud
