/*
 * Packs scalar tile instructions into 32-bit words by placing each operand in its layout field and
 * OR-ing or adding the results onto the opcode. The unchecked builders (br_m, setzi_m,
 * put_special_from_m8) trust their caller. Each encode_* form first checks every register and
 * immediate against its field and returns a schedule error naming the rejected operand. Branch and
 * call targets are given as byte addresses and stored as word addresses.
 */
#include "calden/encoding/scalar_encoders.hpp"

#include "calden/encoding/instruction_words.hpp"

namespace calden {
namespace {

using layout::REGISTER_A;
using layout::REGISTER_B;
using layout::REGISTER_C;

// One width check serves every register operand, whether it is placed in field A, B or C.
constexpr bool is_register(std::uint8_t value) { return REGISTER_A.fits(value); }

/// A byte address that a 19-bit word-address target field can hold.
constexpr bool is_branch_target(std::uint32_t target_address) {
  // For example, byte address 0x100 is stored as word 64, and 0x102 is rejected because it is not
  // a multiple of 4.
  return target_address % 4 == 0 && layout::call::TARGET.fits(target_address / 4);
}

}  // namespace

// Unchecked: the register is shifted and added onto the opcode without a range test; encode_br_m
// is the checked form.
Word br_m(std::uint8_t register_number) {
  return layout::br::OPCODE + (Word{register_number} << REGISTER_A.low);
}

// The immediate is OR-ed in at bit 0 without a check; append_special_register_load relies on this
// to load M8.
Word setzi_m(std::uint8_t register_number, std::uint32_t immediate) {
  return (layout::setzi::OPCODE + (Word{register_number} << REGISTER_A.low)) | immediate;
}

// The special register number is OR-ed into the fixed word that copies M8, without a range check.
Word put_special_from_m8(std::uint8_t special) {
  return layout::put_special::FROM_M8 | special;
}

Result<Word> encode_br_m(std::uint8_t register_number) {
  if (!is_register(register_number)) return fail(ExchangeError::schedule("branch register"));
  return br_m(register_number);
}

Result<Word> encode_setzi_m(std::uint8_t register_number, std::uint32_t immediate) {
  if (!is_register(register_number) || !layout::setzi::IMMEDIATE.fits(immediate)) {
    return fail(ExchangeError::schedule("setzi operand"));
  }
  return setzi_m(register_number, immediate);
}

Result<Word> encode_put_special_m(std::uint8_t special, std::uint8_t register_number) {
  if (!is_register(register_number)) return fail(ExchangeError::schedule("put source register"));
  // Only the register is checked; the special number goes straight into its field.
  return layout::put_special::OPCODE | REGISTER_A.place(register_number) |
         layout::put_special::SPECIAL.place(special);
}

Result<Word> encode_call_m_immediate(std::uint8_t return_register, std::uint32_t target_address) {
  if (!is_register(return_register) || !is_branch_target(target_address)) {
    return fail(ExchangeError::schedule("call operand"));
  }
  // The target is divided by 4 because the field holds a word address, so byte 0x40 becomes 16.
  return layout::call::OPCODE | REGISTER_A.place(return_register) |
         layout::call::TARGET.place(target_address / 4);
}

Result<Word> encode_brz_m_immediate(std::uint8_t register_number, std::uint32_t target_address) {
  if (!is_register(register_number) || !is_branch_target(target_address)) {
    return fail(ExchangeError::schedule("brz operand"));
  }
  return layout::brz::OPCODE | REGISTER_A.place(register_number) |
         layout::brz::TARGET.place(target_address / 4);
}

Result<Word> encode_ld32_m_immediate(std::uint8_t destination, std::uint8_t base,
                                     std::uint8_t delta, std::uint16_t word_offset) {
  if (!is_register(destination) || !is_register(base) || !is_register(delta) ||
      !layout::ld32::WORD_OFFSET.fits(word_offset)) {
    return fail(ExchangeError::schedule("ld32 operand"));
  }
  // Field order: the base goes in A, the destination in B and the delta in C.
  return layout::ld32::OPCODE | REGISTER_A.place(base) | REGISTER_B.place(destination) |
         REGISTER_C.place(delta) | layout::ld32::WORD_OFFSET.place(word_offset);
}

Result<Word> encode_st32_m_immediate(std::uint8_t source, std::uint8_t base, std::uint8_t delta,
                                     std::uint16_t word_offset) {
  if (!is_register(source) || !is_register(base) || !is_register(delta) ||
      !layout::ld32::WORD_OFFSET.fits(word_offset)) {
    return fail(ExchangeError::schedule("st32 operand"));
  }
  // The store reuses ld32's word-offset field, and the stored register goes in B, where a load
  // puts its destination.
  return layout::st32::OPCODE | REGISTER_A.place(base) | REGISTER_B.place(source) |
         REGISTER_C.place(delta) | layout::ld32::WORD_OFFSET.place(word_offset);
}

Result<Word> encode_add_m_immediate(std::uint8_t destination, std::uint8_t source,
                                    std::int32_t immediate) {
  // The signed 16-bit range is tested before the registers, so a bad immediate is reported first.
  if (immediate < -32768 || immediate > 32767) {
    return fail(ExchangeError::schedule("add immediate operand"));
  }
  if (!is_register(destination) || !is_register(source)) {
    return fail(ExchangeError::schedule("add register operand"));
  }
  // The cast keeps the two's-complement bits, so -1 becomes 0xffffffff before IMMEDIATE.place
  // positions it.
  return layout::add::OPCODE | REGISTER_A.place(source) | REGISTER_B.place(destination) |
         layout::add::IMMEDIATE.place(static_cast<std::uint32_t>(immediate));
}

Result<Word> encode_and_m_immediate(std::uint8_t destination, std::uint8_t source,
                                    std::uint16_t immediate) {
  if (!is_register(destination) || !is_register(source) ||
      !layout::and_immediate::IMMEDIATE.fits(immediate)) {
    return fail(ExchangeError::schedule("and operand"));
  }
  return layout::and_immediate::OPCODE | REGISTER_A.place(source) |
         REGISTER_B.place(destination) | layout::and_immediate::IMMEDIATE.place(immediate);
}

Result<Word> encode_shl_m_immediate(std::uint8_t destination, std::uint8_t source,
                                    std::uint16_t immediate) {
  if (!is_register(destination) || !is_register(source) ||
      !layout::and_immediate::IMMEDIATE.fits(immediate)) {
    return fail(ExchangeError::schedule("shift-left operand"));
  }
  // The shift amount is checked and placed with the and-immediate field.
  return layout::shl::OPCODE | REGISTER_A.place(source) | REGISTER_B.place(destination) |
         layout::and_immediate::IMMEDIATE.place(immediate);
}

}  // namespace calden
