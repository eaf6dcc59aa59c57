// Input of calden-dis: 32-bit instruction words written in hexadecimal,
// read from files or standard input. Errors name the file, line and token.
#pragma once

#include <expected>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "calden/lib/types.hpp"

namespace calden::dis {

/// Appends the words of `input` to `words`. Tokens are separated by blanks,
/// commas and newlines; '#' comments out the rest of a line; each token is
/// an optional 0x and hex digits of a value below 2^32. `source` names the
/// input in the error message.
[[nodiscard]] std::expected<void, std::string> read_words(std::istream& input,
                                                          std::string_view source,
                                                          std::vector<Word>& words);

/// Appends the words of each path in order; `STDIN_PATH` and an empty list
/// of paths read standard input.
[[nodiscard]] std::expected<void, std::string> read_word_files(std::span<const std::string> paths,
                                                               std::vector<Word>& words);

}  // namespace calden::dis
