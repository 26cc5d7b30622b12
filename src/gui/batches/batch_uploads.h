#pragma once
// The cloud calls the batch windows hand to async_sync: the queue-backed
// upload of one batch and the one-shot cloud deletion. Tests replace the
// callees to see which batch went up or was deleted.
#include <cstdint>
#include <functional>

namespace zorvik::gui {

// async_sync(sync_entry_with_enqueue, id)
void request_entry_upload(int64_t id);
// async_sync(delete_entry_in_firestore, id)
void request_entry_cloud_delete(int64_t id);

struct BatchCloudCalls {
    std::function<bool(int64_t)> upload;        // empty: cloud::sync_entry_with_enqueue
    std::function<bool(int64_t)> cloud_delete;  // empty: cloud::delete_entry_in_firestore
};
// Installs replacement callees; a default-constructed value restores the cloud ones.
void set_batch_cloud_calls(BatchCloudCalls calls);

} // namespace zorvik::gui
