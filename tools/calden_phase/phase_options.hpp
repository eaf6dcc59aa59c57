// Command line of calden-phase: `plan` (the default) plans a phase file and
// says what to make of it, `verify` checks a programs file against a phase
// file, `generate` writes a random phase file; read with
// CLI11, which also writes the help text and the messages about arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "calden/phase/phase_plan.hpp"
#include "workload/phase_workload.hpp"

namespace calden::tools {

/// What `generate` writes.
struct GenerateRequest {
  workload::WorkloadClass workload = workload::WorkloadClass::Uniform;
  std::size_t transfers = 0;
  std::uint64_t seed = 0;
};

/// What `plan` does with a phase file.
struct PhaseOptions {
  std::string file;
  PhasePlanOptions plan;
  std::optional<std::string> programs_path;
  std::optional<std::string> svg_path;
  std::optional<std::string> trace_path;
  /// The tiles to draw; the busiest ones when absent.
  std::optional<std::vector<std::uint16_t>> drawn_tiles;
  /// Print this tile's listing instead of the summary.
  std::optional<std::uint16_t> listing_tile;
  /// The summary (or the listing) as JSON.
  bool json = false;
};

/// What `verify` checks and prints.
struct VerifyOptions {
  std::string phase_file;
  std::string programs_file;
  std::optional<std::string> trace_path;
  /// Print this tile's listing instead of the report.
  std::optional<std::uint16_t> listing_tile;
  /// The report (or the listing) as JSON.
  bool json = false;
};

/// What the command line asks for: a command to run, or a text (the help
/// or the version) to print.
struct CommandLine {
  std::variant<std::monostate, PhaseOptions, VerifyOptions, GenerateRequest> command;
  std::string text;
};

/// Reads the command line (`argv[0]` is the program's name); tile numbers
/// are checked against `tile_count`. The error is a one-line message.
[[nodiscard]] std::expected<CommandLine, std::string> parse_phase_options(int argc,
                                                                          const char* const* argv,
                                                                          std::size_t tile_count);

/// `calden-phase plan FILE`, with `--order` and `--effort` when they are not
/// the defaults: the command that plans the same programs again.
[[nodiscard]] std::string plan_command(const PhaseOptions& options);

/// `calden-phase verify PHASE PROGRAMS`.
[[nodiscard]] std::string verify_command(const VerifyOptions& options);

}  // namespace calden::tools
