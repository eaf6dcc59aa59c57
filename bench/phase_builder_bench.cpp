// Whole exchange phases built the way a caller builds them: every transfer is
// planned at offset 0 and patched with its addresses, then placed at its
// earliest offset on a fresh builder, and the builder is finished into
// checked programs. Planning and decoding are timed by their own benchmarks;
// the build is also measured against one decode of every finished program.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "calden/calden.hpp"
#include "calden/diagnostic/program_decoder.hpp"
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
  double place_seconds = 0;
  double finish_seconds = 0;
  double decode_seconds = 0;

  [[nodiscard]] double build_seconds() const { return place_seconds + finish_seconds; }

  PhaseTimes& operator+=(const PhaseTimes& other) {
    place_seconds += other.place_seconds;
    finish_seconds += other.finish_seconds;
    decode_seconds += other.decode_seconds;
    return *this;
  }
};

/// CPU time of the calling thread, which unlike wall time does not grow when
/// other processes share the machine (the benchmark's own rates use CPU time).
double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

/// Which of the builder's entry points places the transfers: the ones that
/// take a prepared transfer (each transfer's rows read once), or the ones
/// that take the plan (its rows read by each call).
enum class Entry { Prepared, Plan };

/// Places every transfer at its earliest offset on a fresh builder. The
/// prepared entry reuses one prepared transfer and one timing throughout.
Result<calden::PhaseProgramBuilder> place_phase(std::span<const Transfer> transfers,
                                                std::uint32_t words,
                                                Entry entry = Entry::Prepared) {
  calden::PhaseProgramBuilder builder(TILE_COUNT);
  calden::PreparedTransfer prepared;
  calden::PhaseTransferTiming timing;
  for (const Transfer& transfer : transfers) {
    if (entry == Entry::Plan) {
      const auto offset = builder.earliest_transfer_offset(transfer.source, {}, transfer.receivers,
                                                           transfer.plan, words, 0);
      if (!offset) return calden::fail(offset.error());
      const auto appended = builder.append_transfer_at(transfer.source, {}, transfer.receivers,
                                                       transfer.plan, *offset, words);
      if (!appended) return calden::fail(appended.error());
      continue;
    }
    prepared.assign(transfer.source, {}, transfer.receivers, transfer.plan, words);
    const auto offset = builder.earliest_transfer_offset(prepared, 0);
    if (!offset) return calden::fail(offset.error());
    if (auto appended = builder.append_transfer_at(prepared, *offset, timing); !appended) {
      return calden::fail(appended.error());
    }
  }
  return builder;
}

/// Decodes every program of the phase once, as a reader of the phase would.
calden::Status decode_phase(const calden::PhasePrograms& phase) {
  for (const auto& program : phase.programs) {
    if (!program) continue;
    const auto decoded = calden::diagnostic::diagnose_plan_program(*program, std::nullopt);
    if (!decoded) return calden::fail(decoded.error());
    benchmark::DoNotOptimize(decoded->event_cycles);
  }
  return {};
}

/// Places every transfer and finishes the builder, timing the placement and
/// the finish apart; then times one decode of every finished program. The
/// decode is timed on its second run, warm, as the decode benchmark runs it.
Result<PhaseTimes> build_phase(std::span<const Transfer> transfers, std::uint32_t words,
                               Entry entry = Entry::Prepared) {
  const double start = thread_cpu_seconds();
  auto builder = place_phase(transfers, words, entry);
  if (!builder) return calden::fail(builder.error());
  const double placed = thread_cpu_seconds();
  auto phase = std::move(*builder).finish();
  const double finished = thread_cpu_seconds();
  if (!phase) return calden::fail(phase.error());
  if (auto decoded = decode_phase(*phase); !decoded) return calden::fail(decoded.error());
  const double warm = thread_cpu_seconds();
  if (auto decoded = decode_phase(*phase); !decoded) return calden::fail(decoded.error());
  const double decoded = thread_cpu_seconds();
  return PhaseTimes{placed - start, finished - placed, decoded - warm};
}

/// Nanoseconds of the whole build (placement and finish) per transfer.
double build_ns_per_transfer(const PhaseTimes& times, std::size_t transfers) {
  return times.build_seconds() * 1e9 / static_cast<double>(transfers);
}

/// Nanoseconds of the placement alone per transfer.
double place_ns_per_transfer(const PhaseTimes& times, std::size_t transfers) {
  return times.place_seconds * 1e9 / static_cast<double>(transfers);
}

/// The timed loop shared by every phase benchmark. Reports transfers per
/// second, the build time per transfer (and the placement alone), the share
/// of the build spent in finish, and the build time over one decode of every
/// finished program.
void run_phase(benchmark::State& state, std::span<const Transfer> transfers, std::uint32_t words,
               Entry entry) {
  PhaseTimes total;
  for (auto _ : state) {
    const auto times = build_phase(transfers, words, entry);
    if (!times) {
      state.SkipWithError(calden::to_string(times.error()).c_str());
      break;
    }
    total += *times;
  }
  if (state.error_occurred()) return;
  const auto count = static_cast<std::int64_t>(transfers.size());
  state.SetItemsProcessed(state.iterations() * count);
  const auto placed = static_cast<std::size_t>(state.iterations() * count);
  state.counters["ns_per_transfer"] = build_ns_per_transfer(total, placed);
  state.counters["place_ns_per_transfer"] = place_ns_per_transfer(total, placed);
  state.counters["finish_share"] = total.finish_seconds / total.build_seconds();
  state.counters["build_decode_ratio"] = total.build_seconds() / total.decode_seconds;
}

/// Plans the routes, then runs the phase benchmark over them.
void plan_and_run_phase(benchmark::State& state, std::span<const Route> routes,
                        std::uint32_t words, std::uint32_t destination_base,
                        Entry entry = Entry::Prepared) {
  const Topology topology = Topology::t1472();
  const auto transfers = plan_transfers(topology, routes, words, destination_base);
  if (!transfers) {
    state.SkipWithError(calden::to_string(transfers.error()).c_str());
    return;
  }
  run_phase(state, *transfers, words, entry);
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

// The same phases placed through the entry points that take the plan.
void BM_PhaseRandomPointToPointPlanEntry(benchmark::State& state) {
  plan_and_run_phase(state, random_routes(count_argument(state)), POINT_WORDS, DESTINATION_BASE,
                     Entry::Plan);
}
BENCHMARK(BM_PhaseRandomPointToPointPlanEntry)
    ->Arg(4096)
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

// One decode of every finished program of a random point-to-point phase:
// the yardstick the build is measured against.
void BM_DecodeRandomPointToPoint(benchmark::State& state) {
  const Topology topology = Topology::t1472();
  const auto transfers =
      plan_transfers(topology, random_routes(count_argument(state)), POINT_WORDS, DESTINATION_BASE);
  if (!transfers) {
    state.SkipWithError(calden::to_string(transfers.error()).c_str());
    return;
  }
  auto builder = place_phase(*transfers, POINT_WORDS);
  if (!builder) {
    state.SkipWithError(calden::to_string(builder.error()).c_str());
    return;
  }
  const auto phase = std::move(*builder).finish();
  if (!phase) {
    state.SkipWithError(calden::to_string(phase.error()).c_str());
    return;
  }
  for (auto _ : state) {
    if (auto decoded = decode_phase(*phase); !decoded) {
      state.SkipWithError(calden::to_string(decoded.error()).c_str());
      break;
    }
  }
  if (state.error_occurred()) return;
  const auto programs = std::count_if(phase->programs.begin(), phase->programs.end(),
                                      [](const auto& program) { return program.has_value(); });
  state.SetItemsProcessed(state.iterations() * programs);
}
BENCHMARK(BM_DecodeRandomPointToPoint)
    ->Arg(1024)
    ->Arg(4096)
    ->Arg(16384)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

/// Plans the routes, or reports why not.
std::vector<Transfer> planned_or_skip(benchmark::State& state, const Topology& topology,
                                      std::span<const Route> routes, std::uint32_t words,
                                      std::uint32_t destination_base) {
  auto transfers = plan_transfers(topology, routes, words, destination_base);
  if (!transfers) {
    state.SkipWithError(calden::to_string(transfers.error()).c_str());
    return {};
  }
  return std::move(*transfers);
}

// One tile receiving contiguous 64-word streams, each from another sender:
// 4096 of them (256 bytes each, from address 0 up) fill the 18-bit word
// address range exactly.
constexpr std::uint32_t BUSY_TILE_WORDS = 64;
constexpr std::uint32_t BUSY_TILE_DESTINATION_BASE = 0;

// How the build cost grows with the phase, as ratios measured in one process
// on the same phases: build / decode of the random point-to-point phases at
// each size; the build time per transfer of the largest of them over that of
// the smallest; and for 4096 streams into one busy tile over 256, the
// placement time per transfer and the build time per transfer.
void BM_PlacementScaling(benchmark::State& state) {
  const Topology topology = Topology::t1472();
  constexpr std::array<std::size_t, 3> RANDOM_SIZES{1024, 4096, 16384};
  constexpr std::array<std::size_t, 2> BUSY_TILE_SIZES{256, 4096};
  std::vector<std::vector<Transfer>> random_phases;
  for (const std::size_t size : RANDOM_SIZES) {
    random_phases.push_back(
        planned_or_skip(state, topology, random_routes(size), POINT_WORDS, DESTINATION_BASE));
  }
  std::vector<std::vector<Transfer>> busy_tile_phases;
  for (const std::size_t size : BUSY_TILE_SIZES) {
    busy_tile_phases.push_back(planned_or_skip(state, topology, fan_in_routes(size),
                                               BUSY_TILE_WORDS, BUSY_TILE_DESTINATION_BASE));
  }
  if (state.error_occurred()) return;

  std::array<PhaseTimes, RANDOM_SIZES.size()> random_times{};
  std::array<PhaseTimes, BUSY_TILE_SIZES.size()> busy_tile_times{};
  const auto accumulate = [&](PhaseTimes& total, std::span<const Transfer> transfers,
                              std::uint32_t words) {
    const auto times = build_phase(transfers, words);
    if (!times) {
      state.SkipWithError(calden::to_string(times.error()).c_str());
      return false;
    }
    total += *times;
    return true;
  };
  for (auto _ : state) {
    bool built = true;
    for (std::size_t i = 0; built && i < RANDOM_SIZES.size(); ++i) {
      built = accumulate(random_times[i], random_phases[i], POINT_WORDS);
    }
    for (std::size_t i = 0; built && i < BUSY_TILE_SIZES.size(); ++i) {
      built = accumulate(busy_tile_times[i], busy_tile_phases[i], BUSY_TILE_WORDS);
    }
    if (!built) break;
  }
  if (state.error_occurred()) return;

  for (std::size_t i = 0; i < RANDOM_SIZES.size(); ++i) {
    state.counters["build_decode_" + std::to_string(RANDOM_SIZES[i])] =
        random_times[i].build_seconds() / random_times[i].decode_seconds;
  }
  state.counters["random_build_16384_over_1024"] =
      build_ns_per_transfer(random_times[2], RANDOM_SIZES[2]) /
      build_ns_per_transfer(random_times[0], RANDOM_SIZES[0]);
  state.counters["busy_tile_place_4096_over_256"] =
      place_ns_per_transfer(busy_tile_times[1], BUSY_TILE_SIZES[1]) /
      place_ns_per_transfer(busy_tile_times[0], BUSY_TILE_SIZES[0]);
  state.counters["busy_tile_build_4096_over_256"] =
      build_ns_per_transfer(busy_tile_times[1], BUSY_TILE_SIZES[1]) /
      build_ns_per_transfer(busy_tile_times[0], BUSY_TILE_SIZES[0]);
}
BENCHMARK(BM_PlacementScaling)->Unit(benchmark::kMillisecond)->MinTime(2.0);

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
