#pragma once
namespace zorvik::gui {

// Binds the account operations' cloud calls (core/user_cloud_calls.h) to the
// cloud module. Idempotent; run before the first account operation.
void bind_cloud_calls();

} // namespace zorvik::gui
