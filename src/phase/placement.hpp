// The placement orders of a phase: every prepared transfer in request order,
// or list scheduling - always the transfer that ranks first by when it can
// start and by how much work its busiest tile has left.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "calden/phase/phase_plan.hpp"
#include "calden/schedule/phase_program_builder.hpp"
#include "calden/schedule/phase_transfer_timing.hpp"
#include "calden/schedule/prepared_transfer.hpp"
#include "schedule/prepared_row.hpp"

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

/// How list scheduling ranks the transfers that are left: by
/// `earliest offset - load_weight / 16 * remaining load`, where a
/// transfer's remaining load is the largest, over its tiles, of the words
/// that tile has still to send (its sender) or to receive (a receiver) or
/// to stand aside for (a reserved tile), its own included, plus half the
/// cycles the transfer lasts after its payload there ends. A weight of 0 is
/// plain earliest-start; a larger one lets a transfer on a tile that has
/// much left to do go a little later than another that could start sooner.
struct ListPriority {
  std::uint32_t load_weight = 0;
};

/// List scheduling: always the unplaced transfer that ranks first next
/// (ties: the first given). `append_order`, when given, receives the
/// transfers' indices in the order they were appended.
[[nodiscard]] Placements place_list_scheduled(PhaseProgramBuilder& builder,
                                              std::span<const PreparedTransfer> transfers,
                                              ListPriority priority,
                                              std::vector<std::size_t>* append_order = nullptr);

}  // namespace calden::phase
