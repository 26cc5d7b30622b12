// Temporary stand-ins so the tree links while the cloud modules are written.
// Each block is deleted by the module that replaces it.
#include "cloud/client.h"
#include "cloud/firebase_config.h"
#include "cloud/sync.h"
#include "cloud/user_cloud.h"
#include "cloud/workers.h"

namespace zorvik::cloud {

} // namespace zorvik::cloud
