// Temporary stand-ins so the tree links while the cloud modules are written.
// Each block is deleted by the module that replaces it.
#include "cloud/client.h"
#include "cloud/firebase_config.h"
#include "cloud/sync.h"
#include "cloud/user_cloud.h"
#include "cloud/workers.h"

namespace zorvik::cloud {

// BEGIN sync
bool sync_entries_to_firestore(std::optional<int64_t>) { return false; }
bool sync_shortage_to_firestore(std::optional<int64_t>) { return false; }
bool sync_users_to_firestore(std::optional<std::string>) { return false; }
bool sync_departments_to_firestore(std::optional<std::string>) { return false; }
bool sync_patterns_to_firestore(std::optional<int64_t>) { return false; }
bool sync_transfer_log_to_firestore(std::optional<int64_t>) { return false; }
bool delete_entry_in_firestore(int64_t) { return false; }
bool delete_shortage_in_firestore(int64_t) { return false; }
int download_entries_from_firestore() { return 0; }
int download_shortage_from_firestore() { return 0; }
int download_users_from_firestore() { return 0; }
int download_departments_from_firestore() { return 0; }
bool download_all_from_firestore() { return false; }
bool ensure_pending_entry_sync_table_exists() { return false; }
bool ensure_pending_pattern_sync_table_exists() { return false; }
bool ensure_pending_pattern_delete_table_exists() { return false; }
bool enqueue_pending_entry_sync(int64_t) { return false; }
bool enqueue_pending_pattern_sync(int64_t) { return false; }
bool enqueue_pending_pattern_delete(int64_t) { return false; }
bool sync_entry_with_enqueue(int64_t) { return false; }
bool sync_pattern_with_enqueue(int64_t) { return false; }
bool delete_pattern_from_firestore(int64_t) { return false; }
int process_pending_entry_sync_once(int) { return 0; }
int process_pending_pattern_sync_once(int) { return 0; }
int process_pending_pattern_delete_once(int) { return 0; }
// END sync

} // namespace zorvik::cloud
