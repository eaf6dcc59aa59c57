/*
 * Reads hexadecimal words line by line: each line loses its comment, is split at separators, and
 * each token is parsed and appended. read_word_files chains files and standard input into one
 * vector and stops at the first error, whose message names the source, the line and the token.
 * Words appended before that error remain in the vector.
 */
#include "word_input.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>

#include "support/numbers.hpp"
#include "options.hpp"

namespace calden::dis {
namespace {

using tools::NumberError;
using tools::parse_hex;

constexpr char COMMENT = '#';
// Newline is absent from the separators because std::getline has already split the input into
// lines.
constexpr std::string_view SEPARATORS = " \t\r\v\f,";
constexpr std::string_view STDIN_NAME = "<stdin>";

/// The word a token spells, or why it spells none.
[[nodiscard]] std::expected<Word, std::string_view> parse_word(std::string_view token) {
  auto word = parse_hex(token);
  if (word) return *word;
  // Every error other than TooWide, including NotANumber, ends in the second message.
  switch (word.error()) {
    case NumberError::TooWide:
      return std::unexpected("wider than 32 bits");
    case NumberError::NotANumber:
      break;
  }
  return std::unexpected("not a hexadecimal number");
}

/// Appends the words of one line (its comment already cut off).
[[nodiscard]] std::expected<void, std::string> read_line_words(std::string_view line,
                                                               std::string_view source,
                                                               std::size_t line_number,
                                                               std::vector<Word>& words) {
  std::size_t position = line.find_first_not_of(SEPARATORS);
  while (position != std::string_view::npos) {
    // For the last token, token_end is npos and substr clamps the length to the rest of the line.
    // The next search from npos returns npos, which ends the loop. For "0x1, 2" the tokens are
    // "0x1" and "2".
    const std::size_t token_end = line.find_first_of(SEPARATORS, position);
    const std::string_view token = line.substr(position, token_end - position);
    auto word = parse_word(token);
    if (!word) {
      return std::unexpected(std::string(source) + ":" + std::to_string(line_number) +
                             ": invalid word '" + std::string(token) + "': " +
                             std::string(word.error()));
    }
    words.push_back(*word);
    position = line.find_first_not_of(SEPARATORS, token_end);
  }
  return {};
}

[[nodiscard]] std::expected<void, std::string> read_file(const std::string& path,
                                                         std::vector<Word>& words) {
  std::ifstream file(path);
  if (!file) {
    return std::unexpected("cannot open " + path + ": " + std::strerror(errno));
  }
  return read_words(file, path, words);
}

}  // namespace

std::expected<void, std::string> read_words(std::istream& input, std::string_view source,
                                            std::vector<Word>& words) {
  std::string line;
  for (std::size_t line_number = 1; std::getline(input, line); ++line_number) {
    // Without a '#', find returns npos and the whole line is kept.
    const std::string_view text = std::string_view(line).substr(0, line.find(COMMENT));
    auto read = read_line_words(text, source, line_number, words);
    if (!read) return read;
  }
  // A getline that stops at the end of input sets only eofbit and failbit. badbit means the stream
  // itself failed to read.
  if (input.bad()) return std::unexpected("cannot read " + std::string(source));
  return {};
}

std::expected<void, std::string> read_word_files(std::span<const std::string> paths,
                                                 std::vector<Word>& words) {
  if (paths.empty()) return read_words(std::cin, STDIN_NAME, words);
  for (const std::string& path : paths) {
    // A second '-' adds no words, because standard input stays failed at end of file once an
    // earlier read has consumed it.
    auto read = path == STDIN_PATH ? read_words(std::cin, STDIN_NAME, words)
                                   : read_file(path, words);
    if (!read) return read;
  }
  return {};
}

}  // namespace calden::dis
