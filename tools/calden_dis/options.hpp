// Command line of calden-dis: the input files, the base address and the
// output format, read with CLI11, which also writes the help text and the
// messages about arguments.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calden::dis {

enum class OutputFormat : std::uint8_t { Text, Json };

/// Marks standard input among the input paths.
inline constexpr std::string_view STDIN_PATH = "-";

struct Options {
  /// Read in order and decoded as one list; standard input alone when empty.
  std::vector<std::string> inputs;
  /// Address of the first word, when given.
  std::optional<std::uint32_t> base_address;
  OutputFormat format = OutputFormat::Text;
};

/// What the command line asks for: options to run with, or a text (the
/// help or the version) to print.
struct CommandLine {
  std::optional<Options> options;
  std::string text;
};

/// Reads the command line (`argv[0]` is the program's name); the error is a
/// one-line message for the user.
[[nodiscard]] std::expected<CommandLine, std::string> parse_options(int argc,
                                                                    const char* const* argv);

}  // namespace calden::dis
