/*
 * Tests the receive-control encoders. encode_send_control_pair packs a count, a source, a
 * send-control value and one PIC plus one XPIC event of one cycle into a two-word SENDPICP.
 * append_receive_events turns timed receive events into delay and control words that reach a
 * horizon. append_plain_delay and its aligned form fill a gap with delay words. Each append call
 * takes the word vector and an event-cycle clock by reference, and on success the clock ends at
 * the target it was given. Table cases pin exact words for worked inputs and the exact schedule
 * error for each rule that fails.
 */
#include "calden/program/control_encoding.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "calden/encoding/exchange_encoders.hpp"
#include "calden/encoding/instruction_words.hpp"

namespace calden {
namespace {

// An ordinary XPIC source control taking effect at cycle 10; together with POINTER_AT_10 it forms
// the one PIC plus one XPIC pair of a single cycle that a SENDPICP can carry.
const ReceiveEvent SOURCE_37_AT_10{10, delay_xpic(0, 0, 37), ReceiveEventKind::OrdinarySource};
const ReceiveEvent POINTER_AT_10{10, delay_pic(0, 0, 0x14000), ReceiveEventKind::Pointer};

// Takes the event by value, so the shared constants stay untouched and only the copy gets the new
// cycle.
ReceiveEvent moved(ReceiveEvent event, std::uint32_t cycles) {
  event.cycles = cycles;
  return event;
}

// An ordinary neutral XPIC control whose value is TILE_MUX_EXCHANGE, placed at any cycle a case
// needs.
ReceiveEvent neutral_at(std::uint32_t cycles) {
  return {cycles, delay_xpic(0, 0, TILE_MUX_EXCHANGE), ReceiveEventKind::OrdinaryNeutral};
}

TEST(SendControlPair, EncodesWorkedWords) {
  const std::vector<ReceiveEvent> neutral_and_pointer{
      {189, delay_xpic(0, 0, 1600), ReceiveEventKind::OrdinaryNeutral},
      {189, delay_pic(0, 0, 0x15000), ReceiveEventKind::Pointer}};
  // The XPIC neutral control is listed first here; in the next case the PIC control comes first,
  // so either order of the pair is encoded.
  EXPECT_EQ(encode_send_control_pair(42, 0x14021, 1, neutral_and_pointer),
            (std::pair<Word, Word>{0xf54a0109, 0x19015000}));

  // The PIC selector travels in bit 27 of the first word, not in the payload.
  const std::vector<ReceiveEvent> format_first{{1, delay_pic(0, 1, 1), ReceiveEventKind::Format},
                                               {1, 0x64000000, ReceiveEventKind::OrdinarySource}};
  EXPECT_EQ(encode_send_control_pair(0, 0, 0, format_first),
            (std::pair<Word, Word>{0xf8000000, 0x00000001}));
}

// The accepted call at the end uses 63, 0x3ffff and 7, so the count 64, source 0x40000 and send
// control 8 below each sit one past the largest value the operand fields take.
TEST(SendControlPair, RejectsBadOperandsAndEvents) {
  const std::vector<ReceiveEvent> pair{SOURCE_37_AT_10, POINTER_AT_10};
  // Each case breaks exactly one rule, so the message names the check that must reject it.
  struct Case {
    const char* name;
    std::uint32_t count_minus_one;
    std::uint32_t source;
    std::uint32_t send_control;
    std::vector<ReceiveEvent> events;
    const char* message;
  };
  // clang-format off
  const std::vector<Case> cases{
      {"count", 64, 0, 0, pair, "SENDPICP operand"},
      {"source", 0, 0x40000, 0, pair, "SENDPICP operand"},
      {"send control", 0, 0, 8, pair, "SENDPICP operand"},
      {"one event", 0, 0, 0, {POINTER_AT_10}, "SENDPICP operand"},
      {"three events", 0, 0, 0, {SOURCE_37_AT_10, POINTER_AT_10, neutral_at(10)},
       "SENDPICP operand"},
      {"no pic", 0, 0, 0, {SOURCE_37_AT_10, neutral_at(10)}, "SENDPICP PIC control"},
      {"no xpic", 0, 0, 0, {POINTER_AT_10, POINTER_AT_10}, "SENDPICP XPIC control"},
      {"different cycles", 0, 0, 0,
       {SOURCE_37_AT_10, moved(POINTER_AT_10, 11)},
       "SENDPICP event time"},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Names the failing case in the gtest output, since every case shares the same assertions.
    SCOPED_TRACE(c.name);
    const auto encoded =
        encode_send_control_pair(c.count_minus_one, c.source, c.send_control, c.events);
    ASSERT_FALSE(encoded.has_value());
    // Errors compare as schedule errors with the exact message text, so changing a message breaks
    // these cases.
    EXPECT_EQ(encoded.error(), ExchangeError::schedule(c.message));
  }
  EXPECT_TRUE(encode_send_control_pair(63, 0x3ffff, 7, pair).has_value());
}

// prefix is copied into the vector before the call, so cases can start the appended words at an
// odd or even index; appended holds only the words the call adds.
struct AppendCase {
  const char* name;
  std::vector<Word> prefix;
  std::vector<ReceiveEvent> events;
  std::uint32_t horizon;
  bool align;
  std::vector<Word> appended;
};

// With an empty prefix the aligned form writes one word more than the unaligned one; with one
// prefix word both forms give the same words because the unaligned output already places the pair
// at an even index.
TEST(ReceiveEventEncoding, AppendsWorkedWords) {
  const std::vector<ReceiveEvent> pair{SOURCE_37_AT_10, POINTER_AT_10};
  // clang-format off
  const std::vector<AppendCase> cases{
      {"pair unaligned", {}, pair, 20, false, {0x40a00008, 0xf1400000, 0x00954000}},
      {"pair aligned to an even index", {}, pair, 20, true,
       {0x40a00007, 0x40a00000, 0xf1400000, 0x00954000}},
      {"pair after one word, unaligned", {SYNC_ROW_INSTRUCTION}, pair, 20, false,
       {0x40a00008, 0xf1400000, 0x00954000}},
      {"pair after one word, aligned", {SYNC_ROW_INSTRUCTION}, pair, 20, true,
       {0x40a00008, 0xf1400000, 0x00954000}},
      {"pair then neutral", {}, {SOURCE_37_AT_10, POINTER_AT_10, neutral_at(30)}, 200, false,
       {0x40a00008, 0xf2600000, 0x00954000, 0x64000640, 0x40a000a9}},
      {"pair capped at 64 cycles", {}, {SOURCE_37_AT_10, POINTER_AT_10, neutral_at(300)}, 400,
       false, {0x40a00008, 0xf7e00000, 0x00954000, 0x64388640, 0x40a00063}},
      {"pointer beyond the PIC reach", {},
       {{300, delay_pic(0, 0, 0x100), ReceiveEventKind::Pointer}}, 300, false,
       {0x40a000ab, 0x63f80100}},
      {"xpic at its largest advance", {}, {neutral_at(4096)}, 4096, false, {0x67ffc640}},
      {"no events", {}, {}, 1048581, false, {0x40a7ffff, 0x40a7ffff, 0x40a00004}},
  };
  // clang-format on
  for (const AppendCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Word> words = c.prefix;
    std::uint32_t event_cycles = 0;
    // The clock starts at 0, so every event must lie after cycle 0 and the horizon sets the final
    // cycle.
    ASSERT_TRUE(append_receive_events(words, event_cycles, c.events, c.horizon, c.align));
    // Only the words after the prefix are compared; the prefix itself must stay as it was.
    EXPECT_EQ(std::vector<Word>(words.begin() + static_cast<std::ptrdiff_t>(c.prefix.size()),
                                words.end()),
              c.appended);
    // A successful append always leaves the clock exactly at the horizon, whatever words it used
    // to get there.
    EXPECT_EQ(event_cycles, c.horizon);
  }
}

// Each case breaks one timing rule; the clock starts at event_cycles, so a nonzero start lets
// cases place events behind it.
TEST(ReceiveEventEncoding, ReportsEachBrokenRule) {
  struct Case {
    const char* name;
    std::uint32_t event_cycles;
    std::vector<ReceiveEvent> events;
    std::uint32_t horizon;
    bool align;
    const char* message;
  };
  // clang-format off
  const std::vector<Case> cases{
      {"pair at cycle 0", 0,
       {moved(SOURCE_37_AT_10, 0), moved(POINTER_AT_10, 0)},
       20, false, "receive control at phase entry"},
      {"pair before the clock", 20, {SOURCE_37_AT_10, POINTER_AT_10}, 40, false,
       "plan delay order"},
      {"horizon before the pair's instruction", 0, {SOURCE_37_AT_10, POINTER_AT_10}, 5, false,
       "receive control order"},
      {"no cycle for the pair", 0, {SOURCE_37_AT_10, POINTER_AT_10}, 9, false,
       "empty SENDPICP interval"},
      {"pair cannot be aligned", 0,
       {moved(SOURCE_37_AT_10, 2), moved(POINTER_AT_10, 2)},
       20, true, "SENDPICP instruction alignment"},
      {"event before the clock", 20, {neutral_at(10)}, 40, false, "receive event order"},
      {"event at the clock", 10, {neutral_at(10)}, 40, false, "receive control issue interval"},
      {"event word not timed", 0, {{10, delay(0), ReceiveEventKind::Pointer}}, 40, false,
       "receive timed event"},
      {"horizon before the last event", 0, {neutral_at(10)}, 5, false, "plan delay order"},
  };
  // clang-format on
  for (const Case& c : cases) {
    // The row name shows up in the failure trace, since all cases share the assertions below.
    SCOPED_TRACE(c.name);
    std::vector<Word> words;
    std::uint32_t event_cycles = c.event_cycles;
    // words starts empty, so alignment cases are measured from index 0.
    const Status status = append_receive_events(words, event_cycles, c.events, c.horizon, c.align);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error(), ExchangeError::schedule(c.message));
  }
}

// Covers 1048581 cycles from a clock of 0 in three words; the "no events" case above yields the
// same three words for the same horizon.
TEST(PlainDelay, CoversTheDistanceWithLargestWordsFirst) {
  std::vector<Word> words;
  std::uint32_t event_cycles = 0;
  ASSERT_TRUE(append_plain_delay(words, event_cycles, 1048581));
  EXPECT_EQ(words, (std::vector<Word>{0x40a7ffff, 0x40a7ffff, 0x40a00004}));
  EXPECT_EQ(event_cycles, 1048581u);

  // Asking for the cycle the clock already holds adds no word and succeeds.
  ASSERT_TRUE(append_plain_delay(words, event_cycles, 1048581));
  EXPECT_EQ(words.size(), 3u);

  // A target one cycle behind the clock fails rather than emitting a zero or negative delay.
  const Status backwards = append_plain_delay(words, event_cycles, 1048580);
  ASSERT_FALSE(backwards.has_value());
  EXPECT_EQ(backwards.error(), ExchangeError::schedule("plan delay order"));
}

// The clock starts at 7 and prefix_words sync words sit in front, so parity is the index the next
// word will occupy. Worked case: 1048581 cycles from index 0 take three words in the plain form,
// leaving the next index at 3; for parity 0 the aligned form splits the delay into four words so
// the next index is 4.
TEST(PlainDelay, AlignedFormLandsTheNextWordAtTheRequestedParity) {
  struct Case {
    const char* name;
    std::size_t prefix_words;
    std::uint32_t distance;
    std::uint32_t parity;
    std::vector<Word> appended;
  };
  // clang-format off
  const std::vector<Case> cases{
      {"extra word for parity", 0, 1048581, 0, {0x40a7ffff, 0x40a7ffff, 0x40a00003, 0x40a00000}},
      {"one cycle after one word", 1, 1, 0, {0x40a00000}},
      {"already aligned", 0, 0, 0, {}},
      {"odd parity", 0, 10, 1, {0x40a00009}},
      {"odd parity needs two words", 1, 10, 1, {0x40a00008, 0x40a00000}},
  };
  // clang-format on
  for (const Case& c : cases) {
    // In "odd parity needs two words" one delay word after one prefix word would leave the next
    // index at 2, so the 10 cycles are split over two words to reach index 3.
    SCOPED_TRACE(c.name);
    std::vector<Word> words(c.prefix_words, SYNC_ROW_INSTRUCTION);
    std::uint32_t event_cycles = 7;
    ASSERT_TRUE(append_plain_delay_aligned(words, event_cycles, 7 + c.distance, c.parity));
    EXPECT_EQ(
        std::vector<Word>(words.begin() + static_cast<std::ptrdiff_t>(c.prefix_words), words.end()),
        c.appended);
    EXPECT_EQ(event_cycles, 7 + c.distance);
  }
}

// Reaching even parity from index 0 over one cycle would need two words, and with zero cycles
// after one prefix word no word can be added to make index 1 even.
TEST(PlainDelay, AlignedFormFailsWhenTheParityIsOutOfReach) {
  struct Case {
    const char* name;
    std::size_t prefix_words;
    std::uint32_t event_cycles;
    std::uint32_t target;
    const char* message;
  };
  // clang-format off
  const std::vector<Case> cases{
      {"one cycle, two words needed", 0, 0, 1, "SENDPICP instruction alignment"},
      {"no cycles, odd length", 1, 5, 5, "SENDPICP instruction alignment"},
      {"backwards", 0, 5, 4, "plan delay order"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Word> words(c.prefix_words, SYNC_ROW_INSTRUCTION);
    std::uint32_t event_cycles = c.event_cycles;
    const Status status = append_plain_delay_aligned(words, event_cycles, c.target, 0);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error(), ExchangeError::schedule(c.message));
    // A failed call leaves the vector at its prefix length, so no partial delay words remain.
    EXPECT_EQ(words.size(), c.prefix_words);
  }
}

}  // namespace
}  // namespace calden
