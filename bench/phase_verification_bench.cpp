// verify_phase, proving a phase's programs against its requests, on whole
// phases of the seeded workload classes (and a 16,384-transfer
// point-to-point phase), against the time plan_phase took to build the same
// phase: the proof must cost less than the build.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdint>
#include <optional>
#include <string>

#include "calden/diagnostic/phase_verification.hpp"
#include "calden/phase/phase_plan.hpp"
#include "calden/topology/topology.hpp"
#include "workload/phase_workload.hpp"

namespace {

using calden::workload::WorkloadClass;

constexpr std::uint64_t SEED = 12;

// Reads the calling thread's CPU clock and joins its seconds and nanoseconds into one double. Time
// spent by other threads or processes is not counted, and the return value of clock_gettime is not
// checked.
double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Builds one phase of the given workload class, times that single build, then times verify_phase
// over that phase on every benchmark iteration. An empty transfers argument lets the workload
// choose its own size.
void BM_VerifyPhase(benchmark::State& state, WorkloadClass workload,
                    std::optional<std::size_t> transfers) {
  const calden::Topology topology = calden::Topology::t1472();
  const auto requests = calden::workload::generate_workload(topology, workload, SEED, transfers);
  if (!requests) {
    state.SkipWithError(calden::to_string(requests.error()).c_str());
    return;
  }
  // The plan is built once, outside the timed loop, so build_seconds is a single measurement.
  // Verification is averaged over all iterations below.
  const double planning = thread_cpu_seconds();
  const auto plan = calden::plan_phase(topology, *requests);
  const double build_seconds = thread_cpu_seconds() - planning;
  if (!plan) {
    state.SkipWithError(calden::to_string(plan.error().error).c_str());
    return;
  }
  double verify_seconds = 0;
  std::size_t words = 0;
  for (auto _ : state) {
    // Verification is timed by hand on the same thread CPU clock as the build, so the
    // verify_per_build ratio compares like with like.
    const double start = thread_cpu_seconds();
    const auto verification =
        calden::diagnostic::verify_phase(topology, *requests, plan->programs);
    verify_seconds += thread_cpu_seconds() - start;
    // The benchmark stops in two cases: verification itself fails, or it runs but reports a word
    // that was not delivered.
    if (!verification || !verification->delivered()) {
      state.SkipWithError("the phase does not verify");
      return;
    }
    // The word count is reset on each iteration, so the counter holds the words of one pass rather
    // than a running total.
    words = 0;
    for (const auto& delivery : verification->deliveries) words += delivery.delivered_words;
  }
  const double verify = verify_seconds / static_cast<double>(state.iterations());
  state.counters["transfers"] = static_cast<double>(requests->size());
  state.counters["words"] = static_cast<double>(words);
  state.counters["build_ms"] = build_seconds * 1e3;
  state.counters["verify_ms"] = verify * 1e3;
  // A value below 1 means proving the phase cost less CPU time than building it.
  state.counters["verify_per_build"] = verify / build_seconds;
}

void register_all() {
  for (const WorkloadClass workload : calden::workload::ALL_WORKLOAD_CLASSES) {
    const std::string name =
        "BM_VerifyPhase/" + std::string(calden::workload::workload_name(workload));
    benchmark::RegisterBenchmark(name.c_str(), BM_VerifyPhase, workload, std::nullopt)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("BM_VerifyPhase/uniform-16384", BM_VerifyPhase,
                               WorkloadClass::Uniform, std::optional<std::size_t>{16384})
      ->Unit(benchmark::kMillisecond);
}

// Calling register_all while initializing a namespace-scope constant registers the benchmarks
// before the benchmark main lists and runs them.
const bool registered = (register_all(), true);

}  // namespace
