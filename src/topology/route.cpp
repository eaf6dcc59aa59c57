/*
 * Derives the physical numbering of the t1472 tiles and the routing quantities between two
 * physical tiles: a signed displacement, a direction taken from its sign, and a cycle count to the
 * destination's mux. route_displacement feeds both direction and time_to_mux, and
 * paired_time_to_mux takes the larger of two time_to_mux results. Every value is read straight
 * from the tile number's bit fields, with no table.
 */
#include "calden/topology/route.hpp"

#include <algorithm>
#include <cstdlib>

namespace calden {
namespace {

// Physical tile number, by bit: 10:6 row | 5:2 column group | 1 lane | 0 odd block.
constexpr std::int32_t column_group(std::uint32_t tile) {
  return static_cast<std::int32_t>((tile >> 2) & 0xf);
}
constexpr std::int32_t tile_row(std::uint32_t tile) {
  return static_cast<std::int32_t>((tile >> 6) & 0x1f);
}
constexpr std::int32_t bit(std::uint32_t tile, unsigned index) {
  return static_cast<std::int32_t>((tile >> index) & 1);
}

/// Column index within a half of the chip: groups 8..15 run mirrored.
constexpr std::int32_t folded_column(std::int32_t group) { return group <= 7 ? group : group ^ 0xf; }

/// Edge position of a column group: 4 per group, mirrored in the upper half.
constexpr std::int32_t edge(std::int32_t group) { return group > 7 ? (group * 4) ^ 0x3c : group * 4; }

constexpr std::uint16_t T1472_ROWS = 23;
constexpr std::uint16_t T1472_LAST_ROW = T1472_ROWS - 1;

}  // namespace

// Logical tiles come in pairs on one row, lane 0 then lane 1. Each 23 pairs fill a block, blocks
// alternate on bit 0 of a column group, and odd blocks run their rows reversed. Example: logical
// 47 is pair 23, lane 1, block 1, row 0 flipped to 22, column 1, so 22 * 64 + 1 + 2 = 1411.
std::uint16_t t1472_logical_to_physical(std::uint16_t logical) {
  const unsigned pair = logical / 2u;
  const unsigned lane = logical % 2u;
  const unsigned block = pair / T1472_ROWS;
  unsigned row = pair % T1472_ROWS;
  if (block % 2 == 1) row = T1472_LAST_ROW - row;
  const unsigned column = (block / 2) * 4 + (block % 2);
  return static_cast<std::uint16_t>(row * 64 + column + lane * 2);
}

// Example: source 1 to destination 0 gives source_mux 0 + (0 ^ 1) = 1, so base is (0 - 1) * 6 =
// -6. Destination lane 0 matches half 0, which gives -5 and direction 2.
std::int32_t route_displacement(std::uint32_t source, std::uint32_t destination) {
  const std::int32_t source_raw = column_group(source);
  const std::int32_t destination_raw = column_group(destination);
  const std::int32_t source_mux = folded_column(source_raw) + ((source_raw >> 3) ^ bit(source, 0));
  const std::int32_t base = (folded_column(destination_raw) - source_mux) * 6;
  const std::int32_t destination_lane = static_cast<std::int32_t>(destination & 3);
  const std::int32_t destination_half = destination_raw >> 3;
  if (destination_lane <= 1) {
    return destination_half == destination_lane ? base + 1 : base + 5;
  }
  return destination_half == bit(destination, 0) ? base + 2 : base + 4;
}

std::uint32_t direction(std::uint32_t source, std::uint32_t destination) {
  return route_displacement(source, destination) >= 1 ? 1u : 2u;
}

// Example: tile 0 to itself gives crossing 3, turn 1, both edges 0, group_delta 0 and |1|, so 3 +
// 1 + 1 - 34 = -29. Results can therefore be negative.
std::int32_t time_to_mux(std::uint32_t source, std::uint32_t destination) {
  const std::int32_t source_raw = column_group(source);
  const std::int32_t destination_raw = column_group(destination);
  const std::int32_t source_low = static_cast<std::int32_t>((source >> 2) & 7);
  const std::int32_t displacement = route_displacement(source, destination);
  const std::int32_t local =
      static_cast<std::int32_t>(((source >> 2) & 8) | ((source >> 3) & 3));
  const std::int32_t crossing = local - destination_raw + ((source_low >> 1) ^ 3);
  const bool same_region = bit(source, 5) == bit(destination, 5);
  const std::int32_t turn = same_region ? source_low + 1 : 16 - source_low;
  const std::int32_t group_delta = (tile_row(source) - tile_row(destination)) * 2;
  return crossing + edge(source_raw) + turn - edge(destination_raw) + group_delta +
         std::abs(displacement) - 34;
}

// Takes the larger delay of the destination and its partner across PAIR_LANE_BIT, so one value
// covers both tiles of a pair.
std::int32_t paired_time_to_mux(std::uint32_t source, std::uint32_t destination) {
  return std::max(time_to_mux(source, destination), time_to_mux(source, destination ^ PAIR_LANE_BIT));
}

}  // namespace calden
