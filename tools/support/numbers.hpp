// 32-bit numbers in the text of arguments and files, read and written: the
// one place that knows the 0x prefix and checks the value's range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace calden::tools {

enum class NumberError : std::uint8_t { NotANumber, TooWide };

/// Hexadecimal digits, with or without a 0x prefix; the value must be below 2^32.
[[nodiscard]] std::expected<std::uint32_t, NumberError> parse_hex(std::string_view text);

/// Hexadecimal after a 0x prefix, decimal otherwise; the value must be below 2^32.
[[nodiscard]] std::expected<std::uint32_t, NumberError> parse_hex_or_decimal(
    std::string_view text);

/// `value` in lowercase hexadecimal digits, zero-padded to `width`.
[[nodiscard]] std::string hex_digits(std::uint32_t value, std::size_t width);

}  // namespace calden::tools
