/*
 * Builds the calden-dis command line with CLI11 from positional FILEs, a --base option checked as
 * a number, and --json. A help or version request comes back as text to print with no options, and
 * an argument error comes back as a one-line message. Otherwise the result is the filled Options,
 * with the base address converted only after CLI11 has accepted its text.
 */
#include "options.hpp"

#include <CLI/CLI.hpp>

#include "support/numbers.hpp"
#include "support/version.hpp"

namespace calden::dis {
namespace {

using tools::parse_hex_or_decimal;

constexpr std::string_view NAME = "calden-dis";

// CLI11 shows this description above the usage, while the footer follows the option list.
constexpr std::string_view DESCRIPTION =
    "Disassembles exchange instruction words: each instruction with its word\n"
    "offset, its address, its cycle interval on the tile's timeline, its raw\n"
    "word(s) and the decoded operation, then the total cycles and words.";

constexpr std::string_view FOOTER = R"(Input
  32-bit words in hexadecimal, with or without a 0x prefix, separated by
  spaces, commas or newlines; '#' starts a comment that runs to the end of
  the line. The FILEs are read in order and decoded as one list of words;
  with no FILE, or a FILE named '-', the words are read from standard input.
  After '--' every argument is a FILE.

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
  4  the listing cannot be written)";

/// A 32-bit address in decimal or with 0x.
CLI::Validator address_check() {
  // CLI11 treats an empty returned string as acceptance and any other string as the error message,
  // which it raises as a validation error during parse.
  return CLI::Validator(
      [](const std::string& text) -> std::string {
        if (parse_hex_or_decimal(text)) return {};
        return "invalid address '" + text +
               "': expected a 32-bit decimal or 0x-prefixed hexadecimal number";
      },
      "", "ADDRESS");
}

}  // namespace

std::expected<CommandLine, std::string> parse_options(int argc, const char* const* argv) {
  CLI::App app{std::string(DESCRIPTION), std::string(NAME)};
  app.footer(std::string(FOOTER));
  app.set_help_flag("-h,--help", "Print this help and exit");
  // CLI11 reports the version by throwing CallForVersion, whose message is this string; it is
  // caught below.
  app.set_version_flag("--version", std::string(NAME) + " " + std::string(CALDEN_TOOLS_VERSION),
                       "Print the version and exit");
  Options options;
  bool json = false;
  std::optional<std::string> base;
  app.add_option("FILE", options.inputs, "Files of words, '-' for standard input (default)");
  // With TakeLast, giving --base more than once keeps only the last value.
  app.add_option("--base", base,
                 "Address of the first word (decimal, or hexadecimal with 0x); without it "
                 "no addresses are shown")
      ->type_name("ADDRESS")
      ->check(address_check())
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_flag("--json", json, "Print the listing as JSON instead of text");
  // In CLI11, CallForHelp and CallForVersion derive from CLI::ParseError. They must therefore be
  // caught before it, or a help or version request would be reported as an error.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    return CommandLine{std::nullopt, app.help()};
  } catch (const CLI::CallForVersion& version) {
    return CommandLine{std::nullopt, std::string(version.what()) + "\n"};
  } catch (const CLI::ParseError& error) {
    return std::unexpected(std::string(error.what()) + " (see calden-dis --help)");
  }
  if (json) options.format = OutputFormat::Json;
  // This line is reached only after address_check has accepted the text, so the parse result holds
  // a value. The option is stored as a string, which is why it is parsed a second time here.
  if (base) options.base_address = static_cast<std::uint32_t>(*parse_hex_or_decimal(*base));
  return CommandLine{std::move(options), {}};
}

}  // namespace calden::dis
