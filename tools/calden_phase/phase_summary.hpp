// The summary calden-phase prints: how big the phase is, how long against
// the best possible, whether every word lands (or the verifier's runs) and
// how long planning took - as aligned text or as JSON. `plan` summarises a
// phase it planned; `verify` a programs file it checked, without the
// planner's figures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "calden/diagnostic/phase_verification.hpp"
#include "calden/phase/phase_plan.hpp"
#include "calden/schedule/phase_program_builder.hpp"

namespace calden::tools {

/// What the planner adds to a summary.
struct PlanFigures {
  PlacementOrder order = PlacementOrder::Shortest;
  std::uint32_t lower_bound_cycles = 0;
  double plan_milliseconds = 0;
  double verify_milliseconds = 0;
};

struct PhaseSummary {
  std::string file;
  /// The programs file checked; absent for a planned phase.
  std::optional<std::string> programs_file;
  /// The file's transfers (the requests; the planner may split one).
  std::size_t transfers = 0;
  std::size_t tiles_with_program = 0;
  std::uint64_t program_words = 0;
  std::uint32_t event_cycles = 0;
  /// Absent for a programs file.
  std::optional<PlanFigures> plan;
  /// Receivers the verifier followed (one per transfer and receiver).
  std::size_t receivers = 0;
  /// The verifier's runs and counts (its deliveries left out).
  diagnostic::PhaseVerification verification;
  /// The transfers' names, for the runs; empty for one without.
  std::vector<std::string> names;
};

/// The summary of `programs` checked against a file's transfers, named by
/// `names`.
[[nodiscard]] PhaseSummary summarize(std::string file, std::span<const std::string> names,
                                     const PhasePrograms& programs,
                                     const diagnostic::PhaseVerification& verification);

void write_text_summary(std::ostream& out, const PhaseSummary& summary);
void write_json_summary(std::ostream& out, const PhaseSummary& summary);

}  // namespace calden::tools
