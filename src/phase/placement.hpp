// The two placement orders of a phase: every prepared transfer in request
// order, or always the one that can start earliest.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "calden/phase/phase_plan.hpp"
#include "calden/schedule/phase_program_builder.hpp"
#include "calden/schedule/phase_transfer_timing.hpp"
#include "calden/schedule/prepared_transfer.hpp"

namespace calden::phase {

/// Where one transfer was placed.
struct Placement {
  std::uint32_t schedule_offset = 0;
  PhaseTransferTiming timing;
};

/// One placement per transfer, in the transfers' order.
using Placements = std::expected<std::vector<Placement>, PhasePlanError>;

/// Each transfer at its earliest offset from 0, in the order given.
[[nodiscard]] Placements place_as_given(PhaseProgramBuilder& builder,
                                        std::span<const PreparedTransfer> transfers);

/// List scheduling: always the unplaced transfer with the smallest earliest
/// offset next (ties: the first given).
[[nodiscard]] Placements place_earliest_start(PhaseProgramBuilder& builder,
                                              std::span<const PreparedTransfer> transfers);

}  // namespace calden::phase
