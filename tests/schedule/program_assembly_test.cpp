/*
 * Example tests of program assembly. plan_event_cycles totals the cycles a word list advances.
 * build_scheduled_program lays sender rows and receive events out as one word program that ends at
 * the horizon. Most tests compare against a hand-written program. Some shuffle the same inputs to
 * show the result depends only on the timeline, and others expect the schedule error of the rule
 * that rejects the timeline.
 */
#include "calden/schedule/program_assembly.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "schedule/schedule_fixtures.hpp"

namespace calden {
namespace {

using namespace schedule_fixtures;

using Program = std::vector<Word>;

// The longest single delay. The horizon cases show longer waits chained as several delays: 524289
// becomes MAX_DELAY followed by the one-cycle 0x40a00000.
constexpr Word MAX_DELAY = 0x40a7ffff;  // 524288 cycles

// A 10-word message (send control 1), and the 100-word point-to-point row
// of logical 0 -> 1286 (a send of 64 words and a send-off of 36).
const Row SENDER_10 = row_of({0x41800003, 0x79200001, 0x43a00000});
const Row SENDER_100 = row_of({0x41800003, 0x40a00086, 0x7fe00001, 0x74600001, 0x43a00000});

// Takes the vectors by value so tests can pass braced lists and temporaries straight in.
Result<Program> build(std::vector<ScheduledSenderRow> senders, std::vector<ReceiveEvent> events,
                      std::uint32_t horizon) {
  return build_scheduled_program(senders, events, horizon);
}

// Worked total: two MAX_DELAY words and 0x40a00004 give 524288 + 524288 + 5 = 1048581, and
// RETURN_INSTRUCTION adds nothing. In the SENDPICP cases the trailing 0x40a00005 counts 6 cycles
// only as a word of its own, so the pair's second word is not counted.
TEST(PlanEventCycles, SumsAdvancesCountingAControlPairOnce) {
  struct Case {
    const char* name;
    std::vector<Word> words;
    std::uint32_t cycles;
  };
  const std::array cases{
      Case{"nothing", {}, 0},
      Case{"multicast sender row", {SENDER_3_WORDS.begin(), SENDER_3_WORDS.end()}, 26},
      Case{"multicast receiver row", {RECEIVER_3_WORDS.begin(), RECEIVER_3_WORDS.end()}, 61},
      // The second word of a SENDPICP is skipped even when it reads as a delay.
      Case{"SENDPICP", {0xf2600000, 0x40a00005}, 20},
      Case{"SENDPICP then a delay", {0xf2600000, 0x40a00005, 0x40a00005}, 26},
      Case{"long delays", {MAX_DELAY, MAX_DELAY, 0x40a00004, RETURN_INSTRUCTION}, 1048581},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plan_event_cycles(c.words), c.cycles);
  }
}

// 8191 maximal delays make 4294443008 cycles, and 0x40a7fffe adds 524287 to reach exactly
// 4294967295, the largest 32-bit total. One more one-cycle delay must fail rather than wrap around
// to zero.
TEST(PlanEventCycles, FailsOnlyPastThirtyTwoBits) {
  std::vector<Word> words(8191, MAX_DELAY);
  words.push_back(0x40a7fffe);
  EXPECT_EQ(plan_event_cycles(words), 4294967295u);
  words.push_back(0x40a00000);
  expect_error(plan_event_cycles(words), ExchangeError::schedule("plan event horizon overflow"));
}

// The horizon is split into delays of at most 524288 cycles, with the remainder last. A zero
// horizon leaves only RETURN_INSTRUCTION.
TEST(BuildScheduledProgram, EmptyTimelineIsDelaysUpToTheHorizon) {
  struct Case {
    std::uint32_t horizon;
    Program program;
  };
  const std::array cases{
      Case{0, {RETURN_INSTRUCTION}},
      Case{1, {0x40a00000, RETURN_INSTRUCTION}},
      Case{524288, {MAX_DELAY, RETURN_INSTRUCTION}},
      Case{524289, {MAX_DELAY, 0x40a00000, RETURN_INSTRUCTION}},
      Case{1048581, {MAX_DELAY, MAX_DELAY, 0x40a00004, RETURN_INSTRUCTION}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.horizon);
    const auto program = build({}, {}, c.horizon);
    EXPECT_EQ(program, c.program);
    if (program) {
      // Round trip: counting the built program must give back the horizon it was built for.
      EXPECT_EQ(plan_event_cycles(*program), c.horizon);
    }
  }
}

// A source select and a pointer due at cycle 10 share one SENDPICP. Its controls apply one cycle
// after it starts, so it must start at cycle 9. Those 9 cycles are split as 8 + 1 over two delay
// words so the pair starts at even index 2. Event order must not matter.
TEST(BuildScheduledProgram, ControlPairSharesOneEvenSendpicp) {
  const ReceiveEvent source = source_event(10, 37);
  const ReceiveEvent pointer = pointer_event(10, 0x14000);
  const Program expected{0x40a00007, 0x40a00000, 0xf1400000, 0x00954000, RETURN_INSTRUCTION};
  EXPECT_EQ(build({}, {source, pointer}, 20), expected);
  EXPECT_EQ(build({}, {pointer, source}, 20), expected);
}

TEST(BuildScheduledProgram, InterleavesControlsAroundAndInsideMessages) {
  // A pointer before the message, a source select fused into it, a
  // teardown after it.
  const std::vector<ReceiveEvent> events{
      pointer_event(5, 0x100),
      {50, 0x6400c005, ReceiveEventKind::OrdinarySource},
      neutral_event(120),
  };
  const Program expected{0x60200100, 0x40a00004, 0x7cc00001, 0x77900005,
                         0x64024640, 0x40a00009, RETURN_INSTRUCTION};
  EXPECT_EQ(build({{SENDER_100, 10, 110}}, events, 130), expected);
  // Same events, out of cycle order: the program must not change.
  EXPECT_EQ(build({{SENDER_100, 10, 110}}, {events[2], events[0], events[1]}, 130), expected);
}

TEST(BuildScheduledProgram, InputOrderDoesNotChangeTheProgram) {
  const std::vector<ScheduledSenderRow> senders{{SENDER_10, 10, 20}, {SENDER_10, 40, 50}};
  const std::vector<ReceiveEvent> events{
      source_event(30, 37), pointer_event(30, 0x14000), neutral_event(35),
      source_event(45, 37), pointer_event(60, 0x100),
  };
  // The pair at 30 needs two delay words to start at an even index; the
  // source select at 45 rides on the second message.
  const Program expected{0x40a00009, 0x79200001, 0x40a00007, 0x40a00000, 0xf0800000,
                         0x00954000, 0x64000640, 0x40a00004, 0x78600001, 0x70b00025,
                         0x60480100, 0x40a00009, RETURN_INSTRUCTION};
  // ASSERT, so the shuffled runs below are only compared against a checked baseline.
  ASSERT_EQ(build(senders, events, 70), expected);

  // A fixed seed keeps the 20 shuffles reproducible when a trial fails.
  std::mt19937 random(20240611);
  for (int trial = 0; trial < 20; ++trial) {
    std::vector<ScheduledSenderRow> shuffled_senders = senders;
    std::vector<ReceiveEvent> shuffled_events = events;
    std::shuffle(shuffled_senders.begin(), shuffled_senders.end(), random);
    std::shuffle(shuffled_events.begin(), shuffled_events.end(), random);
    SCOPED_TRACE(trial);
    EXPECT_EQ(build(shuffled_senders, shuffled_events, 70), expected);
  }
}

// The message window is cycles 10 to 20. A neutral control is moved from 9 to 21 to show when the
// message's send words carry it and when it needs a control word of its own.
TEST(BuildScheduledProgram, ControlsFromAMessageStartThroughItsEndBelongToTheMessage) {
  struct Case {
    std::uint32_t neutral_cycles;
    Result<Program> program;
  };
  const std::array cases{
      // Before the start: a control word of its own.
      Case{9, Program{0x64020640, 0x40a00000, 0x79200001, 0x40a00009, RETURN_INSTRUCTION}},
      // On the first or second cycle: the message cannot carry it.
      Case{10, fail(ExchangeError::schedule("send control order"))},
      Case{11, fail(ExchangeError::schedule("unencodable initial send control"))},
      Case{12, Program{0x40a00009, 0x78000001, 0x71100640, 0x40a00009, RETURN_INSTRUCTION}},
      // On the end: carried by the last sent word.
      Case{20, Program{0x40a00009, 0x79000001, 0x70100640, 0x40a00009, RETURN_INSTRUCTION}},
      // After the end: a control word of its own.
      Case{21, Program{0x40a00009, 0x79200001, 0x64000640, 0x40a00008, RETURN_INSTRUCTION}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.neutral_cycles);
    EXPECT_EQ(build({{SENDER_10, 10, 20}}, {neutral_event(c.neutral_cycles)}, 30), c.program);
  }
}

// Windows 10..20 and 20..30 touch without overlapping, so the second send follows the first with
// no delay between them.
TEST(BuildScheduledProgram, TouchingMessagesPassAndOverlappingOnesFailFirst) {
  const ScheduledSenderRow first{SENDER_10, 10, 20};
  const ScheduledSenderRow second{SENDER_10, 20, 30};
  const Program expected{0x40a00009, 0x79200001, 0x79200001, RETURN_INSTRUCTION};
  EXPECT_EQ(build({first, second}, {}, 30), expected);
  EXPECT_EQ(build({second, first}, {}, 30), expected);

  // Reported before the receive events, which are themselves invalid.
  const std::vector<ReceiveEvent> clashing{neutral_event(5), source_event(5, 37)};
  // Ending at 21 overlaps the second message by one cycle and also runs past the 10-word payload.
  // The overlap is what must be reported, in either sender order.
  const ScheduledSenderRow longer{SENDER_10, 10, 21};
  for (const auto& senders : {std::vector{longer, second}, std::vector{second, longer}}) {
    expect_error(build(senders, clashing, 30),
                 ExchangeError::schedule("overlapping outgoing messages"));
  }
}

// One case per rule, so the error shows which check rejected the timeline. For the pair at cycle
// 2, its SENDPICP would start at cycle 1. That leaves room for only one one-cycle delay before it,
// which puts it at an odd index.
TEST(BuildScheduledProgram, PassesOnTheErrorOfTheFailingSegment) {
  struct Case {
    const char* name;
    std::vector<ScheduledSenderRow> senders;
    std::vector<ReceiveEvent> events;
    std::uint32_t horizon;
    ExchangeError expected;
  };
  const std::array cases{
      Case{"two XPIC controls in one cycle",
           {},
           {neutral_event(5), source_event(5, 37)},
           10,
           ExchangeError::schedule("incompatible simultaneous receive controls")},
      Case{"control pair one cycle after an empty start",
           {},
           {source_event(2, 37), pointer_event(2, 0x14000)},
           10,
           ExchangeError::schedule("SENDPICP instruction alignment")},
      Case{"control pair at phase entry",
           {},
           {source_event(0, 37), pointer_event(0, 0x14000)},
           10,
           ExchangeError::schedule("receive control at phase entry")},
      Case{"horizon before the message end",
           {{SENDER_10, 10, 20}},
           {},
           15,
           ExchangeError::schedule("plan delay order")},
      Case{"horizon before the last control",
           {},
           {neutral_event(40)},
           30,
           ExchangeError::schedule("plan delay order")},
      Case{"message window longer than its payload",
           {{SENDER_10, 10, 21}},
           {},
           30,
           ExchangeError::schedule("sender payload horizon")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_error(build(c.senders, c.events, c.horizon), c.expected);
  }
}

}  // namespace
}  // namespace calden
