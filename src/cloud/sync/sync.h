#pragma once
// Mirror of the local tables into Firestore: uploads, the download and merge,
// and the retry queues. Every operation opens its own database connection.
//
// Contract used by the windows, the workers and the account operations.
#include <cstdint>
#include <optional>
#include <string>

namespace zorvik::cloud {

// --- Uploads (nullopt: every row, as the full pass does) ---
bool sync_entries_to_firestore(std::optional<int64_t> entry_id = std::nullopt);
bool sync_shortage_to_firestore(std::optional<int64_t> shortage_id = std::nullopt);
bool sync_users_to_firestore(std::optional<std::string> username = std::nullopt);
bool sync_departments_to_firestore(std::optional<std::string> dept_name = std::nullopt);
bool sync_patterns_to_firestore(std::optional<int64_t> pattern_id = std::nullopt);
bool sync_transfer_log_to_firestore(std::optional<int64_t> log_id = std::nullopt);
bool delete_entry_in_firestore(int64_t entry_id);
bool delete_shortage_in_firestore(int64_t shortage_id);

// --- Download and merge ---
int download_entries_from_firestore();
int download_shortage_from_firestore();
int download_users_from_firestore();
int download_departments_from_firestore();
bool download_all_from_firestore();
// Whether this thread's last download_all_from_firestore read every collection.
bool last_download_was_complete();

// --- Retry queues ---
bool ensure_pending_entry_sync_table_exists();
bool ensure_pending_pattern_sync_table_exists();
bool ensure_pending_pattern_delete_table_exists();
bool enqueue_pending_entry_sync(int64_t entry_id);
bool enqueue_pending_pattern_sync(int64_t pattern_id);
bool enqueue_pending_pattern_delete(int64_t pattern_id);
bool sync_entry_with_enqueue(int64_t entry_id);
bool sync_pattern_with_enqueue(int64_t pattern_id);
bool delete_pattern_from_firestore(int64_t pattern_id);
int process_pending_entry_sync_once(int max_batch = 20);
int process_pending_pattern_sync_once(int max_batch = 20);
int process_pending_pattern_delete_once(int max_batch = 20);

} // namespace zorvik::cloud
