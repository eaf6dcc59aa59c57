// Route timing between two physical tiles: the t1472 numbering and the
// pure functions the planners derive their delays from. The route functions
// read the row, column-group, lane and odd-block bits of any value directly.
#pragma once

#include <cstdint>

namespace calden {

/// Number of tiles of the t1472 chip.
inline constexpr std::uint16_t T1472_TILE_COUNT = 1472;

/// Physical bit 1 (`lane`): the two tiles of a receiver pair differ in it.
inline constexpr std::uint16_t PAIR_LANE_BIT = 2;

/// Physical number of logical tile `logical` on t1472.
[[nodiscard]] std::uint16_t t1472_logical_to_physical(std::uint16_t logical);

/// Signed distance along the exchange; never 0.
[[nodiscard]] std::int32_t route_displacement(std::uint32_t source, std::uint32_t destination);

/// Send-control direction: 1 for a positive displacement, else 2.
[[nodiscard]] std::uint32_t direction(std::uint32_t source, std::uint32_t destination);

/// Cycle offset between the sender's timeline and the moment the receiver
/// must switch its incoming mux.
[[nodiscard]] std::int32_t time_to_mux(std::uint32_t source, std::uint32_t destination);

/// The larger time_to_mux of the two tiles of the destination's pair.
[[nodiscard]] std::int32_t paired_time_to_mux(std::uint32_t source, std::uint32_t destination);

}  // namespace calden
