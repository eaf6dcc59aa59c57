// Encoders of the scalar words used by host-exchange programs. The raw ones
// do not mask (callers pass bounded operands); the `encode_...` ones
// validate each operand and fail with a fixed Schedule message.
#pragma once

#include <cstdint>

#include "calden/lib/result.hpp"
#include "calden/lib/types.hpp"

namespace calden {

[[nodiscard]] Word br_m(std::uint8_t register_number);
[[nodiscard]] Word setzi_m(std::uint8_t register_number, std::uint32_t immediate);
/// Put-special from register m8 into special register `special`.
[[nodiscard]] Word put_special_from_m8(std::uint8_t special);

[[nodiscard]] Result<Word> encode_br_m(std::uint8_t register_number);
[[nodiscard]] Result<Word> encode_setzi_m(std::uint8_t register_number, std::uint32_t immediate);
[[nodiscard]] Result<Word> encode_put_special_m(std::uint8_t special, std::uint8_t register_number);
[[nodiscard]] Result<Word> encode_call_m_immediate(std::uint8_t return_register,
                                                   std::uint32_t target_address);
[[nodiscard]] Result<Word> encode_brz_m_immediate(std::uint8_t register_number,
                                                  std::uint32_t target_address);
[[nodiscard]] Result<Word> encode_ld32_m_immediate(std::uint8_t destination, std::uint8_t base,
                                                   std::uint8_t delta, std::uint16_t word_offset);
[[nodiscard]] Result<Word> encode_st32_m_immediate(std::uint8_t source, std::uint8_t base,
                                                   std::uint8_t delta, std::uint16_t word_offset);
[[nodiscard]] Result<Word> encode_add_m_immediate(std::uint8_t destination, std::uint8_t source,
                                                  std::int32_t immediate);
[[nodiscard]] Result<Word> encode_and_m_immediate(std::uint8_t destination, std::uint8_t source,
                                                  std::uint16_t immediate);
[[nodiscard]] Result<Word> encode_shl_m_immediate(std::uint8_t destination, std::uint8_t source,
                                                  std::uint16_t immediate);

}  // namespace calden
