// plan_phase: from a list of transfer requests to a finished phase in one
// call - it plans each request, patches its addresses, places every
// transfer in a chosen order and finishes the programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <span>
#include <vector>

#include "calden/encoding/exchange_error.hpp"
#include "calden/lib/result.hpp"
#include "calden/phase/transfer_request.hpp"
#include "calden/schedule/phase_program_builder.hpp"
#include "calden/schedule/placed_transfer.hpp"
#include "calden/topology/topology.hpp"

namespace calden {

/// The order in which requests are placed on the phase.
enum class PlacementOrder : std::uint8_t {
  /// In request order: exactly what a caller driving the builder by hand gets.
  AsGiven = 0,
  /// Always the unplaced request that can start earliest (ties: request order).
  EarliestStart = 1,
  /// The shortest phase of the orders the effort tries (`PlanEffort`).
  Shortest = 2,
};

std::ostream& operator<<(std::ostream& out, PlacementOrder order);

/// How hard `PlacementOrder::Shortest` looks for a short phase. Every order
/// it tries is list scheduling that ranks a transfer by when it can start
/// and by the work its busiest tile has left (the bottleneck first), or the
/// request order itself.
enum class PlanEffort : std::uint8_t {
  /// One list-scheduling pass. It may end later than the request order.
  Fast = 0,
  /// The request order, then list scheduling over the requests with their
  /// multicasts split where any are, else with their long transfers
  /// halved in time in a neighbour exchange, else whole; while the phase
  /// ends more than 3% past the bound, one more pass - with a lighter weight
  /// of the remaining work where paired transfers hold their partners, else
  /// over the halves in time; the shortest of them: never longer than
  /// `AsGiven`. Where the transfers fall into separate groups of tiles, the
  /// group that ends the phase is then planned again on its own, in
  /// shuffled orders, within about one more pass's work. It stops once a
  /// phase ends within 1% of the bound.
  Default = 1,
  /// The default's phase, then list scheduling with weights 16, 0, 4 and 64
  /// of the remaining work over every set (those the default made aside),
  /// and four times the default's work on the groups that end the phase: a
  /// bounded number of passes, never longer than `Default`.
  Thorough = 2,
};

std::ostream& operator<<(std::ostream& out, PlanEffort effort);

struct PhasePlanOptions {
  PlacementOrder order = PlacementOrder::Shortest;
  PlanEffort effort = PlanEffort::Default;

  friend bool operator==(const PhasePlanOptions&, const PhasePlanOptions&) = default;
};

struct PhasePlan {
  PhasePrograms programs;
  /// One entry per placed transfer, each naming its request: in request
  /// order, one per request unless the planner split a request into several
  /// transfers (its parts then follow one another).
  std::vector<PlacedTransfer> placed;
  /// No order can finish the phase before this cycle (the phase's length
  /// is `programs.event_cycles`) - no order of the requests, nor of the
  /// parts the planner may split them into.
  std::uint32_t lower_bound_cycles = 0;

  friend bool operator==(const PhasePlan&, const PhasePlan&) = default;
};

std::ostream& operator<<(std::ostream& out, const PhasePlan& plan);

/// The request that could not be planned or placed, and why.
struct PhasePlanError {
  /// Index into the requests; absent when finishing the phase failed.
  std::optional<std::size_t> request;
  ExchangeError error;

  friend bool operator==(const PhasePlanError&, const PhasePlanError&) = default;
};

std::ostream& operator<<(std::ostream& out, const PhasePlanError& error);

/// Plans, places and finishes every request; fails as a whole, naming the
/// first request that cannot be planned or placed.
[[nodiscard]] std::expected<PhasePlan, PhasePlanError> plan_phase(
    const Topology& topology, std::span<const TransferRequest> requests,
    const PhasePlanOptions& options = {});

}  // namespace calden
