/*
 * Checks the scalar instruction encoders. The raw ones (br_m, setzi_m, put_special_from_m8) build
 * a word with no checks. Each encode_* counterpart first range-checks its registers and immediates
 * and returns a schedule error with a per-instruction message. Registers run 0 to 15 throughout,
 * and the tables fix both the encoded words and which check fails first.
 */
#include "calden/encoding/scalar_encoders.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "calden/encoding/instruction_words.hpp"
#include "support/result_printing.hpp"

namespace calden {
namespace {

// br_m(10) is exactly RETURN_INSTRUCTION. setzi_m puts the register in bits 23 to 20 and the
// 20-bit immediate below it, so register 1 with 0x12345 gives 0x19112345.
TEST(ScalarEncoders, RawEncodersMatchWorkedWords) {
  EXPECT_EQ(br_m(10), RETURN_INSTRUCTION);
  EXPECT_EQ(br_m(0), 0x43000000u);
  EXPECT_EQ(setzi_m(15, 0xfffff), 0x19ffffffu);
  EXPECT_EQ(setzi_m(1, 0x12345), 0x19112345u);
  EXPECT_EQ(put_special_from_m8(0xa6), 0x438080a6u);
}

// Branch targets must be word-aligned and below 0x200000; call and brz reject 2, 6 and 0x200000.
// The address is encoded divided by four, so 0x4c100 shows up as 0x13040 in the low bits. Memory
// offsets, and immediates, stop at 0xfff. add takes a signed 16-bit immediate, stored as its
// two's-complement low half: -32 becomes 0xffe0. add(16, 0, 40000) reports the immediate, so add
// checks its immediate before its registers.
TEST(ScalarEncoders, ValidatingEncodersMatchWorkedWordsAndRejectOperands) {
  struct Case {
    std::string_view name;
    Result<Word> actual;
    Result<Word> expected;
  };
  // Wraps a schedule error so rejected rows fit the same Result<Word> column.
  const auto rejected = [](std::string_view message) {
    return Result<Word>(fail(ExchangeError::schedule(message)));
  };
  const std::array cases{
      Case{"br_m(10)", encode_br_m(10), RETURN_INSTRUCTION},
      Case{"br_m(15)", encode_br_m(15), 0x43f00000},
      Case{"br_m(16)", encode_br_m(16), rejected("branch register")},
      Case{"setzi(15, 0xfffff)", encode_setzi_m(15, 0xfffff), 0x19ffffff},
      Case{"setzi(16, 0)", encode_setzi_m(16, 0), rejected("setzi operand")},
      Case{"setzi(0, 0x100000)", encode_setzi_m(0, 0x100000), rejected("setzi operand")},
      Case{"put_special(0xa6, 8)", encode_put_special_m(0xa6, 8), put_special_from_m8(0xa6)},
      Case{"put_special(0xa6, 8) word", encode_put_special_m(0xa6, 8), 0x438080a6},
      Case{"put_special(0, 16)", encode_put_special_m(0, 16), rejected("put source register")},
      Case{"call(10, 0x4c100)", encode_call_m_immediate(10, 0x4c100), 0x18a13040},
      Case{"call(0, 0x1ffffc)", encode_call_m_immediate(0, 0x1ffffc), 0x1807ffff},
      Case{"call(16, 0)", encode_call_m_immediate(16, 0), rejected("call operand")},
      Case{"call(0, 2)", encode_call_m_immediate(0, 2), rejected("call operand")},
      Case{"call(0, 0x200000)", encode_call_m_immediate(0, 0x200000), rejected("call operand")},
      Case{"brz(0, 0x4c100)", encode_brz_m_immediate(0, 0x4c100), 0x13013040},
      Case{"brz(16, 0)", encode_brz_m_immediate(16, 0), rejected("brz operand")},
      Case{"brz(0, 6)", encode_brz_m_immediate(0, 6), rejected("brz operand")},
      Case{"brz(0, 0x200000)", encode_brz_m_immediate(0, 0x200000), rejected("brz operand")},
      Case{"ld32(8, 11, 15, 1)", encode_ld32_m_immediate(8, 11, 15, 1), 0x01b8f001},
      Case{"ld32(16, 0, 0, 0)", encode_ld32_m_immediate(16, 0, 0, 0), rejected("ld32 operand")},
      Case{"ld32(0, 16, 0, 0)", encode_ld32_m_immediate(0, 16, 0, 0), rejected("ld32 operand")},
      Case{"ld32(0, 0, 16, 0)", encode_ld32_m_immediate(0, 0, 16, 0), rejected("ld32 operand")},
      Case{"ld32(0, 0, 0, 0x1000)", encode_ld32_m_immediate(0, 0, 0, 0x1000),
           rejected("ld32 operand")},
      Case{"st32(2, 11, 15, 0)", encode_st32_m_immediate(2, 11, 15, 0), 0x4fb2f000},
      Case{"st32(0, 0, 0, 0xfff)", encode_st32_m_immediate(0, 0, 0, 0xfff), 0x4f000fff},
      Case{"st32(16, 0, 0, 0)", encode_st32_m_immediate(16, 0, 0, 0), rejected("st32 operand")},
      Case{"st32(0, 0, 0, 0x1000)", encode_st32_m_immediate(0, 0, 0, 0x1000),
           rejected("st32 operand")},
      Case{"add(11, 11, -32)", encode_add_m_immediate(11, 11, -32), 0x22bbffe0},
      Case{"add(1, 2, 32767)", encode_add_m_immediate(1, 2, 32767), 0x22217fff},
      Case{"add(1, 2, -32768)", encode_add_m_immediate(1, 2, -32768), 0x22218000},
      Case{"add(0, 0, 32768)", encode_add_m_immediate(0, 0, 32768),
           rejected("add immediate operand")},
      Case{"add(0, 0, -32769)", encode_add_m_immediate(0, 0, -32769),
           rejected("add immediate operand")},
      Case{"add(16, 0, 40000)", encode_add_m_immediate(16, 0, 40000),
           rejected("add immediate operand")},
      Case{"add(16, 0, 0)", encode_add_m_immediate(16, 0, 0), rejected("add register operand")},
      Case{"add(0, 16, 0)", encode_add_m_immediate(0, 16, 0), rejected("add register operand")},
      Case{"and(0, 8, 1)", encode_and_m_immediate(0, 8, 1), 0x42800001},
      Case{"and(16, 0, 0)", encode_and_m_immediate(16, 0, 0), rejected("and operand")},
      Case{"and(0, 0, 0x1000)", encode_and_m_immediate(0, 0, 0x1000), rejected("and operand")},
      Case{"shl(10, 7, 2)", encode_shl_m_immediate(10, 7, 2), 0x427aa002},
      Case{"shl(0, 16, 0)", encode_shl_m_immediate(0, 16, 0), rejected("shift-left operand")},
      Case{"shl(0, 0, 0x1000)", encode_shl_m_immediate(0, 0, 0x1000),
           rejected("shift-left operand")},
  };
  // Result equality covers both outcomes, so each error row also checks the exact message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.actual, c.expected);
  }
}

}  // namespace
}  // namespace calden
