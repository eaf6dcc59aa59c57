/*
 * Builds the calden-phase command line with CLI11 and turns it into a CommandLine holding plan,
 * verify or generate options, or only text for help and version. The three subcommands bind into
 * one RawOptions. with_default_command puts "plan" in front when the arguments start with neither
 * a command nor a program option, so a bare FILE is planned. --tiles and --listing stay raw
 * strings through parsing and are checked afterwards against tile_count. plan_command and
 * verify_command rebuild a command from options, naming only non-default choices.
 */
#include "phase_options.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <charconv>
#include <system_error>
#include <map>

#include "support/numbers.hpp"
#include "support/version.hpp"
#include "tile_selection.hpp"

namespace calden::tools {
namespace {

// Program name used in the help, in the version line and in the commands that plan_command and
// verify_command rebuild.
constexpr std::string_view NAME = "calden-phase";

// Top-level help text; EXIT_STATUS becomes the footer of that same help.
constexpr std::string_view DESCRIPTION =
    "Plans the transfers of a phase file into one exchange program per tile, checks\n"
    "that every word lands, and reports how long the phase is against the best\n"
    "possible; checks a programs file against a phase file; or writes a random\n"
    "phase file. Without a command, plans FILE.";

constexpr std::string_view EXIT_STATUS = R"(Exit status
  0  done
  1  bad arguments or a bad phase or programs file: the message names the
     file, line, column and field (transfers[3].receivers[1]); nothing is
     written
  2  the phase cannot be planned: the message names the transfer's place in
     the file and the library's error; nothing is written
  3  the verifier rejects the phase: the message counts the runs of faulty
     words by kind, shows the first ones with the instruction behind each and
     says which listing to read; the summary and the requested files are
     still written
  4  anything else: an output that cannot be written, an internal error)";

// Help text and footer of the plan subcommand; the footer documents the phase file format the
// reader accepts.
constexpr std::string_view PLAN_DESCRIPTION =
    "Plan FILE (the default command): verify the programs, print a summary, and\n"
    "write the programs, a listing, a picture and a trace on request";

constexpr std::string_view PLAN_FOOTER = R"(Phase file
  {"format": 1,
   "transfers": [{"name": "weights", "sender": 0, "receivers": [1, 2],
                  "words": 64, "source": "0x1000", "destination": "0x40000",
                  "width": "word32"}]}
  Tiles are logical tile numbers of the chip; "source" and "destination"
  (every receiver's) are byte addresses; "destinations" instead gives one
  address per receiver. "words" counts 32-bit words, or 64-bit units for
  "width": "paired64" (default "word32"). "name" (optional) labels the
  transfer in messages, the picture and the trace; "format" (optional) is 1.
  Numbers are decimal or strings in decimal or with 0x. Unknown fields are
  errors.

Output
  The summary: transfers, tiles with a program, program words, the horizon
  against the lower bound, the verifier's verdict and the time taken.
  --programs writes {"event_cycles": N, "tiles": [{"tile": T,
  "event_cycles": N, "words": ["0x...", ...]}, ...]}. --svg draws one lane per
  tile: payload sent, incoming multiplexer windows coloured by source tile,
  payload received and receive controls as ticks, each with a hover title.
  --trace writes the whole chip as a trace-event JSON file for a trace viewer:
  one cycle is one microsecond of the trace.)";

// Help text and footer of verify; the footer describes the programs file.
constexpr std::string_view VERIFY_DESCRIPTION =
    "Check PROGRAMS (a programs file, as --programs writes it, whoever wrote it)\n"
    "against the transfers of PHASE: run them on the fabric model and report\n"
    "whether every word lands";

constexpr std::string_view VERIFY_FOOTER = R"(Programs file
  {"event_cycles": N, "tiles": [{"tile": T, "event_cycles": N,
   "words": ["0x41800003", ...]}, ...]}
  One entry per tile with a program, each tile once; words are 32-bit
  hexadecimal strings. The horizons are optional: the verifier reads only the
  words.)";

constexpr std::string_view GENERATE_DESCRIPTION =
    "Write a random phase file of a workload class to standard output; the same\n"
    "class, count and seed give the same file";

// Seed used when --seed is absent, also shown as its default in the help.
constexpr std::uint64_t DEFAULT_SEED = 1;
/// The most transfers `generate` writes: far beyond any real phase, well
/// within memory.
constexpr std::size_t MAX_GENERATED_TRANSFERS = 1 << 20;

/// The options as CLI11 leaves them, before the tiles are checked.
struct RawOptions {
  // CLI11 writes straight into these fields while parsing. tiles and listing are strings because
  // their valid range needs tile_count, which only checked_plan and checked_verify see. listing is
  // bound by both plan and verify, and only the parsed subcommand sets it. transfers stays empty
  // unless --transfers is given, so the class's default can be filled in afterwards.
  PhaseOptions plan;
  VerifyOptions verify;
  std::optional<std::string> tiles;
  std::optional<std::string> listing;
  // transfers is 0 here; parse_phase_options sets it before returning a generate request.
  GenerateRequest generate{workload::WorkloadClass::Uniform, 0, DEFAULT_SEED};
  std::optional<std::size_t> transfers;
};

/// The names of a choice and the number of the enumerator each stands for.
using Choices = std::map<std::string, int>;

/// CLI11 checks the choice, turns the name into its enumerator and shows
/// the names in the help.
CLI::CheckedTransformer choices(const Choices& names) {
  // std::map orders the names, so the help shows them sorted, e.g.
  // {as-given,earliest-start,shortest} for the placement order.
  std::string listed;
  for (const auto& [name, value] : names) listed += (listed.empty() ? "" : ",") + name;
  // CheckedTransformer rejects any name not in the map and replaces an accepted name with its
  // mapped number before the option stores it.
  CLI::CheckedTransformer transformer(names);
  transformer.description("{" + listed + "}");
  return transformer;
}

// Enum values become ints so they fit the mapped type of Choices.
template <class Enum>
int number_of(Enum value) {
  return static_cast<int>(value);
}

// These tables also serve name_of, which maps values back to names for plan_command.
Choices order_names() {
  return {{"shortest", number_of(PlacementOrder::Shortest)},
          {"earliest-start", number_of(PlacementOrder::EarliestStart)},
          {"as-given", number_of(PlacementOrder::AsGiven)}};
}

Choices effort_names() {
  return {{"fast", number_of(PlanEffort::Fast)},
          {"default", number_of(PlanEffort::Default)},
          {"thorough", number_of(PlanEffort::Thorough)}};
}

// Built from every workload class and its own name, so each class in ALL_WORKLOAD_CLASSES becomes
// a choice without a change here.
Choices workload_names() {
  Choices names;
  for (const workload::WorkloadClass workload : workload::ALL_WORKLOAD_CLASSES) {
    names.emplace(workload::workload_name(workload), number_of(workload));
  }
  return names;
}

void describe_plan(CLI::App& plan, RawOptions& raw) {
  plan.footer(std::string(PLAN_FOOTER));
  plan.add_option("FILE", raw.plan.file, "Phase file (JSON) to plan")->required();
  // default_str only sets the text the help shows; the actual default is whatever
  // raw.plan.plan.order already holds.
  plan.add_option("--order", raw.plan.plan.order,
                  "Placement order: shortest keeps the shortest phase the effort finds, "
                  "never longer than file order; earliest-start places next the transfer "
                  "that can start earliest; as-given keeps file order")
      ->transform(choices(order_names()))
      ->type_name("ORDER")
      ->default_str("shortest");
  plan.add_option("--effort", raw.plan.plan.effort,
                  "How hard the shortest order looks: fast is one list-scheduling pass; "
                  "default adds file order and split multicasts; thorough tries more")
      ->transform(choices(effort_names()))
      ->type_name("EFFORT")
      ->default_str("default");
  plan.add_option("--programs", raw.plan.programs_path,
                  "Write every tile's program as JSON to OUT.json")
      ->type_name("OUT.json");
  // The tile is kept as text and checked by listing_tile_from once tile_count is known.
  plan.add_option("--listing", raw.listing,
                  "Print the decoded listing of one tile (as calden-dis prints it) "
                  "instead of the summary")
      ->type_name("TILE");
  auto* svg = plan.add_option("--svg", raw.plan.svg_path, "Draw the phase to OUT.svg")
                  ->type_name("OUT.svg");
  // needs(svg) makes CLI11 reject --tiles given without --svg; the list itself is checked later,
  // in checked_plan.
  plan.add_option("--tiles", raw.tiles,
                  "Tiles to draw, as a list and ranges (0-15,100); default: the " +
                      std::to_string(DEFAULT_DRAWN_TILES) + " busiest")
      ->type_name("LIST")
      ->needs(svg);
  plan.add_option("--trace", raw.plan.trace_path,
                  "Write the whole chip's timeline as trace-event JSON to OUT.json "
                  "(one cycle is one microsecond)")
      ->type_name("OUT.json");
  plan.add_flag("--json", raw.plan.json, "Print the summary (or the listing) as JSON");
}

void describe_verify(CLI::App& verify, RawOptions& raw) {
  verify.footer(std::string(VERIFY_FOOTER));
  verify.add_option("PHASE", raw.verify.phase_file, "Phase file (JSON) with the transfers")
      ->required();
  verify.add_option("PROGRAMS", raw.verify.programs_file, "Programs file (JSON) to check")
      ->required();
  // Binds the same raw.listing as plan's --listing.
  verify.add_option("--listing", raw.listing,
                    "Print the decoded listing of one tile's program instead of the report")
      ->type_name("TILE");
  verify.add_option("--trace", raw.verify.trace_path,
                    "Write the programs' timeline, with the faults, as trace-event JSON to "
                    "OUT.json")
      ->type_name("OUT.json");
  verify.add_flag("--json", raw.verify.json, "Print the report (or the listing) as JSON");
}

/// A decimal number below 2^64: CLI11's own conversion wraps "-1" around.
CLI::Validator decimal_below_2_64() {
  // Returning an empty string tells CLI11 the value is valid. from_chars into std::uint64_t
  // accepts no sign or prefix and reports overflow. So "-1", "0x10", "12x", "" and
  // "18446744073709551616" are all rejected, while "18446744073709551615" passes.
  return CLI::Validator(
      [](const std::string& text) -> std::string {
        std::uint64_t value = 0;
        const char* const end = text.data() + text.size();
        const auto [stop, error] = std::from_chars(text.data(), end, value);
        if (!text.empty() && error == std::errc{} && stop == end) return {};
        return "Value " + text + " is not a decimal number below 2^64";
      },
      "", "UINT64");
}

void describe_generate(CLI::App& generate, RawOptions& raw) {
  // Required positional; an unknown class name fails parsing with CLI11's own error.
  generate.add_option("CLASS", raw.generate.workload, "Workload class")
      ->required()
      ->transform(choices(workload_names()))
      ->type_name("CLASS");
  generate
      .add_option("--transfers", raw.transfers, "Transfers to generate (default: the class's own)")
      ->type_name("N")
      ->check(CLI::Range(std::size_t{0}, MAX_GENERATED_TRANSFERS));
  generate.add_option("--seed", raw.generate.seed, "Seed of the generated phase")
      ->type_name("S")
      ->check(decimal_below_2_64())
      ->default_str(std::to_string(DEFAULT_SEED));
}

/// The arguments for CLI11, in its reversed order, with `plan` in front
/// when they start with no command and no option of the program itself.
std::vector<std::string> with_default_command(CLI::App& app, int argc,
                                              const char* const* argv) {
  // Skips argv[0]. For example, "calden-phase phase.json --json" becomes plan phase.json --json,
  // while "calden-phase verify a b" and "calden-phase --help" are left as they are. With no
  // arguments at all, plan is inserted and then fails for its missing FILE.
  std::vector<std::string> arguments(argv + std::min(argc, 1), argv + std::max(argc, 1));
  const bool program_option = !arguments.empty() && [&] {
    const std::string& first = arguments.front();
    return first == "-h" || first == "--help" || first == "--version";
  }();
  // A first argument that names a subcommand, checked with CLI11's own name matching, leaves the
  // list unchanged.
  const bool command =
      !arguments.empty() &&
      !app.get_subcommands([&](const CLI::App* sub) { return sub->check_name(arguments.front()); })
           .empty();
  if (!program_option && !command) arguments.insert(arguments.begin(), "plan");
  // CLI11's parse of a vector takes arguments from the back, hence the reversal.
  std::reverse(arguments.begin(), arguments.end());
  return arguments;
}

[[nodiscard]] std::expected<std::uint16_t, std::string> listing_tile_from(const std::string& text,
                                                                          std::size_t tile_count) {
  // parse_hex_or_decimal accepts either form. With 64 tiles, "0x3f" and "63" name the same tile,
  // and "64" fails with "expected 0 to 63".
  const auto tile = parse_hex_or_decimal(text);
  if (!tile || *tile >= tile_count) {
    return std::unexpected("invalid tile '" + text + "' for --listing: expected 0 to " +
                           std::to_string(tile_count - 1));
  }
  return static_cast<std::uint16_t>(*tile);
}

[[nodiscard]] std::expected<VerifyOptions, std::string> checked_verify(RawOptions& raw,
                                                                       std::size_t tile_count) {
  // Moves the verify options out of raw; raw is not read again on the verify path.
  VerifyOptions options = std::move(raw.verify);
  if (raw.listing) {
    const auto tile = listing_tile_from(*raw.listing, tile_count);
    if (!tile) return std::unexpected(tile.error());
    options.listing_tile = *tile;
  }
  return options;
}

[[nodiscard]] std::expected<PhaseOptions, std::string> checked_plan(RawOptions& raw,
                                                                    std::size_t tile_count) {
  PhaseOptions options = std::move(raw.plan);
  // --tiles is checked before --listing, so when both are bad, the tile list's error is the one
  // reported.
  if (raw.tiles) {
    auto tiles = parse_tile_list(*raw.tiles, tile_count);
    if (!tiles) return std::unexpected(tiles.error());
    options.drawn_tiles = std::move(*tiles);
  }
  if (raw.listing) {
    const auto tile = listing_tile_from(*raw.listing, tile_count);
    if (!tile) return std::unexpected(tile.error());
    options.listing_tile = *tile;
  }
  return options;
}

/// The name `names` gives `value`.
template <class Enum>
std::string name_of(const Choices& names, Enum value) {
  // Linear search through the table; a value with no name falls back to its number, so the rebuilt
  // command still carries the choice.
  for (const auto& [name, number] : names) {
    if (number == number_of(value)) return name;
  }
  return std::to_string(number_of(value));
}

}  // namespace

std::string plan_command(const PhaseOptions& options) {
  // Compared against a default-constructed PhasePlanOptions, so only choices that differ are
  // spelled out: order as-given with default effort gives "calden-phase plan FILE --order
  // as-given".
  const PhasePlanOptions defaults;
  std::string command = std::string(NAME) + " plan " + options.file;
  if (options.plan.order != defaults.order) {
    command += " --order " + name_of(order_names(), options.plan.order);
  }
  if (options.plan.effort != defaults.effort) {
    command += " --effort " + name_of(effort_names(), options.plan.effort);
  }
  return command;
}

std::string verify_command(const VerifyOptions& options) {
  // The two paths are joined with single spaces, as given, in PHASE then PROGRAMS order.
  return std::string(NAME) + " verify " + options.phase_file + " " + options.programs_file;
}

std::expected<CommandLine, std::string> parse_phase_options(int argc, const char* const* argv,
                                                            std::size_t tile_count) {
  CLI::App app{std::string(DESCRIPTION), std::string(NAME)};
  app.footer(std::string(EXIT_STATUS));
  // Set here and again on each subcommand, so every level has the same -h/--help text.
  app.set_help_flag("-h,--help", "Print this help and exit");
  app.set_version_flag("--version", std::string(NAME) + " " + std::string(CALDEN_TOOLS_VERSION),
                       "Print the version and exit");
  // Exactly one subcommand must be given; with_default_command supplies plan for arguments that
  // name none.
  app.require_subcommand(1);
  // raw must outlive the parse, since the describe functions bind its fields by reference.
  RawOptions raw;
  CLI::App* plan = app.add_subcommand("plan", std::string(PLAN_DESCRIPTION));
  describe_plan(*plan, raw);
  CLI::App* verify = app.add_subcommand("verify", std::string(VERIFY_DESCRIPTION));
  describe_verify(*verify, raw);
  CLI::App* generate = app.add_subcommand("generate", std::string(GENERATE_DESCRIPTION));
  describe_generate(*generate, raw);
  for (CLI::App* command : {plan, verify, generate}) {
    command->set_help_flag("-h,--help", "Print this help and exit");
  }
  std::vector<std::string> arguments = with_default_command(app, argc, argv);
  try {
    app.parse(arguments);
  } catch (const CLI::CallForHelp&) {
    return CommandLine{std::monostate{}, app.help()};
  } catch (const CLI::CallForVersion& version) {
    return CommandLine{std::monostate{}, std::string(version.what()) + "\n"};
  } catch (const CLI::ParseError& error) {
    // Any other parse error becomes the error string, with a pointer to the help appended.
    return std::unexpected(std::string(error.what()) + " (see calden-phase --help)");
  }
  // generate and verify are tested explicitly; anything else was plan, the only remaining
  // subcommand.
  if (generate->parsed()) {
    // Without --transfers, the workload class's own default count is used.
    raw.generate.transfers =
        raw.transfers.value_or(workload::default_transfer_count(raw.generate.workload));
    return CommandLine{raw.generate, {}};
  }
  if (verify->parsed()) {
    auto options = checked_verify(raw, tile_count);
    if (!options) return std::unexpected(options.error());
    return CommandLine{std::move(*options), {}};
  }
  auto options = checked_plan(raw, tile_count);
  if (!options) return std::unexpected(options.error());
  return CommandLine{std::move(*options), {}};
}

}  // namespace calden::tools
