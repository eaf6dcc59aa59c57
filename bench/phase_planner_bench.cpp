// plan_phase on the seeded workload classes: the request order, plain
// earliest-start (the default before the shortest order), and the shortest
// order at each effort.
// Reports how close each phase comes to its lower bound (horizon / bound),
// both figures, and the planning time per transfer. Beside the planner's
// bound it reports a tile-load figure - the heavier direction of a tile plus
// the least overhead of a transfer there - which is not a bound (a tile
// whose transfers have long routes and short ones can hide one behind the
// other) but is close to it on these classes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calden/phase/phase_plan.hpp"
#include "calden/topology/topology.hpp"
#include "workload/phase_workload.hpp"

namespace {

using calden::PlacementOrder;
using calden::PlanEffort;
using calden::workload::WorkloadClass;

constexpr std::uint64_t SEED = 12;

/// Per tile: max(units sent, units received) + the least (horizon alone -
/// units) of the transfers it sends or receives; the largest of these and of
/// every transfer's horizon alone (its horizon less its offset).
std::uint64_t tile_load_figure(const calden::PhasePlan& plan, std::size_t tile_count) {
  constexpr std::uint64_t NONE = std::numeric_limits<std::uint64_t>::max();
  std::vector<std::uint64_t> sent(tile_count);
  std::vector<std::uint64_t> received(tile_count);
  std::vector<std::uint64_t> overhead(tile_count, NONE);
  std::uint64_t figure = 0;
  for (const calden::PlacedTransfer& transfer : plan.placed) {
    const std::uint64_t alone = transfer.timing.horizon - transfer.schedule_offset;
    const std::uint64_t own = alone - std::min<std::uint64_t>(alone, transfer.words);
    figure = std::max(figure, alone);
    sent[transfer.source] += transfer.words;
    overhead[transfer.source] = std::min(overhead[transfer.source], own);
    for (const std::uint16_t receiver : transfer.receivers) {
      received[receiver] += transfer.words;
      overhead[receiver] = std::min(overhead[receiver], own);
    }
  }
  for (std::size_t tile = 0; tile < tile_count; ++tile) {
    if (overhead[tile] == NONE) continue;
    figure = std::max(figure, std::max(sent[tile], received[tile]) + overhead[tile]);
  }
  return figure;
}

void BM_PlanPhase(benchmark::State& state, WorkloadClass workload,
                  calden::PhasePlanOptions options, std::optional<std::size_t> count) {
  const calden::Topology topology = calden::Topology::t1472();
  const auto requests = calden::workload::generate_workload(topology, workload, SEED, count);
  if (!requests) {
    state.SkipWithError(calden::to_string(requests.error()).c_str());
    return;
  }
  std::optional<calden::PhasePlan> last;
  for (auto _ : state) {
    auto plan = calden::plan_phase(topology, *requests, options);
    if (!plan) {
      state.SkipWithError(calden::to_string(plan.error().error).c_str());
      return;
    }
    last = std::move(*plan);
  }
  if (!last) return;
  const double transfer_count = static_cast<double>(requests->size());
  const double horizon = last->programs.event_cycles;
  const double bound = last->lower_bound_cycles;
  const double figure = static_cast<double>(tile_load_figure(*last, topology.tile_count()));
  state.counters["horizon"] = horizon;
  state.counters["bound"] = bound;
  state.counters["ratio"] = bound == 0 ? 0.0 : horizon / bound;
  state.counters["load_figure"] = figure;
  state.counters["load_ratio"] = figure == 0 ? 0.0 : horizon / figure;
  // Seconds per transfer, scaled to microseconds.
  state.counters["us_per_transfer"] =
      benchmark::Counter(transfer_count * 1e-6, benchmark::Counter::kIsIterationInvariantRate |
                                               benchmark::Counter::kInvert);
}

struct NamedOptions {
  const char* name;
  calden::PhasePlanOptions options;
};

constexpr std::array<NamedOptions, 5> ORDERS{{
    {"as-given", {PlacementOrder::AsGiven, PlanEffort::Default}},
    {"earliest-start", {PlacementOrder::EarliestStart, PlanEffort::Default}},
    {"fast", {PlacementOrder::Shortest, PlanEffort::Fast}},
    {"default", {PlacementOrder::Shortest, PlanEffort::Default}},
    {"thorough", {PlacementOrder::Shortest, PlanEffort::Thorough}},
}};

/// Dense phases of growing size: the default's cost per transfer and its
/// ratio as phases grow.
constexpr std::array<std::size_t, 4> SCALING_TRANSFERS{4096, 16384, 65536, 262144};

void register_all() {
  for (const WorkloadClass workload : calden::workload::ALL_WORKLOAD_CLASSES) {
    for (const NamedOptions& order : ORDERS) {
      const std::string name = std::string("BM_PlanPhase/") +
                               std::string(calden::workload::workload_name(workload)) + "/" +
                               order.name;
      benchmark::RegisterBenchmark(name.c_str(), BM_PlanPhase, workload, order.options,
                                   std::nullopt)
          ->Unit(benchmark::kMillisecond)
          ->MinTime(1.0);
    }
  }
  for (const std::size_t transfers : SCALING_TRANSFERS) {
    for (const NamedOptions& order : {ORDERS[0], ORDERS[1], ORDERS[3]}) {
      const std::string name =
          "BM_PlanScaling/dense/" + std::to_string(transfers) + "/" + order.name;
      benchmark::RegisterBenchmark(name.c_str(), BM_PlanPhase, WorkloadClass::Dense, order.options,
                                   transfers)
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.5);
    }
  }
}

const bool registered = (register_all(), true);

}  // namespace
