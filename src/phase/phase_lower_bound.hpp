// The lower bound of a phase: no placement order can finish the phase
// before it, because every tile sends and receives at most one payload
// unit per cycle and no transfer ends sooner than it does placed alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "calden/schedule/phase_transfer_timing.hpp"
#include "calden/schedule/prepared_transfer.hpp"

namespace calden::phase {

/// The bound of a phase of `transfers`, each with its timing when placed
/// alone at offset 0 (`alone`, same order), on `tile_count` tiles: the
/// largest of every transfer's horizon alone and, for every tile and
/// direction, the earliest start of its payloads plus their total units
/// plus the shortest time from a payload's end to its transfer's end.
[[nodiscard]] std::uint32_t phase_lower_bound(std::span<const PreparedTransfer> transfers,
                                              std::span<const PhaseTransferTiming> alone,
                                              std::size_t tile_count);

}  // namespace calden::phase
