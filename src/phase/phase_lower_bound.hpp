// The lower bound of a phase: no placement order can finish the phase
// before it, because every tile sends one payload unit per cycle, its
// receive multiplexer selects one sender at a time, a paired transfer holds
// its sender's partner off the fabric (so a pair of tiles does one paired
// thing at a time), and no transfer ends sooner than it does placed alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "calden/schedule/phase_transfer_timing.hpp"
#include "calden/schedule/prepared_transfer.hpp"

namespace calden::phase {

/// The bound of a phase of `transfers`, each with its timing when placed
/// alone at offset 0 (`alone`, same order), on `tile_count` tiles: the
/// largest of every transfer's horizon alone and, for every tile and
/// direction, the earliest start of the intervals that occupy it plus their
/// total length plus the shortest time from one's end to its transfer's end.
/// A tile's sending intervals are its payload windows, its receiving ones
/// its multiplexer's source windows; a paired sender's partner is held in
/// both directions from the transfer's offset to the sender's horizon.
/// `partners` names each tile's pair partner where a paired transfer
/// receives on it (indexed by tile, possibly shorter than `tile_count`); a
/// pair of tiles then also counts, as one, the paired transfers either of
/// them sends and those the pair receives.
[[nodiscard]] std::uint32_t phase_lower_bound(
    std::span<const PreparedTransfer> transfers, std::span<const PhaseTransferTiming> alone,
    std::size_t tile_count, std::span<const std::optional<std::uint16_t>> partners);

}  // namespace calden::phase
