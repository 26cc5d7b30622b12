// Accounts: the `users` table and collection, known by their name.
#include "cloud/firebase_config.h"
#include "cloud/sync/record_kind.h"
#include "cloud/sync/sync_upload.h"
#include "cloud/user_cloud.h"

namespace zorvik::cloud {
namespace {

using K = ValueKind;

// The older program shows `current_status` without working it out itself.
void computed(const db::Row& row, const Date& today, FieldMap& doc)
{
    doc["current_status"] = user_current_status(row, today);
}

// Downloads write the columns in this order. The "user" role fills in only for an absent column or
// field; a stored null does not turn into it. With can_access_patterns optional, a document from a
// writer that does not know the field leaves the local permission as it is.
constexpr LayoutColumn kColumns[] = {
    {"id", "id", K::RecordId},
    {"username", "username", K::Carried},
    {"password", "password", K::Carried},
    {"role", "role", K::Carried, "user"},
    {"fullname", "fullname", K::Carried},
    {"mobile", "mobile", K::Carried},
    {"email", "email", K::Carried},
    {"department", "department", K::Carried},
    {"suspended", "suspended", K::Number},
    {"leave_start", "leave_start", K::Carried},
    {"leave_end", "leave_end", K::Carried},
    {"can_access_patterns", "can_access_patterns", K::Number, "", true},
};

// The last two values are the hook that adds current_status after the columns are converted, and
// the switch that makes row_of skip accounts marked `deleted`.
constexpr RecordLayout kLayout{"users", "user", KeyKind::Name, "username", kColumns, computed, true};

// A few accounts, some written by account merges without `last_synced`: always listed whole.
const DownloadRules kDownload{"users", "[Firebase] Error downloading users: ", true, false};

constinit const CollectionKind kKind{
    .table = "users",
    .collection = USERS_COLLECTION,
    .key_column = "username",
    .synced_suffix = " user(s) to Firestore",
    .error_prefix = "[Firebase] Error syncing users: ",
    .label = "User",
    .init_first = false,
    .connection_rule = true,
    .write_in_order = false,
    .skip_failed_documents = false,
    .deleted_kind = nullptr,
    .numbered = false,
    .layout = &kLayout,
    .build = layout_document<kLayout>,
    .doc_id = user_document_id,
    .map = layout_row<kLayout>,
    .notice = Collection::Users,
    .changed_here = by_name<sync_users_to_firestore>,
    .deleted_here = by_name<delete_user_in_firestore>,
    .download = &kDownload,
    .id_when_unnamed = true,
    .daily_scan = true,
    .merge_marks = true,
};

} // namespace

const CollectionKind& users_kind() { return kKind; }

// Suspension is tested first, so a suspended user who is also on leave shows as "suspended".
std::string user_current_status(const db::Row& row, const Date& today)
{
    if (row.has("suspended")) {
        auto s = whole_number(row.get("suspended"));
        // A value that is not a whole number does not suspend; the leave dates are then looked at.
        if (s && *s != 0)
            return "suspended";
    }
    const std::string a = row.get("leave_start").text(), b = row.get("leave_end").text();
    if (!a.empty() && !b.empty()) {
        auto da = parse_date(a), dbd = parse_date(b);
        // Both ends count: with leave from the 1st to the 5th, the 5th still gives "on_leave" and
        // the 6th "active". A missing or unreadable date on either side means no leave.
        if (da && dbd && *da <= today && today <= *dbd)
            return "on_leave";
    }
    return "active";
}

Result<FieldMap> user_document(const db::Row& row, const Date& today) { return document_of(kLayout, row, today); }

Result<std::optional<DownloadedRow>> user_row_from_document(const Document& doc) { return row_of(kLayout, doc); }

} // namespace zorvik::cloud
