/*
 * Plans one phase. Requests become prepared transfers, and a lower bound on the phase's cycles is
 * computed. The search then places candidate transfer sets on a builder, and the resulting
 * programs and per-transfer placements are gathered into a `PhasePlan`. The bound uses each
 * transfer's timing placed alone at offset 0, plus the pair partner of every tile a paired
 * transfer receives on. Split sets are made only where the options ask, and each one that can be
 * timed may lower the shared bound. Errors carry the failing request's index where one is known.
 */
#include "calden/phase/phase_plan.hpp"

#include <algorithm>
#include <ostream>
#include <utility>

#include "lib/debug_text.hpp"
#include "phase/phase_lower_bound.hpp"
#include "phase/phase_search.hpp"
#include "phase/placement.hpp"
#include "phase/request_split.hpp"

namespace calden {
namespace {

std::unexpected<PhasePlanError> failed(std::optional<std::size_t> request, ExchangeError error) {
  return std::unexpected(PhasePlanError{request, error});
}

/// The pair partner of every tile a paired transfer of `set` receives on
/// (indexed by tile; absent elsewhere).
std::vector<std::optional<std::uint16_t>> paired_receiver_partners(
    const Topology& topology, const phase::TransferSet& set) {
  // Sized to every tile; a tile keeps the first partner found and later paired transfers skip it.
  std::vector<std::optional<std::uint16_t>> partners(topology.tile_count());
  for (const PreparedTransfer& transfer : set.transfers) {
    // Only paired transfers, which reserve a partner tile, contribute partners.
    if (transfer.reserved_tiles().empty()) continue;
    for (const std::uint16_t tile : transfer.receivers()) {
      if (tile >= partners.size() || partners[tile]) continue;
      // A tile without a paired logical tile stays absent.
      if (const auto partner = topology.paired_logical(tile)) partners[tile] = *partner;
    }
  }
  return partners;
}

/// The bound of the set's transfers, from each one's timing placed alone at
/// offset 0 on a builder that holds nothing yet; the error names the request
/// of the transfer that cannot be timed.
std::expected<std::uint32_t, PhasePlanError> bound_of(const Topology& topology,
                                                      const phase::TransferSet& set,
                                                      std::size_t tile_count) {
  // One empty builder times every transfer as if alone, so the timings do not depend on one
  // another.
  const PhaseProgramBuilder empty(static_cast<std::uint16_t>(tile_count));
  std::vector<PhaseTransferTiming> timings;
  timings.reserve(set.transfers.size());
  for (std::size_t t = 0; t < set.transfers.size(); ++t) {
    auto timing = empty.transfer_timing_at(set.transfers[t], 0);
    // `set.requests[t]` maps the transfer to its request; the first transfer that cannot be timed
    // ends the bound.
    if (!timing) return failed(set.requests[t], timing.error());
    timings.push_back(std::move(*timing));
  }
  return phase::phase_lower_bound(set.transfers, timings, tile_count,
                                  paired_receiver_partners(topology, set));
}

}  // namespace

std::expected<PhasePlan, PhasePlanError> plan_phase(const Topology& topology,
                                                    std::span<const TransferRequest> requests,
                                                    const PhasePlanOptions& options) {
  auto whole_set = phase::whole_transfers(topology, requests);
  if (!whole_set) return std::unexpected(whole_set.error());
  const phase::TransferSet& whole = *whole_set;

  const auto tile_count = static_cast<std::uint16_t>(topology.tile_count());
  const auto whole_bound = bound_of(topology, whole, tile_count);
  if (!whole_bound) return std::unexpected(whole_bound.error());
  // The whole set's bound is the start; each split set that can be timed can only lower it.
  std::uint32_t lower_bound = *whole_bound;

  // A part of a split request starts and ends on its own timing, which
  // may be earlier than the whole's: the bound then covers every set.
  const auto bounded = [&](std::optional<phase::TransferSet> split) {
    if (!split) return split;
    const auto split_bound = bound_of(topology, *split, tile_count);
    // A split set that cannot be timed is dropped instead of failing the plan, and it leaves the
    // bound unchanged.
    if (!split_bound) return std::optional<phase::TransferSet>();
    // The minimum is taken because the placed phase may come from any set: a whole bound of 500
    // and a split bound of 480 give 480.
    lower_bound = std::min(lower_bound, *split_bound);
    return split;
  };
  std::optional<phase::TransferSet> split;
  if (options.order == PlacementOrder::Shortest) {
    split = bounded(phase::split_multicasts(topology, requests, whole));
  }
  // Made only when a pass asks for it: most phases end near the bound first.
  std::optional<phase::TransferSet> time_split;
  // Stores into `time_split`, which outlives the search, so the returned pointer stays valid; it
  // is made only when the search first asks.
  const auto make_time_split = [&]() -> const phase::TransferSet* {
    time_split = bounded(phase::split_long_transfers(topology, requests, whole));
    return time_split ? &*time_split : nullptr;
  };
  const bool shortest = options.order == PlacementOrder::Shortest;
  // The last field chooses time-halved requests first only under `Shortest` when the requests are
  // mostly exchanges.
  const phase::CandidateSets sets{&whole, split ? &*split : nullptr, make_time_split,
                                  shortest && phase::mostly_exchanges(requests)};
  auto placed = phase::place_phase(tile_count, sets, options, lower_bound);
  if (!placed) return std::unexpected(placed.error());
  // `finish` consumes the builder; its error names no request.
  auto programs = std::move(placed->builder).finish();
  if (!programs) return failed(std::nullopt, programs.error());

  // The placed set may be the whole, split or time-split set, so placements, transfers and
  // requests are all indexed by it.
  const phase::TransferSet& transfers = *placed->transfers;
  PhasePlan plan;
  plan.placed.reserve(transfers.transfers.size());
  for (std::size_t t = 0; t < transfers.transfers.size(); ++t) {
    const PreparedTransfer& transfer = transfers.transfers[t];
    // The reference is non-const so its timing can be moved into the plan.
    phase::Placement& placement = placed->placements[t];
    // The request index records which original request each placed part came from.
    plan.placed.push_back({transfer.source(),
                           {transfer.reserved_tiles().begin(), transfer.reserved_tiles().end()},
                           {transfer.receivers().begin(), transfer.receivers().end()},
                           transfer.plan(), placement.schedule_offset, transfer.words(),
                           std::move(placement.timing), transfers.requests[t]});
  }
  plan.programs = std::move(*programs);
  plan.lower_bound_cycles = lower_bound;
  return plan;
}

std::ostream& operator<<(std::ostream& out, PlacementOrder order) {
  switch (order) {
    case PlacementOrder::AsGiven:
      return out << "AsGiven";
    case PlacementOrder::EarliestStart:
      return out << "EarliestStart";
    case PlacementOrder::Shortest:
      return out << "Shortest";
  }
  // Reached only for values outside the named enumerators, which are printed as their number.
  return out << "PlacementOrder(" << static_cast<int>(order) << ')';
}

std::ostream& operator<<(std::ostream& out, PlanEffort effort) {
  switch (effort) {
    case PlanEffort::Fast:
      return out << "Fast";
    case PlanEffort::Default:
      return out << "Default";
    case PlanEffort::Thorough:
      return out << "Thorough";
  }
  // Same fallback as for `PlacementOrder`: an unnamed value prints as its number.
  return out << "PlanEffort(" << static_cast<int>(effort) << ')';
}

std::ostream& operator<<(std::ostream& out, const PhasePlan& plan) {
  debug_text::Record(out, "PhasePlan")
      .field("programs", plan.programs)
      .list<PlacedTransfer>("placed", plan.placed)
      .field("lower_bound_cycles", plan.lower_bound_cycles);
  return out;
}

std::ostream& operator<<(std::ostream& out, const PhasePlanError& error) {
  debug_text::Record(out, "PhasePlanError")
      .field("request", error.request)
      .field("error", error.error);
  return out;
}

}  // namespace calden
