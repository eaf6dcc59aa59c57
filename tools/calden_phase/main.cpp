// calden-phase: plans a phase file, verifies the programs on the fabric model
// and prints a summary; writes the programs, a tile's listing, a picture and
// a trace of the phase on request; verifies a programs file against a phase
// file; or generates a random phase file. Exit
// status 1 for bad arguments or a bad file, 2 when the phase cannot be
// planned, 3 when the verifier rejects it, 4 for anything else.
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
#include "error_words.hpp"
#include "fault_report.hpp"
#include "phase_file.hpp"
#include "phase_options.hpp"
#include "phase_summary.hpp"
#include "phase_svg.hpp"
#include "phase_trace.hpp"
#include "programs_file.hpp"
#include "support/listing.hpp"
#include "tile_selection.hpp"
#include "trace_faults.hpp"
#include "workload/phase_workload.hpp"

namespace {

using namespace calden;

constexpr int EXIT_BAD_INPUT = 1;
constexpr int EXIT_NOT_PLANNED = 2;
constexpr int EXIT_REJECTED = 3;
constexpr int EXIT_FAILED = 4;

// Prints the message on stderr with the tool's prefix and hands the status back, so callers can
// end with `return report(...)`.
int report(std::string_view message, int status) {
  std::cerr << "calden-phase: " << message << '\n';
  return status;
}

using Clock = std::chrono::steady_clock;

// Elapsed steady-clock time since start, in fractional milliseconds.
double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A generation error exits with EXIT_FAILED, and the phase is written with an empty name list, so
// no transfer has a name.
int generate(const Topology& topology, const tools::GenerateRequest& request) {
  const auto requests =
      workload::generate_workload(topology, request.workload, request.seed, request.transfers);
  if (!requests) {
    std::ostringstream message;
    message << "cannot generate the phase: " << requests.error();
    return report(message.str(), EXIT_FAILED);
  }
  tools::write_phase_file(std::cout, {*requests, {}});
  // A stream error on stdout at flush time gives EXIT_FAILED.
  return std::cout.flush() ? EXIT_SUCCESS : report("cannot write the phase", EXIT_FAILED);
}

/// Why calden-phase stops, and its exit status.
struct Failure {
  std::string message;
  int status = EXIT_FAILED;
};

/// A phase file as read: its path and text, and what it holds.
struct LoadedPhase {
  std::string path;
  std::string text;
  tools::PhaseFile file;
};

// Each stage returns its result or the Failure that plan, verify and main report and exit with.
template <class T>
using Step = std::expected<T, Failure>;

/// `message` followed by the debug form of `error`.
template <class Error>
std::unexpected<Failure> failure(const std::string& message, const Error& error, int status) {
  // Streams error with its operator<<, so Error must have one; the text follows message directly,
  // so message carries its own separator.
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

/// Where the request that could not be planned is in the file, its name
/// and the library's error in words.
std::string planning_failure(const LoadedPhase& phase, const PhasePlanError& error) {
  // No request index means the failure concerns the phase as a whole rather than one transfer.
  if (!error.request) {
    return phase.path + ": the phase cannot be finished: " + tools::error_in_words(error.error);
  }
  const std::size_t index = *error.request;
  std::string place = tools::transfer_place(phase.text, phase.path, index);
  // names can be shorter than the requests and an empty name means none, so the quoted name is
  // added only when one exists.
  if (index < phase.file.names.size() && !phase.file.names[index].empty()) {
    place += " \"" + phase.file.names[index] + "\"";
  }
  return place + ": cannot be planned: " + tools::error_in_words(error.error);
}

Step<PlannedPhase> plan_and_verify(const Topology& topology, const tools::PhaseOptions& options,
                                   const LoadedPhase& phase) {
  const Clock::time_point plan_start = Clock::now();
  // Planning and verification are timed separately; print_report puts both times in the summary.
  auto plan = plan_phase(topology, phase.file.requests, options.plan);
  const double plan_milliseconds = milliseconds_since(plan_start);
  // A planning failure exits with EXIT_NOT_PLANNED and skips verification.
  if (!plan) {
    return std::unexpected(Failure{planning_failure(phase, plan.error()), EXIT_NOT_PLANNED});
  }
  const Clock::time_point verify_start = Clock::now();
  auto verification = diagnostic::verify_phase(topology, phase.file.requests, plan->programs);
  const double verify_milliseconds = milliseconds_since(verify_start);
  // Only a verifier that cannot run fails here, with EXIT_FAILED; a verification that finds fault
  // runs is still returned, and plan rejects it after the report is printed.
  if (!verification) {
    return failure(options.file + ": the verifier cannot run the phase: ", verification.error(),
                   EXIT_FAILED);
  }
  return PlannedPhase{std::move(*plan), std::move(*verification), plan_milliseconds,
                      verify_milliseconds};
}

/// A tile's program and its decoded listing.
struct Listing {
  // Views the tile's words inside the programs, so those programs must outlive the Listing.
  std::span<const Word> words;
  diagnostic::PlanProgramDiagnostic decoded;
};

Step<Listing> listing_of(const PhasePrograms& programs, std::uint16_t tile) {
  const auto& program = programs.programs[tile];
  // A tile with no program is reported as bad input, since the tile number came from the command
  // line.
  if (!program)
    return std::unexpected(
        Failure{"tile " + std::to_string(tile) + " has no program in this phase", EXIT_BAD_INPUT});
  auto decoded = diagnostic::diagnose_plan_program(*program, std::nullopt);
  if (!decoded) {
    return failure("cannot decode the program of tile " + std::to_string(tile) + ": ",
                   decoded.error(), EXIT_FAILED);
  }
  return Listing{*program, std::move(*decoded)};
}

/// A file to write and what writes it: written straight to the file, so
/// that a big trace is never held whole in memory.
struct Output {
  std::string path;
  // Called once by write_outputs with the opened file stream.
  std::function<void(std::ostream&)> write;
};

std::string caption(const tools::PhaseOptions& options, const LoadedPhase& phase,
                    const PhasePlan& plan) {
  // For example `phase.json: 12 transfers, horizon 3400 cycles, lower bound 3100`.
  return options.file + ": " + std::to_string(phase.file.requests.size()) +
         " transfers, horizon " +
         std::to_string(plan.programs.event_cycles) + " cycles, lower bound " +
         std::to_string(plan.lower_bound_cycles);
}

/// The timeline the picture and the trace are drawn from, when one of them
/// is asked for.
Step<std::optional<diagnostic::PhaseTimeline>> timeline_for_outputs(
    const Topology& topology, const tools::PhaseOptions& options, const PhasePlan& plan) {
  // Without a picture or trace request the result is an empty optional, not a failure, and no
  // read-back is done.
  if (!options.svg_path && !options.trace_path) return std::nullopt;
  auto timeline = diagnostic::phase_timeline(topology, plan.placed, plan.programs);
  if (!timeline) {
    return failure(options.file + ": cannot read the phase back: ", timeline.error(),
                   EXIT_FAILED);
  }
  return std::move(*timeline);
}

/// The files the options ask for; each writer refers to the arguments, which
/// must outlive it.
std::vector<Output> requested_outputs(const tools::PhaseOptions& options, const LoadedPhase& phase,
                                      const PlannedPhase& planned,
                                      const std::optional<diagnostic::PhaseTimeline>& timeline,
                                      const std::vector<tools::TraceMark>& faults) {
  const PhasePlan& plan = planned.plan;
  std::vector<Output> outputs;
  if (options.programs_path) {
    // The writers capture plan, phase, timeline and faults by reference, so all four must stay
    // alive until write_outputs has run, as they do in plan.
    outputs.push_back({*options.programs_path, [&plan](std::ostream& out) {
                         tools::write_programs_file(out, plan.programs);
                       }});
  }
  // A timeline exists only when the picture or the trace was asked for, so this return leaves just
  // the programs file and never dereferences an empty timeline.
  if (!timeline) return outputs;
  if (options.svg_path) {
    // The drawn tiles and the caption are computed now and held by value; without drawn_tiles in
    // the options, the DEFAULT_DRAWN_TILES busiest tiles of the timeline are drawn.
    outputs.push_back(
        {*options.svg_path,
         [&timeline, &plan, &phase, tiles = options.drawn_tiles.value_or(tools::busiest_tiles(
                                 *timeline, tools::DEFAULT_DRAWN_TILES)),
          text = caption(options, phase, plan)](std::ostream& out) {
           tools::write_phase_svg(out, *timeline, tiles, plan.placed, phase.file.names, text);
         }});
  }
  if (options.trace_path) {
    outputs.push_back({*options.trace_path, [&timeline, &plan, &phase, &faults,
                                             text = caption(options, phase, plan)](std::ostream& out) {
                         tools::write_phase_trace(out, *timeline, plan.placed, phase.file, faults,
                                                  text);
                       }});
  }
  return outputs;
}

/// Writes every output, or - when one cannot be opened - none of them:
/// each is first opened without truncating it, and the files this created
/// are removed again when a later one fails.
std::optional<std::string> write_outputs(const std::vector<Output>& outputs) {
  // created records paths that were absent when checked; an existence check that errors counts as
  // absent.
  std::vector<std::string> created;
  for (const Output& output : outputs) {
    std::error_code ignored;
    const bool existed = std::filesystem::exists(output.path, ignored);
    // The stream only proves the path can be opened; it closes at once, and the content is written
    // in the second pass.
    if (std::ofstream(output.path, std::ios::app)) {
      if (!existed) created.push_back(output.path);
      continue;
    }
    // errno is read before the removals below, which may change it.
    const std::string reason = std::strerror(errno);
    for (const std::string& path : created) std::filesystem::remove(path, ignored);
    return "cannot write " + output.path + ": " + reason;
  }
  // Second pass: each file is truncated and written; a failure here returns at once and leaves the
  // files already written in place.
  for (const Output& output : outputs) {
    std::ofstream file(output.path, std::ios::binary | std::ios::trunc);
    output.write(file);
    if (!file.flush()) return "cannot write " + output.path;
  }
  return std::nullopt;
}

void print_summary(const tools::PhaseSummary& summary, bool json) {
  if (json) {
    tools::write_json_summary(std::cout, summary);
  } else {
    tools::write_text_summary(std::cout, summary);
  }
}

/// Prints the listing of a tile's program.
void print_listing(const Listing& listing, bool json) {
  if (json) {
    tools::write_json_listing(std::cout, listing.decoded, listing.words);
  } else {
    tools::write_text_listing(std::cout, listing.decoded, listing.words);
  }
}

/// The message of a phase the verifier rejects: the runs, and the command
/// whose `--listing` shows the programs they name.
std::string rejection(const std::string& file, const diagnostic::PhaseVerification& verification,
                      std::span<const std::string> names, const std::string& listing_command) {
  std::ostringstream text;
  tools::write_rejection(text, verification, names, listing_command);
  std::string message = file + ": the verifier rejects the phase: " + text.str();
  // write_rejection ends its lines with newlines; one trailing newline is dropped because report
  // adds its own.
  if (message.ends_with('\n')) message.pop_back();
  return message;
}

/// The listing when one was asked for, else the summary.
void print_report(const tools::PhaseOptions& options, const LoadedPhase& loaded,
                  const PlannedPhase& phase,
                  const std::optional<Listing>& listing) {
  // A listing replaces the summary rather than adding to it.
  if (listing) {
    print_listing(*listing, options.json);
    return;
  }
  tools::PhaseSummary summary =
      tools::summarize(options.file, loaded.file.names, phase.plan.programs, phase.verification);
  // Plan figures are added only here; verify's summary has none, as no planning took place there.
  summary.plan = tools::PlanFigures{options.plan.order, phase.plan.lower_bound_cycles,
                                    phase.plan_milliseconds, phase.verify_milliseconds};
  print_summary(summary, options.json);
}

Step<LoadedPhase> load(const Topology& topology, const std::string& path) {
  auto text = tools::read_text_file(path);
  if (!text) return std::unexpected(Failure{text.error(), EXIT_BAD_INPUT});
  // The tile count lets the reader check the file's tile numbers; the text is kept so later
  // messages can point at places in it.
  auto file = tools::read_phase_file(*text, path, topology.tile_count());
  if (!file) return std::unexpected(Failure{file.error(), EXIT_BAD_INPUT});
  return LoadedPhase{path, std::move(*text), std::move(*file)};
}

int plan(const Topology& topology, const tools::PhaseOptions& options) {
  const auto loaded = load(topology, options.file);
  if (!loaded) return report(loaded.error().message, loaded.error().status);
  const auto phase = plan_and_verify(topology, options, *loaded);
  if (!phase) return report(phase.error().message, phase.error().status);

  // The listing is looked up before any file is written, so a bad listing tile stops the run with
  // no outputs created.
  std::optional<Listing> listing;
  if (options.listing_tile) {
    auto tile_listing = listing_of(phase->plan.programs, *options.listing_tile);
    if (!tile_listing) return report(tile_listing.error().message, tile_listing.error().status);
    listing = std::move(*tile_listing);
  }
  const auto timeline = timeline_for_outputs(topology, options, phase->plan);
  if (!timeline) return report(timeline.error().message, timeline.error().status);
  // Fault runs become trace marks even when only the summary is printed; only the trace writer
  // uses them.
  const std::vector<tools::TraceMark> faults =
      tools::fault_marks(phase->verification, loaded->file.names);
  const std::vector<Output> outputs =
      requested_outputs(options, *loaded, *phase, *timeline, faults);
  // Outputs are written before the report and the rejection comes last, so a rejected phase still
  // gets its files and summary, then exits with EXIT_REJECTED.
  if (const auto failed = write_outputs(outputs)) return report(*failed, EXIT_FAILED);

  print_report(options, *loaded, *phase, listing);
  if (!std::cout.flush()) return report("cannot write the report", EXIT_FAILED);
  if (!phase->verification.delivered()) {
    return report(rejection(options.file, phase->verification, loaded->file.names,
                            tools::plan_command(options)),
                  EXIT_REJECTED);
  }
  return EXIT_SUCCESS;
}

/// A programs file as read: its path and text, and what it holds.
struct LoadedPrograms {
  std::string path;
  std::string text;
  tools::ProgramsFile file;
};

Step<LoadedPrograms> load_programs(const Topology& topology, const std::string& path) {
  auto text = tools::read_text_file(path);
  if (!text) return std::unexpected(Failure{text.error(), EXIT_BAD_INPUT});
  // Programs are checked against the same tile count as the phase file.
  auto file = tools::read_programs_file(*text, path, topology.tile_count());
  if (!file) return std::unexpected(Failure{file.error(), EXIT_BAD_INPUT});
  return LoadedPrograms{path, std::move(*text), std::move(*file)};
}

/// Why the verifier cannot run the programs: the place of the first program
/// that cannot be decoded, else the library's error.
std::string unverifiable(const LoadedPhase& phase, const LoadedPrograms& programs,
                         const ExchangeError& error) {
  // Walks the tiles in order and points at the first program that fails to decode, through its
  // entry in the programs file; tiles with no program or no entry are skipped.
  const auto& listed = programs.file.programs.programs;
  for (std::size_t tile = 0; tile < listed.size(); ++tile) {
    if (!listed[tile] || !programs.file.entries[tile]) continue;
    const auto decoded = diagnostic::diagnose_plan_program(*listed[tile], std::nullopt);
    if (!decoded) {
      return tools::program_place(programs.text, programs.path, *programs.file.entries[tile]) +
             ": the program of tile " + std::to_string(tile) + " cannot be decoded (" +
             to_string(decoded.error()) + ")";
    }
  }
  // When every program decodes, the library's error is given against both files.
  return programs.path + ": the verifier cannot run the programs against " + phase.path + ": " +
         tools::error_in_words(error);
}

/// The caption of a programs file's trace.
std::string verify_caption(const tools::VerifyOptions& options, const LoadedPhase& phase,
                           const PhasePrograms& programs) {
  // Unlike the plan caption it has no lower bound, since no plan was made.
  return options.programs_file + " against " + options.phase_file + ": " +
         std::to_string(phase.file.requests.size()) + " transfers, horizon " +
         std::to_string(programs.event_cycles) + " cycles";
}

int verify(const Topology& topology, const tools::VerifyOptions& options) {
  const auto loaded = load(topology, options.phase_file);
  if (!loaded) return report(loaded.error().message, loaded.error().status);
  const auto loaded_programs = load_programs(topology, options.programs_file);
  if (!loaded_programs) {
    return report(loaded_programs.error().message, loaded_programs.error().status);
  }
  const PhasePrograms& programs = loaded_programs->file.programs;
  // The programs come from the user's file, so a verifier that cannot run them counts as bad input
  // (EXIT_BAD_INPUT), unlike in plan.
  const auto verification = diagnostic::verify_phase(topology, loaded->file.requests, programs);
  if (!verification) {
    return report(unverifiable(*loaded, *loaded_programs, verification.error()), EXIT_BAD_INPUT);
  }
  std::optional<Listing> listing;
  if (options.listing_tile) {
    auto tile_listing = listing_of(programs, *options.listing_tile);
    if (!tile_listing) return report(tile_listing.error().message, tile_listing.error().status);
    listing = std::move(*tile_listing);
  }
  const std::vector<tools::TraceMark> faults =
      tools::fault_marks(*verification, loaded->file.names);
  // The trace names no transfer on its slices: no placed transfer is known.
  std::optional<diagnostic::PhaseTimeline> timeline;
  // timeline is declared outside the branch so that it outlives the trace writer, which refers to
  // it until write_outputs runs.
  std::vector<Output> outputs;
  if (options.trace_path) {
    // No placed transfers are passed, so the timeline is built from the programs alone.
    auto read_back = diagnostic::phase_timeline(topology, {}, programs);
    if (!read_back) {
      // Reuses failure's formatting and takes its Failure out directly, because this function
      // returns an exit status, not a Step.
      const Failure why =
          failure(options.programs_file + ": cannot read the phase back: ", read_back.error(),
                  EXIT_FAILED)
              .error();
      return report(why.message, why.status);
    }
    timeline = std::move(*read_back);
    outputs.push_back({*options.trace_path, [&timeline, &loaded, &faults,
                                             text = verify_caption(options, *loaded, programs)](
                                                std::ostream& out) {
                         // The trace also gets no placed transfers, but it does get the whole
                         // phase file and the fault marks.
                         tools::write_phase_trace(out, *timeline, {}, loaded->file, faults, text);
                       }});
  }
  if (const auto failed = write_outputs(outputs)) return report(*failed, EXIT_FAILED);

  if (listing) {
    print_listing(*listing, options.json);
  } else {
    tools::PhaseSummary summary =
        tools::summarize(options.phase_file, loaded->file.names, programs, *verification);
    // The summary is keyed on the phase file and also records the programs file.
    summary.programs_file = options.programs_file;
    print_summary(summary, options.json);
  }
  if (!std::cout.flush()) return report("cannot write the report", EXIT_FAILED);
  // Same order as plan: outputs first, then the report, then the rejection with EXIT_REJECTED.
  if (!verification->delivered()) {
    return report(rejection(options.programs_file, *verification, loaded->file.names,
                            tools::verify_command(options)),
                  EXIT_REJECTED);
  }
  return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
  // Every command works on this one fixed topology; its tile count bounds the tile numbers the
  // options accept.
  const Topology topology = Topology::t1472();
  const auto command_line = tools::parse_phase_options(argc, argv, topology.tile_count());
  if (!command_line) return report(command_line.error(), EXIT_BAD_INPUT);
  // The parsed command is a variant; plan, verify and generate are tried in turn.
  if (const auto* options = std::get_if<tools::PhaseOptions>(&command_line->command)) {
    return plan(topology, *options);
  }
  if (const auto* options = std::get_if<tools::VerifyOptions>(&command_line->command)) {
    return verify(topology, *options);
  }
  if (const auto* request = std::get_if<tools::GenerateRequest>(&command_line->command)) {
    return generate(topology, *request);
  }
  // Any other command carries only text, which is printed as is; a failed write gives EXIT_FAILED.
  std::cout << command_line->text;
  return std::cout.flush() ? EXIT_SUCCESS : EXIT_FAILED;
}
