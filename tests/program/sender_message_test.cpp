/*
 * Tests the sender side of a message: finding and resizing a row's single send word, encoding send
 * controls, appending a whole sender message with its controls, and cutting a payload into pieces.
 * Each test pins the exact instruction words appended, or the schedule error text on failure. Rows
 * are built from word lists, and receive events are copied to the cycles a case needs. The message
 * and piece tests also check that the shared clock, the remaining and sent counters and the
 * started flag advance by exactly the words sent.
 */
#include "calden/program/sender_message.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "calden/encoding/exchange_encoders.hpp"
#include "calden/encoding/instruction_words.hpp"

namespace calden {
namespace {

// Copies the words into a zero-filled row from its first slot; the list must not be longer than
// the row, since std::copy does no bounds check.
Row row_of(std::initializer_list<Word> words) {
  Row row{};
  std::copy(words.begin(), words.end(), row.begin());
  return row;
}

// Point-to-point row of logical 0 -> 1286 with 100 words: send control 1.
const Row SENDER_100 = row_of({0x41800003, 0x40a00086, 0x7fe00001, 0x74600001, 0x43a00000});
// The same row sending from source word address 0x100.
const Row SENDER_100_FROM_0x100 =
    row_of({0x41800003, 0x40a00086, 0x7fe00801, 0x74600001, 0x43a00000});

// Receive events shared by the cases, all at cycle 0 until at() moves them.
const ReceiveEvent SOURCE_5{0, 0x6400c005, ReceiveEventKind::OrdinarySource};
const ReceiveEvent NEUTRAL_7{0, 0x6400e007, ReceiveEventKind::OrdinaryNeutral};
const ReceiveEvent POINTER_0x1234{0, 0x60181234, ReceiveEventKind::Pointer};
const ReceiveEvent POINTER_0x2000{0, 0x60182000, ReceiveEventKind::Pointer};

// Takes the event by value, so the shared constants above keep cycle 0.
ReceiveEvent at(ReceiveEvent event, std::uint32_t cycles) {
  event.cycles = cycles;
  return event;
}

// Only one send word may open the row, and 0x74600001 alone does not count as one, so that row has
// no payload.
TEST(SenderPayload, FindsTheSendWordAndTotalWords) {
  EXPECT_EQ(sender_payload(SENDER_100), (std::pair<Word, std::uint32_t>{0x7fe00001, 100}));

  const auto two_sends = sender_payload(row_of({0x41800003, 0x78000001, 0x78000001, 0x43a00000}));
  ASSERT_FALSE(two_sends.has_value());
  EXPECT_EQ(two_sends.error(), ExchangeError::schedule("multiple initial sends"));

  const auto no_send = sender_payload(row_of({0x41800003, 0x74600001, 0x43a00000}));
  ASSERT_FALSE(no_send.has_value());
  EXPECT_EQ(no_send.error(), ExchangeError::schedule("sender payload"));
}

// A word that is not a send, like 0x74600001, fails with the same error as an out-of-range size. 0
// and 65 are both refused, so the accepted range is 1 to 64.
TEST(SenderPayload, ResizesOnlySendWordsWithinOneToSixtyFourWords) {
  EXPECT_EQ(resize_send(0x7fe00001, 39), 0x7cc00001u);
  EXPECT_EQ(resize_send(0x7fe00801, 1), 0x78000801u);
  EXPECT_EQ(resize_send(0x78000005, 64), 0x7fe00005u);
  for (const auto& [instruction, words] :
       {std::pair<Word, std::uint32_t>{0x7fe00001, 0}, {0x7fe00001, 65}, {0x74600001, 10}}) {
    SCOPED_TRACE(words);
    const auto resized = resize_send(instruction, words);
    ASSERT_FALSE(resized.has_value());
    EXPECT_EQ(resized.error(), ExchangeError::schedule("initial send size"));
  }
}

// The first two cases differ only in the ordinary kind and encode the same, so the kind does not
// change this encoding. A count of 64 is refused.
TEST(SendControl, EncodesXpicAndPicControls) {
  EXPECT_EQ(encode_send_control(29, NEUTRAL_7), 0x73b40007u);
  EXPECT_EQ(encode_send_control(29, {0, 0x6400e007, ReceiveEventKind::OrdinarySource}),
            0x73b40007u);
  EXPECT_EQ(encode_send_control(50, {0, 0x60181234, ReceiveEventKind::Pointer}), 0x76581234u);
  // A format control: PIC b = 1 gives selector 3.
  EXPECT_EQ(encode_send_control(0, {0, 0x60040002, ReceiveEventKind::Format}), 0x701c0002u);
  const auto too_long = encode_send_control(64, SOURCE_5);
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error(), ExchangeError::schedule("SENDPIC count"));
}

// One row whose payload runs from start to end, with the controls the sender must emit during it
// and the words it must append.
struct MessageCase {
  const char* name;
  Row row;
  std::uint32_t start;
  std::uint32_t end;
  std::vector<ReceiveEvent> controls;
  std::vector<Word> appended;
};

// With 100 words from start 10, end must be 110. Any control must fall after the start and no
// later than the end; a control at 110 is the payload's last word.
TEST(SenderMessage, AppendsWorkedWords) {
  // clang-format off
  const std::vector<MessageCase> cases{
      {"no controls", SENDER_100, 10, 110, {}, {0x40a00009, 0x7fe00001, 0x74600001}},
      {"one control", SENDER_100, 10, 110, {at(SOURCE_5, 50)},
       {0x40a00009, 0x7cc00001, 0x77900005}},
      {"two controls", SENDER_100, 10, 110, {at(NEUTRAL_7, 30), at(POINTER_0x1234, 60)},
       {0x40a00009, 0x7a400001, 0x73b40007, 0x76581234}},
      {"pair at an even word", SENDER_100_FROM_0x100, 0, 100,
       {at(SOURCE_5, 40), at(POINTER_0x2000, 40)},
       {0x78000801, 0x74a00001, 0xf7800939, 0x00142000}},
      {"control at the payload's last word", SENDER_100, 10, 110, {at(SOURCE_5, 110)},
       {0x40a00009, 0x7fe00001, 0x74400001, 0x70100005}},
      {"control right after the first word", SENDER_100, 10, 110, {at(SOURCE_5, 12)},
       {0x40a00009, 0x78000001, 0x77f00005, 0x74400001}},
  };
  // clang-format on
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Word> words;
    std::uint32_t event_cycles = 0;
    // The clock starts at 0, so each case with start 10 first appends a delay word.
    ASSERT_TRUE(append_sender_message(words, event_cycles, {c.row, c.start, c.end}, c.controls));
    EXPECT_EQ(words, c.appended);
    // Whatever the controls, the clock always ends at the message end.
    EXPECT_EQ(event_cycles, c.end);
  }
}

// Three controls at 40, 70 and 70: one single control, then a pair at one cycle that needs a
// two-word instruction.
TEST(SenderMessage, ControlBeforeAPairLeavesACycleForTheAlignmentPiece) {
  // After the SENDPIC at 40 the program has an odd length, so the SENDPIC
  // carries one word less and a one-word send-off brings the SENDPICP to an
  // even index.
  std::vector<Word> words;
  std::uint32_t event_cycles = 0;
  ASSERT_TRUE(append_sender_message(
      words, event_cycles, {SENDER_100_FROM_0x100, 10, 110},
      std::vector{at(NEUTRAL_7, 40), at(SOURCE_5, 70), at(POINTER_0x2000, 70)}));
  EXPECT_EQ(words, (std::vector<Word>{0x40a00009,  // delay to the payload start
                                      0x7b800801,  // send 29 words from 0x100
                                      0x73940007,  // SENDPIC 29 words, neutral at 40
                                      0x70000001,  // 1 word to reach an even index
                                      0xf50009d9,  // SENDPICP 41 words from 0x100 + 59
                                      0x00142000}));
  // The clock ends at the message end even with a pair.
  EXPECT_EQ(event_cycles, 110u);
}

// Each case breaks one rule of append_sender_message and expects that rule's error message. A
// failed call is only checked for its error, not for what it left in words.
TEST(SenderMessage, ReportsEachBrokenRule) {
  struct Case {
    const char* name;
    Row row;
    // Clock value before the call, so a start earlier than it can be tested.
    std::uint32_t event_cycles;
    std::uint32_t start;
    std::uint32_t end;
    std::vector<ReceiveEvent> controls;
    const char* message;
  };
  // clang-format off
  const std::vector<Case> cases{
      {"start before the clock", SENDER_100, 20, 10, 110, {}, "plan delay order"},
      {"no send word", row_of({0x41800003, 0x43a00000}), 0, 10, 110, {}, "sender payload"},
      {"control before the payload", SENDER_100, 0, 10, 110, {at(SOURCE_5, 10)},
       "send control order"},
      {"control after the payload", SENDER_100, 0, 10, 110, {at(SOURCE_5, 111)},
       "send control beyond payload"},
      {"control at phase entry", SENDER_100, 0, 0, 100, {at(SOURCE_5, 0)},
       "send control at phase entry"},
      {"pair at the first word", SENDER_100_FROM_0x100, 0, 0, 100,
       {at(SOURCE_5, 1), at(POINTER_0x2000, 1)}, "unencodable initial send control"},
      {"pair after one word", SENDER_100_FROM_0x100, 0, 0, 100,
       {at(SOURCE_5, 2), at(POINTER_0x2000, 2)}, "SENDPICP instruction alignment"},
      {"two controls one cycle apart", SENDER_100, 0, 10, 110,
       {at(SOURCE_5, 50), at(NEUTRAL_7, 51), at(POINTER_0x1234, 51)},
       "SENDPICP instruction alignment"},
      {"end before the payload ends", SENDER_100, 0, 10, 100, {}, "sender payload horizon"},
      {"end after the payload ends", SENDER_100, 0, 10, 111, {}, "sender payload horizon"},
      {"control beyond the end", SENDER_100, 0, 10, 100, {at(SOURCE_5, 50), at(NEUTRAL_7, 105)},
       "send control order"},
      {"two xpic controls of one cycle", SENDER_100, 0, 10, 110,
       {at(SOURCE_5, 50), at(NEUTRAL_7, 50)}, "SENDPICP PIC control"},
      {"source beyond the address field", row_of({0x41800003, 0x7ffffff9, 0x43a00000}), 0, 0, 64,
       {at(SOURCE_5, 40), at(POINTER_0x2000, 40)}, "SENDPICP operand"},
  };
  // clang-format on
  for (const Case& c : cases) {
    // The error is checked from the returned status alone.
    SCOPED_TRACE(c.name);
    std::vector<Word> words;
    std::uint32_t event_cycles = c.event_cycles;
    const Status status =
        append_sender_message(words, event_cycles, {c.row, c.start, c.end}, c.controls);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error(), ExchangeError::schedule(c.message));
  }
}

// Each case sends count words with send word 0x7fe00801, which is already the 64-word form. Its
// prefix of sync words sets the program's length before the call. When parity is given, the
// program's total length must end with that parity, and a piece is split to flip it. Example "last
// piece split": prefix 1 plus two pieces would give 3 words, which is odd. The 36-word last piece
// is split into 1 plus 35, giving 4 words.
TEST(SenderWords, CutsPiecesAndFlipsParityWithTheLastSplittablePiece) {
  struct Case {
    const char* name;
    // Sync words already in the program, which set the starting parity.
    std::size_t prefix_words;
    bool started;
    std::uint32_t count;
    // Wanted parity of the program length after appending, or none for no constraint.
    std::optional<std::uint32_t> parity;
    std::vector<Word> appended;
  };
  // clang-format off
  const std::vector<Case> cases{
      {"first piece at most 64 words", 0, false, 100, std::nullopt,
       {0x7fe00801, send_off(35, 1, 0)}},
      {"continuing pieces up to 4096 words", 0, true, 4097, std::nullopt,
       {send_off(4095, 1, 0), send_off(0, 1, 0)}},
      {"parity already met", 0, false, 100, 0, {0x7fe00801, send_off(35, 1, 0)}},
      {"last piece split", 1, false, 100, 0, {0x7fe00801, send_off(0, 1, 0), send_off(34, 1, 0)}},
      {"piece before a one-word last piece split", 0, true, 4097, 1,
       {send_off(0, 1, 0), send_off(4094, 1, 0), send_off(0, 1, 0)}},
      {"first piece split", 0, false, 39, 0, {0x78000801, send_off(37, 1, 0)}},
      {"nothing to send", 1, true, 0, 1, {}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counters start at nonzero values so the test checks they grow by count, not that they are
    // set.
    std::vector<Word> words(c.prefix_words, SYNC_ROW_INSTRUCTION);
    std::uint32_t event_cycles = 3;
    // Five words stay outstanding after the call, so remaining must drop by exactly count.
    std::uint32_t remaining = c.count + 5;
    std::uint32_t sent = 7;
    bool started = c.started;
    ASSERT_TRUE(emit_sender_words(words, event_cycles, 0x7fe00801, 1, remaining, sent, started,
                                  c.count, c.parity));
    EXPECT_EQ(
        std::vector<Word>(words.begin() + static_cast<std::ptrdiff_t>(c.prefix_words), words.end()),
        c.appended);
    EXPECT_EQ(event_cycles, 3 + c.count);
    EXPECT_EQ(remaining, 5u);
    EXPECT_EQ(sent, 7 + c.count);
    // Started turns true once any word is sent, and stays false when count is 0 on a fresh
    // payload.
    EXPECT_EQ(started, c.started || c.count > 0);
  }
}

// Each case breaks one rule of emit_sender_words. 0xfffffff0 plus 20 wraps the 32-bit clock, so it
// fails as an overflow like a count above remaining. A one-word piece cannot be split, so no
// parity flip is possible for it.
TEST(SenderWords, ReportsEachBrokenRule) {
  struct Case {
    const char* name;
    std::size_t prefix_words;
    std::uint32_t event_cycles;
    bool started;
    std::uint32_t remaining;
    std::uint32_t count;
    std::optional<std::uint32_t> parity;
    const char* message;
  };
  // clang-format off
  const std::vector<Case> cases{
      {"more than remaining", 0, 0, true, 10, 11, std::nullopt, "sender payload overflow"},
      {"clock overflow", 0, 0xfffffff0, true, 100, 20, std::nullopt, "sender payload overflow"},
      {"control opens the payload", 0, 0, false, 10, 0, std::nullopt,
       "unencodable initial send control"},
      {"nothing to send, odd length", 1, 0, true, 10, 0, 0, "SENDPICP instruction alignment"},
      {"single one-word piece", 0, 0, true, 10, 1, 0, "SENDPICP instruction alignment"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Word> words(c.prefix_words, SYNC_ROW_INSTRUCTION);
    std::uint32_t event_cycles = c.event_cycles;
    std::uint32_t remaining = c.remaining;
    std::uint32_t sent = 0;
    bool started = c.started;
    const Status status = emit_sender_words(words, event_cycles, 0x7fe00801, 1, remaining, sent,
                                            started, c.count, c.parity);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error(), ExchangeError::schedule(c.message));
  }
}

}  // namespace
}  // namespace calden
