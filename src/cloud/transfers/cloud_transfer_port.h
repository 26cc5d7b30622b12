#pragma once
// The cloud side of the transfer port (core/transfers/transfer_port.h): each
// call runs the blocking operation of transfers.h through async_sync and
// hands its typed answer back to the caller's thread.
#include "core/transfers/transfer_port.h"

#include <memory>

namespace zorvik::cloud {

std::shared_ptr<TransferPort> make_cloud_transfer_port();

} // namespace zorvik::cloud
