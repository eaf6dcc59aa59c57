// From a transfer request to the transfer the phase builder places: the plan
// chosen by width and receiver count, its addresses patched, and the tiles
// it occupies (a paired sender's partner is reserved).
#pragma once

#include "calden/lib/result.hpp"
#include "calden/phase/transfer_request.hpp"
#include "calden/schedule/prepared_transfer.hpp"
#include "calden/topology/topology.hpp"

namespace calden::phase {

/// Plans and patches one request. Fails with the planners' and patchers'
/// own errors, or `ReceiverSet` for an empty receiver list or a destination
/// list whose length differs from the receiver list's.
[[nodiscard]] Result<PreparedTransfer> transfer_of_request(const Topology& topology,
                                                           const TransferRequest& request);

}  // namespace calden::phase
