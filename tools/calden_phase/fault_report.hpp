// The verifier's fault runs as calden-phase reports them: a line of text per
// run, the per-kind counts, the rejection message with its first runs and a
// hint where to look, and the runs as JSON for the summary and the trace.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "calden/diagnostic/phase_verification.hpp"

namespace calden::tools {

/// The most runs the rejection message shows; the others are counted.
inline constexpr std::size_t SHOWN_FAULT_RUNS = 10;

/// `WrongAddress at tile 274, cycle 120: transfer 3 "weights", receiver 274,
/// words 0..3: expected tile 0 at 0x40000, got tile 0 at 0x40010;
/// instruction tile 274 word 5`. `names` holds the transfers' names (empty
/// for one without).
[[nodiscard]] std::string describe_fault(const diagnostic::PhaseFaultRun& run,
                                         std::span<const std::string> names);

/// `3 fault runs (MissingWord: 2 runs, 5 words; WrongAddress: 1 run, 1 word)`.
[[nodiscard]] std::string fault_counts_text(const diagnostic::PhaseVerification& verification);

/// The lines that follow `the verifier rejects the phase: ` in the message:
/// the counts, the first SHOWN_FAULT_RUNS runs, how many more, and `see:
/// LISTING_COMMAND --listing T` for the tile of the first run's instruction.
void write_rejection(std::ostream& out, const diagnostic::PhaseVerification& verification,
                     std::span<const std::string> names, std::string_view listing_command);

/// One run: kind, tile, request and its name (when it has one), receiver,
/// words, cycle, expected and actual value, instruction.
[[nodiscard]] nlohmann::ordered_json fault_run_json(const diagnostic::PhaseFaultRun& run,
                                                    std::span<const std::string> names);

/// Adds `faults` (every listed run), `unlisted_runs` and `fault_counts` to
/// the summary object `summary`.
void add_faults_json(nlohmann::ordered_json& summary,
                     const diagnostic::PhaseVerification& verification,
                     std::span<const std::string> names);

}  // namespace calden::tools
