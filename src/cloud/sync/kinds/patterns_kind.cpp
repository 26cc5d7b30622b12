// Patterns (cutting templates): the `patterns` table and collection; written
// here, never downloaded.
#include "cloud/firebase_config.h"
#include "cloud/sync/record_kind.h"
#include "cloud/sync/retry_queues.h"

namespace zorvik::cloud {
namespace {

using K = ValueKind;

// locked is a Number here, while entries declares its ref_locked as a Flag; the kind chosen
// decides the conversion, so the two are not interchangeable.
constexpr LayoutColumn kColumns[] = {
    {"id", "id", K::RecordId},
    {"ref", "ref", K::Carried},
    {"mould", "mould", K::Carried},
    {"article", "article", K::Carried},
    {"size", "size", K::Carried},
    {"name", "name", K::Carried},
    {"note", "note", K::Carried},
    {"created_by", "created_by", K::Carried},
    {"created_at", "created_at", K::Carried},
    {"date", "date", K::Carried},
    {"department", "department", K::Carried},
    {"status", "status", K::Carried, "Waiting"},
    {"locked", "locked", K::Number},
    {"delivered_by", "delivered_by", K::Carried},
    {"delivered_at", "delivered_at", K::Carried},
};

constexpr RecordLayout kLayout{"patterns", "pattern", KeyKind::Id, nullptr, kColumns};

// The queues name patterns by id.
void renumbered(db::Connection& c, int64_t old_id, int64_t fresh)
{
    // A placeholder cannot stand for a table name, so the name is joined into the statement from
    // these two literals while the ids stay bound. With 4 becoming 15, a waiting sync and a
    // waiting delete both move to 15; OR IGNORE leaves a row alone where 15 would break a
    // uniqueness rule.
    for (const char* q : {"pending_pattern_sync", "pending_pattern_delete"})
        c.run(std::string("UPDATE OR IGNORE ") + q + " SET pattern_id = ?1 WHERE pattern_id = ?2", {fresh, old_id});
}

// map is null and no download rules are given, so this descriptor offers no way from a document
// back to a row. A new queue that stores pattern ids has to be added to renumbered as well.
constinit const CollectionKind kKind{
    .table = "patterns",
    .collection = PATTERNS_COLLECTION,
    .key_column = "id",
    .synced_suffix = " pattern(s) to Firestore",
    .error_prefix = "[Firebase] Error syncing patterns: ",
    .label = "Pattern",
    .init_first = true,
    .connection_rule = true,
    .write_in_order = false,
    .skip_failed_documents = false,
    .deleted_kind = "pattern",
    .numbered = true,
    .layout = &kLayout,
    .build = layout_document<kLayout>,
    .doc_id = row_document_id,
    .map = nullptr,
    .notice = Collection::Patterns,
    .changed_here = by_id<sync_pattern_with_enqueue>,
    .deleted_here = by_id<delete_pattern_from_firestore>,
    .renumbered = renumbered,
};

} // namespace

const CollectionKind& patterns_kind() { return kKind; }

// Uses the registered build's layout but an empty Date, so a column that depends on the day would
// come out differently here.
Result<FieldMap> pattern_document(const db::Row& row) { return document_of(kLayout, row, Date{}); }

} // namespace zorvik::cloud
