// The tiles calden-phase draws: those named by --tiles, or the busiest of
// the phase.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "calden/diagnostic/phase_timeline.hpp"

namespace calden::tools {

/// Tiles drawn when --tiles is not given.
inline constexpr std::size_t DEFAULT_DRAWN_TILES = 48;

/// A comma-separated list of tiles and inclusive ranges (`0-15,100,200-203`),
/// each tile below `tile_count`; a tile named twice is kept once, where it
/// first appears.
[[nodiscard]] std::expected<std::vector<std::uint16_t>, std::string> parse_tile_list(
    std::string_view text, std::size_t tile_count);

/// The `count` tiles that send and receive payload for the most cycles (ties:
/// the lower tile), in tile order.
[[nodiscard]] std::vector<std::uint16_t> busiest_tiles(const diagnostic::PhaseTimeline& timeline,
                                                       std::size_t count);

}  // namespace calden::tools
