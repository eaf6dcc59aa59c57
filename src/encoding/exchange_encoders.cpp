/*
 * Builds encoded exchange words by OR-ing an opcode with operands placed in their bit fields. Only
 * encode_send checks that its operands fit; the other builders place them as given. The short
 * aliases forward to the encode_ functions.
 */
#include "calden/encoding/exchange_encoders.hpp"

#include "calden/encoding/instruction_words.hpp"

namespace calden {

Word encode_exchange_delay(std::uint32_t cycles) {
  // The argument goes into the advance field directly, and readers add 1, so delay(3) decodes as
  // an advance of 4.
  return layout::delay::OPCODE | layout::delay::ADVANCE.place(cycles);
}

Word delay(std::uint32_t cycles) { return encode_exchange_delay(cycles); }

Word encode_exchange_delay_pic(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  using namespace layout::pic_delay;
  return OPCODE | ADVANCE.place(a) | SELECTOR.place(b) | VALUE.place(c);
}

Word delay_pic(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  return encode_exchange_delay_pic(a, b, c);
}

Word encode_exchange_delay_xpic(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  using namespace layout::xpic_delay;
  return OPCODE | ADVANCE.place(a) | SELECTOR.place(b) | VALUE.place(c);
}

Word delay_xpic(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  return encode_exchange_delay_xpic(a, b, c);
}

Word send_off(std::uint32_t count_minus_one, std::uint32_t direction, std::uint32_t base_word) {
  using namespace layout::send_off;
  // The count minus one is split across two fields, mirroring how instruction_advance reassembles
  // it.
  return OPCODE | COUNT_LOW.place(count_minus_one) |
         COUNT_HIGH.place(count_minus_one >> COUNT_SPLIT) | ADDRESS.place(base_word) |
         CONTROL.place(direction);
}

Result<Word> encode_send(std::uint32_t count_minus_one, std::uint32_t direction,
                         std::uint32_t base_word) {
  using namespace layout::send;
  if (!COUNT.fits(count_minus_one) || !CONTROL.fits(direction) || !ADDRESS.fits(base_word)) {
    return fail(ExchangeError::schedule("send instruction operand"));
  }
  return OPCODE | COUNT.place(count_minus_one) | ADDRESS.place(base_word) |
         CONTROL.place(direction);
}

Status validate_count(std::uint32_t count) {
  // Zero is rejected along with anything above MAX_TRANSFER_WORDS, so the accepted range is 1
  // through that maximum.
  if (count < 1 || count > MAX_TRANSFER_WORDS) return fail(ExchangeError::count(count));
  return {};
}

}  // namespace calden
