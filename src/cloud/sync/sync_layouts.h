#pragma once
// Document layouts of the mirrored tables, as pure functions: local row ->
// cloud document for the uploads, cloud document -> local columns for the
// download, and the fingerprint that tells whether a row is in step with
// what the cloud last received from, or gave to, this workstation. Every
// kind's converters are its layout (kinds/) read by document_of / row_of;
// the named ones below are those layouts under their older names.
#include "core/datetime.h"
#include "core/db.h"
#include "cloud/rest/values.h"
#include "cloud/sync/record_layout.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zorvik::cloud {

// Whole-number conversion: an integer, a real truncated toward zero, or a
// text that reads completely as a whole number. Anything else (null included)
// has none.
std::optional<int64_t> whole_number(const db::Value& v);
std::optional<int64_t> whole_number(const FieldValue& v);

FieldValue to_field(const db::Value& v);
// Booleans become 1 / 0, as SQLite keeps them.
db::Value to_db_value(const FieldValue& v);

// --- uploads: one row (selected with its table's own columns) to its document,
// without `last_synced`. A failure carries the reason (a value that must be a
// whole number and is not).
Result<FieldMap> entry_document(const db::Row& row);
Result<FieldMap> shortage_document(const db::Row& row);
Result<FieldMap> user_document(const db::Row& row, const Date& today);
FieldMap department_document(const std::string& name);
Result<FieldMap> pattern_document(const db::Row& row);
Result<FieldMap> transfer_log_document(const db::Row& row);

// The document of a row of entries, shortage, users, patterns or transfer_log.
Result<FieldMap> document_for_table(const std::string& table, const db::Row& row, const Date& today);

// "active", "suspended" or "on_leave" on the given day.
std::string user_current_status(const db::Row& row, const Date& today);

// Document id of a row: the decimal id; users by name, or the decimal id when
// the name is empty or null.
std::string row_document_id(const db::Row& row);
std::string user_document_id(const db::Row& row);

// Fingerprint of a document's content. Upload time and the fields that
// account merges add (`deleted`, `deleted_at`, `last_status_sync`) do not
// count. A user's `current_status` is kept apart after a "|" so that a
// change of day can refresh it without the row counting as edited
// (same_content ignores it; equality of whole fingerprints does not).
std::string fingerprint(const FieldMap& doc);
bool same_content(const std::string& fp_a, const std::string& fp_b);

// --- download: the local columns a document gives, in a fixed order.
using ColumnValues = std::vector<std::pair<std::string, db::Value>>;

struct DownloadedRow {
    int64_t id = 0;       // entries, shortage: the key; users: the `id` column value
    std::string username; // users only
    ColumnValues columns; // every carried column, id first
};

// nullopt result value = the document is skipped (no fields; users: no name
// or marked deleted). Failure = a value that cannot be converted (id not a
// whole number, null ref_locked ...): the collection's download must fail.
Result<std::optional<DownloadedRow>> entry_row_from_document(const Document& doc);
Result<std::optional<DownloadedRow>> shortage_row_from_document(const Document& doc);
Result<std::optional<DownloadedRow>> user_row_from_document(const Document& doc);

// Columns that ride along only when the document carries them (a missing
// field never resets a local value): entries.completed_at,
// shortage.resolved_date, users.can_access_patterns.
bool is_optional_carried_column(const std::string& table, const std::string& column);

// --- the generic converter every kind's layout goes through.
// A row (selected with its table's own columns) to its document, without
// `last_synced`; fails on a value that must be a whole number and is not.
Result<FieldMap> document_of(const RecordLayout& layout, const db::Row& row, const Date& today);
// A document to its local columns (nullopt: skipped, as above).
Result<std::optional<DownloadedRow>> row_of(const RecordLayout& layout, const Document& doc);

} // namespace zorvik::cloud
