// Whole exchange phases built the way a caller builds them: every transfer is
// planned at offset 0 and patched with its addresses, then placed at its
// earliest offset on a fresh builder, and the builder is finished into
// checked programs. Planning is timed by its own benchmark.
#include <benchmark/benchmark.h>

#include <time.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "calden/calden.hpp"
#include "calden/planning/plan_patching.hpp"
#include "calden/schedule/phase_program_builder.hpp"

namespace {

using calden::MulticastPlan;
using calden::Result;
using calden::Topology;

constexpr std::uint16_t TILE_COUNT = 1472;
constexpr std::uint32_t BYTES_PER_WORD = 4;

/// Every tile reads its outgoing data upwards from SOURCE_BASE and writes its
/// incoming streams upwards from a destination base far above it, so no two
/// transfers touch the same memory of a tile.
constexpr std::uint32_t SOURCE_BASE = 0x1000;
constexpr std::uint32_t DESTINATION_BASE = 0x40000;

/// Words of each point-to-point transfer: one full first packet.
constexpr std::uint32_t POINT_WORDS = 64;

struct Route {
  std::uint16_t source = 0;
  std::uint16_t receiver = 0;
};

/// One planned and patched point-to-point transfer, ready to be placed.
struct Transfer {
  std::uint16_t source = 0;
  std::array<std::uint16_t, 1> receivers{};
  MulticastPlan plan;
};

/// Plans every route at offset 0 and patches its addresses. Each tile keeps a
/// running source and a running destination address, so the streams into one
/// tile are contiguous in the order they are listed.
Result<std::vector<Transfer>> plan_transfers(const Topology& topology,
                                             std::span<const Route> routes, std::uint32_t words,
                                             std::uint32_t destination_base) {
  const std::uint32_t bytes = words * BYTES_PER_WORD;
  std::vector<std::uint32_t> next_source(TILE_COUNT, SOURCE_BASE);
  std::vector<std::uint32_t> next_destination(TILE_COUNT, destination_base);
  std::vector<Transfer> transfers;
  transfers.reserve(routes.size());
  for (const Route& route : routes) {
    Transfer transfer{route.source, {route.receiver}, {}};
    // A one-receiver multicast plan has an executable receiver row as it stands.
    auto plan = topology.multicast(route.source, transfer.receivers, words, 0);
    if (!plan) return calden::fail(plan.error());
    if (auto patched = calden::patch_sender_address(plan->sender, next_source[route.source]);
        !patched) {
      return calden::fail(patched.error());
    }
    if (auto patched =
            calden::patch_receiver_address(plan->receivers[0], next_destination[route.receiver]);
        !patched) {
      return calden::fail(patched.error());
    }
    next_source[route.source] += bytes;
    next_destination[route.receiver] += bytes;
    transfer.plan = std::move(*plan);
    transfers.push_back(std::move(transfer));
  }
  return transfers;
}

struct PhaseTimes {
  double build_seconds = 0;
  double finish_seconds = 0;
};

/// CPU time of the calling thread, which unlike wall time does not grow when
/// other processes share the machine (the benchmark's own rates use CPU time).
double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

/// Places every transfer at its earliest offset on a fresh builder and
/// finishes it; times the placement and the finish apart.
Result<PhaseTimes> build_phase(std::span<const Transfer> transfers, std::uint32_t words) {
  const double start = thread_cpu_seconds();
  calden::PhaseProgramBuilder builder(TILE_COUNT);
  for (const Transfer& transfer : transfers) {
    const auto offset = builder.earliest_transfer_offset(transfer.source, {}, transfer.receivers,
                                                         transfer.plan, words, 0);
    if (!offset) return calden::fail(offset.error());
    const auto timing = builder.append_transfer_at(transfer.source, {}, transfer.receivers,
                                                   transfer.plan, *offset, words);
    if (!timing) return calden::fail(timing.error());
  }
  const double built = thread_cpu_seconds();
  auto phase = std::move(builder).finish();
  const double finished = thread_cpu_seconds();
  if (!phase) return calden::fail(phase.error());
  benchmark::DoNotOptimize(phase->event_cycles);
  return PhaseTimes{built - start, finished - built};
}

/// The timed loop shared by every phase benchmark. Reports transfers per
/// second, the time per transfer and the share of the phase spent in finish.
void run_phase(benchmark::State& state, std::span<const Transfer> transfers,
               std::uint32_t words) {
  PhaseTimes total;
  for (auto _ : state) {
    const auto times = build_phase(transfers, words);
    if (!times) {
      state.SkipWithError(calden::to_string(times.error()).c_str());
      break;
    }
    total.build_seconds += times->build_seconds;
    total.finish_seconds += times->finish_seconds;
  }
  if (state.error_occurred()) return;
  const auto count = static_cast<std::int64_t>(transfers.size());
  state.SetItemsProcessed(state.iterations() * count);
  const double phase_seconds = total.build_seconds + total.finish_seconds;
  const double placed = static_cast<double>(state.iterations() * count);
  state.counters["ns_per_transfer"] = phase_seconds * 1e9 / placed;
  state.counters["finish_share"] = total.finish_seconds / phase_seconds;
}

/// Plans the routes, then runs the phase benchmark over them.
void plan_and_run_phase(benchmark::State& state, std::span<const Route> routes,
                        std::uint32_t words, std::uint32_t destination_base) {
  const Topology topology = Topology::t1472();
  const auto transfers = plan_transfers(topology, routes, words, destination_base);
  if (!transfers) {
    state.SkipWithError(calden::to_string(transfers.error()).c_str());
    return;
  }
  run_phase(state, *transfers, words);
}

std::size_t count_argument(const benchmark::State& state) {
  return static_cast<std::size_t>(state.range(0));
}

std::vector<Route> ring_routes() {
  std::vector<Route> routes;
  routes.reserve(TILE_COUNT);
  for (std::uint16_t tile = 0; tile < TILE_COUNT; ++tile) {
    routes.push_back({tile, static_cast<std::uint16_t>((tile + 1) % TILE_COUNT)});
  }
  return routes;
}

/// `count` routes between distinct tiles drawn with a fixed seed.
std::vector<Route> random_routes(std::size_t count) {
  std::mt19937 random(0x5eed);
  std::uniform_int_distribution<unsigned> any_tile(0, TILE_COUNT - 1);
  std::uniform_int_distribution<unsigned> other_tile(0, TILE_COUNT - 2);
  std::vector<Route> routes;
  routes.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned source = any_tile(random);
    unsigned receiver = other_tile(random);
    if (receiver >= source) ++receiver;
    routes.push_back({static_cast<std::uint16_t>(source), static_cast<std::uint16_t>(receiver)});
  }
  return routes;
}

/// `count` streams into tile 0 from tiles 1, 2, ..., 1471, 1, 2, ...
std::vector<Route> fan_in_routes(std::size_t count) {
  std::vector<Route> routes;
  routes.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    routes.push_back({static_cast<std::uint16_t>(1 + k % (TILE_COUNT - 1)), 0});
  }
  return routes;
}

// Every tile sends one transfer to the next tile.
void BM_PhaseRing(benchmark::State& state) {
  plan_and_run_phase(state, ring_routes(), POINT_WORDS, DESTINATION_BASE);
}
BENCHMARK(BM_PhaseRing)->Unit(benchmark::kMillisecond)->MinTime(0.5);

// Random point-to-point transfers between distinct tiles.
void BM_PhaseRandomPointToPoint(benchmark::State& state) {
  plan_and_run_phase(state, random_routes(count_argument(state)), POINT_WORDS,
                     DESTINATION_BASE);
}
BENCHMARK(BM_PhaseRandomPointToPoint)
    ->Arg(1024)
    ->Arg(4096)
    ->Arg(16384)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

// One tile receiving contiguous streams from many senders. The streams
// are 32 words (128 bytes) from 0x8000 up, so 4096 of them end at 0x88000,
// inside the 18-bit word address range, and each one continues exactly where
// the previous one stopped.
constexpr std::uint32_t FAN_IN_WORDS = 32;
constexpr std::uint32_t FAN_IN_DESTINATION_BASE = 0x8000;

void BM_PhaseFanIn(benchmark::State& state) {
  plan_and_run_phase(state, fan_in_routes(count_argument(state)), FAN_IN_WORDS,
                     FAN_IN_DESTINATION_BASE);
}
BENCHMARK(BM_PhaseFanIn)
    ->Arg(256)
    ->Arg(1024)
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

// Planning and patching alone, for the random point-to-point transfers.
void BM_PlanRandomPointToPoint(benchmark::State& state) {
  const Topology topology = Topology::t1472();
  const std::vector<Route> routes = random_routes(count_argument(state));
  for (auto _ : state) {
    const auto transfers = plan_transfers(topology, routes, POINT_WORDS, DESTINATION_BASE);
    if (!transfers) {
      state.SkipWithError(calden::to_string(transfers.error()).c_str());
      break;
    }
    benchmark::DoNotOptimize(transfers->data());
  }
  if (state.error_occurred()) return;
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(routes.size()));
}
BENCHMARK(BM_PlanRandomPointToPoint)->Arg(4096)->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace
