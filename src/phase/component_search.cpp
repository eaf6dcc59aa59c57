#include "phase/component_search.hpp"

#include <algorithm>
#include <array>
#include <numeric>
#include <optional>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "phase/order_climb.hpp"

namespace calden::phase {
namespace {

/// A component with more than 1 / LARGEST_COMPONENT_SHARE of the phase's
/// transfers is not planned again: a pass over it costs nearly a pass over
/// the phase, and the passes before have tried that.
constexpr std::size_t LARGEST_COMPONENT_SHARE = 4;
/// The weights of the remaining load (see `ListPriority`) that a
/// component's passes take in turn: the ties and the weight both vary, and
/// which weight suits a component differs from one to the next. In the
/// groups of collectives, 16 and above did better than plain earliest-start
/// or light weights (measured over their late groups on several seeds).
constexpr std::array<std::uint32_t, 5> COMPONENT_LOAD_WEIGHTS{16, 48, 128, 32, 64};
/// Every CLIMB_EVERY-th pass over a component, from its first, places as
/// given an order climbed in the window model (`climb_order`, CLIMB_MOVES
/// moves) from the component's best order so far. Such a pass costs about
/// CLIMB_CHARGE list passes over the component and is charged so. The
/// groups of all-to-all phases, which four times as many shuffled passes
/// left at 1.05 of the bound, end within 1.04 of it this way (four seeds).
constexpr std::size_t CLIMB_EVERY = 2;
constexpr std::size_t CLIMB_MOVES = 1000;
constexpr std::size_t CLIMB_CHARGE = 3;

/// Union-find over tiles: two tiles are joined when a transfer touches both.
class TileUnion {
 public:
  explicit TileUnion(std::size_t tile_count) : parent_(tile_count) {
    std::iota(parent_.begin(), parent_.end(), std::size_t{0});
  }

  std::size_t root(std::size_t tile) {
    while (parent_[tile] != tile) {
      parent_[tile] = parent_[parent_[tile]];
      tile = parent_[tile];
    }
    return tile;
  }

  void join(std::size_t a, std::size_t b) { parent_[root(a)] = root(b); }

 private:
  std::vector<std::size_t> parent_;
};

/// The transfers of each component, in the set's order.
std::vector<std::vector<std::size_t>> components_of(const TransferSet& set,
                                                    std::size_t tile_count) {
  TileUnion tiles(tile_count);
  const auto joined = [&](const PreparedTransfer& transfer, std::uint16_t tile) {
    if (tile < tile_count && transfer.source() < tile_count) tiles.join(transfer.source(), tile);
  };
  for (const PreparedTransfer& transfer : set.transfers) {
    for (const std::uint16_t tile : transfer.reserved_tiles()) joined(transfer, tile);
    for (const std::uint16_t tile : transfer.receivers()) joined(transfer, tile);
  }
  std::vector<std::optional<std::size_t>> component_of_root(tile_count);
  std::vector<std::vector<std::size_t>> components;
  for (std::size_t t = 0; t < set.transfers.size(); ++t) {
    const std::size_t source = set.transfers[t].source();
    // A source outside the tiles failed placement already; keep it alone.
    std::optional<std::size_t>* slot =
        source < tile_count ? &component_of_root[tiles.root(source)] : nullptr;
    if (slot == nullptr || !*slot) {
      if (slot != nullptr) *slot = components.size();
      components.emplace_back();
      components.back().push_back(t);
      continue;
    }
    components[**slot].push_back(t);
  }
  return components;
}

/// One component planned on its own: its transfers' placements (by index
/// into the set) in the order they were appended, and where it ends.
struct ComponentPlan {
  std::vector<std::size_t> order;
  std::vector<Placement> placements;
  std::uint32_t event_cycles = 0;
};

std::uint32_t component_horizon(std::span<const std::size_t> component,
                                std::span<const Placement> placements) {
  std::uint32_t horizon = 0;
  for (const std::size_t t : component) {
    horizon = std::max(horizon, placements[t].timing.horizon);
  }
  return horizon;
}

/// A component's transfers on tiles numbered afresh from 0, so that a pass
/// costs a builder of its own tiles only (a transfer's timing depends on
/// its plan's physical tiles, not on the numbers the builder files it
/// under), and the index in the set of each; both shuffled together.
class ComponentTransfers {
 public:
  ComponentTransfers(const TransferSet& set, std::span<const std::size_t> component,
                     std::vector<std::optional<std::uint16_t>>& local_of)
      : indices_(component.begin(), component.end()), component_(indices_) {
    std::vector<std::uint16_t> tiles;
    const auto local = [&](std::uint16_t tile) {
      if (!local_of[tile]) {
        local_of[tile] = static_cast<std::uint16_t>(tiles.size());
        tiles.push_back(tile);
      }
      return *local_of[tile];
    };
    transfers_.reserve(component.size());
    std::vector<std::uint16_t> reserved;
    std::vector<std::uint16_t> receivers;
    for (const std::size_t t : component) {
      const PreparedTransfer& transfer = set.transfers[t];
      reserved.clear();
      receivers.clear();
      for (const std::uint16_t tile : transfer.reserved_tiles()) reserved.push_back(local(tile));
      for (const std::uint16_t tile : transfer.receivers()) receivers.push_back(local(tile));
      transfers_.emplace_back(local(transfer.source()), reserved, receivers, transfer.plan(),
                              transfer.words());
    }
    builder_ = PhaseProgramBuilder(static_cast<std::uint16_t>(tiles.size()));
    for (const std::uint16_t tile : tiles) local_of[tile].reset();
    entry_of_.resize(transfers_.size());
    std::iota(entry_of_.begin(), entry_of_.end(), std::size_t{0});
    model_.emplace(transfers_, static_cast<std::uint16_t>(tiles.size()));
  }

  /// Shuffles the transfers by a Fisher-Yates draw from `seed`, the same on
  /// every platform.
  void shuffle(std::uint64_t seed) {
    std::mt19937_64 draw(seed);
    for (std::size_t i = transfers_.size(); i > 1; --i) {
      const auto j = static_cast<std::size_t>(draw() % i);
      std::swap(transfers_[i - 1], transfers_[j]);
      std::swap(indices_[i - 1], indices_[j]);
      std::swap(entry_of_[i - 1], entry_of_[j]);
    }
  }

  /// Whether the window model holds the component (`WindowModel::holds`).
  [[nodiscard]] bool climbable() const { return model_ && model_->holds(); }

  /// The transfers placed as given in an order climbed in the window model
  /// from `start` (every index of the component once, in any order); absent
  /// when a transfer fails to place.
  [[nodiscard]] std::optional<ComponentPlan> climbed_plan(std::span<const std::size_t> start,
                                                          std::uint64_t seed) {
    std::vector<std::size_t> order;
    order.reserve(start.size());
    for (const std::size_t t : start) {
      order.push_back(static_cast<std::size_t>(
          std::lower_bound(component_.begin(), component_.end(), t) - component_.begin()));
    }
    climb_order(*model_, order, CLIMB_MOVES, seed);
    std::vector<std::size_t> position_of_entry(transfers_.size());
    for (std::size_t l = 0; l < transfers_.size(); ++l) position_of_entry[entry_of_[l]] = l;
    // Moved into the climbed order and back, which keeps the shuffles after.
    ordered_.clear();
    for (const std::size_t e : order) ordered_.push_back(std::move(transfers_[position_of_entry[e]]));
    builder_.clear();
    auto placements = place_as_given(builder_, ordered_);
    for (std::size_t i = 0; i < order.size(); ++i) {
      transfers_[position_of_entry[order[i]]] = std::move(ordered_[i]);
    }
    if (!placements) return std::nullopt;
    ComponentPlan plan;
    plan.order.reserve(order.size());
    for (const std::size_t e : order) plan.order.push_back(component_[e]);
    plan.placements = std::move(*placements);
    for (const Placement& placement : plan.placements) {
      plan.event_cycles = std::max(plan.event_cycles, placement.timing.horizon);
    }
    return plan;
  }

  /// One list-scheduling pass in the current order; absent when a transfer
  /// fails to place.
  [[nodiscard]] std::optional<ComponentPlan> plan(ListPriority priority) {
    builder_.clear();
    std::vector<std::size_t> appended;
    auto placements = place_list_scheduled(builder_, transfers_, priority, &appended);
    if (!placements) return std::nullopt;
    ComponentPlan plan;
    plan.event_cycles = component_horizon(appended, *placements);
    plan.order.reserve(appended.size());
    plan.placements.reserve(appended.size());
    for (const std::size_t l : appended) {
      plan.order.push_back(indices_[l]);
      plan.placements.push_back(std::move((*placements)[l]));
    }
    return plan;
  }

 private:
  std::vector<PreparedTransfer> transfers_;
  std::vector<std::size_t> indices_;
  /// The builder every pass places on, emptied first, so that a pass
  /// allocates only where its tiles' lists outgrow the passes' before.
  PhaseProgramBuilder builder_{0};
  /// The transfers in a climbed order while it is placed.
  std::vector<PreparedTransfer> ordered_;
  /// The component's indices in the set's order, and the place there -
  /// the window model's entry - of each transfer, shuffled with them.
  std::vector<std::size_t> component_;
  std::vector<std::size_t> entry_of_;
  std::optional<WindowModel> model_;
};

/// The tiles the transfers of `plans` touch.
std::vector<std::uint16_t> tiles_of(const TransferSet& set, std::span<const ComponentPlan> plans) {
  std::vector<std::uint16_t> tiles;
  for (const ComponentPlan& plan : plans) {
    for (const std::size_t t : plan.order) {
      const PreparedTransfer& transfer = set.transfers[t];
      tiles.push_back(transfer.source());
      tiles.insert(tiles.end(), transfer.reserved_tiles().begin(), transfer.reserved_tiles().end());
      tiles.insert(tiles.end(), transfer.receivers().begin(), transfer.receivers().end());
    }
  }
  return tiles;
}

/// `placed` with the re-planned components placed in their own orders: a
/// copy of its builder has their tiles emptied and takes their transfers
/// again, after the kept ones in `kept_order`. Components share no tile, so
/// the other tiles hold what they held, and each re-planned tile sees the
/// appends it saw where its component was planned: each transfer lands
/// where it did there, and its placement is taken as it was. Absent if an
/// append fails.
std::optional<PlacedPhase> replaced(const PlacedPhase& placed,
                                    std::span<const std::size_t> kept_order,
                                    std::vector<ComponentPlan>& replanned) {
  const TransferSet& set = *placed.transfers;
  PlacedPhase phase{placed.builder,
                    placed.placements,
                    {kept_order.begin(), kept_order.end()},
                    0,
                    placed.transfers};
  if (!phase.builder.clear_tiles(tiles_of(set, replanned))) return std::nullopt;
  PhaseTransferTiming landed;
  for (ComponentPlan& plan : replanned) {
    for (std::size_t i = 0; i < plan.order.size(); ++i) {
      const std::size_t t = plan.order[i];
      if (!phase.builder.append_transfer_at(set.transfers[t], plan.placements[i].schedule_offset,
                                            landed)) {
        return std::nullopt;
      }
      phase.append_order.push_back(t);
      phase.placements[t] = std::move(plan.placements[i]);
    }
  }
  for (const Placement& placement : phase.placements) {
    phase.event_cycles = std::max(phase.event_cycles, placement.timing.horizon);
  }
  return phase;
}

/// The transfers of component `c` in the order `placed` appended them.
std::vector<std::size_t> placed_order(const PlacedPhase& placed,
                                      std::span<const std::size_t> in_component, std::size_t c) {
  std::vector<std::size_t> order;
  for (const std::size_t t : placed.append_order) {
    if (in_component[t] == c) order.push_back(t);
  }
  return order;
}

}  // namespace

PlacedPhase improve_late_components(std::uint16_t tile_count, PlacedPhase placed,
                                    std::uint32_t lower_bound, ComponentBudget budget) {
  const TransferSet& set = *placed.transfers;
  const auto components = components_of(set, tile_count);
  if (components.size() < 2 || placed.event_cycles <= lower_bound) return placed;

  std::vector<std::uint32_t> horizons;
  horizons.reserve(components.size());
  for (const auto& component : components) {
    horizons.push_back(component_horizon(component, placed.placements));
  }
  std::size_t transfers_left = budget.transfers;
  std::vector<std::size_t> passes_made(components.size(), 0);
  std::vector<std::optional<ComponentPlan>> replanned(components.size());
  std::vector<std::optional<ComponentTransfers>> relabelled(components.size());
  std::vector<std::optional<std::uint16_t>> local_of(tile_count);
  std::vector<std::size_t> in_component(set.transfers.size());
  for (std::size_t c = 0; c < components.size(); ++c) {
    for (const std::size_t t : components[c]) in_component[t] = c;
  }
  while (true) {
    const auto latest = static_cast<std::size_t>(
        std::max_element(horizons.begin(), horizons.end()) - horizons.begin());
    const std::vector<std::size_t>& component = components[latest];
    if (horizons[latest] <= lower_bound || passes_made[latest] == budget.passes_per_component ||
        component.size() > transfers_left ||
        component.size() * LARGEST_COMPONENT_SHARE > set.transfers.size()) {
      break;
    }
    if (!relabelled[latest]) relabelled[latest].emplace(set, component, local_of);
    ComponentTransfers& transfers = *relabelled[latest];
    const bool climbing = passes_made[latest] % CLIMB_EVERY == 0 && transfers.climbable();
    const std::size_t charge = component.size() * (climbing ? CLIMB_CHARGE : 1);
    if (charge > transfers_left) break;
    transfers_left -= charge;
    const std::size_t pass = passes_made[latest]++;
    std::optional<ComponentPlan> plan;
    if (climbing) {
      plan = transfers.climbed_plan(replanned[latest] ? replanned[latest]->order
                                                      : placed_order(placed, in_component, latest),
                                    pass);
    } else {
      transfers.shuffle(pass);
      plan = transfers.plan(
          ListPriority{COMPONENT_LOAD_WEIGHTS[pass % COMPONENT_LOAD_WEIGHTS.size()]});
    }
    if (plan && plan->event_cycles < horizons[latest]) {
      horizons[latest] = plan->event_cycles;
      replanned[latest] = std::move(*plan);
    }
  }
  if (std::none_of(replanned.begin(), replanned.end(),
                   [](const auto& plan) { return plan.has_value(); })) {
    return placed;
  }

  // Components partition the transfers, so the phase ends with the latest.
  if (*std::max_element(horizons.begin(), horizons.end()) >= placed.event_cycles) return placed;
  std::vector<bool> moved(set.transfers.size(), false);
  std::vector<ComponentPlan> plans;
  for (std::size_t c = 0; c < components.size(); ++c) {
    if (!replanned[c]) continue;
    for (const std::size_t t : components[c]) moved[t] = true;
    plans.push_back(std::move(*replanned[c]));
  }
  std::vector<std::size_t> kept_order;
  kept_order.reserve(placed.append_order.size());
  for (const std::size_t t : placed.append_order) {
    if (!moved[t]) kept_order.push_back(t);
  }
  auto phase = replaced(placed, kept_order, plans);
  if (!phase) return placed;
  return std::move(*phase);
}

}  // namespace calden::phase
