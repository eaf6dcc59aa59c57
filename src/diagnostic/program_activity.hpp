// What a decoded tile program does on the fabric: the payload it puts on its
// outgoing bus, cycle by cycle, and the receive controls it applies, each at
// the cycle it takes effect.
#pragma once

#include <cstdint>
#include <vector>

#include "calden/diagnostic/program_decoder.hpp"

namespace calden::diagnostic {

/// One word per cycle from `start` to `end` (exclusive), read from
/// `address` upward in steps of `item_bytes` (4, or 8 for 64-bit sends).
struct BusSegment {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::uint64_t address = 0;
  std::uint32_t item_bytes = 4;
  /// Word offset of the send instruction in the program.
  std::uint32_t word_offset = 0;
};

/// A receive control and the cycle from which it is in force.
struct AppliedControl {
  std::uint32_t cycle = 0;
  std::uint32_t value = 0;
  /// Word offset of the instruction that applies it.
  std::uint32_t word_offset = 0;
};

struct ProgramActivity {
  /// In cycle order.
  std::vector<BusSegment> sends;
  /// Each stream's controls, stably sorted by cycle: mux selections (the
  /// 14-bit XPIC value) and PIC values (19 bits: selector in bit 18).
  std::vector<AppliedControl> xpic;
  std::vector<AppliedControl> pic;
};

/// A timed control takes effect when its word ends, a control carried by a
/// send one cycle after the send starts. A send word, or a SENDPICP with a
/// non-zero send control, sets the source address; SENDPIC and send-off
/// words continue from it; a send whose send control is 0 sends nothing.
[[nodiscard]] ProgramActivity program_activity(const PlanProgramDiagnostic& program);

}  // namespace calden::diagnostic
