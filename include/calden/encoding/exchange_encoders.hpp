// Encoders of the exchange words. The raw ones mask every operand to its
// field and never fail; `encode_send` validates; `validate_count` bounds the
// word count of a tile-to-tile transfer.
#pragma once

#include <cstdint>

#include "calden/lib/result.hpp"
#include "calden/lib/types.hpp"

namespace calden {

/// Largest word count of one tile-to-tile transfer: 4095 + 53, so a receiver
/// row's neutral XPIC delay always fits count - 53 into its 12-bit field.
inline constexpr std::uint32_t MAX_TRANSFER_WORDS = 4148;

[[nodiscard]] Word encode_exchange_delay(std::uint32_t cycles);
[[nodiscard]] Word delay(std::uint32_t cycles);
[[nodiscard]] Word encode_exchange_delay_pic(std::uint32_t a, std::uint32_t b, std::uint32_t c);
[[nodiscard]] Word delay_pic(std::uint32_t a, std::uint32_t b, std::uint32_t c);
[[nodiscard]] Word encode_exchange_delay_xpic(std::uint32_t a, std::uint32_t b, std::uint32_t c);
[[nodiscard]] Word delay_xpic(std::uint32_t a, std::uint32_t b, std::uint32_t c);
[[nodiscard]] Word send_off(std::uint32_t count_minus_one, std::uint32_t direction,
                            std::uint32_t base_word);

/// Send word; fails with "send instruction operand" when an operand does not
/// fit its field.
[[nodiscard]] Result<Word> encode_send(std::uint32_t count_minus_one, std::uint32_t direction,
                                       std::uint32_t base_word);

/// Accepts 1..=MAX_TRANSFER_WORDS, else `Count(count)`.
[[nodiscard]] Status validate_count(std::uint32_t count);

}  // namespace calden
