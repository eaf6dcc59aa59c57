/*
 * Checks how a tile's outgoing sender rows and incoming receiver rows are placed on one shared
 * cycle timeline and assembled into a single program. The two searches return the first offset, at
 * or after a requested one, where a row fits. The two append calls then place a row at a given
 * offset: on success they update senders, receive events, event_cycles and the receive stream
 * together, and on any error they leave the schedule exactly as it was. The receive stream records
 * where the last incoming stream ends and which address follows it. A later receiver can then take
 * over the mux on that cycle and, when it writes at that address, reuse the earlier pointer.
 * finish and build_scheduled_program build the same words from the schedule's fields, and
 * reservations made through the tile timeline block both searches and placements.
 */
#include "calden/schedule/tile_program_schedule.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "calden/planning/plan_patching.hpp"
#include "calden/program/row_timing.hpp"
#include "calden/schedule/program_assembly.hpp"
#include "schedule/prepared_row.hpp"
#include "schedule/tile_timeline.hpp"
#include "schedule/schedule_fixtures.hpp"

namespace calden {
namespace {

using namespace schedule_fixtures;

// The largest 32-bit cycle count. Tests put payloads and horizons right against it to reach the
// overflow checks.
constexpr std::uint32_t MAX_CYCLE = 4294967295u;

// The paired row of logical 3 in the 64-word paired plan from logical 0 to
// logical 2 and 3: format start at 54, pointer at 56, format end at 118.
const Row PAIRED_LATE_ROW =
    row_of({0x41800003, 0x61ac0001, 0x60080000, 0x61ec0000, 0x40a00006, 0x43a00000});
// The early row of that plan (paired source at 1, neutral at 65).
const Row PAIRED_EARLY_ROW = row_of(
    {0x41800003, 0x64002000, 0x61a40001, 0x60080000, 0x64022640, 0x61a40000, 0x40a00006,
     0x43a00000});

// Takes the row by value, so the caller's row is left unpatched. A failed patch only records a
// non-fatal test failure, and the unpatched row is still returned.
Row with_address(Row row, std::uint32_t byte_address) {
  EXPECT_TRUE(patch_receiver_address(row, byte_address).has_value());
  return row;
}

/// The receiver row of a transfer into logical 0 whose sender needs no lead
/// time: source at 1, pointer at 53 (52 for 52 words).
Row row_into_tile_0(std::size_t sender_index, std::uint32_t count, std::uint32_t byte_address) {
  // Computed once and shared by every call. at() throws if a test asks for more senders than
  // exist.
  static const std::vector<std::uint16_t> senders = senders_without_lead(0);
  return with_address(plan(senders.at(sender_index), 0, count).receivers[0], byte_address);
}

// Starts with zero event_cycles and no receive stream, so searches see only the given senders and
// events and never a stream to continue.
TileProgramSchedule schedule_with(std::vector<ScheduledSenderRow> senders,
                                  std::vector<ReceiveEvent> events) {
  return TileProgramSchedule(std::move(senders), std::move(events), 0, std::nullopt);
}

/// The program a schedule's fields assemble to from scratch.
Result<std::vector<Word>> assembled(const TileProgramSchedule& schedule) {
  // Leaves out the receive stream. Tests compare this with finish() to show that the program
  // depends only on these three fields.
  return build_scheduled_program(schedule.senders(), schedule.receive_events(),
                                 schedule.event_cycles());
}

TEST(TileProgramSchedule, StartsEmptyAndHoldsTheFieldsItIsBuiltFrom) {
  // A default schedule has nothing placed, and finishing it yields the return word alone.
  const TileProgramSchedule empty;
  EXPECT_TRUE(empty.senders().empty());
  EXPECT_TRUE(empty.receive_events().empty());
  EXPECT_EQ(empty.event_cycles(), 0u);
  EXPECT_EQ(empty.receive_stream(), std::nullopt);
  EXPECT_EQ(empty.finish(), std::vector<Word>{RETURN_INSTRUCTION});

  // [23, 26) is the payload of SENDER_3_WORDS placed at offset 0.
  const std::vector<ScheduledSenderRow> senders{{SENDER_3_WORDS, 23, 26}};
  const std::vector<ReceiveEvent> events{neutral_event(40), source_event(30, 5)};
  const ReceiveStream stream{ReceiveMode::Paired64, 40, 50, 0x60000};
  const TileProgramSchedule built(senders, events, 70, stream);
  EXPECT_EQ(listed(built.senders()), senders);
  EXPECT_EQ(listed(built.receive_events()), events);
  EXPECT_EQ(built.event_cycles(), 70u);
  EXPECT_EQ(built.receive_stream(), stream);
  // Finishing reads the schedule only, so it can be repeated.
  const std::vector<Word> program{0x40a00016, 0x78400003, 0x6400c005, 0x64024640, 0x40a0001d,
                                  RETURN_INSTRUCTION};
  EXPECT_EQ(built.finish(), program);
  EXPECT_EQ(built.finish(), program);
  // Finishing did not reorder or consume the events.
  EXPECT_EQ(listed(built.receive_events()), events);
}

TEST(EarliestSenderOffset, ReceiveEventsOnTheFirstTwoCyclesMoveTheStart) {
  struct Case {
    std::vector<std::uint32_t> event_cycles;
    std::uint32_t requested;
    std::uint32_t offset;
  };
  // The row's payload starts at 23 at offset 0.
  const std::array cases{
      Case{{}, 0, 0},       Case{{22}, 0, 0},     Case{{23}, 0, 1}, Case{{24}, 0, 2},
      Case{{23, 25}, 0, 3}, Case{{20}, 5, 5},     Case{{29}, 5, 7}, Case{{26}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.event_cycles) + " from " +
                 std::to_string(c.requested));
    std::vector<ReceiveEvent> events;
    // Trace for {23, 25}: offset 1 starts the payload at 24, putting 25 on its second cycle;
    // offset 2 puts 25 on its first; offset 3 starts at 26, clear of both. From 5 with {29}: the
    // start 28 moves to 29, then to 30, giving offset 7. An event at 26 or 22 touches neither of
    // the first two cycles.
    for (const std::uint32_t cycles : c.event_cycles) events.push_back(neutral_event(cycles));
    EXPECT_EQ(schedule_with({}, events).earliest_sender_offset(SENDER_3_WORDS, c.requested),
              c.offset);
  }
}

TEST(EarliestSenderOffset, OverlappingMessagesMoveTheStartToTheirEnd) {
  struct Case {
    const char* name;
    std::vector<ScheduledSenderRow> senders;
    std::vector<ReceiveEvent> events;
    std::uint32_t offset;
  };
  // The row's payload is [23, 26) at offset 0.
  const std::array cases{
      Case{"touching after", {{SENDER_3_WORDS, 26, 30}}, {}, 0},
      Case{"touching before", {{SENDER_3_WORDS, 0, 23}}, {}, 0},
      Case{"covering", {{SENDER_3_WORDS, 20, 40}}, {}, 17},
      Case{"ending inside", {{SENDER_3_WORDS, 10, 24}}, {}, 1},
      Case{"chained", {{SENDER_3_WORDS, 20, 40}, {SENDER_3_WORDS, 40, 45}}, {}, 22},
      Case{"chained, inserted backwards",
           {{SENDER_3_WORDS, 40, 45}, {SENDER_3_WORDS, 20, 40}},
           {},
           22},
      Case{"event on the freed start", {{SENDER_3_WORDS, 20, 40}}, {neutral_event(40)}, 18},
      Case{"event on the freed second cycle",
           {{SENDER_3_WORDS, 20, 40}},
           {neutral_event(41)},
           19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Intervals are half-open, so touching is not overlap. "covering" pushes the start from 23 to
    // 40 (offset 17); "chained" pushes it again to 45 (offset 22) whichever message was added
    // first. An event at 40 or 41 then falls on the new start's first or second cycle and adds one
    // or two more cycles.
    EXPECT_EQ(schedule_with(c.senders, c.events).earliest_sender_offset(SENDER_3_WORDS, 0),
              c.offset);
  }
}

TEST(EarliestSenderOffset, ReportsRowErrorsAndOffsetsPastThirtyTwoBits) {
  const TileProgramSchedule empty;
  // The payload [23, 26) ends exactly at the last cycle.
  EXPECT_EQ(empty.earliest_sender_offset(SENDER_3_WORDS, MAX_CYCLE - 26), MAX_CYCLE - 26);
  expect_error(empty.earliest_sender_offset(SENDER_3_WORDS, MAX_CYCLE - 25),
               ExchangeError::schedule("send offset overflow"));
  // A horizon past the last cycle is the placement's error, not the search's.
  const Row trailing_delay = row_of({0x41800003, 0x40a00016, 0x78400003, 0x40a00010, 0x43a00000});
  // The row's trailing delay reaches past MAX, but the search checks only the payload end, so the
  // offset is still returned.
  EXPECT_EQ(empty.earliest_sender_offset(trailing_delay, MAX_CYCLE - 26), MAX_CYCLE - 26);
  const TileProgramSchedule late_message =
      schedule_with({{SENDER_3_WORDS, MAX_CYCLE - 10, MAX_CYCLE}}, {});
  // From MAX - 30 the payload [MAX - 7, MAX - 4) overlaps the message, so the start moves to MAX
  // and the payload end would be MAX + 3.
  expect_error(late_message.earliest_sender_offset(SENDER_3_WORDS, MAX_CYCLE - 30),
               ExchangeError::schedule("send offset overflow"));
  // A receiver row has no payload to send, and a row without the sync word first has no
  // recognisable entry.
  expect_error(empty.earliest_sender_offset(RECEIVER_3_WORDS, 0),
               ExchangeError::schedule("sender payload"));
  expect_error(empty.earliest_sender_offset(row_of({0x78400003, 0x43a00000}), 0),
               ExchangeError::schedule("sender row entry"));
}

TEST(AppendSenderAt, PlacesTheMessageOrLeavesTheScheduleUnchanged) {
  // The event at 30 and the message [40, 45) bound where the new payload may go. The horizon 100
  // shows when placing a sender raises event_cycles.
  const TileProgramSchedule base({{SENDER_3_WORDS, 40, 45}}, {neutral_event(30)}, 100,
                                 ReceiveStream{ReceiveMode::Ordinary, 31, 80, 0x50100});
  struct Case {
    std::uint32_t offset;
    Status status;
    std::uint32_t event_cycles;
  };
  // At offset o the payload is [23 + o, 26 + o).
  const std::array cases{
      Case{6, fail(ExchangeError::schedule("unencodable initial send control")), 100},
      Case{7, fail(ExchangeError::schedule("unencodable initial send control")), 100},
      Case{8, {}, 100},
      Case{14, {}, 100},  // touches the message at 40
      Case{15, fail(ExchangeError::schedule("overlapping outgoing messages")), 100},
      Case{21, fail(ExchangeError::schedule("overlapping outgoing messages")), 100},
      Case{22, {}, 100},  // starts where the message ends
      Case{90, {}, 116},  // the row's horizon passes the tile's
  };
  // Offsets 6 and 7 start the payload at 29 and 30, so the event at 30 lands on its second or
  // first cycle. From 15 to 21 the payload overlaps [40, 45). At 90 the payload ends at 116, past
  // the horizon of 100.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    // Each case starts from its own copy, so one case's placement cannot affect the next case.
    TileProgramSchedule schedule = base;
    EXPECT_EQ(schedule.append_sender_at(SENDER_3_WORDS, c.offset), c.status);
    // A default Status is success and converts to true.
    if (c.status) {
      std::vector<ScheduledSenderRow> senders = listed(base.senders());
      // A placed message records exactly its payload interval, and the events and stream are kept
      // as they were.
      senders.push_back({SENDER_3_WORDS, 23 + c.offset, 26 + c.offset});
      expect_same_schedule(schedule, TileProgramSchedule(senders, listed(base.receive_events()),
                                                         c.event_cycles, base.receive_stream()));
    } else {
      expect_same_schedule(schedule, base);
    }
  }
  TileProgramSchedule schedule = base;
  // An append that fails on the row itself also leaves the schedule untouched.
  expect_error(schedule.append_sender_at(RECEIVER_3_WORDS, 0),
               ExchangeError::schedule("sender payload"));
  expect_same_schedule(schedule, base);
}

TEST(EarliestReceiverOffset, EmptyScheduleKeepsTheRequestedOffset) {
  const TileProgramSchedule empty;
  // The receiver row's horizon is 61 + offset, so MAX - 61 is the last offset whose horizon fits
  // in 32 bits.
  for (const std::uint32_t requested : {0u, 1u, 1000u, MAX_CYCLE - 61}) {
    SCOPED_TRACE(requested);
    EXPECT_EQ(empty.earliest_receiver_offset(RECEIVER_3_WORDS, 3, requested), requested);
  }
  expect_error(empty.earliest_receiver_offset(RECEIVER_3_WORDS, 3, MAX_CYCLE - 60),
               ExchangeError::schedule("receive offset overflow"));
  // A sender row has no complete ordinary receive setup (source select and teardown), so it is
  // rejected.
  expect_error(empty.earliest_receiver_offset(SENDER_3_WORDS, 3, 0),
               ExchangeError::schedule("incomplete ordinary receive mux"));
}

TEST(EarliestReceiverOffset, ClashingControlsAndMessageStartsMoveTheRow) {
  struct Case {
    const char* name;
    std::vector<ScheduledSenderRow> senders;
    std::vector<ReceiveEvent> events;
    std::uint32_t offset;
  };
  // At offset o the row's controls fall on 1 + o (source), 4 + o (neutral)
  // and 53 + o (pointer).
  const std::array cases{
      Case{"pointer beside the source", {}, {pointer_event(1, 0x100)}, 0},
      Case{"second teardown", {}, {neutral_event(4)}, 1},
      Case{"second source", {}, {source_event(1, 5)}, 1},
      Case{"second pointer", {}, {pointer_event(53, 0x100)}, 1},
      // Without a previous stream a teardown is not taken over.
      Case{"teardown under the source", {}, {neutral_event(1)}, 1},
      Case{"message starting on the teardown", {{SENDER_3_WORDS, 4, 7}}, {}, 2},
      Case{"message starting after the source", {{SENDER_3_WORDS, 2, 5}}, {}, 0},
      Case{"message starting before the pointer", {{SENDER_3_WORDS, 52, 55}}, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A pointer may share a cycle with the source, but two controls of the same kind may not, and
    // without a previous stream a teardown may not share one with a source. A message's first two
    // cycles block controls: the message at [4, 7) rejects offsets 0 and 1 (neutral at 4 and 5).
    // The message at [52, 55) rejects offset 0 (pointer at 53), and the message at [2, 5) blocks
    // nothing.
    EXPECT_EQ(schedule_with(c.senders, c.events).earliest_receiver_offset(RECEIVER_3_WORDS, 3, 0),
              c.offset);
  }
}

TEST(EarliestReceiverOffset, NextStreamTakesOverTheMuxWhereThePreviousEnds) {
  // These are the events the first stream's row leaves once the second stream has taken over its
  // teardown.
  const ReceiveEvent first_source{1, 0x64000000, ReceiveEventKind::OrdinarySource};
  const ReceiveEvent first_pointer{53, 0x61814000, ReceiveEventKind::Pointer};
  struct Case {
    const char* name;
    std::uint32_t address;
    std::vector<ReceiveEvent> events;
    std::optional<std::uint32_t> next_address;
    std::vector<Word> program;
  };
  const std::array cases{
      Case{"elsewhere",
           0x50000,
           {first_source, first_pointer, {4, 0x64000000, ReceiveEventKind::OrdinarySource},
            {7, 0x64008640, ReceiveEventKind::OrdinaryNeutral},
            {56, 0x61814000, ReceiveEventKind::Pointer}},
           0x5000c,
           {0x64000000, 0x64008000, 0x64008640, 0x61694000, 0x60114000, 0x40a00007,
            RETURN_INSTRUCTION}},
      Case{"contiguous",
           0x5000c,
           {first_source, first_pointer, {4, 0x64000000, ReceiveEventKind::OrdinarySource},
            {7, 0x64008640, ReceiveEventKind::OrdinaryNeutral}},
           0x50018,
           {0x64000000, 0x64008000, 0x64008640, 0x61694000, 0x40a0000a, RETURN_INSTRUCTION}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TileProgramSchedule schedule;
    ASSERT_TRUE(schedule.append_receiver_at(RECEIVER_3_WORDS, 0, 3).has_value());
    // Ordinary mode, source end 4 (the teardown), payload end 56 = 53 + 3, and next address
    // 0x5000c = 0x50000 + 3 × 4.
    ASSERT_EQ(schedule.receive_stream(), (ReceiveStream{ReceiveMode::Ordinary, 4, 56, 0x5000c}));

    const Row next = with_address(RECEIVER_3_WORDS, c.address);
    const auto offset = schedule.earliest_receiver_offset(next, 3, 0);
    // Offset 3 puts the new source select on cycle 4, the cycle where the first stream's teardown
    // sat.
    ASSERT_EQ(offset, 3u);
    ASSERT_TRUE(schedule.append_receiver_at(next, *offset, 3).has_value());
    // The first stream's teardown at 4 is replaced by the new source. The contiguous case also
    // keeps no second pointer, because writing continues at the first stream's next address.
    EXPECT_EQ(listed(schedule.receive_events()), c.events);
    // 61 + 3: the second row's horizon.
    EXPECT_EQ(schedule.event_cycles(), 64u);
    // Both ends are the first stream's values moved by 3. "elsewhere" restarts at 0x50000, so the
    // next address is again 0x5000c.
    EXPECT_EQ(schedule.receive_stream(),
              (ReceiveStream{ReceiveMode::Ordinary, 7, 59, c.next_address}));
    EXPECT_EQ(schedule.finish(), c.program);
  }
}

// A contiguous stream whose pointer comes earlier in its row than the
// previous stream's did: its first write (one cycle after the 52-word row's
// pointer) still waits for the previous stream's last write.
TEST(EarliestReceiverOffset, ContiguousStreamWaitsForThePreviousPayload) {
  TileProgramSchedule schedule;
  const Row first = row_into_tile_0(0, 60, 0x60000);  // source 1..61, payload 53..113
  ASSERT_EQ(schedule.earliest_receiver_offset(first, 60, 0), 0u);
  ASSERT_TRUE(schedule.append_receiver_at(first, 0, 60).has_value());
  // Source end 61 and payload end 113 come from 60 words; 0x60000 + 60 × 4 = 0x600f0.
  ASSERT_EQ(schedule.receive_stream(),
            (ReceiveStream{ReceiveMode::Ordinary, 61, 113, 0x600f0}));

  const Row second = row_into_tile_0(1, 52, 0x600f0);  // source at 1, pointer at 52
  // 60 satisfies both bounds at once: the source moves from 1 to 61, and the first write moves
  // from 53 to 113.
  EXPECT_EQ(schedule.earliest_receiver_offset(second, 52, 0), 60u);

  // One cycle earlier its source would start before the previous one ends.
  TileProgramSchedule early = schedule;
  expect_error(early.append_receiver_at(second, 59, 52),
               ExchangeError::schedule("overlapping receive streams"));
  expect_same_schedule(early, schedule);

  const auto window = schedule.append_receiver_at(second, 60, 52);
  ASSERT_TRUE(window.has_value()) << window.error();
  // 52 + 60: the row's pointer cycle, one cycle before its first write at 113.
  EXPECT_EQ(window->payload_start, 112u);
  const auto is_pointer = [](const ReceiveEvent& e) { return e.kind == ReceiveEventKind::Pointer; };
  // The stream continues at the previous next address, so no pointer control is emitted.
  EXPECT_TRUE(std::none_of(window->events.begin(), window->events.end(), is_pointer));
  const auto program = schedule.finish();
  ASSERT_TRUE(program.has_value()) << program.error();
  // The finished program's event count matches the schedule's own horizon.
  EXPECT_EQ(plan_event_cycles(*program), schedule.event_cycles());
}

TEST(ReceiverStreamBound, BoundsTheSearchFromWhereTheStreamMayFollow) {
  const auto bound = [](const TileProgramSchedule& schedule, const Row& row,
                        std::uint32_t words, std::uint32_t requested) {
    // Wraps the timeline's bound so that each check prepares the row with its word count.
    return timeline_of(schedule).receiver_stream_bound(PreparedReceiverRow(row, words), requested);
  };
  // No stream to follow: the requested offset, even where controls clash
  // (the search moves this row to 1) or the row cannot be read.
  const TileProgramSchedule clashing = schedule_with({}, {neutral_event(4)});
  EXPECT_EQ(bound(clashing, RECEIVER_3_WORDS, 3, 0), 0u);
  // A sender row is unreadable as a receiver, yet the bound still returns 7, because no stream
  // needs to be followed.
  EXPECT_EQ(bound(clashing, SENDER_3_WORDS, 3, 7), 7u);

  // Following a stream: its payload's end, which is the search's answer here.
  TileProgramSchedule schedule;
  ASSERT_TRUE(schedule.append_receiver_at(row_into_tile_0(0, 60, 0x60000), 0, 60).has_value());
  const Row second = row_into_tile_0(1, 52, 0x600f0);
  // 113 - 53 = 60: the first write must not come before the previous payload ends.
  EXPECT_EQ(bound(schedule, second, 52, 0), 60u);
  // A request later than the bound is kept as it is.
  EXPECT_EQ(bound(schedule, second, 52, 75), 75u);
  EXPECT_EQ(schedule.earliest_receiver_offset(second, 52, 0), 60u);
}

// A paired row writing where an ordinary stream stopped still sets its own
// pointer, which must wait for the previous payload.
TEST(EarliestReceiverOffset, PairedPointerAtTheContinuingAddressWaitsForThePreviousPayload) {
  const std::uint16_t sender = senders_without_lead(3).front();
  // Into logical 3 (row phase 2): source 1..65, payload 55..119.
  const Row ordinary = with_address(plan(sender, 3, 64).receivers[0], 0x60000);
  TileProgramSchedule schedule;
  ASSERT_TRUE(schedule.append_receiver_at(ordinary, 0, 64).has_value());
  // 64 ordinary words advance the address by 256 bytes, to 0x60100.
  ASSERT_EQ(schedule.receive_stream(),
            (ReceiveStream{ReceiveMode::Ordinary, 65, 119, 0x60100}));

  const Row paired = with_address(PAIRED_LATE_ROW, 0x60100);  // format 54, pointer 56
  // 63 puts the pointer at 56 + 63 = 119, the previous payload end.
  EXPECT_EQ(schedule.earliest_receiver_offset(paired, 64, 0), 63u);

  // Bounded by its format start alone, the row would start at 11.
  TileProgramSchedule early = schedule;
  // Offset 11 puts the format start at 54 + 11 = 65, the previous source end, but the pointer at
  // 67 is still inside the previous payload.
  expect_error(early.append_receiver_at(paired, 11, 64),
               ExchangeError::schedule("overlapping receive streams"));
  expect_same_schedule(early, schedule);

  const auto window = schedule.append_receiver_at(paired, 63, 64);
  ASSERT_TRUE(window.has_value()) << window.error();
  // The payload start is the pointer cycle, 56 + 63.
  EXPECT_EQ(window->payload_start, 119u);
  // 118 + 63 and 120 + 63. The paired stream advances the address by 0x200 for 64 words, twice the
  // ordinary 0x100.
  EXPECT_EQ(schedule.receive_stream(),
            (ReceiveStream{ReceiveMode::Paired64, 181, 183, 0x60300}));
  EXPECT_TRUE(schedule.finish().has_value());
}

// A paired row whose format starts before its source select: its source
// window, and so its bound, starts with the format.
TEST(EarliestReceiverOffset, PairedSourceWindowStartsAtItsFirstControl) {
  TileProgramSchedule schedule;
  // The 64-word ordinary stream also ends its source at 65.
  const Row ordinary = row_into_tile_0(0, 64, 0x50000);  // source 1..65, payload 53..117
  ASSERT_TRUE(schedule.append_receiver_at(ordinary, 0, 64).has_value());

  // Format 2, paired source 5, pointer 100, format end 120, neutral 125.
  const Row paired = row_of({SYNC_ROW_INSTRUCTION, delay_pic(1, 1, 1), delay_xpic(2, 1, 5),
                             delay_pic(94, 0, 0x18000), delay_pic(19, 1, 0),
                             delay_xpic(4, 1, TILE_MUX_EXCHANGE), delay(4), RETURN_INSTRUCTION});
  // 63 puts the format start at 2 + 63 = 65, the previous source end. The pointer, at 163, is
  // already past the payload end 117.
  EXPECT_EQ(schedule.earliest_receiver_offset(paired, 64, 0), 63u);

  TileProgramSchedule early = schedule;
  // Offset 60 would put the paired source at 65, but the format at 62 still overlaps the previous
  // source.
  expect_error(early.append_receiver_at(paired, 60, 64),
               ExchangeError::schedule("overlapping receive streams"));
  expect_same_schedule(early, schedule);

  const auto window = schedule.append_receiver_at(paired, 63, 64);
  ASSERT_TRUE(window.has_value()) << window.error();
  // 2 + 63: the window opens at the format start, not at the paired source.
  EXPECT_EQ(window->source_start, 65u);
  const auto program = schedule.finish();
  ASSERT_TRUE(program.has_value()) << program.error();
  EXPECT_EQ(plan_event_cycles(*program), schedule.event_cycles());
}

TEST(EarliestReceiverOffset, RejectsRowsWithoutPointerAfterAStream) {
  TileProgramSchedule schedule;
  ASSERT_TRUE(schedule.append_receiver_at(RECEIVER_3_WORDS, 0, 3).has_value());
  const Row without_pointer =
      row_of({SYNC_ROW_INSTRUCTION, 0x64000000, 0x64008640, 0x40a00007, RETURN_INSTRUCTION});
  // With a stream to follow, a row that sets no pointer cannot be bounded by the previous payload.
  expect_error(schedule.earliest_receiver_offset(without_pointer, 3, 0),
               ExchangeError::schedule("receive pointer event"));

  // When the stream has no next address either, the row's window reports
  // its own errors first.
  const TileProgramSchedule unaddressed({}, {}, 10,
                                        ReceiveStream{ReceiveMode::Ordinary, 4, 56, std::nullopt});
  // The row's own window is checked before the missing next address: 0xffffffff words overflow its
  // source timing, and an offset this late overflows its horizon.
  expect_error(unaddressed.earliest_receiver_offset(without_pointer, 0xffffffff, 0),
               ExchangeError::schedule("receive source timing overflow"));
  expect_error(unaddressed.earliest_receiver_offset(without_pointer, 3, 0xfffffffa),
               ExchangeError::schedule("receive offset overflow"));
}

TEST(AppendReceiverAt, RecordsTheStreamAndWhereItContinues) {
  struct Case {
    const char* name;
    Row row;
    std::uint32_t offset;
    std::uint32_t words;
    ReceiveStream stream;
  };
  const std::array cases{
      Case{"ordinary", RECEIVER_3_WORDS, 0, 3, {ReceiveMode::Ordinary, 4, 56, 0x5000c}},
      Case{"ordinary, later", RECEIVER_3_WORDS, 10, 3, {ReceiveMode::Ordinary, 14, 66, 0x5000c}},
      Case{"paired, early tile",
           with_address(PAIRED_EARLY_ROW, 0x60000),
           0,
           64,
           {ReceiveMode::Paired64, 118, 120, 0x60200}},
      Case{"paired, late tile",
           with_address(PAIRED_LATE_ROW, 0x60000),
           5,
           64,
           {ReceiveMode::Paired64, 123, 125, 0x60200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The row's timing is taken at offset 0, and the window moves it to the case's offset.
    const auto base = receive_row_timing(c.row, 0);
    ASSERT_TRUE(base.has_value()) << base.error();
    // No previous stream is given, matching the schedule below, which has none.
    const auto expected = scheduled_receive_window(*base, c.offset, c.words, std::nullopt);
    ASSERT_TRUE(expected.has_value()) << expected.error();

    // A horizon of 10 lies below every case's row horizon, so event_cycles must become the
    // window's horizon.
    TileProgramSchedule schedule({}, {}, 10, std::nullopt);
    EXPECT_EQ(schedule.append_receiver_at(c.row, c.offset, c.words), expected);
    EXPECT_EQ(listed(schedule.receive_events()), expected->events);
    EXPECT_EQ(schedule.event_cycles(), expected->horizon);
    // The paired rows end at 118 and 120 at offset 0. Like ordinary rows, their ends move with the
    // offset.
    EXPECT_EQ(schedule.receive_stream(), c.stream);
  }
}

TEST(AppendReceiverAt, FailureLeavesTheWholeScheduleAsItWas) {
  // A message, and a 10-word stream: source 1..11, payload 53..63.
  TileProgramSchedule base;
  // Payload [123, 126).
  ASSERT_TRUE(base.append_sender_at(SENDER_3_WORDS, 100).has_value());
  ASSERT_TRUE(base.append_receiver_at(RECEIVER_3_WORDS, 0, 10).has_value());
  // Its pointer is at 52 at offset 0.
  const Row pointer_at_52 = row_into_tile_0(0, 52, 0x70000);

  struct Case {
    const char* name;
    Row row;
    std::uint32_t offset;
    std::uint32_t words;
    ExchangeError expected;
  };
  const std::array cases{
      Case{"source before the previous source ends", RECEIVER_3_WORDS, 9, 3,
           ExchangeError::schedule("overlapping receive streams")},
      Case{"pointer before the previous payload ends", pointer_at_52, 10, 52,
           ExchangeError::schedule("overlapping receive streams")},
      // Checked before the overlap.
      Case{"byte count past 32 bits", RECEIVER_3_WORDS, 0, 0x40000000,
           ExchangeError::schedule("receive address overflow")},
      Case{"end address past 32 bits", RECEIVER_3_WORDS, 100, 0x3fffffff,
           ExchangeError::schedule("receive address overflow")},
      Case{"paired byte count past 32 bits", with_address(PAIRED_LATE_ROW, 0x60000), 100,
           0x20000000, ExchangeError::schedule("receive address overflow")},
      Case{"teardown on the source select", RECEIVER_3_WORDS, 100, 0,
           ExchangeError::schedule("incompatible simultaneous receive controls")},
      Case{"offset past 32 bits", RECEIVER_3_WORDS, MAX_CYCLE - 60, 3,
           ExchangeError::schedule("receive offset overflow")},
      Case{"no sync", row_of({0x64000000, RETURN_INSTRUCTION}), 100, 3,
           ExchangeError::schedule("receive row entry")},
  };
  // Byte counts: 0x40000000 × 4 and 0x20000000 paired words × 8 (0x200 per 64) both equal 2^32,
  // and 0x3fffffff × 4 = 0xfffffffc plus the row's address also exceeds 32 bits. With 0 words the
  // teardown falls on the source select. Offset 100 keeps these rows clear of the previous stream,
  // so only the named check can fail.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TileProgramSchedule schedule = base;
    expect_error(schedule.append_receiver_at(c.row, c.offset, c.words), c.expected);
    // The message, the stream, the events and the horizon all survive each failure.
    expect_same_schedule(schedule, base);
  }
  // The same rows fit once the previous stream is over.
  TileProgramSchedule schedule = base;
  // Offset 11 puts the source at 12 and the pointer at 63, just after the previous stream on both
  // counts.
  EXPECT_TRUE(schedule.append_receiver_at(pointer_at_52, 11, 52).has_value());
}

TEST(AppendReceiverAt, SourceCutoverDropsOnlyThePreviousStreamsLastTeardown) {
  const ReceiveEvent kept_teardown{4, delay_xpic(0, 0, TILE_MUX_EXCHANGE),
                                   ReceiveEventKind::OrdinaryNeutral};
  // Both teardowns sit on cycle 4 but are encoded with different delay fields. The later one in
  // the list is the previous stream's last teardown.
  const ReceiveEvent last_teardown{4, delay_xpic(3, 0, TILE_MUX_EXCHANGE),
                                   ReceiveEventKind::OrdinaryNeutral};
  const ReceiveEvent pointer{53, 0x61814000, ReceiveEventKind::Pointer};
  const ReceiveEvent source{1, 0x64000000, ReceiveEventKind::OrdinarySource};
  const ReceiveEvent neutral{4, 0x64008640, ReceiveEventKind::OrdinaryNeutral};
  // Copies an event and delays it by offset cycles.
  const auto moved = [](ReceiveEvent event, std::uint32_t offset) {
    event.cycles += offset;
    return event;
  };
  const std::vector<ReceiveEvent> previous{kept_teardown, pointer, last_teardown};
  struct Case {
    const char* name;
    ReceiveMode previous_mode;
    std::uint32_t offset;
    std::vector<ReceiveEvent> events;
  };
  const std::array cases{
      Case{"same cycle",
           ReceiveMode::Ordinary,
           3,
           {kept_teardown, pointer, moved(source, 3), moved(neutral, 3), moved(pointer, 3)}},
      Case{"one cycle later",
           ReceiveMode::Ordinary,
           4,
           {kept_teardown, pointer, last_teardown, moved(source, 4), moved(neutral, 4),
            moved(pointer, 4)}},
      Case{"after a paired stream",
           ReceiveMode::Paired64,
           3,
           {kept_teardown, pointer, last_teardown, moved(source, 3), moved(neutral, 3),
            moved(pointer, 3)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous stream ends its source at 4 and its payload at 56, matching the listed events.
    TileProgramSchedule schedule({}, previous, 56, ReceiveStream{c.previous_mode, 4, 56, 0x70000});
    ASSERT_TRUE(schedule.append_receiver_at(RECEIVER_3_WORDS, c.offset, 3).has_value());
    // Only when the new source lands on cycle 4 after an ordinary stream is the last teardown
    // dropped. One cycle later, or after a paired stream, every previous event stays.
    EXPECT_EQ(listed(schedule.receive_events()), c.events);
    // The program it keeps dropped the same teardown.
    EXPECT_EQ(schedule.finish(), build_scheduled_program(schedule.senders(),
                                                         schedule.receive_events(),
                                                         schedule.event_cycles()));
  }
}

// Tile 736 receives 64 words from tile 0 and forwards them to tile 1286.
TEST(TileProgramSchedule, RelayedTransferMatchesWorkedWords) {
  const MulticastPlan first = plan(0, 736, 64);
  const Row forward = plan(736, 1286, 64).sender;

  TileProgramSchedule relay;
  // Nothing is scheduled yet, so the receiver fits at offset 0.
  ASSERT_EQ(relay.earliest_receiver_offset(first.receivers[0], 64, 0), 0u);
  ASSERT_TRUE(relay.append_receiver_at(first.receivers[0], 0, 64).has_value());
  // The forward payload would start at 0; the source select at 1 blocks
  // starts 0 and 1.
  const auto offset = relay.earliest_sender_offset(forward, 0);
  ASSERT_EQ(offset, 2u);
  ASSERT_TRUE(relay.append_sender_at(forward, *offset).has_value());
  EXPECT_EQ(relay.event_cycles(), 122u);

  const auto program = relay.finish();
  ASSERT_TRUE(program.has_value()) << program.error();
  EXPECT_EQ(*program, (std::vector<Word>{0x64000000, 0x40a00000, 0x7e200002, 0x71794000,
                                         0x70300640, 0x40a00037, RETURN_INSTRUCTION}));

  // The program is no longer than the forward transfer planned after the
  // whole first one, and carries no row syncs.
  std::uint32_t relay_horizon = unwrap(plan_event_cycles(first.sender));
  for (const Row& row : first.receivers) {
    relay_horizon = std::max(relay_horizon, unwrap(plan_event_cycles(row)));
  }
  // This plans the forward transfer to start one cycle after every row of the first plan has
  // finished, the slow alternative to interleaving.
  const MulticastPlan later = plan(736, 1286, 64, relay_horizon + 1);
  std::uint32_t forward_horizon = unwrap(plan_event_cycles(later.sender));
  for (const Row& row : later.receivers) {
    forward_horizon = std::max(forward_horizon, unwrap(plan_event_cycles(row)));
  }
  EXPECT_EQ(plan_event_cycles(*program), relay.event_cycles());
  // Interleaving the forward send with the receive must not take longer than running them back to
  // back.
  EXPECT_LE(relay.event_cycles(), forward_horizon);
  EXPECT_EQ(program->back(), RETURN_INSTRUCTION);
  // Row syncs come from separate row plans; the merged program needs none.
  EXPECT_EQ(std::count(program->begin(), program->end(), SYNC_ROW_INSTRUCTION), 0);
}

TEST(TileProgramSchedule, ReceivedWordsAreForwardedWithEveryControlInPlace) {
  // A fixed seed keeps the random tiles, and so any failure, reproducible.
  std::mt19937 random(7321);
  std::uniform_int_distribution<int> tile(0, T1472_TILE_COUNT - 1);
  for (std::uint32_t words = 2; words <= 256; ++words) {
    std::uint16_t source = 0;
    std::uint16_t relay_tile = 0;
    std::uint16_t target = 0;
    do {
      source = static_cast<std::uint16_t>(tile(random));
      relay_tile = static_cast<std::uint16_t>(tile(random));
      target = static_cast<std::uint16_t>(tile(random));
    } while (source == relay_tile || relay_tile == target);
    SCOPED_TRACE(::testing::Message() << words << " words " << source << " -> " << relay_tile
                                    << " -> " << target);

    TileProgramSchedule relay;
    const auto window = relay.append_receiver_at(plan(source, relay_tile, words).receivers[0], 0,
                                                 words);
    ASSERT_TRUE(window.has_value()) << window.error();
    const Row forward = plan(relay_tile, target, words).sender;
    const auto offset = relay.earliest_sender_offset(forward, 0);
    ASSERT_TRUE(offset.has_value()) << offset.error();
    ASSERT_TRUE(relay.append_sender_at(forward, *offset).has_value());
    const auto program = relay.finish();
    ASSERT_TRUE(program.has_value()) << program.error();
    // finish yields nothing beyond what the fields themselves assemble to.
    EXPECT_EQ(assembled(relay), program);

    EXPECT_EQ(plan_event_cycles(*program), relay.event_cycles());
    std::vector<AppliedControl> expected;
    for (const ReceiveEvent& event : window->events) expected.push_back(applied(event));
    std::vector<AppliedControl> actual = applied_controls(*program);
    std::sort(expected.begin(), expected.end());
    std::sort(actual.begin(), actual.end());
    // Sorted on both sides, so the controls must match as a multiset: none lost, none duplicated,
    // whatever the order.
    EXPECT_EQ(actual, expected);
    const ScheduledSenderRow& message = relay.senders().front();
    // Every received word is sent again inside the placed message's interval.
    EXPECT_EQ(words_sent_within(*program, message.start_cycles, message.end_cycles), words);
    const auto is_send_word = [](Word word) { return word >= 0x78000000 && word <= 0x7fffffff; };
    // One send word covers the whole forwarded message.
    EXPECT_EQ(count_words(*program, is_send_word), 1u);
  }
}

TEST(TileProgramSchedule, ContiguousStreamsShareOnePointerAndOneTeardown) {
  // Senders without lead time into logical 0 (row 0): every row selects its
  // source at 1 and sets its pointer at 53, so pointers and sources never
  // share a cycle.
  std::vector<std::uint16_t> senders = senders_without_lead(0);
  // Each trial uses up to 12 streams, and each stream needs its own sender.
  ASSERT_GE(senders.size(), 12u);
  std::mt19937 random(90210);
  std::uniform_int_distribution<std::uint32_t> stream_count(2, 12);
  std::uniform_int_distribution<std::uint32_t> stream_words(53, 512);
  std::uniform_int_distribution<std::uint32_t> gap_words(1, 16);
  std::bernoulli_distribution has_gap(0.3);
  // Forty trials, each with a random stream count, word count and gaps.
  for (int trial = 0; trial < 40; ++trial) {
    const std::uint32_t streams = stream_count(random);
    const std::uint32_t words = stream_words(random);
    // Reorders the senders so the rows differ from trial to trial.
    std::shuffle(senders.begin(), senders.end(), random);
    SCOPED_TRACE(::testing::Message() << "trial " << trial << ": " << streams << " streams of "
                                    << words << " words");

    TileProgramSchedule schedule;
    std::uint32_t address = 0x10000;
    std::size_t gaps = 0;
    for (std::uint32_t stream = 0; stream < streams; ++stream) {
      // A gap moves the next stream's address away from where the previous one stopped, so that
      // stream cannot reuse the pointer.
      if (stream > 0 && has_gap(random)) {
        address += 4 * gap_words(random);
        ++gaps;
      }
      const Row row = with_address(plan(senders[stream], 0, words).receivers[0], address);
      const auto offset = schedule.earliest_receiver_offset(row, words, 0);
      ASSERT_TRUE(offset.has_value()) << offset.error();
      const auto window = schedule.append_receiver_at(row, *offset, words);
      ASSERT_TRUE(window.has_value()) << window.error();
      // Contiguous streams write 4 bytes per word back to back.
      address += 4 * words;
    }
    EXPECT_EQ(schedule.receive_stream()->next_address, address);

    const auto program = schedule.finish();
    ASSERT_TRUE(program.has_value()) << program.error();
    EXPECT_EQ(assembled(schedule), program);
    EXPECT_EQ(plan_event_cycles(*program), schedule.event_cycles());
    // Each stream took over the previous teardown, so only the last one is left.
    EXPECT_EQ(count_words(*program, is_neutral_mux_teardown), 1u);
    // One source select per stream plus the single teardown.
    EXPECT_EQ(count_words(*program, is_xpic_delay), streams + 1u);
    // One pointer for the first stream and one more per gap; contiguous streams add none.
    EXPECT_EQ(count_words(*program, is_pic_delay), 1u + gaps);
  }
}

// ---------------------------------------------------------------------------
// Reserved intervals

TEST(Reservation, SearchesStepOverItAndPlacementsThatReachIntoItFail) {
  // At offset o the 3-word sender takes the tile over [o, 26 + o), the
  // receiver row over [o, 61 + o).
  TileProgramSchedule schedule;
  // Reserving cycles [100, 200) raises event_cycles to the reservation's end.
  timeline_of(schedule).reserve(100, 200);
  EXPECT_EQ(schedule.event_cycles(), 200u);
  struct Case {
    std::uint32_t requested;
    std::uint32_t sender;
    std::uint32_t receiver;
  };
  const std::array cases{
      Case{0, 0, 0},        // ends before the reservation
      Case{39, 39, 39},     // the receiver's horizon touches its start
      Case{40, 40, 200},    // the receiver reaches into it
      Case{74, 74, 200},    // the sender's horizon touches its start
      Case{75, 200, 200},   // the sender reaches into it
      Case{150, 200, 200},  // starts inside it
      Case{200, 200, 200},  // starts where it ends
  };
  // A horizon may end exactly at 100 (sender 74 + 26, receiver 39 + 61). One cycle further, or any
  // start inside, moves the row to 200.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested);
    EXPECT_EQ(schedule.earliest_sender_offset(SENDER_3_WORDS, c.requested), c.sender);
    EXPECT_EQ(schedule.earliest_receiver_offset(RECEIVER_3_WORDS, 3, c.requested), c.receiver);
  }

  const TileProgramSchedule before = schedule;
  const ExchangeError busy = ExchangeError::schedule("reserved tile busy");
  // A placement that reaches into the reservation fails the same way, whether it is a sender or a
  // receiver.
  EXPECT_EQ(schedule.append_sender_at(SENDER_3_WORDS, 75), fail(busy));
  expect_error(schedule.append_receiver_at(RECEIVER_3_WORDS, 40, 3), busy);
  expect_same_schedule(schedule, before);
  // Placements at the largest offsets the searches allowed before 200, and at 200 itself, succeed.
  EXPECT_TRUE(schedule.append_sender_at(SENDER_3_WORDS, 74));
  EXPECT_TRUE(schedule.append_receiver_at(RECEIVER_3_WORDS, 200, 3));
}

TEST(Reservation, IntervalsMergeIntoDisjointOnesInTimeOrder) {
  using R = TileTimeline::Reservation;
  TileProgramSchedule schedule;
  // The inputs arrive out of order and include overlapping, touching and empty intervals.
  for (const auto& [first, end] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
           {300, 400}, {10, 100}, {50, 150}, {150, 160}, {0, 5}, {7, 7}}) {
    timeline_of(schedule).reserve(first, end);
  }
  EXPECT_TRUE(std::ranges::equal(timeline_of(schedule).reservations(),
                                 std::vector<R>{{0, 5}, {10, 160}, {300, 400}}));
  EXPECT_EQ(schedule.event_cycles(), 400u);
  // A row that fits between two reservations is placed there.
  EXPECT_EQ(schedule.earliest_sender_offset(SENDER_3_WORDS, 160), 160u);
  EXPECT_EQ(schedule.earliest_receiver_offset(RECEIVER_3_WORDS, 3, 160), 160u);
  // 240 + 61 = 301 reaches into [300, 400), so the receiver moves to 400.
  EXPECT_EQ(schedule.earliest_receiver_offset(RECEIVER_3_WORDS, 3, 240), 400u);
}

}  // namespace
}  // namespace calden
