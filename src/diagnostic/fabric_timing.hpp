// The exchange fabric's timing as the verifier models it. A word sent in
// cycle c is visible at receiver R's multiplexer in cycle
// c + time_to_mux(sender, R) + 1. An ordinary word taken in in cycle m is
// written in cycle m + 52 + 2 x row(R); a paired unit reaches both tiles of
// the pair one cycle later, and needs each tile's format in force in cycle
// m + 51 + 2 x row.
#pragma once

#include <cstdint>

#include "calden/topology/route.hpp"

namespace calden::diagnostic::fabric {

/// Cycles shifted by route times and write delays: wide enough that no sum
/// of 32-bit cycles and small offsets can overflow.
using Cycle = std::int64_t;

inline constexpr Cycle ORDINARY_WRITE_DELAY = 52;
inline constexpr Cycle PAIRED_WRITE_DELAY = 53;
inline constexpr Cycle FORMAT_DELAY = 51;
/// Route direction bits of a send control that reach both ways.
inline constexpr std::uint32_t BOTH_DIRECTIONS = 3;

[[nodiscard]] inline Cycle row_phase(std::uint32_t physical) { return Cycle{physical >> 6} * 2; }

/// Cycles from a word's send to its visibility at the receiver's mux.
[[nodiscard]] inline Cycle arrival_delay(std::uint32_t sender, std::uint32_t receiver) {
  return Cycle{time_to_mux(sender, receiver)} + 1;
}

/// Cycles from a word's arrival at `receiver`'s mux to its write.
[[nodiscard]] inline Cycle write_delay(std::uint32_t receiver, bool paired) {
  return (paired ? PAIRED_WRITE_DELAY : ORDINARY_WRITE_DELAY) + row_phase(receiver);
}

/// Cycles from a paired unit's write back to the cycle its format is read.
inline constexpr Cycle FORMAT_LEAD = PAIRED_WRITE_DELAY - FORMAT_DELAY;

/// Whether `receiver` is its pair's early tile for `sender`: the one whose
/// mux a paired transfer drives.
[[nodiscard]] inline bool is_early_tile(std::uint32_t sender, std::uint32_t receiver) {
  return time_to_mux(sender, receiver) < time_to_mux(sender, receiver ^ PAIR_LANE_BIT);
}

/// Whether a send's route direction bits reach `receiver`.
[[nodiscard]] inline bool direction_reaches(std::uint32_t send_control, std::uint32_t sender,
                                            std::uint32_t receiver) {
  const std::uint32_t bits = send_control & BOTH_DIRECTIONS;
  return bits == BOTH_DIRECTIONS || bits == direction(sender, receiver);
}

}  // namespace calden::diagnostic::fabric
