/*
 * Turns the fault runs gathered during a verification into its report. Runs are sorted so that
 * those which may join sit next to each other in position order, and each run that continues the
 * one before it is merged into it. Per-kind counts are then taken over the merged runs, and only
 * the first FAULT_RUN_LIMIT runs in listing order are kept. The joining sort decides what merges;
 * the separate listing sort decides what is shown.
 */
#include "diagnostic/fault_runs.hpp"

#include <algorithm>
#include <limits>
#include <tuple>

namespace calden::diagnostic {
namespace {

/// Runs that may join sort next to each other, in word (or cycle) order.
auto joining_key(const PhaseFaultRun& run) {
  const bool by_word = run.first_word.has_value();
  // Outside requests, only runs of one instruction join.
  const std::optional<ProgramWord> joined_instruction =
      by_word ? std::nullopt : run.instruction;
  const auto instruction =
      std::tuple(joined_instruction.has_value(), joined_instruction ? joined_instruction->tile : 0,
                 joined_instruction ? joined_instruction->word_offset : 0);
  // Elements 0 to 5 name the group. The last two order a group's runs by position, and a run
  // without a first cycle sorts after every run that has one.
  return std::tuple(run.kind, run.tile, run.request, run.receiver, by_word, instruction,
                    run.first_word.value_or(0),
                    run.first_cycle.value_or(std::numeric_limits<std::uint32_t>::max()));
}

bool same_group(const PhaseFaultRun& a, const PhaseFaultRun& b) {
  const auto ka = joining_key(a);
  const auto kb = joining_key(b);
  // Positions (elements 6 and 7) are left out, so runs at different words still belong to one
  // group.
  return std::get<0>(ka) == std::get<0>(kb) && std::get<1>(ka) == std::get<1>(kb) &&
         std::get<2>(ka) == std::get<2>(kb) && std::get<3>(ka) == std::get<3>(kb) &&
         std::get<4>(ka) == std::get<4>(kb) && std::get<5>(ka) == std::get<5>(kb);
}

/// Whether `next` continues `run`: the word after its last, or outside
/// requests the cycle after its last.
bool continues(const PhaseFaultRun& run, const PhaseFaultRun& next) {
  if (!same_group(run, next)) return false;
  if (run.last_word && next.first_word) {
    // Widened to 64 bits so that a last word of UINT32_MAX cannot wrap and match a first word of
    // 0. For example, last word 7 is continued by first word 8.
    return std::uint64_t{*run.last_word} + 1 == *next.first_word;
  }
  if (run.first_cycle && next.first_cycle) {
    // A cycle run covers one cycle per word, so a run from cycle 100 of 3 words is continued by
    // one starting at 103. Because finish adds merged words into `words`, the sum keeps tracking
    // the end as runs merge.
    return std::uint64_t{*run.first_cycle} + run.words == *next.first_cycle;
  }
  return false;
}

/// Listing order: by first cycle (runs without one last), kind, tile,
/// request, receiver, first word.
bool listed_before(const PhaseFaultRun& a, const PhaseFaultRun& b) {
  const auto key = [](const PhaseFaultRun& run) {
    return std::tuple(!run.first_cycle.has_value(), run.first_cycle.value_or(0), run.kind,
                      run.tile, run.request.has_value(), run.request.value_or(0),
                      run.receiver.value_or(0), run.first_word.value_or(0));
  };
  return key(a) < key(b);
}

}  // namespace

void FaultRuns::finish(PhaseVerification& verification) && {
  std::stable_sort(runs_.begin(), runs_.end(), [](const PhaseFaultRun& a, const PhaseFaultRun& b) {
    // Stable, so runs with equal keys keep the order they were added in.
    return joining_key(a) < joining_key(b);
  });
  std::vector<PhaseFaultRun> joined;
  for (PhaseFaultRun& run : runs_) {
    // Only the last merged run is compared. This is enough because the sort put each group's runs
    // in position order.
    if (!joined.empty() && continues(joined.back(), run)) {
      PhaseFaultRun& last = joined.back();
      last.words += run.words;
      last.last_word = run.last_word;
      continue;
    }
    joined.push_back(std::move(run));
  }
  // Indexed by kind, so every kind's value must be below PHASE_FAULT_KINDS. Counting after the
  // merge counts joined runs, not the runs as added.
  std::vector<FaultKindCount> counts(PHASE_FAULT_KINDS);
  for (const PhaseFaultRun& run : joined) {
    FaultKindCount& count = counts[static_cast<std::size_t>(run.kind)];
    count.kind = run.kind;
    ++count.runs;
    count.words += run.words;
  }
  // Kinds with no run are dropped, and the rest stay in kind order.
  std::erase_if(counts, [](const FaultKindCount& count) { return count.runs == 0; });
  verification.counts = std::move(counts);
  const std::size_t listed = std::min(joined.size(), FAULT_RUN_LIMIT);
  // Only the first `listed` places are ordered. The rest are cut off just below, and their number
  // goes to unlisted_runs.
  std::partial_sort(joined.begin(), joined.begin() + static_cast<std::ptrdiff_t>(listed),
                    joined.end(), listed_before);
  verification.unlisted_runs = joined.size() - listed;
  joined.resize(listed);
  verification.faults = std::move(joined);
}

}  // namespace calden::diagnostic
