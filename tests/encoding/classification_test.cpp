/*
 * Pins the word classifier against hand-worked instruction words. instruction_advance reads how
 * many cycles a timed word stands for, and the is_* predicates sort exchange words into send
 * kinds. maximum_timed_instruction_advance gives each control delay's ceiling, and
 * set_instruction_advance rewrites a word's advance in place. Each test walks a table of words and
 * traces the word in hex, so a failing row can be found. The set test reads every rewritten word
 * back through instruction_advance, so the writer and the reader must agree on every field.
 */
#include "calden/encoding/classification.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "calden/encoding/instruction_words.hpp"
#include "support/result_printing.hpp"

namespace calden {
namespace {

// Delays and sends report their field plus one: field 0 is one cycle, and the largest plain delay
// field, 0x7ffff = 524287, gives 524288. Sync, return, zero and a word outside the delay pattern
// (0x40a80000) advance by nothing.
TEST(InstructionAdvance, MatchesWorkedWords) {
  struct Case {
    Word instruction;
    std::uint32_t advance;
  };
  const std::array cases{
      Case{0x40a00000, 1},       // delay, field 0
      Case{0x40a7ffff, 524288},  // delay, largest field
      Case{0x40a80000, 0},       // not a delay word
      Case{0x61800000, 49},      // PIC delay, field 48
      Case{0x63f80005, 128},     // PIC delay, largest field
      Case{0x67ffc640, 4096},    // XPIC delay, field 4095
      Case{0x641c0000, 113},     // XPIC delay, field 112
      Case{0x78400001, 3},       // send, count field 2
      Case{0x7fe00001, 64},      // send, 64 words
      Case{0x766fc001, 4084},    // send-off, count - 1 = 4083
      Case{0x70000002, 1},       // send-off, 1 word
      Case{0x70300000, 2},       // SENDPIC, count field 1
      Case{0xf7e00000, 64},      // SENDPICP first word, count field 63
      Case{SYNC_ROW_INSTRUCTION, 0},
      Case{SYNC_ALL_INSTRUCTION, 0},
      Case{RETURN_INSTRUCTION, 0},
      Case{0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.instruction);
    EXPECT_EQ(instruction_advance(c.instruction), c.advance);
  }
}

// Each row fixes all five predicates at once. A send-off is also a payload send. XPIC delays with
// 0x640 in their low bits count as neutral teardown whatever their field, while an XPIC word with
// other low bits, or a PIC delay with the same value, does not.
TEST(InstructionKind, PredicatesTellTheExchangeWordsApart) {
  struct Case {
    Word instruction;
    bool payload_send;
    bool send_off;
    bool send_control;
    bool send_control_pair;
    bool neutral_teardown;
  };
  const std::array cases{
      Case{0x78400001, true, false, false, false, false},   // send
      Case{0x70000002, true, true, false, false, false},    // send-off
      Case{0x70100000, false, false, true, false, false},   // SENDPIC
      Case{0xf0000000, false, false, false, true, false},   // SENDPICP first word
      Case{0xf8000000, false, false, false, true, false},   // SENDPICP with PIC flag
      Case{0x64000640, false, false, false, false, true},   // neutral XPIC delay
      Case{0x67ffc640, false, false, false, false, true},   // neutral XPIC delay, long
      Case{0x641c0000, false, false, false, false, false},  // XPIC source select
      Case{0x60000640, false, false, false, false, false},  // PIC delay with value 1600
      Case{0x40a00640, false, false, false, false, false},  // plain delay
      Case{SYNC_ROW_INSTRUCTION, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.instruction);
    EXPECT_EQ(is_payload_send(c.instruction), c.payload_send);
    EXPECT_EQ(is_send_off(c.instruction), c.send_off);
    EXPECT_EQ(is_send_control(c.instruction), c.send_control);
    EXPECT_EQ(is_send_control_pair(c.instruction), c.send_control_pair);
    EXPECT_EQ(is_neutral_mux_teardown(c.instruction), c.neutral_teardown);
  }
}

// Only PIC and XPIC delays report a ceiling, 128 and 4096. Plain delays, sends and SENDPICP words
// give nullopt rather than a number.
TEST(InstructionKind, MaximumTimedAdvanceOnlyForControlDelays) {
  EXPECT_EQ(maximum_timed_instruction_advance(0x40a00000), std::nullopt);
  EXPECT_EQ(maximum_timed_instruction_advance(0x60000000), std::optional<std::uint32_t>(128));
  EXPECT_EQ(maximum_timed_instruction_advance(0x64000000), std::optional<std::uint32_t>(4096));
  EXPECT_EQ(maximum_timed_instruction_advance(0x78400001), std::nullopt);
  EXPECT_EQ(maximum_timed_instruction_advance(0xf0000000), std::nullopt);
}

// Every row either succeeds, leaving the word equal to the expected encoding, or fails and leaves
// it untouched. The 0x61940005 row shows the PIC selector bit survives the rewrite. An advance of
// 0 is refused for both control delay kinds, since field plus one can never be zero.
TEST(SetInstructionAdvance, RewritesTimedWordsAndLeavesOthersUnchanged) {
  struct Case {
    Word instruction;
    std::uint32_t advance;
    Result<Word> expected;
  };
  // Wraps a schedule error so failing rows share the Result<Word> type of the succeeding ones.
  const auto rejected = [](std::string_view message) {
    return Result<Word>(fail(ExchangeError::schedule(message)));
  };
  const std::array cases{
      Case{0x641c0640, 1, 0x64000640},
      Case{0x641c0640, 4096, 0x67ffc640},
      Case{0x641c0640, 4097, rejected("XPIC delay advance overflow")},
      Case{0x641c0640, 0, rejected("zero event advance")},
      Case{0x61900005, 128, 0x63f80005},
      Case{0x61940005, 1, 0x60040005},  // selector bit kept
      Case{0x61900005, 129, rejected("PIC delay advance overflow")},
      Case{0x61900005, 0, rejected("zero event advance")},
      Case{0x40a00000, 524288, 0x40a7ffff},
      Case{0x40a00000, 524289, rejected("delay advance overflow")},
      Case{0x78400001, 1, rejected("scheduled offset truncates a send")},
      Case{0x70000002, 1, rejected("scheduled offset truncates a send")},
      Case{0x70100000, 1, rejected("scheduled offset truncates a send")},
      Case{SYNC_ROW_INSTRUCTION, 1, rejected("first scheduled event is not a delay")},
      Case{0xf0000000, 1, rejected("first scheduled event is not a delay")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.instruction << std::dec << " advance "
                                    << c.advance);
    Word word = c.instruction;
    const Status status = set_instruction_advance(word, c.advance);
    // A Result<Word> holding a value marks a row that must succeed.
    if (c.expected) {
      EXPECT_TRUE(status.has_value());
      EXPECT_EQ(word, *c.expected);
      // Round trip: reading the rewritten word must give back the advance just written. For
      // example, 4096 on an XPIC word is stored as field 4095 and reads back as 4095 + 1.
      EXPECT_EQ(instruction_advance(word), c.advance);
    } else {
      EXPECT_EQ(status, fail(c.expected.error()));
      // A refused rewrite must not leave a half-written word behind.
      EXPECT_EQ(word, c.instruction);
    }
  }
}

}  // namespace
}  // namespace calden
