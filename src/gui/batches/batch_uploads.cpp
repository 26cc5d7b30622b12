/*
 * Hands the cloud upload or cloud deletion of one batch to async_sync, by the batch's id. Each
 * request takes its callee under a mutex, an installed replacement or else the cloud function.
 */
#include "gui/batches/batch_uploads.h"

#include "cloud/sync/sync.h"
#include "core/async_sync.h"

#include <mutex>

namespace zorvik::gui {
namespace {

std::mutex g_mutex;
BatchCloudCalls g_calls;

std::function<bool(int64_t)> upload_callee()
{
    std::lock_guard lock(g_mutex);
    if (g_calls.upload)
        return g_calls.upload;
    return [](int64_t id) { return cloud::sync_entry_with_enqueue(id); };
}

std::function<bool(int64_t)> delete_callee()
{
    std::lock_guard lock(g_mutex);
    if (g_calls.cloud_delete)
        return g_calls.cloud_delete;
    return [](int64_t id) { return cloud::delete_entry_in_firestore(id); };
}

} // namespace

void request_entry_upload(int64_t id)
{
    // The callee is copied into the task now, so a later set_batch_cloud_calls does not alter this
    // request.
    async_sync([call = upload_callee(), id] { call(id); });
}

void request_entry_cloud_delete(int64_t id)
{
    async_sync([call = delete_callee(), id] { call(id); });
}

void set_batch_cloud_calls(BatchCloudCalls calls)
{
    std::lock_guard lock(g_mutex);
    g_calls = std::move(calls);
}

} // namespace zorvik::gui
