/*
 * Checks the exchange word encoders against worked words. The raw encoders (delay, delay_pic,
 * delay_xpic, send_off and their encode_exchange_ aliases) mask each operand into its field and
 * never fail. encode_send and validate_count range-check instead and return a schedule or count
 * error. Each table row pairs a call with the exact word it must produce.
 */
#include "calden/encoding/exchange_encoders.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "calden/encoding/instruction_words.hpp"
#include "support/result_printing.hpp"

namespace calden {
namespace {

// Overflowing operands are dropped silently. delay(0x80000) loses bit 19 and yields the field-0
// word, and delay_pic(0x80, 2, 0x40000) clears down to the bare 0x60000000 opcode. So any range
// check must happen before these calls.
TEST(ExchangeEncoders, RawEncodersMatchWorkedWords) {
  struct Case {
    const char* name;
    Word actual;
    Word expected;
  };
  const std::array cases{
      Case{"delay(134)", delay(134), 0x40a00086},
      Case{"encode_exchange_delay(134)", encode_exchange_delay(134), 0x40a00086},
      Case{"delay(0x7ffff)", delay(0x7ffff), 0x40a7ffff},
      Case{"delay(0x80000) wraps", delay(0x80000), 0x40a00000},
      Case{"delay_pic(48, 0, 0)", delay_pic(48, 0, 0), 0x61800000},
      Case{"encode_exchange_delay_pic(48, 0, 0)", encode_exchange_delay_pic(48, 0, 0), 0x61800000},
      Case{"delay_pic(0, 1, 2)", delay_pic(0, 1, 2), 0x60040002},
      Case{"delay_pic masks each operand", delay_pic(0x80, 2, 0x40000), 0x60000000},
      Case{"delay_xpic(112, 0, 0)", delay_xpic(112, 0, 0), 0x641c0000},
      Case{"encode_exchange_delay_xpic(112, 0, 0)", encode_exchange_delay_xpic(112, 0, 0),
           0x641c0000},
      Case{"delay_xpic(4095, 0, TILE_MUX_EXCHANGE)", delay_xpic(4095, 0, TILE_MUX_EXCHANGE),
           0x67ffc640},
      Case{"delay_xpic(0, 0, TILE_MUX_EXCHANGE)", delay_xpic(0, 0, TILE_MUX_EXCHANGE), 0x64000640},
      Case{"delay_xpic(0, 1, 1600)", delay_xpic(0, 1, 1600), 0x64002640},
      Case{"delay_xpic masks each operand", delay_xpic(0x1000, 2, 0x2000), 0x64000000},
      Case{"send_off(0, 2, 0)", send_off(0, 2, 0), 0x70000002},
      Case{"send_off(4083, 1, 0)", send_off(4083, 1, 0), 0x766fc001},
      Case{"send_off drops high operand bits", send_off(0x1000, 8, 0x800), 0x70000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.actual, c.expected);
  }
}

// The accepted rows bound each operand: count_minus_one up to 63, direction up to 7 and base_word
// up to 0x3ffff. One past any bound, as in the last three rows, fails with the same send operand
// message.
TEST(ExchangeEncoders, EncodeSendPlacesEachOperandOrRejectsIt) {
  struct Case {
    std::uint32_t count_minus_one;
    std::uint32_t direction;
    std::uint32_t base_word;
    Result<Word> expected;
  };
  const auto rejected = fail(ExchangeError::schedule("send instruction operand"));
  const std::array cases{
      Case{1, 3, 0x14079, 0x782a03cb},
      Case{1, 3, 0x1407b, 0x782a03db},
      Case{2, 1, 0, 0x78400001},
      Case{63, 7, 0x3ffff, 0x7fffffff},
      Case{64, 3, 0, rejected},
      Case{1, 8, 0, rejected},
      Case{1, 3, 0x40000, rejected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count_minus_one << ", " << c.direction << ", "
                                    << c.base_word);
    EXPECT_EQ(encode_send(c.count_minus_one, c.direction, c.base_word), c.expected);
  }
}

// Zero and anything above MAX_TRANSFER_WORDS (4148) are refused, up to 0xffffffff. The error
// carries the rejected count back unchanged.
TEST(ExchangeEncoders, ValidateCountAcceptsOneToMaximumTransferWords) {
  EXPECT_EQ(validate_count(0), fail(ExchangeError::count(0)));
  EXPECT_TRUE(validate_count(1).has_value());
  EXPECT_TRUE(validate_count(4148).has_value());
  EXPECT_EQ(MAX_TRANSFER_WORDS, 4148u);
  EXPECT_EQ(validate_count(4149), fail(ExchangeError::count(4149)));
  EXPECT_EQ(validate_count(0xffffffff), fail(ExchangeError::count(0xffffffff)));
}

}  // namespace
}  // namespace calden
