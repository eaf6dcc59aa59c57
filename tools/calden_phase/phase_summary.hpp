// The summary calden-phase prints: how big the planned phase is, how long
// against the best possible, whether every word lands and how long planning
// took - as aligned text or as JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "calden/diagnostic/phase_verification.hpp"
#include "calden/phase/phase_plan.hpp"

namespace calden::tools {

struct PhaseSummary {
  std::string file;
  PlacementOrder order = PlacementOrder::EarliestStart;
  /// The file's transfers (the requests; the planner may split one).
  std::size_t transfers = 0;
  std::size_t tiles_with_program = 0;
  std::uint64_t program_words = 0;
  std::uint32_t horizon_cycles = 0;
  std::uint32_t lower_bound_cycles = 0;
  /// Receivers the verifier followed (one per transfer and receiver).
  std::size_t receivers = 0;
  /// The first fault, described; absent when every word lands.
  std::optional<std::string> fault;
  double plan_milliseconds = 0;
  double verify_milliseconds = 0;
};

/// The summary of `plan`, planned from a file of `transfers` requests.
[[nodiscard]] PhaseSummary summarize(std::string file, PlacementOrder order, std::size_t transfers,
                                     const PhasePlan& plan,
                                     const diagnostic::PhaseVerification& verification);

/// `MissingWord at tile 5, cycle 120, transfer 3, word 7: expected tile 0
/// at 0x40010, got nothing`.
[[nodiscard]] std::string describe_fault(const diagnostic::PhaseFaultRun& fault);

void write_text_summary(std::ostream& out, const PhaseSummary& summary);
void write_json_summary(std::ostream& out, const PhaseSummary& summary);

}  // namespace calden::tools
