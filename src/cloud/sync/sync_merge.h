#pragma once
// Three-way merge of one document: this workstation's row, the version last
// exchanged with the cloud (the common base) and the cloud's current one.
// A field changed on one side only takes that side's value; a field changed
// on both sides to different values is a conflict, settled by one rule that
// every workstation applies alike:
//   - a batch's `status`: "Completed" beats "Cancelled" beats any other
//     status (a completion carries its reference, which copies share);
//   - otherwise the value already in the cloud (the change that reached the
//     cloud first) stays.
// The losing value is kept in sync_conflicts and printed on the console.
#include "cloud/rest/values.h"
#include "core/db.h"

#include <optional>
#include <string>
#include <vector>

namespace zorvik::cloud {

// The fields that carry a record's content: without `last_synced`, the
// fields that account merges add (`deleted`, `deleted_at`,
// `last_status_sync`) and the computed `current_status`.
FieldMap content_of(const FieldMap& doc);
bool is_content_field(const std::string& name);

// What the bookkeeping keeps of a version: its content and its `last_synced`.
FieldMap base_of(const FieldMap& doc);
// True when the cloud's version was uploaded before the version this
// workstation last exchanged (by their `last_synced`): the cloud went back
// (a restored backup) rather than on. Such a version is not merged; this
// workstation's row is written over it and the older values are noted.
bool went_back(const FieldMap& base, const FieldMap& cloud_doc);
// Conflicts that keep every local value where the two differ.
std::vector<struct FieldConflict> local_kept_over(const FieldMap& local, const FieldMap& cloud);

// A create whose answer was lost, met again as a document that differs from
// what was sent: the same record edited elsewhere when at most half of its
// content fields differ, else another record under the same id.
bool same_record(const FieldMap& sent, const FieldMap& cloud_content);

// Lossless text form of a content map (the stored base).
std::string encode_content(const FieldMap& content);
std::optional<FieldMap> decode_content(const std::string& text);
std::string value_text(const FieldValue& v);

struct FieldConflict {
    std::string field;
    std::optional<FieldValue> kept;   // nullopt: the field is absent
    std::optional<FieldValue> lost;
};

struct MergeResult {
    FieldMap merged;                       // content only
    std::vector<FieldConflict> conflicts;
};

MergeResult merge_three_way(const std::string& collection, const FieldMap& local, const FieldMap& base,
                            const FieldMap& cloud);

// Keeps the losing values where a person can find them (table
// sync_conflicts) and prints one console line per field:
// "[Firebase] {label} {id}: {field} was changed on two workstations; kept '{kept}', not '{lost}'".
void record_conflicts(db::Connection& c, const std::string& collection, const std::string& doc_id,
                      const std::string& label, const std::vector<FieldConflict>& conflicts);
void ensure_conflict_table(db::Connection& c);

} // namespace zorvik::cloud
