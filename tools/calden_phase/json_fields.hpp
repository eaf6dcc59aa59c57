// Reading the fields of a JSON input file with messages that point at the bad
// one: the document or where its syntax fails, a bad field's path and
// problem, numbers of a named kind, unknown members, and the one-line
// message `SOURCE:LINE:COLUMN: PATH: problem` that the tool prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json_location.hpp"

namespace calden::tools {

using InputJson = nlohmann::ordered_json;

/// A bad field of a document that parses, and what is wrong with it.
struct FieldError {
  JsonPath path;
  std::string problem;
};

template <class T>
using Field = std::expected<T, FieldError>;

[[nodiscard]] std::unexpected<FieldError> bad(const JsonPath& path, std::string problem);

/// Adds a step to the path for the life of a scope. Out of line: inlined,
/// GCC 12 takes the moved step for uninitialised.
class Descend {
 public:
  Descend(JsonPath& path, JsonPathStep step);
  Descend(const Descend&) = delete;
  Descend& operator=(const Descend&) = delete;
  ~Descend();

 private:
  JsonPath& path_;
};

/// What one kind of number is called in messages, and its largest value.
struct NumberKind {
  std::string_view name;
  std::string_view plural;
  std::uint32_t maximum;
};

/// Tile numbers of a chip with `tile_count` tiles.
[[nodiscard]] NumberKind tile_kind(std::size_t tile_count);

/// A number of `kind`: unsigned JSON, or a string in decimal or with 0x.
[[nodiscard]] Field<std::uint32_t> read_number(const InputJson& value, const JsonPath& path,
                                               NumberKind kind);

/// Fails at the first member of `object` not named in `known`, with
/// `unknown field (HINT)`.
[[nodiscard]] Field<void> check_members(const InputJson& object, JsonPath& path,
                                        std::span<const std::string_view> known,
                                        std::string_view hint);

/// `SOURCE:LINE:COLUMN: `.
[[nodiscard]] std::string located(std::string_view source, TextPosition position);

/// The JSON document of `text`, or `SOURCE:LINE:COLUMN: invalid JSON: ...`.
[[nodiscard]] std::expected<InputJson, std::string> parse_input(std::string_view text,
                                                                std::string_view source);

/// `SOURCE:LINE:COLUMN: PATH: problem` for a bad field of `text`; PATH is
/// left out for the whole document.
[[nodiscard]] std::string field_message(std::string_view text, std::string_view source,
                                        const FieldError& error);

}  // namespace calden::tools
