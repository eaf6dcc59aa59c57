/*
 * Tests the row readers. sender_row_timing turns a sender row into its send start, send end and
 * horizon cycles at a given offset. receive_row_timing reads a receiver row into its mode, its
 * events and the cycle of each kind of control. receive_row_timing_from_base shifts an already
 * read timing by an offset and must agree with reading the row at that offset. Malformed rows must
 * each produce their own schedule error, and rows read back must encode again to the same words.
 */
#include "calden/program/row_timing.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "calden/encoding/instruction_words.hpp"
#include "calden/program/control_encoding.hpp"

namespace calden {
namespace {

/// A row from its leading words, zero-filled.
Row row_of(std::initializer_list<Word> words) {
  // Value-initialising the array zero-fills every word after the listed ones.
  Row row{};
  std::copy(words.begin(), words.end(), row.begin());
  return row;
}

// Multicast of 3 words from logical 0 to 274 and 1286 on t1472.
const Row MULTICAST_SENDER = row_of({0x41800003, 0x40a00016, 0x78400003, 0x43a00000});
const Row MULTICAST_RECEIVER =
    row_of({0x41800003, 0x64000000, 0x64008640, 0x61814000, 0x40a00007, 0x43a00000});
// A receiver row whose source select and pointer share one SENDPICP.
const Row CONTROL_PAIR_RECEIVER =
    row_of({0x41800003, 0x40a00008, 0xf2600000, 0x00954000, 0x64000640, 0x40a00009, 0x43a00000});
// The early tile of a paired transfer (sender 0, receivers 2 and 3, 64 words).
const Row PAIRED_EARLY_RECEIVER = row_of({0x41800003, 0x64002000, 0x61a40001, 0x60080000,
                                          0x64022640, 0x61a40000, 0x40a00006, 0x43a00000});
// The other tile of that pair programs no XPIC control.
const Row PAIRED_LATE_RECEIVER =
    row_of({0x41800003, 0x61ac0001, 0x60080000, 0x61ec0000, 0x40a00006, 0x43a00000});

// The timing that MULTICAST_RECEIVER must read back at offset 0; the shift and debug-text tests
// build on it.
ReceiveRowTiming multicast_receiver_timing() {
  ReceiveRowTiming timing;
  timing.mode = ReceiveMode::Ordinary;
  timing.events = {{1, 0x64000000, ReceiveEventKind::OrdinarySource},
                   {4, 0x64008640, ReceiveEventKind::OrdinaryNeutral},
                   {53, 0x61814000, ReceiveEventKind::Pointer}};
  timing.source_cycles = 1;
  timing.neutral_cycles = 4;
  timing.pointer_cycles = 53;
  timing.horizon_cycles = 61;
  timing.pointer_address = 0x50000;
  return timing;
}

// Expected values are start, end and horizon; the horizon goes beyond the end only when a delay
// follows the last send, as in "no lead, trailing delay" with end 1 and horizon 6.
TEST(SenderRowTiming, ReadsPayloadAndHorizonAtAnOffset) {
  struct Case {
    const char* name;
    Row row;
    std::uint32_t offset;
    SenderRowTiming expected;
  };
  // clang-format off
  const std::vector<Case> cases{
      {"multicast at 0", MULTICAST_SENDER, 0, {23, 26, 26}},
      {"multicast at 100", MULTICAST_SENDER, 100, {123, 126, 126}},
      {"no lead, trailing delay", row_of({0x41800003, 0x78000001, 0x40a00004, 0x43a00000}), 0,
       {0, 1, 6}},
      {"send then send-off", row_of({0x41800003, 0x40a0007d, 0x7fe00002, 0x70000002, 0x43a00000}),
       0, {126, 191, 191}},
      {"send control words only advance", row_of({0x41800003, 0x73b40007, 0x78000001, 0x43a00000}),
       0, {30, 31, 31}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sender_row_timing(c.row, c.offset), c.expected);
  }
}

// The sync word must sit at index 0, the row needs a return and at least one payload send, and the
// offset plus the horizon must fit in 32 bits.
TEST(SenderRowTiming, ReportsMalformedRows) {
  struct Case {
    const char* name;
    Row row;
    std::uint32_t offset;
    const char* message;
  };
  // clang-format off
  const std::vector<Case> cases{
      {"patch index in front", row_of({1, 0x41800003, 0x78000001, 0x43a00000}), 0,
       "sender row entry"},
      {"no return", row_of({0x41800003, 0x78000001}), 0, "sender row return"},
      {"no payload send", row_of({0x41800003, 0x40a00004, 0x43a00000}), 0, "sender payload"},
      {"counter overflow", MULTICAST_SENDER, 0xffffffe6, "sender event horizon overflow"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto timing = sender_row_timing(c.row, c.offset);
    ASSERT_FALSE(timing.has_value());
    EXPECT_EQ(timing.error(), ExchangeError::schedule(c.message));
  }
  // Boundary: 0xffffffe5 + 26 = 0xffffffff still fits, while 0xffffffe6 + 26 = 2^32 overflows.
  EXPECT_TRUE(sender_row_timing(MULTICAST_SENDER, 0xffffffe5).has_value());
}

TEST(ReceiveRowTiming, ReadsMulticastReceiverRow) {
  EXPECT_EQ(receive_row_timing(MULTICAST_RECEIVER, 0), multicast_receiver_timing());
}

// Shifting by 100 moves every event and every per-kind cycle: 1, 4, 53 and horizon 61 become 101,
// 104, 153 and 161; mode and pointer address stay as they are.
TEST(ReceiveRowTiming, ReplacingFromBaseShiftsEveryCycle) {
  const ReceiveRowTiming base = multicast_receiver_timing();
  ReceiveRowTiming expected = base;
  expected.events[0].cycles = 101;
  expected.events[1].cycles = 104;
  expected.events[2].cycles = 153;
  expected.source_cycles = 101;
  expected.neutral_cycles = 104;
  expected.pointer_cycles = 153;
  expected.horizon_cycles = 161;
  EXPECT_EQ(receive_row_timing_from_base(base, 100), expected);
  EXPECT_EQ(receive_row_timing(MULTICAST_RECEIVER, 100), expected);

  const auto paired = receive_row_timing(PAIRED_EARLY_RECEIVER, 0);
  ASSERT_TRUE(paired.has_value());
  // The shift must also preserve the paired fields, so shifting a paired timing by 7 equals
  // reading the row at offset 7.
  EXPECT_EQ(receive_row_timing_from_base(*paired, 7), receive_row_timing(PAIRED_EARLY_RECEIVER, 7));

  // The horizon 61 plus 4294967235 is exactly 2^32 and overflows; one cycle less gives 2^32 - 1,
  // which fits.
  const auto overflow = receive_row_timing_from_base(base, 4294967235);
  ASSERT_FALSE(overflow.has_value());
  EXPECT_EQ(overflow.error(), ExchangeError::schedule("receive offset overflow"));
  EXPECT_TRUE(receive_row_timing_from_base(base, 4294967234).has_value());
}

// Both controls of the SENDPICP are dated cycle 10, one cycle after the send word starts; reading
// at offset 5 moves the pointer to 15.
TEST(ReceiveRowTiming, ControlPairAppliesBothControlsOneCycleAfterItStarts) {
  ReceiveRowTiming expected;
  expected.mode = ReceiveMode::Ordinary;
  expected.events = {{10, 0x64000025, ReceiveEventKind::OrdinarySource},
                     {10, 0x60014000, ReceiveEventKind::Pointer},
                     {30, 0x64000640, ReceiveEventKind::OrdinaryNeutral}};
  expected.source_cycles = 10;
  expected.pointer_cycles = 10;
  expected.neutral_cycles = 30;
  expected.horizon_cycles = 40;
  expected.pointer_address = 0x50000;
  const auto timing = receive_row_timing(CONTROL_PAIR_RECEIVER, 0);
  ASSERT_EQ(timing, expected);
  EXPECT_EQ(receive_row_timing(CONTROL_PAIR_RECEIVER, 5), receive_row_timing_from_base(*timing, 5));
  EXPECT_EQ(receive_row_timing(CONTROL_PAIR_RECEIVER, 5)->events[1].cycles, 15u);

  std::vector<Word> words{SYNC_ROW_INSTRUCTION};
  std::uint32_t event_cycles = 0;
  // Encoding the read events again with horizon 40 must rebuild the row from its sync word through
  // its return, i.e. the first seven words.
  ASSERT_TRUE(append_receive_events(words, event_cycles, timing->events, 40, false));
  words.push_back(RETURN_INSTRUCTION);
  EXPECT_EQ(words,
            std::vector<Word>(CONTROL_PAIR_RECEIVER.begin(), CONTROL_PAIR_RECEIVER.begin() + 7));
}

// Paired rows read as Paired64 with format start and end cycles; the early tile also carries the
// paired source and neutral XPIC controls.
TEST(ReceiveRowTiming, ReadsPairedReceiverRows) {
  const auto early = receive_row_timing(PAIRED_EARLY_RECEIVER, 0);
  ASSERT_TRUE(early.has_value());
  EXPECT_EQ(early->mode, ReceiveMode::Paired64);
  EXPECT_EQ(early->events,
            (std::vector<ReceiveEvent>{{1, 0x64002000, ReceiveEventKind::PairedSource},
                                       {54, 0x61a40001, ReceiveEventKind::Format},
                                       {56, 0x60080000, ReceiveEventKind::Pointer},
                                       {65, 0x64022640, ReceiveEventKind::PairedNeutral},
                                       {118, 0x61a40000, ReceiveEventKind::Format}}));
  EXPECT_EQ(early->source_cycles, 1u);
  EXPECT_EQ(early->neutral_cycles, 65u);
  EXPECT_EQ(early->format_start_cycles, 54u);
  EXPECT_EQ(early->format_end_cycles, 118u);
  EXPECT_EQ(early->pointer_cycles, 56u);
  EXPECT_EQ(early->pointer_address, 0u);
  EXPECT_EQ(early->horizon_cycles, 125u);

  const auto late = receive_row_timing(PAIRED_LATE_RECEIVER, 0);
  ASSERT_TRUE(late.has_value());
  EXPECT_EQ(late->mode, ReceiveMode::Paired64);
  // The late tile has no XPIC control, so its source and neutral stay empty, yet its format cycles
  // and horizon match the early tile's.
  EXPECT_EQ(late->source_cycles, std::nullopt);
  EXPECT_EQ(late->neutral_cycles, std::nullopt);
  EXPECT_EQ(late->format_start_cycles, 54u);
  EXPECT_EQ(late->format_end_cycles, 118u);
  EXPECT_EQ(late->horizon_cycles, 125u);
}

// Each case contradicts one rule of a receive row, and each rule has its own message.
TEST(ReceiveRowTiming, ReportsRowsWhoseControlsContradictEachOther) {
  constexpr Word SOURCE = 0x64000025;   // XPIC, tile 37, advance 1
  constexpr Word NEUTRAL = 0x64000640;  // XPIC, neutral, advance 1
  constexpr Word POINTER = 0x60014000;  // PIC pointer, advance 1
  struct Case {
    const char* name;
    Row row;
    std::uint32_t offset;
    const char* message;
  };
  // clang-format off
  const std::vector<Case> cases{
      {"patch index in front", row_of({1, 0x41800003, SOURCE, NEUTRAL, 0x43a00000}), 0,
       "receive row entry"},
      {"no return", row_of({0x41800003, SOURCE, NEUTRAL}), 0, "receive row return"},
      {"counter overflow", MULTICAST_RECEIVER, 0xffffffff, "receive event horizon overflow"},
      {"pair effect overflow", CONTROL_PAIR_RECEIVER, 0xfffffff6, "receive event horizon overflow"},
      {"two sources", row_of({0x41800003, SOURCE, SOURCE, 0x43a00000}), 0,
       "multiple receive sources"},
      {"two teardowns", row_of({0x41800003, SOURCE, NEUTRAL, NEUTRAL, 0x43a00000}), 0,
       "multiple receive teardowns"},
      {"two pointers", row_of({0x41800003, SOURCE, POINTER, POINTER, NEUTRAL, 0x43a00000}), 0,
       "multiple receive pointers"},
      {"two format starts", row_of({0x41800003, 0x60040001, 0x60040002, 0x60040000, 0x43a00000}), 0,
       "multiple paired format starts"},
      {"two format ends", row_of({0x41800003, 0x60040001, 0x60040000, 0x60040000, 0x43a00000}), 0,
       "multiple paired format ends"},
      {"format value 3", row_of({0x41800003, 0x60040003, 0x43a00000}), 0,
       "paired receive format value"},
      {"paired flag without format", row_of({0x41800003, 0x64002025, 0x64002640, 0x43a00000}), 0,
       "incomplete paired receive format"},
      {"format start without end", row_of({0x41800003, SOURCE, NEUTRAL, 0x60040001, 0x43a00000}), 0,
       "incomplete paired receive format"},
      {"source only", row_of({0x41800003, SOURCE, 0x43a00000}), 0,
       "incomplete ordinary receive mux"},
      {"nothing at all", row_of({0x41800003, 0x40a00004, 0x43a00000}), 0,
       "incomplete ordinary receive mux"},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Names the failing case in the gtest output, since all cases share the assertions.
    SCOPED_TRACE(c.name);
    const auto timing = receive_row_timing(c.row, c.offset);
    ASSERT_FALSE(timing.has_value());
    EXPECT_EQ(timing.error(), ExchangeError::schedule(c.message));
  }
}

// The read stops at the first return word, so the source control and the stray word placed after
// it change nothing.
TEST(ReceiveRowTiming, RowEndsAtTheFirstReturnWord) {
  // Words after the return are not read.
  Row row = MULTICAST_RECEIVER;
  row[6] = 0x64000025;
  row[7] = 0x12345678;
  EXPECT_EQ(receive_row_timing(row, 0), multicast_receiver_timing());
}

// Optional fields print as Some(value) or None, and the pointer address prints in decimal.
TEST(RowTiming, DebugTextNamesEveryField) {
  std::ostringstream sender;
  sender << SenderRowTiming{23, 26, 26};
  EXPECT_EQ(sender.str(),
            "SenderRowTiming { start_cycles: 23, end_cycles: 26, horizon_cycles: 26 }");
  std::ostringstream receiver;
  receiver << multicast_receiver_timing();
  EXPECT_EQ(receiver.str(),
            "ReceiveRowTiming { mode: Ordinary, events: [ReceiveEvent { cycles: 1, instruction: "
            "1677721600, kind: OrdinarySource }, ReceiveEvent { cycles: 4, instruction: "
            "1677755968, kind: OrdinaryNeutral }, ReceiveEvent { cycles: 53, instruction: "
            "1635860480, kind: Pointer }], neutral_cycles: Some(4), source_cycles: Some(1), "
            "format_start_cycles: None, format_end_cycles: None, pointer_cycles: Some(53), "
            "horizon_cycles: 61, pointer_address: Some(327680) }");
}

}  // namespace
}  // namespace calden
