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
#include "core/db.h"
#include "cloud/rest/values.h"

#include <optional>
#include <string>
#include <vector>

namespace zorvik::cloud {

// Fields this program adds to every document it writes, beside the record's
// own: the service's time of the write (set by the service itself, so no
// workstation's clock is involved) and the token of the workstation that
// created the record (carried by every later write of this program).
// Writers that replace whole documents without knowing them (the older
// program, a hand edit) drop both.
inline constexpr const char* kServerTimeField = "server_time";
inline constexpr const char* kOriginField = "origin";

// The fields that carry a record's content: without `last_synced`, the
// fields that account merges add (`deleted`, `deleted_at`,
// `last_status_sync`), the computed `current_status` and the two above.
FieldMap content_of(const FieldMap& doc);
bool is_content_field(const std::string& name);

// What the bookkeeping keeps of a version: its content, its `last_synced`,
// its service time and its origin.
FieldMap base_of(const FieldMap& doc);
// Text of a field ("" when absent or not text).
std::string text_field(const FieldMap& doc, const char* name);
// True when the cloud's version was written before the version this
// workstation last exchanged, by the service's own times: the cloud went
// back (a restored backup) rather than on. Such a version is not merged;
// this workstation's row is written over it and the older values are noted.
// Versions without a service time (a blind writer) never count as going back.
bool went_back(const FieldMap& base, const FieldMap& cloud_doc);
// A version written by a writer that replaces whole documents without this
// program's fields, over a version this program wrote.
bool blind_rewrite(const FieldMap& base, const FieldMap& cloud_doc);
// The values a blind rewrite took from this workstation: fields this side
// left as the base had them and the rewrite changed (those changed on both
// sides are conflicts of their own, in `conflicts`). Kept: the rewritten value.
std::vector<struct FieldConflict> taken_back(const FieldMap& base, const FieldMap& local, const FieldMap& cloud,
                                             const std::vector<struct FieldConflict>& conflicts);
// Conflicts that keep every local value where the two differ.
std::vector<struct FieldConflict> local_kept_over(const FieldMap& local, const FieldMap& cloud);

// A create whose answer was lost, met again as a document that differs from
// what was sent: the same record edited elsewhere only when the document
// still carries the origin token that was sent with it.
bool same_origin(const FieldMap& sent, const FieldMap& cloud_doc);
// A fresh origin token (random, 128 bits as hex).
std::string new_origin_token();

// Lossless text form of a content map (the stored base).
std::string encode_content(const FieldMap& content);
// encode_content(base_of(doc)), without the copies.
std::string encode_base(const FieldMap& doc);
std::optional<FieldMap> decode_content(const std::string& text);
std::string value_text(const FieldValue& v);

struct FieldConflict {
    std::string field;
    std::optional<FieldValue> kept; // nullopt: the field is absent
    std::optional<FieldValue> lost;
};

struct MergeResult {
    FieldMap merged; // content only
    std::vector<FieldConflict> conflicts;
};

MergeResult merge_three_way(const std::string& collection, const FieldMap& local, const FieldMap& base,
                            const FieldMap& cloud);

// Keeps the losing values where a person can find them (table
// sync_conflicts) and prints one console line per field:
// "[Firebase] {label} {id}: {field} was changed on two workstations; kept '{kept}', not '{lost}'".
void record_conflicts(db::Connection& c, const std::string& collection, const std::string& doc_id,
                      const std::string& label, const std::vector<FieldConflict>& conflicts);
// The same for values a blind rewrite took back:
// "[Firebase] {label} {id}: {field} was overwritten by a write that does not merge (the older program or a hand edit); kept '{kept}', not '{lost}'".
void record_rewritten(db::Connection& c, const std::string& collection, const std::string& doc_id,
                      const std::string& label, const std::vector<FieldConflict>& conflicts);

} // namespace zorvik::cloud
