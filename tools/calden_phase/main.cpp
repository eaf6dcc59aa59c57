// calden-phase: plans a phase file, verifies the programs on the fabric model
// and prints a summary; writes the programs, a tile's listing and a picture
// of the phase on request, or generates a random phase file. Exit status 1
// for bad arguments or a bad file, 2 when the phase cannot be planned, 3
// when the verifier rejects it.
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <expected>
#include <functional>
#include <iostream>
#include <sstream>
#include <string_view>
#include <vector>

#include "calden/diagnostic/phase_timeline.hpp"
#include "calden/diagnostic/phase_verification.hpp"
#include "calden/diagnostic/program_decoder.hpp"
#include "calden/phase/phase_plan.hpp"
#include "calden/topology/topology.hpp"
#include "phase_file.hpp"
#include "phase_options.hpp"
#include "phase_summary.hpp"
#include "phase_svg.hpp"
#include "programs_file.hpp"
#include "support/listing.hpp"
#include "tile_selection.hpp"
#include "workload/phase_workload.hpp"

namespace {

using namespace calden;

constexpr int EXIT_BAD_INPUT = 1;
constexpr int EXIT_NOT_PLANNED = 2;
constexpr int EXIT_REJECTED = 3;

int report(std::string_view message, int status) {
  std::cerr << "calden-phase: " << message << '\n';
  return status;
}

using Clock = std::chrono::steady_clock;

double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int generate(const Topology& topology, const tools::GenerateRequest& request) {
  const auto requests =
      workload::generate_workload(topology, request.workload, request.seed, request.transfers);
  if (!requests) {
    std::ostringstream message;
    message << "cannot generate the phase: " << requests.error();
    return report(message.str(), EXIT_NOT_PLANNED);
  }
  tools::write_phase_file(std::cout, *requests);
  return std::cout.flush() ? EXIT_SUCCESS : report("cannot write the phase", EXIT_BAD_INPUT);
}

/// Why calden-phase stops, and its exit status.
struct Failure {
  std::string message;
  int status = EXIT_BAD_INPUT;
};

template <class T>
using Step = std::expected<T, Failure>;

/// `message` followed by the debug form of `error`.
template <class Error>
std::unexpected<Failure> failure(const std::string& message, const Error& error, int status) {
  std::ostringstream text;
  text << message << error;
  return std::unexpected(Failure{text.str(), status});
}

/// The planned phase, verified, and the time each took.
struct PlannedPhase {
  PhasePlan plan;
  diagnostic::PhaseVerification verification;
  double plan_milliseconds = 0;
  double verify_milliseconds = 0;
};

Step<PlannedPhase> plan_and_verify(const Topology& topology, const tools::PhaseOptions& options,
                                   std::span<const TransferRequest> requests) {
  const Clock::time_point plan_start = Clock::now();
  auto plan = plan_phase(topology, requests, options.plan);
  const double plan_milliseconds = milliseconds_since(plan_start);
  if (!plan && plan.error().request) {
    return failure(options.file + ": transfer " + std::to_string(*plan.error().request) +
                       " cannot be planned: ",
                   plan.error().error, EXIT_NOT_PLANNED);
  }
  if (!plan) {
    return failure(options.file + ": the phase cannot be finished: ", plan.error().error,
                   EXIT_NOT_PLANNED);
  }
  const Clock::time_point verify_start = Clock::now();
  auto verification = diagnostic::verify_phase(topology, requests, plan->programs);
  const double verify_milliseconds = milliseconds_since(verify_start);
  if (!verification) {
    return failure(options.file + ": the verifier cannot run the phase: ", verification.error(),
                   EXIT_REJECTED);
  }
  return PlannedPhase{std::move(*plan), std::move(*verification), plan_milliseconds,
                      verify_milliseconds};
}

/// A tile's program and its decoded listing.
struct Listing {
  std::span<const Word> words;
  diagnostic::PlanProgramDiagnostic decoded;
};

Step<Listing> listing_of(const PhasePrograms& programs, std::uint16_t tile) {
  const auto& program = programs.programs[tile];
  if (!program)
    return std::unexpected(
        Failure{"tile " + std::to_string(tile) + " has no program in this phase"});
  auto decoded = diagnostic::diagnose_plan_program(*program, std::nullopt);
  if (!decoded) {
    return failure("cannot decode the program of tile " + std::to_string(tile) + ": ",
                   decoded.error(), EXIT_REJECTED);
  }
  return Listing{*program, std::move(*decoded)};
}

/// A file to write and what goes in it.
struct Output {
  std::string path;
  std::string contents;
};

/// Renders `write` into a string.
std::string rendered(const std::function<void(std::ostream&)>& write) {
  std::ostringstream text;
  write(text);
  return text.str();
}

Step<Output> picture(const Topology& topology, const tools::PhaseOptions& options,
                     const PhasePlan& plan) {
  const auto timeline = diagnostic::phase_timeline(topology, plan.placed, plan.programs);
  if (!timeline) {
    return failure(options.file + ": cannot draw the phase: ", timeline.error(), EXIT_REJECTED);
  }
  const std::vector<std::uint16_t> tiles =
      options.drawn_tiles.value_or(tools::busiest_tiles(*timeline, tools::DEFAULT_DRAWN_TILES));
  const std::string caption = options.file + ": " + std::to_string(plan.placed.size()) +
                              " transfers, horizon " + std::to_string(plan.horizon_cycles) +
                              " cycles, lower bound " + std::to_string(plan.lower_bound_cycles);
  return Output{*options.svg_path, rendered([&](std::ostream& out) {
                  tools::write_phase_svg(out, *timeline, tiles, caption);
                })};
}

/// The files the options ask for, rendered.
Step<std::vector<Output>> requested_outputs(const Topology& topology,
                                            const tools::PhaseOptions& options,
                                            const PhasePlan& plan) {
  std::vector<Output> outputs;
  if (options.programs_path) {
    outputs.push_back({*options.programs_path, rendered([&](std::ostream& out) {
                         tools::write_programs_file(out, plan.programs);
                       })});
  }
  if (options.svg_path) {
    auto svg = picture(topology, options, plan);
    if (!svg) return std::unexpected(svg.error());
    outputs.push_back(std::move(*svg));
  }
  return outputs;
}

/// Writes every output, or - when one cannot be opened - none of them:
/// each is first opened without truncating it, and the files this created
/// are removed again when a later one fails.
std::optional<std::string> write_outputs(const std::vector<Output>& outputs) {
  std::vector<std::string> created;
  for (const Output& output : outputs) {
    std::error_code ignored;
    const bool existed = std::filesystem::exists(output.path, ignored);
    if (std::ofstream(output.path, std::ios::app)) {
      if (!existed) created.push_back(output.path);
      continue;
    }
    const std::string reason = std::strerror(errno);
    for (const std::string& path : created) std::filesystem::remove(path, ignored);
    return "cannot write " + output.path + ": " + reason;
  }
  for (const Output& output : outputs) {
    std::ofstream file(output.path, std::ios::binary | std::ios::trunc);
    if (!(file << output.contents) || !file.flush()) return "cannot write " + output.path;
  }
  return std::nullopt;
}

/// The listing when one was asked for, else the summary.
void print_report(const tools::PhaseOptions& options, const PlannedPhase& phase,
                  const std::optional<Listing>& listing) {
  if (listing && options.json) {
    tools::write_json_listing(std::cout, listing->decoded, listing->words);
    return;
  }
  if (listing) {
    tools::write_text_listing(std::cout, listing->decoded, listing->words);
    return;
  }
  tools::PhaseSummary summary =
      tools::summarize(options.file, options.plan.order, phase.plan, phase.verification);
  summary.plan_milliseconds = phase.plan_milliseconds;
  summary.verify_milliseconds = phase.verify_milliseconds;
  if (options.json) {
    tools::write_json_summary(std::cout, summary);
  } else {
    tools::write_text_summary(std::cout, summary);
  }
}

int run(const Topology& topology, const tools::PhaseOptions& options) {
  const auto requests = tools::load_phase_file(options.file);
  if (!requests) return report(requests.error(), EXIT_BAD_INPUT);
  const auto phase = plan_and_verify(topology, options, *requests);
  if (!phase) return report(phase.error().message, phase.error().status);

  std::optional<Listing> listing;
  if (options.listing_tile) {
    auto tile_listing = listing_of(phase->plan.programs, *options.listing_tile);
    if (!tile_listing) return report(tile_listing.error().message, tile_listing.error().status);
    listing = std::move(*tile_listing);
  }
  const auto outputs = requested_outputs(topology, options, phase->plan);
  if (!outputs) return report(outputs.error().message, outputs.error().status);
  if (const auto failed = write_outputs(*outputs)) return report(*failed, EXIT_BAD_INPUT);

  print_report(options, *phase, listing);
  if (!std::cout.flush()) return report("cannot write the report", EXIT_BAD_INPUT);
  if (!phase->verification.faults.empty()) {
    return report(options.file + ": the verifier rejects the phase: " +
                      tools::describe_fault(phase->verification.faults.front()),
        EXIT_REJECTED);
  }
  return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
  const Topology topology = Topology::t1472();
  const auto command_line = tools::parse_phase_options(argc, argv, topology.tile_count());
  if (!command_line) return report(command_line.error(), EXIT_BAD_INPUT);
  if (!command_line->options) {
    std::cout << command_line->help;
    return EXIT_SUCCESS;
  }
  const tools::PhaseOptions& options = *command_line->options;
  if (options.generate) return generate(topology, *options.generate);
  return run(topology, options);
}
