#include "json_location.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace calden::tools {
namespace {

constexpr std::string_view WHITESPACE = " \t\n\r";
/// Ends a number or a literal.
constexpr std::string_view VALUE_END = ",:]} \t\n\r";
constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

/// Steps through a document that parses, value by value; never reads past
/// the end of the text.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {
    if (text_.starts_with(BYTE_ORDER_MARK)) at_ = BYTE_ORDER_MARK.size();
    skip_whitespace();
  }

  [[nodiscard]] std::size_t offset() const { return at_; }
  [[nodiscard]] char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }

  void skip_whitespace() { at_ = std::min(text_.size(), text_.find_first_not_of(WHITESPACE, at_)); }

  /// Steps over one character and the whitespace after it.
  void skip_char() {
    if (at_ < text_.size()) ++at_;
    skip_whitespace();
  }

  /// Steps over the string at the cursor and returns its raw text, quotes included.
  std::string_view skip_string() {
    const std::size_t start = at_;
    ++at_;
    while (at_ < text_.size() && text_[at_] != '"') at_ += text_[at_] == '\\' ? 2u : 1u;
    at_ = std::min(text_.size(), at_ + 1);
    const std::string_view raw = text_.substr(start, at_ - start);
    skip_whitespace();
    return raw;
  }

  /// Steps over the value at the cursor, nested containers included.
  void skip_value() {
    const char first = peek();
    if (first == '"') {
      skip_string();
      return;
    }
    if (first != '{' && first != '[') {
      at_ = std::min(text_.size(), text_.find_first_of(VALUE_END, at_));
      skip_whitespace();
      return;
    }
    std::size_t depth = 0;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '"') {
        skip_string();
        continue;
      }
      ++at_;
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) break;
    }
    skip_whitespace();
  }

  /// Moves to the value of the last member named `key` of the object at the
  /// cursor; false (the cursor unmoved) when there is none.
  bool enter_member(const std::string& key) {
    if (peek() != '{') return false;
    const std::size_t object = at_;
    std::size_t found = std::string_view::npos;
    skip_char();
    while (peek() == '"') {
      const bool match = key_text(skip_string()) == key;
      skip_char();  // ':'
      if (match) found = at_;
      skip_value();
      if (peek() == ',') skip_char();
    }
    at_ = found == std::string_view::npos ? object : found;
    return found != std::string_view::npos;
  }

  /// Moves to element `index` of the array at the cursor; false (the cursor
  /// unmoved) when there is none.
  bool enter_element(std::size_t index) {
    if (peek() != '[') return false;
    const std::size_t array = at_;
    skip_char();
    for (std::size_t i = 0; peek() != ']' && at_ < text_.size(); ++i) {
      if (i == index) return true;
      skip_value();
      if (peek() == ',') skip_char();
    }
    at_ = array;
    return false;
  }

 private:
  /// The key a raw string spells, its escapes decoded.
  static std::string key_text(std::string_view raw) {
    const std::string_view inner = raw.substr(1, raw.size() >= 2 ? raw.size() - 2 : 0);
    if (inner.find('\\') == std::string_view::npos) return std::string(inner);
    const auto decoded = nlohmann::json::parse(raw, nullptr, false);
    return decoded.is_string() ? decoded.get<std::string>() : std::string(inner);
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::string path_text(const JsonPath& path) {
  std::string text;
  for (const JsonPathStep& step : path) {
    if (const auto* key = std::get_if<std::string>(&step)) {
      if (!text.empty()) text += '.';
      text += *key;
    } else {
      text += '[' + std::to_string(std::get<std::size_t>(step)) + ']';
    }
  }
  return text;
}

TextPosition position_at(std::string_view text, std::size_t offset) {
  const std::string_view before = text.substr(0, std::min(offset, text.size()));
  const std::size_t last_newline = before.rfind('\n');
  const auto lines = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  return {lines + 1, before.size() - line_start + 1};
}

TextPosition locate(std::string_view text, const JsonPath& path) {
  Cursor cursor(text);
  for (const JsonPathStep& step : path) {
    const bool entered = std::visit(
        [&](const auto& value) {
          if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string>) {
            return cursor.enter_member(value);
          } else {
            return cursor.enter_element(value);
          }
        },
        step);
    if (!entered) break;
  }
  return position_at(text, cursor.offset());
}

}  // namespace calden::tools
