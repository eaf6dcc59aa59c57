/*
 * Tests of receive and send timing placement. scheduled_receive_window takes a receiver row's
 * timing measured at offset 0, moves it by an offset and stretches it for the number of payload
 * words. It returns the receive events with the source window, pointer cycle, payload end, horizon
 * and address. scheduled_sender_timing moves a sender row's payload window by an offset. The cases
 * cover ordinary and paired rows, when a previous receive stream drops the pointer event, each
 * missing-mark error and the exact 32-bit overflow bounds.
 */
#include "calden/schedule/receive_window.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "calden/program/row_timing.hpp"
#include "schedule/schedule_fixtures.hpp"

namespace calden {
namespace {

using namespace schedule_fixtures;

// The largest 32-bit cycle. Overflow cases place a window so its last cycle lands on this value or
// one past it.
constexpr std::uint32_t MAX_CYCLE = 4294967295u;

// Rows of the paired plan from logical 0 to logical 2 and 3 (64 words): tile
// 2 drives the paired mux (source 1, format 54, pointer 56, neutral 65,
// format end 118, horizon 125); tile 3 has only the PIC controls.
const Row PAIRED_EARLY_ROW = row_of(
    {0x41800003, 0x64002000, 0x61a40001, 0x60080000, 0x64022640, 0x61a40000, 0x40a00006,
     0x43a00000});
const Row PAIRED_LATE_ROW =
    row_of({0x41800003, 0x61ac0001, 0x60080000, 0x61ec0000, 0x40a00006, 0x43a00000});

// Templates at cycle 0 holding the source, neutral and pointer words of RECEIVER_3_WORDS. at()
// gives each the cycle a case expects.
const ReceiveEvent SOURCE_WORD{0, 0x64000000, ReceiveEventKind::OrdinarySource};
const ReceiveEvent NEUTRAL_WORD{0, 0x64008640, ReceiveEventKind::OrdinaryNeutral};
const ReceiveEvent POINTER_WORD{0, 0x61814000, ReceiveEventKind::Pointer};

// Takes the event by value, so the shared templates are never changed.
ReceiveEvent at(ReceiveEvent event, std::uint32_t cycles) {
  event.cycles = cycles;
  return event;
}

// Timing of a row placed at offset 0, the base that every window case shifts. unwrap records a
// failure if the row cannot be timed.
ReceiveRowTiming base_of(const Row& row) { return unwrap(receive_row_timing(row, 0)); }

// Worked numbers for 3 words at offset 0: the source select stays at 1 and the teardown lands at 1
// + 3 = 4. The pointer is at 53, the payload ends at 53 + 3 = 56 and the row's horizon 61 is kept.
// Offset 100 adds 100 to each cycle.
TEST(ScheduledReceiveWindow, OrdinaryRowMovesWithItsOffsetAndCountsOneSourceCyclePerWord) {
  struct Case {
    const char* name;
    std::uint32_t offset;
    std::uint32_t words;
    std::optional<ReceiveStream> previous;
    ScheduledReceiverWindow expected;
  };
  // An ordinary stream whose end address equals this row's address 0x50000, so the row continues
  // it without setting its pointer again. The next three cases change the mode, the address or
  // drop the address, and each keeps the pointer event.
  const ReceiveStream ordinary_at_row{ReceiveMode::Ordinary, 0, 0, 0x50000u};
  const std::array cases{
      Case{"offset 0",
           0,
           3,
           std::nullopt,
           {{at(SOURCE_WORD, 1), at(NEUTRAL_WORD, 4), at(POINTER_WORD, 53)},
            1, 4, 53, 56, 61, 0x50000u}},
      Case{"offset 100",
           100,
           3,
           std::nullopt,
           {{at(SOURCE_WORD, 101), at(NEUTRAL_WORD, 104), at(POINTER_WORD, 153)},
            101, 104, 153, 156, 161, 0x50000u}},
      Case{"contiguous after an ordinary stream: no pointer event",
           100,
           3,
           ordinary_at_row,
           {{at(SOURCE_WORD, 101), at(NEUTRAL_WORD, 104)}, 101, 104, 153, 156, 161, 0x50000u}},
      Case{"after a paired stream ending at the row's address",
           100,
           3,
           ReceiveStream{ReceiveMode::Paired64, 0, 0, 0x50000u},
           {{at(SOURCE_WORD, 101), at(NEUTRAL_WORD, 104), at(POINTER_WORD, 153)},
            101, 104, 153, 156, 161, 0x50000u}},
      Case{"after an ordinary stream ending one word further",
           100,
           3,
           ReceiveStream{ReceiveMode::Ordinary, 0, 0, 0x50004u},
           {{at(SOURCE_WORD, 101), at(NEUTRAL_WORD, 104), at(POINTER_WORD, 153)},
            101, 104, 153, 156, 161, 0x50000u}},
      Case{"after an ordinary stream without an address",
           0,
           3,
           ReceiveStream{ReceiveMode::Ordinary, 0, 0, std::nullopt},
           {{at(SOURCE_WORD, 1), at(NEUTRAL_WORD, 4), at(POINTER_WORD, 53)},
            1, 4, 53, 56, 61, 0x50000u}},
      // The teardown follows the source window, past the row's own; the
      // row's trailing guard is used up by the longer payload.
      Case{"10 words",
           0,
           10,
           std::nullopt,
           {{at(SOURCE_WORD, 1), at(NEUTRAL_WORD, 11), at(POINTER_WORD, 53)},
            1, 11, 53, 63, 63, 0x50000u}},
      // The teardown lands on the pointer cycle: the two share a cycle and
      // keep the row's order.
      Case{"52 words",
           0,
           52,
           std::nullopt,
           {{at(SOURCE_WORD, 1), at(NEUTRAL_WORD, 53), at(POINTER_WORD, 53)},
            1, 53, 53, 105, 105, 0x50000u}},
  };
  // The base is computed once; only the offset, word count and previous stream differ between
  // cases.
  const ReceiveRowTiming base = base_of(RECEIVER_3_WORDS);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scheduled_receive_window(base, c.offset, c.words, c.previous), c.expected);
  }
}

// Worked for the early row: the window runs from source 1 to format end 118, which is later than
// neutral 65. The payload ends at 56 + 64 = 120 and the horizon is 125, as the row gives it. The
// late row's window starts at its format 54 instead.
TEST(ScheduledReceiveWindow, PairedRowKeepsItsControlsAndSpansItsFormat) {
  const ReceiveEvent early_source{1, 0x64002000, ReceiveEventKind::PairedSource};
  const ReceiveEvent early_format{54, 0x61a40001, ReceiveEventKind::Format};
  const ReceiveEvent pointer{56, 0x60080000, ReceiveEventKind::Pointer};
  const ReceiveEvent early_neutral{65, 0x64022640, ReceiveEventKind::PairedNeutral};
  const ReceiveEvent early_format_end{118, 0x61a40000, ReceiveEventKind::Format};
  const ReceiveEvent late_format{54, 0x61ac0001, ReceiveEventKind::Format};
  const ReceiveEvent late_format_end{118, 0x61ec0000, ReceiveEventKind::Format};

  // The source window runs from the first mux or format control to the
  // later of the neutral control and the format end.
  EXPECT_EQ(scheduled_receive_window(base_of(PAIRED_EARLY_ROW), 0, 64, std::nullopt),
            (ScheduledReceiverWindow{
                {early_source, early_format, pointer, early_neutral, early_format_end},
                1, 118, 56, 120, 125, 0u}));
  // Without mux controls the format alone bounds the source window.
  EXPECT_EQ(scheduled_receive_window(base_of(PAIRED_LATE_ROW), 0, 64, std::nullopt),
            (ScheduledReceiverWindow{{late_format, pointer, late_format_end},
                                     54, 118, 56, 120, 125, 0u}));
  // A paired row always sets its own pointer, even right after a stream
  // that ended at its address.
  for (const ReceiveMode mode : {ReceiveMode::Ordinary, ReceiveMode::Paired64}) {
    SCOPED_TRACE(mode);
    const auto window =
        scheduled_receive_window(base_of(PAIRED_LATE_ROW), 10, 64, ReceiveStream{mode, 0, 0, 0u});
    ASSERT_TRUE(window.has_value()) << window.error();
    // Offset 10 moves format 54, pointer 56 and format end 118 to 64, 66 and 128. The pointer
    // event is present for both previous modes.
    EXPECT_EQ(window->events, (std::vector{at(late_format, 64), at(pointer, 66),
                                           at(late_format_end, 128)}));
  }

  // A source after the format start, and a neutral control after the
  // format end.
  ReceiveRowTiming reordered = base_of(PAIRED_EARLY_ROW);
  // Moving the source to 60, after format start 54, leaves the window starting at 54. Moving the
  // neutral to 121, past format end 118, makes it end at 121. The window takes the earliest start
  // and the latest end.
  reordered.source_cycles = 60;
  reordered.neutral_cycles = 121;
  const auto window = scheduled_receive_window(reordered, 0, 64, std::nullopt);
  ASSERT_TRUE(window.has_value()) << window.error();
  EXPECT_EQ(window->source_start, 54u);
  EXPECT_EQ(window->source_end, 121u);
}

// Each case removes one mark or pushes one sum past MAX_CYCLE. Worked bounds: offset MAX_CYCLE -
// 60 plus horizon 61 is one past the limit. MAX_CYCLE words after source 1 overflow the source
// window. Pointer 53 plus MAX_CYCLE - 52 words overflows the payload end.
TEST(ScheduledReceiveWindow, ReportsMissingMarksOverflowsAndClashingControls) {
  const ReceiveRowTiming ordinary = base_of(RECEIVER_3_WORDS);
  ReceiveRowTiming without_source = ordinary;
  without_source.source_cycles.reset();
  // RECEIVER_3_WORDS without its pointer control word, so the row can be timed but has no pointer
  // mark.
  const ReceiveRowTiming without_pointer =
      base_of(row_of({0x41800003, 0x64000000, 0x64008640, 0x40a00007, 0x43a00000}));
  ReceiveRowTiming without_format_start = base_of(PAIRED_EARLY_ROW);
  without_format_start.format_start_cycles.reset();
  ReceiveRowTiming without_format_end = base_of(PAIRED_EARLY_ROW);
  without_format_end.format_end_cycles.reset();

  struct Case {
    const char* name;
    ReceiveRowTiming base;
    std::uint32_t offset;
    std::uint32_t words;
    ExchangeError expected;
  };
  const std::array cases{
      Case{"no source mark", without_source, 0, 3,
           ExchangeError::schedule("receive source timing")},
      Case{"no pointer mark", without_pointer, 0, 3,
           ExchangeError::schedule("receive pointer event")},
      Case{"paired without format start", without_format_start, 0, 64,
           ExchangeError::schedule("paired receive format start")},
      Case{"paired without format end", without_format_end, 0, 64,
           ExchangeError::schedule("paired receive format end")},
      Case{"horizon past 32 bits", ordinary, MAX_CYCLE - 60,
           3, ExchangeError::schedule("receive offset overflow")},
      Case{"source window past 32 bits", ordinary, 0, MAX_CYCLE,
           ExchangeError::schedule("receive source timing overflow")},
      Case{"payload window past 32 bits", ordinary, 0, MAX_CYCLE - 52,
           ExchangeError::schedule("receive payload timing overflow")},
      // Zero words put the teardown on the source select: two XPIC controls
      // in one cycle.
      Case{"no words", ordinary, 0, 0,
           ExchangeError::schedule("incompatible simultaneous receive controls")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_error(scheduled_receive_window(c.base, c.offset, c.words, std::nullopt), c.expected);
  }

  // The largest placements that still fit.
  const auto last_offset = scheduled_receive_window(ordinary, MAX_CYCLE - 61, 3, std::nullopt);
  // One cycle less in each sum fits exactly. Offset MAX_CYCLE - 61 puts the horizon on MAX_CYCLE.
  // MAX_CYCLE - 53 words end the payload at 53 + MAX_CYCLE - 53 = MAX_CYCLE, which also becomes
  // the horizon.
  ASSERT_TRUE(last_offset.has_value()) << last_offset.error();
  EXPECT_EQ(last_offset->horizon, MAX_CYCLE);
  const auto last_word = scheduled_receive_window(ordinary, 0, MAX_CYCLE - 53, std::nullopt);
  ASSERT_TRUE(last_word.has_value()) << last_word.error();
  EXPECT_EQ(last_word->payload_end, MAX_CYCLE);
  EXPECT_EQ(last_word->horizon, MAX_CYCLE);
}

// SENDER_3_WORDS at offset 0 gives payload 23..26 and ends at 26, and any offset adds to all three
// values. A receiver row has no payload. A row without the leading word that SENDER_3_WORDS begins
// with fails at entry. Offset MAX_CYCLE - 25 puts the end one past the limit.
TEST(ScheduledSenderTiming, IsTheRowTimingAtTheOffset) {
  EXPECT_EQ(scheduled_sender_timing(SENDER_3_WORDS, 0), (ScheduledSenderTiming{23, 26, 26}));
  EXPECT_EQ(scheduled_sender_timing(SENDER_3_WORDS, 100), (ScheduledSenderTiming{123, 126, 126}));
  expect_error(scheduled_sender_timing(RECEIVER_3_WORDS, 0),
               ExchangeError::schedule("sender payload"));
  expect_error(scheduled_sender_timing(row_of({0x78400003, 0x43a00000}), 0),
               ExchangeError::schedule("sender row entry"));
  expect_error(scheduled_sender_timing(SENDER_3_WORDS, MAX_CYCLE - 25),
               ExchangeError::schedule("sender event horizon overflow"));
}

}  // namespace
}  // namespace calden
