// PlacedTransfer: one transfer as it was placed in a phase - what the
// builder was given and where it landed - so that a finished phase can be
// checked against what it was asked to move.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <vector>

#include "calden/planning/multicast_plan.hpp"
#include "calden/schedule/phase_transfer_timing.hpp"

namespace calden {

struct PlacedTransfer {
  std::uint16_t source = 0;
  std::vector<std::uint16_t> reserved_tiles;
  std::vector<std::uint16_t> receivers;
  /// The plan as given, addresses patched, timed from offset 0.
  MulticastPlan plan;
  std::uint32_t schedule_offset = 0;
  /// Words each receiver receives.
  std::uint32_t words = 0;
  PhaseTransferTiming timing;
  /// The request it carries, whole or in part, when `plan_phase` placed it
  /// (index into the requests); absent for a transfer a caller appended.
  std::optional<std::size_t> request;

  friend bool operator==(const PlacedTransfer&, const PlacedTransfer&) = default;
};

std::ostream& operator<<(std::ostream& out, const PlacedTransfer& transfer);

}  // namespace calden
