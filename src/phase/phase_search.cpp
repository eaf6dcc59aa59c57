#include "phase/phase_search.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <numeric>
#include <optional>
#include <utility>

#include "phase/component_search.hpp"

namespace calden::phase {
namespace {

/// The weight of the remaining work in the passes that `Fast` and `Default`
/// make (see `ListPriority`): one word of work left on the busiest tile is
/// worth one cycle of start.
constexpr std::uint32_t DEFAULT_LOAD_WEIGHT = 16;
/// The weight of the default's further pass where paired transfers hold
/// their partners (`default_phase`).
constexpr std::uint32_t PAIRED_LOAD_WEIGHT = 4;
/// The weights that `Thorough` tries over every set: the default's, then
/// plain earliest-start and others.
constexpr std::array<std::uint32_t, 4> THOROUGH_LOAD_WEIGHTS{DEFAULT_LOAD_WEIGHT, 0, 4, 64};
/// The default effort's passes stop once a phase ends within this many
/// percent of the bound.
constexpr std::uint64_t NEAR_BOUND_PERCENT = 1;
/// ... and makes one further pass only while the best phase ends more than
/// this many percent past it.
constexpr std::uint64_t FAR_FROM_BOUND_PERCENT = 3;

/// Re-planning the phase's latest components (`improve_late_components`)
/// places as many transfers as one more pass over the phase, each
/// component in at most PASSES_PER_COMPONENT passes; `Thorough` affords
/// THOROUGH_COMPONENT_SCALE times both, after the default's.
constexpr std::size_t PASSES_PER_COMPONENT = 64;
constexpr std::size_t THOROUGH_COMPONENT_SCALE = 4;

using PlacedResult = std::expected<PlacedPhase, PhasePlanError>;

std::uint32_t largest_tile_horizon(const PhaseProgramBuilder& builder) {
  std::uint32_t horizon = 0;
  for (const TileProgramSchedule& schedule : builder.tile_states()) {
    horizon = std::max(horizon, schedule.event_cycles());
  }
  return horizon;
}

/// A transfer's error names the request it carries.
PhasePlanError request_error(PhasePlanError error, const TransferSet& set) {
  if (error.request && *error.request < set.requests.size()) {
    error.request = set.requests[*error.request];
  }
  return error;
}

/// One pass: the given order when `priority` is absent, else list
/// scheduling ranked by it.
PlacedResult place_once(std::uint16_t tile_count, const TransferSet& set,
                        const std::optional<ListPriority>& priority) {
  PhaseProgramBuilder builder(tile_count);
  std::vector<std::size_t> order;
  auto placements = priority ? place_list_scheduled(builder, set.transfers, *priority, &order)
                             : place_as_given(builder, set.transfers);
  if (!placements) return std::unexpected(request_error(placements.error(), set));
  if (!priority) {
    order.resize(set.transfers.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
  }
  const std::uint32_t event_cycles = largest_tile_horizon(builder);
  return PlacedPhase{std::move(builder), std::move(*placements), std::move(order), event_cycles,
                     &set};
}

/// Keeps the shortest phase of the passes made so far.
class BestPhase {
 public:
  explicit BestPhase(std::uint32_t lower_bound) : lower_bound_(lower_bound) {}

  void consider(PlacedResult placed) {
    if (!placed) {
      if (!first_error_) first_error_ = placed.error();
      return;
    }
    if (!best_ || placed->event_cycles < best_->event_cycles) best_ = std::move(*placed);
  }

  /// Whether no pass can do better.
  [[nodiscard]] bool at_bound() const { return best_ && best_->event_cycles <= lower_bound_; }
  /// Whether the best phase ends within NEAR_BOUND_PERCENT of the bound, where
  /// the default effort stops looking.
  [[nodiscard]] bool near_bound() const {
    return best_ && std::uint64_t{best_->event_cycles} * 100 <=
                        std::uint64_t{lower_bound_} * (100 + NEAR_BOUND_PERCENT);
  }
  /// Whether the best phase ends more than FAR_FROM_BOUND_PERCENT past the
  /// bound, where the default effort tries its costlier passes.
  [[nodiscard]] bool far_from_bound() const {
    return !best_ || std::uint64_t{best_->event_cycles} * 100 >
                         std::uint64_t{lower_bound_} * (100 + FAR_FROM_BOUND_PERCENT);
  }
  [[nodiscard]] const std::optional<PlacedPhase>& best() const { return best_; }

  /// The best phase, or the first error when every pass failed (at least
  /// one pass was considered).
  PlacedResult take() && {
    if (best_) return std::move(*best_);
    assert(first_error_);
    return std::unexpected(*first_error_);
  }

 private:
  std::uint32_t lower_bound_;
  std::optional<PlacedPhase> best_;
  std::optional<PhasePlanError> first_error_;
};

/// A transfer set made on first use.
class LazySet {
 public:
  explicit LazySet(const std::function<const TransferSet*()>& make) : make_(make) {}

  const TransferSet* get() {
    if (!made_) {
      set_ = make_ ? make_() : nullptr;
      made_ = true;
    }
    return set_;
  }

 private:
  const std::function<const TransferSet*()>& make_;
  const TransferSet* set_ = nullptr;
  bool made_ = false;
};

/// The best phase re-planned by its late components (`improve_late_components`)
/// within `scale` times the default's budget, unless it is at the bound.
PlacedResult improved(std::uint16_t tile_count, BestPhase best, std::size_t transfer_count,
                      std::size_t scale, std::uint32_t lower_bound) {
  if (best.at_bound()) return std::move(best).take();
  auto placed = std::move(best).take();
  if (!placed) return placed;
  const ComponentBudget budget{transfer_count * scale, PASSES_PER_COMPONENT * scale};
  return improve_late_components(tile_count, std::move(*placed), lower_bound, budget);
}

/// The set the first list pass places: the split requests where any
/// multicast is split (the split set holds every other request whole, and
/// where splitting helps it helps most; `Thorough` places the whole requests
/// too), the requests halved in time in a neighbour exchange
/// (`CandidateSets::time_split_first`), else the requests whole.
const TransferSet& first_set(const CandidateSets& sets, LazySet& time_split) {
  if (sets.split != nullptr) return *sets.split;
  if (sets.time_split_first) {
    if (const TransferSet* halves = time_split.get()) return *halves;
  }
  return *sets.whole;
}

/// Whether a transfer of the set is paired (holds its sender's partner).
bool holds_partners(const TransferSet& set) {
  return std::any_of(set.transfers.begin(), set.transfers.end(),
                     [](const PreparedTransfer& t) { return !t.reserved_tiles().empty(); });
}

/// A list pass: a set and the weight it is placed at.
using ListPass = std::pair<const TransferSet*, std::uint32_t>;
using ListPasses = std::vector<ListPass>;

/// The default's pass after the one over `first` where that ends far from
/// the bound:
/// - where paired transfers hold their partners, the split requests (the
///   whole ones where none is split) with a lighter weight of the remaining
///   load, which lets a transfer that can start sooner go before one on a
///   busier pair (measured on paired phases mixed with ordinary ones, where
///   it pays more than halves, and over the split requests more than over
///   the whole ones: the worst of 16 seeds 1.180 against 1.198);
/// - else, when the whole requests were placed, their halves in time, which
///   pay where streams wait on one another. Halves are of the whole
///   requests: where multicasts were split, whole ones end far later.
std::optional<ListPass> further_pass(const CandidateSets& sets, const TransferSet& first,
                                     LazySet& time_split) {
  if (holds_partners(*sets.whole)) {
    return ListPass{sets.split != nullptr ? sets.split : sets.whole, PAIRED_LOAD_WEIGHT};
  }
  if (&first != sets.whole) return std::nullopt;
  if (const TransferSet* halves = time_split.get()) return ListPass{halves, DEFAULT_LOAD_WEIGHT};
  return std::nullopt;
}

/// The default effort: the request order, list scheduling over the first
/// set and - while the phase ends more than FAR_FROM_BOUND_PERCENT past the
/// bound - one further list pass (`further_pass`), then the late components
/// re-planned. It stops within NEAR_BOUND_PERCENT of the bound, and records
/// its list passes in `made`.
PlacedResult default_phase(std::uint16_t tile_count, const CandidateSets& sets,
                           LazySet& time_split, std::uint32_t lower_bound, ListPasses& made) {
  BestPhase best(lower_bound);
  const auto list_pass = [&](const TransferSet& set, std::uint32_t weight) {
    best.consider(place_once(tile_count, set, ListPriority{weight}));
    made.emplace_back(&set, weight);
  };
  best.consider(place_once(tile_count, *sets.whole, std::nullopt));
  if (best.near_bound()) return std::move(best).take();
  const TransferSet& first = first_set(sets, time_split);
  list_pass(first, DEFAULT_LOAD_WEIGHT);
  if (best.far_from_bound()) {
    if (const auto further = further_pass(sets, first, time_split)) {
      list_pass(*further->first, further->second);
    }
  }
  if (best.near_bound()) return std::move(best).take();
  return improved(tile_count, std::move(best), sets.whole->transfers.size(), 1, lower_bound);
}

PlacedResult shortest_phase(std::uint16_t tile_count, const CandidateSets& sets,
                            PlanEffort effort, std::uint32_t lower_bound) {
  if (effort == PlanEffort::Fast) {
    const TransferSet& widest = sets.split != nullptr ? *sets.split : *sets.whole;
    return place_once(tile_count, widest, ListPriority{DEFAULT_LOAD_WEIGHT});
  }
  LazySet time_split(sets.make_time_split);
  ListPasses made;
  auto by_default = default_phase(tile_count, sets, time_split, lower_bound, made);
  if (effort != PlanEffort::Thorough) return by_default;
  // Thorough starts from the default's phase, so it never ends later.
  BestPhase best(lower_bound);
  best.consider(std::move(by_default));
  const TransferSet* halves = best.at_bound() ? nullptr : time_split.get();
  for (const TransferSet* set : {sets.whole, sets.split, halves}) {
    if (set == nullptr) continue;
    for (const std::uint32_t weight : THOROUGH_LOAD_WEIGHTS) {
      if (best.at_bound()) break;
      if (std::find(made.begin(), made.end(), std::pair{set, weight}) != made.end()) continue;
      best.consider(place_once(tile_count, *set, ListPriority{weight}));
    }
  }
  return improved(tile_count, std::move(best), sets.whole->transfers.size(),
                  THOROUGH_COMPONENT_SCALE, lower_bound);
}

}  // namespace

std::expected<PlacedPhase, PhasePlanError> place_phase(std::uint16_t tile_count,
                                                       const CandidateSets& sets,
                                                       const PhasePlanOptions& options,
                                                       std::uint32_t lower_bound) {
  switch (options.order) {
    case PlacementOrder::AsGiven:
      return place_once(tile_count, *sets.whole, std::nullopt);
    case PlacementOrder::EarliestStart:
      return place_once(tile_count, *sets.whole, ListPriority{});
    case PlacementOrder::Shortest:
      return shortest_phase(tile_count, sets, options.effort, lower_bound);
  }
  return place_once(tile_count, *sets.whole, ListPriority{});
}

}  // namespace calden::phase
