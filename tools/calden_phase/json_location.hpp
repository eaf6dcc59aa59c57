// Where a value sits in the text of a JSON document: a path of keys and
// indices (`transfers[3].receivers[1]`) and the line and column it leads
// to, so that messages about a well-formed document can point at the value.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace calden::tools {

/// An object member's key or an array element's index.
using JsonPathStep = std::variant<std::string, std::size_t>;
using JsonPath = std::vector<JsonPathStep>;

/// `transfers[3].receivers[1]`; empty for the root.
[[nodiscard]] std::string path_text(const JsonPath& path);

/// Line and column, both counted from 1; columns count bytes.
struct TextPosition {
  std::size_t line = 1;
  std::size_t column = 1;

  friend bool operator==(const TextPosition&, const TextPosition&) = default;
};

/// The position of byte `offset` of `text` (the end of the text when beyond).
[[nodiscard]] TextPosition position_at(std::string_view text, std::size_t offset);

/// The position of the value `path` leads to in `text`, a document that
/// parses as JSON. Where an object repeats a key, its last member counts, as
/// for the parser. A path that leads nowhere stops at the last container it
/// reached.
[[nodiscard]] TextPosition locate(std::string_view text, const JsonPath& path);

}  // namespace calden::tools
