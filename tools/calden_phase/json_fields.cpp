/*
 * Parses input text into a JSON document and turns failures into one-line messages. parse_input
 * runs nlohmann's SAX parser with DocumentBuilder, which builds the same tree as the stock DOM
 * builder but records the failing offset and a cleaned description instead of throwing. Code that
 * reads the parsed document reports bad fields as FieldError values through bad. Descend keeps the
 * shared JsonPath in step with the member being read, read_number bounds numbers, and
 * check_members rejects unexpected keys. Both message builders place the text with located.
 */
#include "json_fields.hpp"

#include <algorithm>
#include <optional>

#include "support/numbers.hpp"

namespace calden::tools {
namespace {

/// Builds the document as the parser's own builder does, but keeps where and
/// why the text is not a JSON document instead of throwing.
class DocumentBuilder : public nlohmann::detail::json_sax_dom_parser<InputJson> {
 public:
  // The false turns off the parser's exceptions, so a syntax error reaches parse_error below
  // instead of being thrown.
  explicit DocumentBuilder(InputJson& document) : json_sax_dom_parser(document, false) {}

  // Returning false stops sax_parse, which then returns false to parse_input.
  bool parse_error(std::size_t position, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& error) {
    position_ = position;
    problem_ = error.what();
    return false;
  }

  /// Where the error is: the parser counts the characters read, the
  /// offending one included.
  [[nodiscard]] std::size_t error_offset() const { return position_ == 0 ? 0 : position_ - 1; }

  /// The parser's description, without its error code and position, and
  /// with every byte outside printable ASCII (of the text it quotes) as '?'.
  [[nodiscard]] std::string problem() const {
    // Strips a leading "[...] " code and then a "parse error ...: " prefix; a message lacking
    // either keeps that part. A byte above 0x7E is caught whether char is signed (it compares
    // below ' ') or unsigned (above '~').
    std::string_view what = problem_;
    if (const std::size_t code = what.find("] "); what.starts_with('[') && code != what.npos) {
      what.remove_prefix(code + 2);
    }
    if (const std::size_t at = what.find(": ");
        what.starts_with("parse error") && at != what.npos) {
      what.remove_prefix(at + 2);
    }
    std::string problem(what);
    std::replace_if(
        problem.begin(), problem.end(), [](char c) { return c < ' ' || c > '~'; }, '?');
    return problem;
  }

 private:
  std::size_t position_ = 0;
  std::string problem_;
};

}  // namespace

std::unexpected<FieldError> bad(const JsonPath& path, std::string problem) {
  return std::unexpected(FieldError{path, std::move(problem)});
}

Descend::Descend(JsonPath& path, JsonPathStep step) : path_(path) {
  path_.push_back(std::move(step));
}

Descend::~Descend() { path_.pop_back(); }

NumberKind tile_kind(std::size_t tile_count) {
  // Caps the count at 65536 so the maximum fits 16 bits: 1472 tiles give maximum 1471, and zero
  // tiles give 0 instead of wrapping.
  const std::size_t limit = std::min<std::size_t>(tile_count, std::size_t{1} << 16);
  return {"a tile number", "tile numbers", static_cast<std::uint32_t>(limit == 0 ? 0 : limit - 1)};
}

Field<std::uint32_t> read_number(const InputJson& value, const JsonPath& path, NumberKind kind) {
  // Held in 64 bits so an oversized value is compared with the maximum before narrowing; negative
  // and fractional JSON numbers are not unsigned and fail.
  std::optional<std::uint64_t> number;
  if (value.is_number_unsigned()) {
    number = value.get<std::uint64_t>();
  } else if (value.is_string()) {
    if (const auto parsed = parse_hex_or_decimal(value.get_ref<const std::string&>())) {
      number = *parsed;
    }
  }
  if (!number || *number > kind.maximum) {
    return bad(path, "expected " + std::string(kind.name) + " from 0 to " +
                         std::to_string(kind.maximum) + ", in decimal or as a \"0x\" string");
  }
  return static_cast<std::uint32_t>(*number);
}

Field<void> check_members(const InputJson& object, JsonPath& path,
                          std::span<const std::string_view> known, std::string_view hint) {
  for (auto member = object.begin(); member != object.end(); ++member) {
    if (std::find(known.begin(), known.end(), member.key()) == known.end()) {
      // The FieldError copies the path while the unknown key is still pushed; the path is restored
      // when field leaves scope.
      const Descend field(path, member.key());
      return bad(path, "unknown field (" + std::string(hint) + ")");
    }
  }
  return {};
}

std::string located(std::string_view source, TextPosition position) {
  return std::string(source) + ":" + std::to_string(position.line) + ":" +
         std::to_string(position.column) + ": ";
}

std::expected<InputJson, std::string> parse_input(std::string_view text, std::string_view source) {
  InputJson document;
  DocumentBuilder builder(document);
  if (!InputJson::sax_parse(text, &builder)) {
    return std::unexpected(located(source, position_at(text, builder.error_offset())) +
                           "invalid JSON: " + builder.problem());
  }
  return document;
}

std::string field_message(std::string_view text, std::string_view source,
                          const FieldError& error) {
  const std::string path = path_text(error.path);
  return located(source, locate(text, error.path)) + (path.empty() ? "" : path + ": ") +
         error.problem;
}

}  // namespace calden::tools
