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
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zorvik::test::standin {

struct QueryAnswer {
    enum class Refusal { none, invalid_argument, failed_precondition };
    Refusal refusal = Refusal::none;
    std::string message;                  // why, when refused
    std::vector<std::string> ids;         // matching documents, in answer order
    std::size_t skipped = 0;              // left out by the offset
    std::optional<std::vector<std::string>> select;   // projected field paths, when asked
};

// The sorted matches of the query shapes asked (collection, filter, order),
// pointing into the store: valid only while the store is unchanged, so
// every call names the store's generation and a new one empties the cache.
// Paging a large collection then costs a search per page instead of a scan,
// like the service's index.
struct QueryCacheEntry;
struct QueryCache {
    std::uint64_t generation = 0;
    std::map<std::string, std::shared_ptr<QueryCacheEntry>> entries;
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
