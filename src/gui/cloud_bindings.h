#pragma once
namespace zorvik::gui {

// Kept for its callers: the account operations now use the mirror port
// (core/mirror.h), installed at start-up.
void bind_cloud_calls();

} // namespace zorvik::gui
