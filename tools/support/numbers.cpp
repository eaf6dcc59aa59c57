/*
 * Reads and writes 32-bit numbers with std::from_chars and std::to_chars. parse_hex accepts an
 * optional 0x prefix, and parse_hex_or_decimal chooses its base by that prefix.
 */
#include "support/numbers.hpp"

#include <array>
#include <charconv>
#include <optional>
#include <system_error>

namespace calden::tools {
namespace {

constexpr int DECIMAL = 10;
constexpr int HEXADECIMAL = 16;
/// Digits of the widest 32-bit value.
constexpr std::size_t MAX_HEX_DIGITS = 8;

/// `text` without its leading 0x or 0X, or nothing when it has none.
[[nodiscard]] std::optional<std::string_view> without_hex_prefix(std::string_view text) {
  if (text.starts_with("0x") || text.starts_with("0X")) return text.substr(2);
  return std::nullopt;
}

/// The value of `digits`, the whole text read in `base`.
[[nodiscard]] std::expected<std::uint32_t, NumberError> parse_digits(std::string_view digits,
                                                                     int base) {
  std::uint32_t value = 0;
  const char* const end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, value, base);
  // Overflow is tested before anything else, so "100000000" in hexadecimal reports TooWide rather
  // than NotANumber.
  if (error == std::errc::result_out_of_range) return std::unexpected(NumberError::TooWide);
  // Empty digits, such as a bare "0x", a sign, or trailing text as in "12z" are all NotANumber,
  // although from_chars alone would accept the leading "12".
  if (digits.empty() || error != std::errc{} || stop != end) {
    return std::unexpected(NumberError::NotANumber);
  }
  return value;
}

}  // namespace

std::expected<std::uint32_t, NumberError> parse_hex(std::string_view text) {
  // Without a prefix the whole text is still hexadecimal, so "10" reads as 16.
  return parse_digits(without_hex_prefix(text).value_or(text), HEXADECIMAL);
}

std::expected<std::uint32_t, NumberError> parse_hex_or_decimal(std::string_view text) {
  // Here "10" is decimal 10 and "0x10" is 16.
  if (const auto digits = without_hex_prefix(text)) return parse_digits(*digits, HEXADECIMAL);
  return parse_digits(text, DECIMAL);
}

std::string hex_digits(std::uint32_t value, std::size_t width) {
  // Eight characters hold any 32-bit value in hexadecimal, so to_chars cannot run out of room.
  std::array<char, MAX_HEX_DIGITS> buffer{};
  char* const first = buffer.data();
  char* const end = std::to_chars(first, first + buffer.size(), value, HEXADECIMAL).ptr;
  std::string digits(first, end);
  // Padding only widens: hex_digits(0xa, 4) gives "000a", and a value wider than width is never
  // truncated.
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

}  // namespace calden::tools
