// Re-planning a phase part by part: where the transfers fall into separate
// components - sets of tiles that no transfer links to the rest, such as the
// groups of a collective - the component that ends the phase is planned again
// on its own in other orders, and the phase keeps whichever ends first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>

#include "calden/phase/phase_plan.hpp"
#include "phase/phase_search.hpp"

namespace calden::phase {

/// What re-planning components may cost: the transfers all its passes
/// place together, and the passes one component gets at most.
struct ComponentBudget {
  std::size_t transfers = 0;
  std::size_t passes_per_component = 0;
};

/// `placed` with the component that ends it planned again, one pass at a
/// time, while `budget` lasts: each pass is list scheduling over the
/// component's transfers shuffled afresh, so that its ties fall
/// differently, with a weight of the remaining load that changes from pass
/// to pass, and a component keeps the pass that ends it first. It stops at
/// the bound, or at a latest component that has had its passes or holds
/// more than a quarter of the phase's transfers. The result
/// never ends later than `placed`, and is `placed` for a phase of one
/// component.
[[nodiscard]] PlacedPhase improve_late_components(std::uint16_t tile_count, PlacedPhase placed,
                                                  std::uint32_t lower_bound,
                                                  ComponentBudget budget);

}  // namespace calden::phase
