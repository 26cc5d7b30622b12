#pragma once
// The retry queues of batch and pattern uploads and pattern deletions (retry_queues.cpp).
#include <cstdint>

namespace zorvik::cloud {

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
