#pragma once
// The cloud side of the transfer port (core/transfers/transfer_port.h): each
// call runs the blocking operation of transfers.h on the cloud worker and
// hands its typed answer back to the caller's thread (queued).
#include "core/transfers/transfer_port.h"

#include <memory>

namespace zorvik::cloud {

class CloudWorker;

std::shared_ptr<TransferPort> make_cloud_transfer_port(CloudWorker& worker);

} // namespace zorvik::cloud
