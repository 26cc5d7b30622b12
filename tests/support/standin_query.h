#pragma once
// The stand-in's evaluation of a Firestore structuredQuery over one
// collection, with the service's rules: typed comparisons (a filter only
// matches values of its own type), documents lacking a filtered or ordered
// field left out, implicit ordering by the inequality field then __name__,
// cursors, offset, limit, and the refusals of queries that would need a
// composite index.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorvik::test::standin {

struct QueryAnswer {
    enum class Refusal { none, invalid_argument, failed_precondition };
    Refusal refusal = Refusal::none;
    std::string message;                            // why, when refused
    std::vector<std::string> ids;                   // matching documents, in answer order
    std::size_t skipped = 0;                        // left out by the offset
    std::optional<std::vector<std::string>> select; // projected field paths, when asked
};

// The sorted matches of the query shapes asked (collection, filter, order),
// pointing into the store. The store tells each document it writes or
// removes (changed) and each wholesale clear (cleared); a shape's matches are
// brought up to date for those documents only when it is asked again, so a
// query after a few writes costs about what the service's index does, not a
// scan. A call naming a generation other than the cache's empties it (callers
// that do not tell their changes).
struct QueryCacheEntry;
struct QueryCache {
    std::uint64_t generation = 0;
    std::map<std::string, std::shared_ptr<QueryCacheEntry>> entries;
    // Per collection, field and direction: every document with the field, sorted.
    std::map<std::string, std::shared_ptr<QueryCacheEntry>> indexes;
    // A document of the collection (full resource name) was written or removed.
    void changed(const std::string& collection_name, const std::string& id);
    void cleared()
    {
        entries.clear();
        indexes.clear();
    }
};

// `docs`: id -> stored {"fields": {...}, ...}; `collection_name`: the full
// resource name of the collection ("projects/p/databases/(default)/documents/c"),
// which reference cursors must lie in; `collection_id`: its last segment.
QueryAnswer run_query(const nlohmann::json& structured_query, const std::string& collection_name,
                      const std::string& collection_id, const std::map<std::string, nlohmann::json>& docs,
                      QueryCache* cache = nullptr, std::uint64_t generation = 0);

// Total order of Firestore values (type first, then value); -1, 0, 1.
int compare_values(const nlohmann::json& a, const nlohmann::json& b);
// The value at a field path ("a", "a.b", "`odd name`") of a fields object.
const nlohmann::json* field_at(const nlohmann::json& fields, const std::string& path);

} // namespace zorvik::test::standin
