/*
 * Expands one macro list twice, into the declarations of the kind accessors and into the table of
 * descriptors that the lookups scan. Lookups by table, collection or notice walk that table in
 * list order and return the first match, or null when there is none. Building a document and
 * asking about a column start from the table lookup and then use the descriptor's own build
 * function or layout. The table is filled on first use, so no set-up call has to come before a
 * lookup.
 */
#include "cloud/sync/record_kind.h"

#include <stdexcept>

// The one list of mirrored kinds: a kind is added by its own file
// (kinds/<name>_kind.cpp, defining `const CollectionKind& <name>_kind()`) and
// one line here. The order is the order of the passes.
// clang-format off
#define ZORVIK_MIRRORED_KINDS(X) \
    X(entries)                   \
    X(shortage)                  \
    X(users)                     \
    X(departments)               \
    X(patterns)                  \
    X(transfer_log)              \
    /* a kind is added above this line */
// clang-format on

namespace zorvik::cloud {

#define ZORVIK_DECLARE_KIND(name) const CollectionKind& name##_kind();
ZORVIK_MIRRORED_KINDS(ZORVIK_DECLARE_KIND)
#undef ZORVIK_DECLARE_KIND

const std::vector<const CollectionKind*>& registered_kinds()
{
#define ZORVIK_LIST_KIND(name) &name##_kind(),
    // Only pointers are stored, so each accessor must return an object that lives until the
    // program ends.
    static const std::vector<const CollectionKind*> kinds{ZORVIK_MIRRORED_KINDS(ZORVIK_LIST_KIND)};
#undef ZORVIK_LIST_KIND
    return kinds;
}

// For callers that count on the kind being there: a collection outside the list, such as
// entry_history, throws. Use kind_for_collection where null is an acceptable answer.
const CollectionKind& registered_kind(const std::string& collection)
{
    if (const CollectionKind* k = kind_for_collection(collection))
        return *k;
    throw std::logic_error("no mirrored kind for collection " + collection);
}

MarkedTable marked_table_of(const CollectionKind& k)
{
    // numbered is tested first, so id_when_unnamed matters only for kinds without numbers. Entries
    // gives Id on its id column.
    const MarkKey key = k.numbered ? MarkKey::Id : k.id_when_unnamed ? MarkKey::NameOrId : MarkKey::Name;
    return MarkedTable{k.table, k.collection, key, k.key_column};
}

void register_kind_marks()
{
    for (const CollectionKind* k : registered_kinds())
        register_marked_table(marked_table_of(*k));
}

const CollectionKind* kind_for_table(const std::string& table)
{
    for (const CollectionKind* k : registered_kinds())
        if (table == k->table)
            return k;
    return nullptr;
}

const CollectionKind* kind_for_collection(const std::string& collection)
{
    for (const CollectionKind* k : registered_kinds())
        if (collection == k->collection)
            return k;
    return nullptr;
}

const CollectionKind* kind_for_notice(Collection c)
{
    for (const CollectionKind* k : registered_kinds())
        if (k->notice == c)
            return k;
    return nullptr;
}

const std::string* notice_name(const RecordKey& key)
{
    // An empty name counts as no name, so callers need a single null test. The pointer is the one
    // key.name() gave, not a copy.
    const std::string* n = key.name();
    return n && !n->empty() ? n : nullptr;
}

Result<FieldMap> document_for_table(const std::string& table, const db::Row& row, const Date& today)
{
    const CollectionKind* k = kind_for_table(table);
    if (!k || !k->build)
        return Result<FieldMap>::failure("no document layout for table " + table);
    return k->build(row, today);
}

bool is_optional_carried_column(const std::string& table, const std::string& column)
{
    const CollectionKind* k = kind_for_table(table);
    // An unknown table, a kind without a layout and an unknown column all end as false, just like
    // a column that is not optional.
    const LayoutColumn* c = k && k->layout ? k->layout->find(column) : nullptr;
    return c && c->optional;
}

} // namespace zorvik::cloud
