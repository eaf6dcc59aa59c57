// Timing of planned rows as the row readers see it: the cycles each planner
// promises, and offsets that move every cycle of a row by exactly their size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "calden/encoding/instruction_words.hpp"
#include "calden/planning/plan_patching.hpp"
#include "calden/program/row_timing.hpp"
#include "calden/topology/route.hpp"
#include "calden/topology/topology.hpp"
#include "support/result_printing.hpp"
#include "planning/generated_plans.hpp"

namespace calden {
namespace {

using generated::distinct_numbers;
using generated::distinct_tiles;
using generated::Tiles;

// Gives twice the physical index divided by 64, rounded down, so physical 200 gives 6; the
// expected pointer, neutral and horizon cycles below add this per-destination amount.
std::uint32_t phase_of(std::uint32_t physical) { return (physical >> 6) * 2; }

/// `timing` with every cycle moved `offset` later.
ReceiveRowTiming moved(ReceiveRowTiming timing, std::uint32_t offset) {
  for (ReceiveEvent& event : timing.events) event.cycles += offset;
  // Marks absent from a row stay absent and only present ones shift, which is what the offset test
  // demands of a moved receive row.
  for (auto* cycles : {&timing.neutral_cycles, &timing.source_cycles, &timing.format_start_cycles,
                       &timing.format_end_cycles, &timing.pointer_cycles}) {
    if (*cycles) **cycles += offset;
  }
  timing.horizon_cycles += offset;
  return timing;
}

class PlanTiming : public ::testing::Test {
 protected:
  const Topology topology = Topology::t1472();
  // Fixed seed, so each test draws the same tiles and counts on every run; gtest builds a fresh
  // fixture per test, so draws do not carry over between tests.
  std::mt19937 random{20240611};
};

TEST_F(PlanTiming, PointToPointRowsKeepTheirPromisedCycles) {
  std::uniform_int_distribution<std::uint16_t> tile(0, 1471);
  std::uniform_int_distribution<std::uint32_t> count_of(1, 4148);
  for (int round = 0; round < 400; ++round) {
    const std::uint16_t sender = tile(random);
    const std::uint16_t receiver = distinct_tiles(random, 1, sender)[0];
    // Every count band gets its share, 52 and its neighbours included.
    const std::uint32_t count = round % 4 == 0 ? 50 + static_cast<std::uint32_t>(round / 4 % 5)
                                               : count_of(random);
    SCOPED_TRACE(::testing::Message() << sender << " -> " << receiver << ", " << count);
    const auto plan = topology.point_to_point(sender, receiver, count);
    ASSERT_TRUE(plan.has_value()) << plan.error();
    const std::uint32_t source = t1472_logical_to_physical(sender);
    const std::uint32_t destination = t1472_logical_to_physical(receiver);
    const std::uint32_t phase = phase_of(destination);

    const auto sent = sender_row_timing(plan->sender, 0);
    ASSERT_TRUE(sent.has_value()) << sent.error();
    // The sender waits so its data reaches the receiver at cycle 112: with a time_to_mux of 40 it
    // starts at 72, and 780 -> 0, whose mux time is 112, starts at 0. The horizon is never below 6
    // cycles, the length a short row is padded to.
    const auto start = static_cast<std::uint32_t>(112 - time_to_mux(source, destination));
    EXPECT_EQ(*sent, (SenderRowTiming{start, start + count, std::max(start + count, 6u)}));

    const auto row =
        finalize_point_receiver(plan->receivers[0], static_cast<std::uint16_t>(source));
    ASSERT_TRUE(row.has_value()) << row.error();
    const auto received = receive_row_timing(*row, 0);
    ASSERT_TRUE(received.has_value()) << received.error();
    EXPECT_EQ(received->mode, ReceiveMode::Ordinary);
    // Because arrival is always cycle 112, these are the multicast formulas below with the receive
    // cycle fixed: source at 113, pointer at 112 + 52 or 53 + phase, horizon at 112 + count +
    // phase + 58.
    EXPECT_EQ(received->source_cycles, 113u);
    EXPECT_EQ(received->pointer_cycles, (count == 52 ? 164u : 165u) + phase);
    // Up to 51 words the neutral switch follows the data with no phase. At exactly 52 it lands at
    // 113 + 52 + phase, matching the multicast count == 52 branch, and above 52 the phase is added
    // to 113 + count.
    EXPECT_EQ(received->neutral_cycles, 113 + count + (count <= 51 ? 0 : phase));
    EXPECT_EQ(received->horizon_cycles, count + 170 + phase);
    // The first event selects the physical sender that finalize_point_receiver wrote into the
    // row's low 13 bits.
    EXPECT_EQ(received->events.front().instruction & 0x1fffu, source);
  }
}

TEST_F(PlanTiming, MulticastRowsKeepTheirPromisedCycles) {
  std::uniform_int_distribution<std::uint16_t> tile(0, 1471);
  std::uniform_int_distribution<std::uint32_t> count_of(1, 4148);
  std::uniform_int_distribution<std::size_t> receiver_count(1, 4);
  std::uniform_int_distribution<std::uint32_t> offset_of(0, 3000);
  for (int round = 0; round < 300; ++round) {
    const std::uint16_t sender = tile(random);
    const Tiles receivers = distinct_tiles(random, receiver_count(random), sender);
    const std::uint32_t count = round % 4 == 0 ? 50 + static_cast<std::uint32_t>(round / 4 % 5)
                                               : count_of(random);
    // Odd rounds also draw a schedule offset, which the expected sender start adds one for one.
    const std::uint32_t schedule_offset = round % 2 == 0 ? 0 : offset_of(random);
    SCOPED_TRACE(::testing::Message() << sender << " -> " << ::testing::PrintToString(receivers)
                                      << ", " << count << " at " << schedule_offset);
    const auto plan = topology.multicast(sender, receivers, count, schedule_offset);
    ASSERT_TRUE(plan.has_value()) << plan.error();

    const std::uint32_t source = t1472_logical_to_physical(sender);
    std::int32_t minimum_mux = 0;
    for (std::size_t i = 0; i < receivers.size(); ++i) {
      const std::int32_t mux = time_to_mux(source, t1472_logical_to_physical(receivers[i]));
      minimum_mux = i == 0 ? mux : std::min(minimum_mux, mux);
    }
    // The earliest receiver decides the start. If its time_to_mux is -5, the sender begins at
    // cycle 5 so that receiver's data arrives at 0; a minimum of zero or more needs no lead. The
    // schedule offset is added on top.
    const auto start = static_cast<std::uint32_t>(std::max(-minimum_mux, 0)) + schedule_offset;
    const auto sent = sender_row_timing(plan->sender, 0);
    ASSERT_TRUE(sent.has_value()) << sent.error();
    EXPECT_EQ(*sent, (SenderRowTiming{start, start + count, std::max(start + count, 6u)}));

    for (std::size_t i = 0; i < receivers.size(); ++i) {
      const std::uint32_t destination = t1472_logical_to_physical(receivers[i]);
      const std::uint32_t phase = phase_of(destination);
      // Data reaches this receiver its mux time after the sender starts, and every mark below is
      // counted from that cycle.
      const auto receive_cycle = static_cast<std::uint32_t>(static_cast<std::int32_t>(start) +
                                                            time_to_mux(source, destination));
      const auto received = receive_row_timing(plan->receivers[i], 0);
      ASSERT_TRUE(received.has_value()) << received.error();
      EXPECT_EQ(received->mode, ReceiveMode::Ordinary);
      EXPECT_EQ(received->source_cycles, receive_cycle + 1);
      EXPECT_EQ(received->pointer_cycles, receive_cycle + (count == 52 ? 52 : 53) + phase);
      const std::uint32_t neutral = count <= 51   ? receive_cycle + 1 + count
                                    : count == 52 ? receive_cycle + 53 + phase
                                                  : receive_cycle + 1 + count + phase;
      EXPECT_EQ(received->neutral_cycles, neutral);
      EXPECT_EQ(received->horizon_cycles, receive_cycle + count + phase + 58);
      // Every unpatched multicast receive row points at 0x50000.
      EXPECT_EQ(received->pointer_address, 0x50000u);
    }
  }
}

TEST_F(PlanTiming, LongerMulticastEndsLaterOnEveryRow) {
  // The same two receivers with 1 and 1024 words: every row of the long plan must end after the
  // last row of the short one, and its two receivers must end at different cycles.
  const auto short_plan = topology.multicast(0, Tiles{736, 1286}, 1, 0);
  const auto long_plan = topology.multicast(0, Tiles{736, 1286}, 1024, 0);
  ASSERT_TRUE(short_plan.has_value() && long_plan.has_value());
  // The short plan's end is the largest horizon over its sender row and all its receiver rows.
  std::uint32_t short_end = sender_row_timing(short_plan->sender, 0)->horizon_cycles;
  for (const Row& row : short_plan->receivers) {
    short_end = std::max(short_end, receive_row_timing(row, 0)->horizon_cycles);
  }
  EXPECT_GT(sender_row_timing(long_plan->sender, 0)->horizon_cycles, short_end);
  const auto first = receive_row_timing(long_plan->receivers[0], 0);
  const auto second = receive_row_timing(long_plan->receivers[1], 0);
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_GT(first->horizon_cycles, short_end);
  EXPECT_GT(second->horizon_cycles, short_end);
  EXPECT_NE(first->horizon_cycles, second->horizon_cycles);
}

// A random sender and 1 to 12 whole pairs: every row is a paired receive
// with its format start, pointer and format end where the plan puts them,
// and only the early tile of each pair drives the mux.
TEST_F(PlanTiming, PairedRowsCarryTheirFormatAndMuxCycles) {
  std::uniform_int_distribution<std::uint16_t> pair_of(0, 735);
  std::uniform_int_distribution<std::size_t> pair_count(1, 12);
  constexpr std::uint32_t count = 512;
  for (int round = 0; round < 200; ++round) {
    const std::uint16_t sender_pair = pair_of(random);
    // Alternates the sender between the two tiles of its pair, pair * 2 and pair * 2 + 1.
    const auto sender = static_cast<std::uint16_t>(sender_pair * 2 + round % 2);
    Tiles receivers;
    // Pairs are drawn from 736 without the sender's own pair, and both tiles of each are added,
    // odd tile first.
    const Tiles pairs = distinct_numbers(random, pair_count(random), 736, sender_pair);
    for (const std::uint16_t pair : pairs) {
      receivers.push_back(static_cast<std::uint16_t>(pair * 2 + 1));
      receivers.push_back(static_cast<std::uint16_t>(pair * 2));
    }
    SCOPED_TRACE(::testing::Message() << sender << " -> " << ::testing::PrintToString(receivers));
    const auto plan = topology.paired_multicast(sender, receivers, count);
    ASSERT_TRUE(plan.has_value()) << plan.error();

    const std::uint32_t source = t1472_logical_to_physical(sender);
    std::int32_t minimum_double_mux = std::numeric_limits<std::int32_t>::max();
    for (const std::uint16_t receiver : receivers) {
      minimum_double_mux = std::min(
          minimum_double_mux, paired_time_to_mux(source, t1472_logical_to_physical(receiver)));
    }
    // Shifts the epoch so the earliest paired mux time lands at cycle 1 or later: a minimum of -3
    // gives a shift of 4, putting that source event at 1.
    const std::int32_t epoch_shift = std::max(1 - minimum_double_mux, 0);
    for (std::size_t i = 0; i < receivers.size(); ++i) {
      const std::uint32_t destination = t1472_logical_to_physical(receivers[i]);
      const auto source_event =
          static_cast<std::uint32_t>(paired_time_to_mux(source, destination) + epoch_shift);
      // The format starts 51 cycles plus the phase after the source event; the pointer follows 2
      // cycles later, the format ends count cycles after its start, and the horizon comes 7 after
      // that.
      const std::uint32_t format_start = source_event + 51 + phase_of(destination);
      // Compares this tile with the one at physical index destination ^ 2; only the one reached
      // sooner is early and carries source and neutral marks.
      const bool early = time_to_mux(source, destination) < time_to_mux(source, destination ^ 2);
      const auto received = receive_row_timing(plan->receivers[i], 0);
      ASSERT_TRUE(received.has_value()) << received.error();
      EXPECT_EQ(received->mode, ReceiveMode::Paired64);
      EXPECT_EQ(received->format_start_cycles, format_start);
      EXPECT_EQ(received->pointer_cycles, format_start + 2);
      EXPECT_EQ(received->format_end_cycles, format_start + count);
      EXPECT_EQ(received->source_cycles, early ? std::optional(source_event) : std::nullopt);
      EXPECT_EQ(received->neutral_cycles,
                early ? std::optional(source_event + count) : std::nullopt);
      EXPECT_EQ(received->horizon_cycles, format_start + count + 7);
    }
  }
}

/// The rows of generated plans of every kind, receivers in executable form.
std::vector<Row> generated_rows(const Topology& topology, std::mt19937& random, int rounds) {
  std::vector<Row> rows;
  for (const auto& [kind, sender_physical, plan] :
       generated::generated_plans(topology, random, rounds)) {
    rows.push_back(plan.sender);
    for (const Row& receiver : plan.receivers) {
      // Point-to-point receivers are finalized with the physical sender because offset_plan
      // rejects a row that still begins with its patch index; value() throws if finalizing fails.
      rows.push_back(kind == generated::PlanKind::PointToPoint
                         ? finalize_point_receiver(receiver, sender_physical).value()
                         : receiver);
    }
  }
  return rows;
}

TEST_F(PlanTiming, OffsetMovesEveryEventAndMarkByExactlyItsSize) {
  const std::vector<Row> rows = generated_rows(topology, random, 150);
  // Requires more than 600 rows from the 150 plans, so a generator that yields fewer rows fails
  // here instead of passing on thin coverage.
  ASSERT_GT(rows.size(), 600u);
  std::uniform_int_distribution<std::uint32_t> small(1, 5000);
  for (std::size_t index = 0; index < rows.size(); ++index) {
    const Row& row = rows[index];
    // Counts the slots behind the return word up to index 8: SENDER returns at index 3 and has 5,
    // so large offsets reach 5 * 524288, the exact limit offset_plan accepts.
    const auto free_words =
        static_cast<std::uint32_t>(8 - (std::ranges::find(row, RETURN_INSTRUCTION) - row.begin()));
    ASSERT_GT(free_words, 0u);
    std::uniform_int_distribution<std::uint32_t> large(1, free_words * 524288);
    // Even rows get offsets that fit one delay word, and odd rows get offsets up to the row's full
    // capacity, which may need several.
    const std::uint32_t cycles = index % 2 == 0 ? small(random) : large(random);
    SCOPED_TRACE(::testing::Message() << ::testing::PrintToString(row) << " by " << cycles);
    Row shifted = row;
    ASSERT_TRUE(offset_plan(shifted, cycles).has_value());

    // A row that reads as a send row is checked as one; any other must read as a receive row,
    // whose whole timing, events and marks alike, moves by cycles.
    if (const auto sent = sender_row_timing(row, 0); sent) {
      const auto moved_sent = sender_row_timing(shifted, 0);
      ASSERT_TRUE(moved_sent.has_value()) << moved_sent.error();
      EXPECT_EQ(*moved_sent, (SenderRowTiming{sent->start_cycles + cycles,
                                              sent->end_cycles + cycles,
                                              sent->horizon_cycles + cycles}));
    } else {
      const auto received = receive_row_timing(row, 0);
      ASSERT_TRUE(received.has_value()) << received.error();
      const auto moved_received = receive_row_timing(shifted, 0);
      ASSERT_TRUE(moved_received.has_value()) << moved_received.error();
      EXPECT_EQ(*moved_received, moved(*received, cycles));
    }
  }
}

}  // namespace
}  // namespace calden
