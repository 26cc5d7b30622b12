#include "gui/cloud_bindings.h"

namespace zorvik::gui {

// The account operations reach the cloud through the mirror port, which
// start-up installs; nothing is left to bind here.
void bind_cloud_calls() {}

} // namespace zorvik::gui
