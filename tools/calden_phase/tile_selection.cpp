/*
 * Picks the tiles to draw. parse_tile_list reads a --tiles argument into tile numbers, kept in
 * first-named order with repeats dropped. busiest_tiles ranks the timeline's lanes by cycles spent
 * sending and receiving payload, keeps the top count and returns them sorted by tile number.
 */
#include "tile_selection.hpp"

#include <algorithm>
#include <numeric>

#include "support/numbers.hpp"

namespace calden::tools {
namespace {

constexpr char SEPARATOR = ',';
constexpr char RANGE = '-';

[[nodiscard]] std::expected<std::uint16_t, std::string> tile_from(std::string_view text,
                                                                  std::size_t tile_count) {
  const auto tile = parse_hex_or_decimal(text);
  // A tile at or above tile_count is rejected like an unreadable one; an empty item, as in "3,,4",
  // fails here too.
  if (!tile || *tile >= tile_count) {
    return std::unexpected("invalid tile '" + std::string(text) + "' in --tiles: expected 0 to " +
                           std::to_string(tile_count - 1));
  }
  return static_cast<std::uint16_t>(*tile);
}

[[nodiscard]] std::uint64_t busy_cycles(const diagnostic::TileTimeline& tile) {
  std::uint64_t cycles = 0;
  for (const auto* intervals : {&tile.sends, &tile.receives}) {
    for (const diagnostic::TimelineInterval& interval : *intervals) {
      // Sums interval lengths: a send from cycle 0 to 4 and a receive from 10 to 13 give 7.
      cycles += interval.end_cycle - interval.start_cycle;
    }
  }
  return cycles;
}

}  // namespace

std::expected<std::vector<std::uint16_t>, std::string> parse_tile_list(std::string_view text,
                                                                       std::size_t tile_count) {
  std::vector<std::uint16_t> tiles;
  std::vector<bool> named(tile_count, false);
  std::size_t start = 0;
  // The loop runs while start <= size so the text after the last comma is read; an empty text
  // therefore yields one empty item and an error.
  while (start <= text.size()) {
    // find returns npos when no comma remains, and min clamps that to the text's end.
    const std::size_t end = std::min(text.size(), text.find(SEPARATOR, start));
    const std::string_view item = text.substr(start, end - start);
    // Only the first dash splits: "2-3-4" reads "3-4" as the last tile, which fails to parse.
    const std::size_t dash = item.find(RANGE);
    const auto first = tile_from(item.substr(0, dash), tile_count);
    if (!first) return std::unexpected(first.error());
    auto last = first;
    if (dash != std::string_view::npos) last = tile_from(item.substr(dash + 1), tile_count);
    if (!last) return std::unexpected(last.error());
    if (*last < *first) {
      return std::unexpected("invalid range '" + std::string(item) +
                             "' in --tiles: its first tile is above its last");
    }
    // A 32-bit counter cannot wrap on a range ending at 65535, where a 16-bit one would loop
    // forever.
    for (std::uint32_t tile = *first; tile <= *last; ++tile) {
      // A tile named again is skipped, so "0-3,2" gives 0, 1, 2, 3.
      if (named[tile]) continue;
      named[tile] = true;
      tiles.push_back(static_cast<std::uint16_t>(tile));
    }
    // After the final item end equals the text size, so start passes it and the loop stops.
    start = end + 1;
  }
  return tiles;
}

std::vector<std::uint16_t> busiest_tiles(const diagnostic::PhaseTimeline& timeline,
                                         std::size_t count) {
  // order holds lane indices, ranked by busy, which is indexed by lane too.
  std::vector<std::size_t> order(timeline.tiles.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::vector<std::uint64_t> busy;
  busy.reserve(timeline.tiles.size());
  for (const diagnostic::TileTimeline& tile : timeline.tiles) busy.push_back(busy_cycles(tile));
  // Lanes are in tile order, so ties already favour the lower tile.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return busy[a] > busy[b]; });
  // A count above the number of lanes keeps them all; zero keeps none.
  order.resize(std::min(count, order.size()));
  std::vector<std::uint16_t> tiles;
  for (const std::size_t lane : order) tiles.push_back(timeline.tiles[lane].tile);
  // Sorting by tile number, after the cut, drops the busyness order from the result.
  std::sort(tiles.begin(), tiles.end());
  return tiles;
}

}  // namespace calden::tools
