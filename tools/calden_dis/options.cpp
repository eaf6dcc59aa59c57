#include "options.hpp"

#include <CLI/CLI.hpp>

#include "support/numbers.hpp"

namespace calden::dis {
namespace {

using tools::parse_hex_or_decimal;

constexpr std::string_view HELP_TEXT =
    R"(Usage: calden-dis [--base ADDRESS] [--json] [FILE...]

Disassembles exchange instruction words: each instruction with its word
offset, its address, its cycle interval on the tile's timeline, its raw
word(s) and the decoded operation, then the total cycles and words.

Input
  32-bit words in hexadecimal, with or without a 0x prefix, separated by
  spaces, commas or newlines; '#' starts a comment that runs to the end of
  the line. The FILEs are read in order and decoded as one list of words;
  with no FILE, or a FILE named '-', the words are read from standard input.

Options
  --base ADDRESS  address of the first word (decimal, or hexadecimal with
                  0x); without it no addresses are shown
  --json          print the listing as JSON instead of text
  -h, --help      print this help and exit
  --              every later argument is a FILE

Text listing
  One line per instruction: offset, address, cycles START..END, the raw
  word(s) and the operation. Counts (cycles, words) are decimal; fields
  (operands, control values) are hexadecimal.
    delay cycles=N                 plain delay
    control pic=V | xpic=V         timed control of one receive stream
    send ENCODING words=N operand=V send-control=C controls=[...]
                                   ENCODING is explicit, offset, pic or
                                   pic-pair; send-control=none for pic
    sync operand=V                 sync word
    return                         return word
    unknown word=V                 any other word, kept whole

JSON listing
  {"instructions": [...], "event_cycles": N, "row_words": N}; each
  instruction has word_offset, address (null without --base), start_cycle,
  end_cycle, raw_words and operation, whose "kind" is Delay,
  IncomingControl, Send, Sync, Return or Unknown. Numbers are decimal.

Exit status
  0  listing printed (or help)
  1  bad arguments or input: the message names the file, line and token
  2  the words do not decode (for example a SENDPICP without its second
     word); the message carries the library's error
)";

[[nodiscard]] std::expected<std::uint32_t, std::string> base_address_from(
    std::string_view text) {
  if (auto address = parse_hex_or_decimal(text)) return *address;
  return std::unexpected("invalid address '" + std::string(text) +
                         "' for --base: expected a 32-bit decimal or 0x-prefixed "
                         "hexadecimal number");
}

/// The first argument the parser did not take: an unknown option (the
/// parser leaves the "--" that ends the options among them too).
[[nodiscard]] std::optional<std::string> unknown_option(const CLI::App& app) {
  for (const std::string& argument : app.remaining()) {
    if (argument != "--") return argument;
  }
  return std::nullopt;
}

}  // namespace

std::expected<Options, std::string> parse_options(int argc, const char* const* argv) {
  Options options;
  bool json = false;
  std::optional<std::string> base;
  CLI::App app;
  app.set_help_flag();
  app.allow_extras();
  app.add_option("FILE", options.inputs);
  app.add_option("--base", base)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_flag("--json", json);
  app.add_flag("-h,--help", options.help);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ArgumentMismatch&) {  // --base is the one option with a value
    return std::unexpected("--base needs an address");
  } catch (const CLI::ParseError& error) {
    return std::unexpected(std::string(error.what()));
  }
  if (const auto unknown = unknown_option(app)) {
    return std::unexpected("unknown option '" + *unknown + "' (see calden-dis --help)");
  }
  if (json) options.format = OutputFormat::Json;
  if (base) {
    auto address = base_address_from(*base);
    if (!address) return std::unexpected(address.error());
    options.base_address = *address;
  }
  return options;
}

std::string_view help_text() { return HELP_TEXT; }

}  // namespace calden::dis
