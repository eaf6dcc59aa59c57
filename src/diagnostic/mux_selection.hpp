// A receive multiplexer's selection - the 14-bit XPIC control value, paired
// flag in bit 13 and value in bits 12:0 - and the sending tile it names.
#pragma once

#include <cstdint>
#include <optional>

#include "calden/encoding/instruction_words.hpp"
#include "calden/topology/route.hpp"

namespace calden::diagnostic {

[[nodiscard]] constexpr bool is_neutral_selection(std::uint32_t selection) {
  return layout::xpic_delay::VALUE.get(selection) == TILE_MUX_EXCHANGE;
}

[[nodiscard]] constexpr bool is_paired_selection(std::uint32_t selection) {
  return layout::xpic_delay::SELECTOR.get(selection) != 0;
}

/// The physical number a selection names on the (physical) tile `receiver`:
/// a paired selection carries the sender with bit 1 flipped on a receiver
/// with bit 1 set. Absent for the neutral selection; the number may name no
/// tile.
[[nodiscard]] constexpr std::optional<std::uint32_t> selected_physical(std::uint32_t receiver,
                                                                       std::uint32_t selection) {
  if (is_neutral_selection(selection)) return std::nullopt;
  std::uint32_t physical = layout::xpic_delay::VALUE.get(selection);
  if (is_paired_selection(selection)) physical ^= receiver & PAIR_LANE_BIT;
  return physical;
}

/// The selection with which `receiver` (physical) takes in `sender`'s words.
[[nodiscard]] constexpr std::uint32_t selection_of(std::uint32_t sender, std::uint32_t receiver,
                                                   bool paired) {
  if (!paired) return layout::xpic_delay::VALUE.place(sender);
  return layout::xpic_delay::SELECTOR.place(1) |
         layout::xpic_delay::VALUE.place(sender ^ (receiver & PAIR_LANE_BIT));
}

}  // namespace calden::diagnostic
