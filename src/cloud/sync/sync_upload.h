#pragma once
// Uploads of local rows as whole documents, and the deletes of batch and
// shortage documents (sync_upload.cpp).
#include <cstdint>
#include <optional>
#include <string>

namespace zorvik::cloud {

// nullopt: every row that changed since the last exchange, as the auto-sync
// pass does (only the rows marked as written are read; core/change_marks.h).
bool sync_entries_to_firestore(std::optional<int64_t> entry_id = std::nullopt);
bool sync_shortage_to_firestore(std::optional<int64_t> shortage_id = std::nullopt);
bool sync_users_to_firestore(std::optional<std::string> username = std::nullopt);
bool sync_departments_to_firestore(std::optional<std::string> dept_name = std::nullopt);
bool sync_patterns_to_firestore(std::optional<int64_t> pattern_id = std::nullopt);
bool sync_transfer_log_to_firestore(std::optional<int64_t> log_id = std::nullopt);
bool delete_entry_in_firestore(int64_t entry_id);
bool delete_shortage_in_firestore(int64_t shortage_id);

// Force Sync Now: every row of every mirrored collection is written again
// (still compare-and-set) and recorded afresh, whatever the change
// detection says; each collection prints its "Synced" line as it finishes.
// False when the cloud is not ready or a collection failed.
bool force_upload_all_collections();

// Reconciliation: every row of every mirrored collection is read and compared
// with its bookkeeping (the pass before change marks), writing only what
// differs; settles the marks of what it read. For a rare check, never the
// auto-sync pass. False when the cloud is not ready or a collection failed.
bool reconcile_all_collections();

// The kinds whose documents are only ever added (a batch's history): what
// waits here goes up create-only. False when some of it stays waiting.
bool sync_append_only_kinds();

} // namespace zorvik::cloud
