// Command line of calden-dis: the input files, the base address and the
// output format, read from the arguments, and the help text that explains them.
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
  bool help = false;
};

/// Reads the command line (`argv[0]` is the program's name); the error is a
/// one-line message for the user.
[[nodiscard]] std::expected<Options, std::string> parse_options(int argc,
                                                                const char* const* argv);

/// The text printed by --help.
[[nodiscard]] std::string_view help_text();

}  // namespace calden::dis
