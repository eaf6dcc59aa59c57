/*
 * Classifies an encoded instruction word by comparing its masked bits against each kind's opcode,
 * and reads or rewrites the number of cycles the word advances. Advance fields hold the count
 * minus one, so the reader adds 1 and the writer subtracts it.
 */
#include "calden/encoding/classification.hpp"

#include "calden/encoding/instruction_words.hpp"

namespace calden {

bool is_delay(Word instruction) {
  return (instruction & layout::delay::IDENTITY_MASK) == layout::delay::OPCODE;
}

bool is_pic_delay(Word instruction) {
  return (instruction & OPCODE_MASK) == layout::pic_delay::OPCODE;
}

bool is_xpic_delay(Word instruction) {
  return (instruction & OPCODE_MASK) == layout::xpic_delay::OPCODE;
}

bool is_sync(Word instruction) {
  return (instruction & layout::sync::IDENTITY_MASK) == layout::sync::OPCODE;
}

bool is_send_control(Word instruction) {
  return (instruction & layout::sendpic::IDENTITY_MASK) == layout::sendpic::OPCODE;
}

bool is_send_control_pair(Word instruction) {
  return (instruction & layout::sendpicp::IDENTITY_MASK) == layout::sendpicp::OPCODE;
}

std::uint32_t instruction_advance(Word instruction) {
  // The checks run in this order and the first match decides; words of no listed kind, such as
  // return or sync, advance 0.
  if (is_delay(instruction)) return layout::delay::ADVANCE.get(instruction) + 1;
  if (is_pic_delay(instruction)) return layout::pic_delay::ADVANCE.get(instruction) + 1;
  if (is_xpic_delay(instruction)) return layout::xpic_delay::ADVANCE.get(instruction) + 1;
  if (is_send(instruction)) return layout::send::COUNT.get(instruction) + 1;
  if (is_send_control_pair(instruction)) return layout::sendpicp::COUNT.get(instruction) + 1;
  if (is_send_control(instruction)) return layout::sendpic::COUNT.get(instruction) + 1;
  if (is_send_off(instruction)) {
    using namespace layout::send_off;
    // The send-off count is split across two fields, so the high part is shifted back above the
    // low bits before 1 is added.
    return ((COUNT_HIGH.get(instruction) << COUNT_SPLIT) | COUNT_LOW.get(instruction)) + 1;
  }
  return 0;
}

std::optional<std::uint32_t> maximum_timed_instruction_advance(Word instruction) {
  // Only the two control-delay kinds have a bound; plain delays and every other kind give nullopt.
  if (is_pic_delay(instruction)) return layout::pic_delay::MAX_ADVANCE;
  if (is_xpic_delay(instruction)) return layout::xpic_delay::MAX_ADVANCE;
  return std::nullopt;
}

bool is_neutral_mux_teardown(Word instruction) {
  return is_xpic_delay(instruction) &&
         layout::xpic_delay::VALUE.get(instruction) == TILE_MUX_EXCHANGE;
}

Status set_instruction_advance(Word& instruction, std::uint32_t advance) {
  // A zero advance would wrap the stored field, advance minus one, to all ones.
  if (advance == 0) return fail(ExchangeError::schedule("zero event advance"));
  const std::uint32_t field = advance - 1;
  // Stores advance minus one, so advance 4 writes 3, and fails with the given message if the field
  // is too narrow.
  const auto rewrite = [&](BitField advance_field, std::string_view overflow) -> Status {
    if (!advance_field.fits(field)) return fail(ExchangeError::schedule(overflow));
    instruction = advance_field.replace(instruction, field);
    return {};
  };
  if (is_delay(instruction)) return rewrite(layout::delay::ADVANCE, "delay advance overflow");
  if (is_pic_delay(instruction)) {
    return rewrite(layout::pic_delay::ADVANCE, "PIC delay advance overflow");
  }
  if (is_xpic_delay(instruction)) {
    return rewrite(layout::xpic_delay::ADVANCE, "XPIC delay advance overflow");
  }
  // Sends and SENDPICs are rejected with their own error instead of being retimed.
  if (is_payload_send(instruction) || is_send_control(instruction)) {
    return fail(ExchangeError::schedule("scheduled offset truncates a send"));
  }
  return fail(ExchangeError::schedule("first scheduled event is not a delay"));
}

}  // namespace calden
