#include "phase_options.hpp"

#include <CLI/CLI.hpp>
#include <array>
#include <charconv>
#include <system_error>

#include "support/numbers.hpp"
#include "tile_selection.hpp"

namespace calden::tools {
namespace {

constexpr std::string_view DESCRIPTION =
    "Plans the transfers of a phase file into one exchange program per tile, checks\n"
    "that every word lands, and reports how long the phase is against the best\n"
    "possible; writes the programs, a listing and a picture of the phase on request.";

constexpr std::string_view FOOTER = R"(Phase file
  {"transfers": [{"sender": 0, "receivers": [1, 2], "words": 64,
                  "source": "0x1000", "destinations": ["0x40000", "0x40000"],
                  "width": "word32"}]}
  Tiles are logical tile numbers; "source" and "destinations" (one per
  receiver) are byte addresses; "words" counts 32-bit words, or 64-bit units
  for "width": "paired64" (default "word32"). Numbers are decimal or strings
  in decimal or with 0x.

Output
  The summary: transfers, tiles with a program, program words, the horizon
  against the lower bound, the verifier's verdict and the time taken.
  --programs writes {"horizon_cycles": N, "tiles": [{"tile": T,
  "event_cycles": N, "words": ["0x...", ...]}, ...]}. --svg draws one lane per
  tile: payload sent, incoming multiplexer windows coloured by source tile,
  payload received and receive controls as ticks, each with a hover title.

Exit status
  0  done
  1  bad arguments or a bad phase file: the message names the file, line,
     column and field (transfers[3].receivers[1]); nothing is written
  2  the phase cannot be planned: the message names the transfer and the
     library's error; nothing is written
  3  the verifier rejects the phase: the message names the first misdelivered
     word; the summary and the requested files are still written)";

constexpr std::string_view DEFAULT_SEED = "1";
/// What plans a file, which --generate does not.
constexpr std::array<std::string_view, 7> PLANNING_OPTIONS{
    "FILE", "--order", "--programs", "--listing", "--svg", "--tiles", "--json"};
/// The most transfers --generate writes: far beyond any real phase, well
/// within memory.
constexpr std::uint32_t MAX_GENERATED_TRANSFERS = 1 << 20;

[[nodiscard]] std::expected<PlacementOrder, std::string> order_from(const std::string& text) {
  if (text == "earliest-start") return PlacementOrder::EarliestStart;
  if (text == "as-given") return PlacementOrder::AsGiven;
  if (text == "shortest") return PlacementOrder::Shortest;
  return std::unexpected("invalid order '" + text +
                         "' for --order: expected shortest, earliest-start or as-given");
}

[[nodiscard]] std::expected<std::uint16_t, std::string> listing_tile_from(const std::string& text,
                                                                          std::size_t tile_count) {
  const auto tile = parse_hex_or_decimal(text);
  if (!tile || *tile >= tile_count) {
    return std::unexpected("invalid tile '" + text + "' for --listing: expected 0 to " +
                           std::to_string(tile_count - 1));
  }
  return static_cast<std::uint16_t>(*tile);
}

[[nodiscard]] std::expected<std::size_t, std::string> transfer_count_from(const std::string& text) {
  const auto count = parse_hex_or_decimal(text);
  if (!count || *count > MAX_GENERATED_TRANSFERS) {
    return std::unexpected("invalid count '" + text + "' for --transfers: expected 0 to " +
                           std::to_string(MAX_GENERATED_TRANSFERS));
  }
  return *count;
}

[[nodiscard]] std::expected<std::uint64_t, std::string> seed_from(const std::string& text) {
  std::uint64_t seed = 0;
  const char* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, seed);
  if (text.empty() || error != std::errc{} || stop != end) {
    return std::unexpected("invalid seed '" + text +
                           "' for --seed: expected a decimal number below 2^64");
  }
  return seed;
}

[[nodiscard]] std::expected<workload::WorkloadClass, std::string> workload_from(
    const std::string& text) {
  if (const auto workload = workload::parse_workload_class(text)) return *workload;
  std::string names;
  for (std::size_t i = 0; i < workload::ALL_WORKLOAD_CLASSES.size(); ++i) {
    if (i != 0) names += i + 1 == workload::ALL_WORKLOAD_CLASSES.size() ? " or " : ", ";
    names += workload::workload_name(workload::ALL_WORKLOAD_CLASSES[i]);
  }
  return std::unexpected("invalid class '" + text + "' for --generate: expected " + names);
}

/// The options as CLI11 leaves them, before they are checked.
struct RawOptions {
  std::string file;
  std::string order = "shortest";
  std::optional<std::string> programs;
  std::optional<std::string> svg;
  std::optional<std::string> tiles;
  std::optional<std::string> listing;
  bool json = false;
  std::optional<std::string> generate;
  std::optional<std::string> transfers;
  std::string seed = std::string(DEFAULT_SEED);
};

void describe(CLI::App& app, RawOptions& raw) {
  app.description(std::string(DESCRIPTION));
  app.footer(std::string(FOOTER));
  app.set_help_flag("-h,--help", "Print this help and exit");
  app.add_option("FILE", raw.file, "Phase file (JSON) to plan");
  app.add_option("--order", raw.order,
                 "Placement order: shortest (default) keeps the shortest of file order "
                 "and list scheduling; earliest-start places next the transfer that can "
                 "start earliest; as-given keeps file order");
  app.add_option("--programs", raw.programs, "Write every tile's program as JSON to OUT.json")
      ->type_name("OUT.json");
  app.add_option("--listing", raw.listing,
                 "Print the decoded listing of one tile (as calden-dis prints "
                 "it) instead of the summary")
      ->type_name("TILE");
  auto* svg = app.add_option("--svg", raw.svg, "Draw the phase to OUT.svg")->type_name("OUT.svg");
  app.add_option("--tiles", raw.tiles,
                 "Tiles to draw, as a list and ranges (0-15,100); default: the " +
                     std::to_string(DEFAULT_DRAWN_TILES) + " busiest")
      ->type_name("LIST")
      ->needs(svg);
  app.add_flag("--json", raw.json, "Print the summary (or the listing) as JSON");
  auto* generate = app.add_option("--generate", raw.generate,
                                  "Write a random phase file of a class (uniform, multicast, "
                                  "hot-senders, small, paired) to standard output")
                       ->type_name("CLASS");
  app.add_option("--transfers", raw.transfers, "Transfers to generate (default: the class's own)")
      ->type_name("N")
      ->needs(generate);
  app.add_option("--seed", raw.seed, "Seed of the generated phase")
      ->type_name("S")
      ->default_str(std::string(DEFAULT_SEED))
      ->needs(generate);
}

[[nodiscard]] std::expected<PhaseOptions, std::string> checked(const RawOptions& raw,
                                                               std::size_t tile_count) {
  PhaseOptions options;
  if (raw.generate) {
    const auto workload = workload_from(*raw.generate);
    if (!workload) return std::unexpected(workload.error());
    const auto transfers = raw.transfers ? transfer_count_from(*raw.transfers)
                                         : workload::default_transfer_count(*workload);
    if (!transfers) return std::unexpected(transfers.error());
    const auto seed = seed_from(raw.seed);
    if (!seed) return std::unexpected(seed.error());
    options.generate = GenerateRequest{*workload, *transfers, *seed};
    return options;
  }
  if (raw.file.empty()) {
    return std::unexpected("a phase FILE is needed, or --generate CLASS (see calden-phase --help)");
  }
  options.file = raw.file;
  const auto order = order_from(raw.order);
  if (!order) return std::unexpected(order.error());
  options.plan.order = *order;
  options.programs_path = raw.programs;
  options.svg_path = raw.svg;
  options.json = raw.json;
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

}  // namespace

std::expected<CommandLine, std::string> parse_phase_options(int argc, const char* const* argv,
                                                            std::size_t tile_count) {
  CLI::App app;
  app.name("calden-phase");
  RawOptions raw;
  describe(app, raw);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    return CommandLine{std::nullopt, app.help()};
  } catch (const CLI::ParseError& error) {
    return std::unexpected(std::string(error.what()) + " (see calden-phase --help)");
  }
  if (raw.generate) {
    for (const std::string_view option : PLANNING_OPTIONS) {
      if (app.count(std::string(option)) != 0) {
        return std::unexpected("--generate cannot be combined with " + std::string(option));
      }
    }
  }
  auto options = checked(raw, tile_count);
  if (!options) return std::unexpected(options.error());
  return CommandLine{std::move(*options), {}};
}

}  // namespace calden::tools
