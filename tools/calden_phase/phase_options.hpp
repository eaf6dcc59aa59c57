// Command line of calden-phase: the phase file and what to make of it, or a
// workload to generate; read with CLI11, which also writes the help text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "calden/phase/phase_plan.hpp"
#include "workload/phase_workload.hpp"

namespace calden::tools {

/// What --generate writes.
struct GenerateRequest {
  workload::WorkloadClass workload = workload::WorkloadClass::Uniform;
  std::size_t transfers = 0;
  std::uint64_t seed = 0;
};

struct PhaseOptions {
  /// The phase file to plan; absent when generating.
  std::string file;
  PhasePlanOptions plan;
  std::optional<std::string> programs_path;
  std::optional<std::string> svg_path;
  /// The tiles to draw; the busiest ones when absent.
  std::optional<std::vector<std::uint16_t>> drawn_tiles;
  /// Print this tile's listing instead of the summary.
  std::optional<std::uint16_t> listing_tile;
  /// The summary (or the listing) as JSON.
  bool json = false;
  std::optional<GenerateRequest> generate;
};

/// What the command line asks for: options to run with, or the help text
/// to print.
struct CommandLine {
  std::optional<PhaseOptions> options;
  std::string help;
};

/// Reads the command line (`argv[0]` is the program's name); tile numbers
/// are checked against `tile_count`. The error is a one-line message.
[[nodiscard]] std::expected<CommandLine, std::string> parse_phase_options(int argc,
                                                                          const char* const* argv,
                                                                          std::size_t tile_count);

}  // namespace calden::tools
