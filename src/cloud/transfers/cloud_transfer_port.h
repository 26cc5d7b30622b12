#pragma once
// The cloud side of the transfer port (core/transfers/transfer_port.h): each
// call runs the blocking operation of transfers.h on the cloud worker and
// hands its typed answer back to the caller's thread (queued).
#include "core/store.h"
#include "core/transfers/transfer_port.h"

#include <memory>

namespace zorvik::cloud {

class CloudWorker;

// `local`: the store a verification made here copies the batch into. Its
// transfer port stays empty: the port does not hold itself.
std::shared_ptr<TransferPort> make_cloud_transfer_port(CloudWorker& worker, Store local);

} // namespace zorvik::cloud
