// The search for a short phase: it places the requests' transfers - whole,
// or split - in one or more orders, each on a builder of its own, and keeps
// the builder whose phase ends first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <vector>

#include "calden/phase/phase_plan.hpp"
#include "calden/schedule/phase_program_builder.hpp"
#include "calden/schedule/prepared_transfer.hpp"
#include "phase/placement.hpp"
#include "phase/request_split.hpp"

namespace calden::phase {

/// A placed, unfinished phase.
struct PlacedPhase {
  PhaseProgramBuilder builder;
  /// One per transfer, in the transfers' order.
  std::vector<Placement> placements;
  /// The transfers' indices in the order they were appended.
  std::vector<std::size_t> append_order;
  /// The largest tile horizon: the phase's length once finished.
  std::uint32_t event_cycles = 0;
  /// The transfers placed (one of the sets given to `place_phase`).
  const TransferSet* transfers = nullptr;
};

/// The transfer sets a phase may be placed as: the requests whole, and
/// the requests with some split, when any are.
struct CandidateSets {
  /// One transfer per request, in request order.
  const TransferSet* whole = nullptr;
  /// Multicasts split by receivers (`split_multicasts`).
  const TransferSet* split = nullptr;
  /// Makes the long transfers split in time (`split_long_transfers`), or
  /// absent when none are; called at most once, and only by a search that
  /// wants them.
  std::function<const TransferSet*()> make_time_split;
  /// Whether the transfers split in time are placed before the whole ones
  /// (`mostly_exchanges`).
  bool time_split_first = false;
};

/// Places the transfers of `sets.whole` on `tile_count` tiles in the order
/// `options` asks for. `Shortest` tries the orders of its effort, on the
/// whole requests and on the split sets given, and keeps the phase that
/// ends first (ties: the order tried first), stopping early at
/// `lower_bound`. Fails with the error of the first order tried when every
/// order fails.
[[nodiscard]] std::expected<PlacedPhase, PhasePlanError> place_phase(
    std::uint16_t tile_count, const CandidateSets& sets, const PhasePlanOptions& options,
    std::uint32_t lower_bound);

}  // namespace calden::phase
