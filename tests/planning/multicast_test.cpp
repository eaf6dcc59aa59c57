/*
 * Checks Topology::multicast on the T1472 topology in five ways. Fixed cases are compared with
 * worked sender and receiver rows. Invalid arguments are rejected in a fixed order, and the last
 * accepted start and receive cycles are pinned. Five hundred seeded random plans are checked for
 * row shape. The debug event is logged only on success. Results are compared as whole Result
 * values, so a failure must also match its error kind and payload.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "calden/encoding/classification.hpp"
#include "calden/encoding/exchange_encoders.hpp"
#include "calden/encoding/instruction_words.hpp"
#include "calden/lib/log.hpp"
#include "calden/topology/route.hpp"
#include "calden/topology/topology.hpp"
#include "support/result_printing.hpp"
#include "support/log_capture.hpp"

namespace calden {
namespace {

class MulticastPlanTest : public ::testing::Test {
 protected:
  const Topology topology = Topology::t1472();
};

using Tiles = std::vector<std::uint16_t>;

// Each case pins the sender row and, when given, the first receiver's row. Between the first and
// third cases only the schedule offset changes (0 to 100), and the sender's delay word grows by
// exactly that much, 0x16 to 0x7a.
TEST_F(MulticastPlanTest, RowsMatchWorkedWords) {
  struct Case {
    const char* name;
    std::uint16_t sender;
    Tiles receivers;
    std::uint32_t count;
    std::uint32_t schedule_offset;
    Row sender_row;
    std::optional<Row> first_receiver_row;  // absent: only the sender row is pinned
  };
  const std::array cases{
      Case{"two receivers, direction 3", 0, {274, 1286}, 3, 0,
           {0x41800003, 0x40a00016, 0x78400003, 0x43a00000},
           Row{0x41800003, 0x64000000, 0x64008640, 0x61814000, 0x40a00007, 0x43a00000}},
      Case{"52 words: pointer before neutral", 736, {100, 900}, 52, 0,
           {0x41800003, 0x40a00021, 0x7e600003, 0x43a00000},
           Row{0x41800003, 0x6414c020, 0x61d14000, 0x64000640, 0x40a00038, 0x43a00000}},
      Case{"schedule offset 100", 0, {274, 1286}, 3, 100,
           {0x41800003, 0x40a0007a, 0x78400003, 0x43a00000},
           Row{0x41800003, 0x64190000, 0x64008640, 0x61814000, 0x40a00007, 0x43a00000}},
      Case{"one receiver keeps its direction past 64 words", 0, {274}, 70, 0,
           {0x41800003, 0x40a00016, 0x7fe00001, 0x70a00001, 0x43a00000}, std::nullopt},
      Case{"natural start 0 pads to 6 cycles", 4, {736}, 1, 0,
           {0x41800003, 0x78000001, 0x40a00004, 0x43a00000}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto plan = topology.multicast(c.sender, c.receivers, c.count, c.schedule_offset);
    ASSERT_TRUE(plan.has_value()) << plan.error();
    EXPECT_EQ(plan->sender, c.sender_row);
    ASSERT_EQ(plan->receivers.size(), c.receivers.size());
    if (c.first_receiver_row) {
      EXPECT_EQ(plan->receivers[0], *c.first_receiver_row);
    }
  }
  // Receivers with the same route time get the same row.
  const auto plan = topology.multicast(0, Tiles{274, 1286}, 3, 0);
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->receivers[1], plan->receivers[0]);
}

// Each case is built so that two checks could fire and the expected error names the one that runs
// first. Sender 1472 with count 0 reports the count, so the count is checked before the sender. A
// repeated receiver with offset 0xffffffff reports the receiver set, so receiver checks come
// before any cycle arithmetic.
TEST_F(MulticastPlanTest, ErrorsComeInTheirOrder) {
  struct Case {
    const char* name;
    std::uint16_t sender;
    Tiles receivers;
    std::uint32_t count;
    std::uint32_t schedule_offset;
    ExchangeError error;
  };
  const std::array cases{
      Case{"count 0", 0, {274}, 0, 0, ExchangeError::count(0)},
      Case{"count 4149", 0, {274}, 4149, 0, ExchangeError::count(4149)},
      Case{"count before sender", 1472, {}, 0, 0, ExchangeError::count(0)},
      Case{"sender before receivers", 1472, {}, 3, 0, ExchangeError::tile(1472)},
      Case{"no receivers", 0, {}, 3, 0, ExchangeError::receiver_set()},
      Case{"sender among receivers", 0, {274, 0}, 3, 0, ExchangeError::receiver_set()},
      Case{"repeated receiver", 0, {274, 1286, 274}, 3, 0, ExchangeError::receiver_set()},
      Case{"receiver not a tile", 0, {274, 1472}, 3, 0, ExchangeError::receiver_set()},
      Case{"receiver set before start", 0, {274, 274}, 3, 0xffffffff,
           ExchangeError::receiver_set()},
      Case{"start cycle 4096", 0, {274, 1286}, 3, 4073,
           ExchangeError::schedule("multicast start cycle")},
      Case{"start cycle overflows", 0, {274, 1286}, 3, 0xffffffff,
           ExchangeError::schedule("multicast start cycle")},
      // Logical 780 -> 0 has mux time 112: its receive cycle passes 4095 first.
      Case{"receive cycle 4096", 780, {0}, 3, 3984,
           ExchangeError::schedule("multicast receive cycle")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(topology.multicast(c.sender, c.receivers, c.count, c.schedule_offset),
              fail(c.error));
  }
}

// Uses the offsets one below the first rejected ones in ErrorsComeInTheirOrder: 4072 against 4073
// for the start cycle, and 3983 against 3984 for logical 780's receive cycle. Together they fix
// both limits to the exact cycle.
TEST_F(MulticastPlanTest, LatestStartAndReceiveCyclesAreAccepted) {
  const auto latest_start = topology.multicast(0, Tiles{274, 1286}, 3, 4072);
  ASSERT_TRUE(latest_start.has_value()) << latest_start.error();
  EXPECT_EQ(latest_start->sender[1], delay(4094));

  const auto latest_receive = topology.multicast(780, Tiles{0}, 3, 3983);
  ASSERT_TRUE(latest_receive.has_value()) << latest_receive.error();
  EXPECT_EQ(latest_receive->receivers[0][1], delay_xpic(4095, 0, 1440));
}

// Any source, 1 to 4 distinct receivers and any count plan at offset 0; each
// row keeps its shape and each receiver returns its mux to neutral.
TEST_F(MulticastPlanTest, GeneratedPlansKeepTheirShape) {
  // The fixed seed makes the 500 rounds repeatable. The trace records the round and its arguments,
  // so a failure can be replayed from that round alone.
  std::mt19937 random(1472);
  std::uniform_int_distribution<std::uint16_t> tile(0, 1471);
  std::uniform_int_distribution<std::uint32_t> count_of(1, 4148);
  std::uniform_int_distribution<std::size_t> receiver_count(1, 4);
  for (int round = 0; round < 500; ++round) {
    const std::uint16_t sender = tile(random);
    Tiles receivers;
    const std::size_t wanted = receiver_count(random);
    // Draws until `wanted` receivers are collected, skipping the sender and repeats, because
    // multicast rejects both as a bad receiver set.
    while (receivers.size() < wanted) {
      const std::uint16_t receiver = tile(random);
      if (receiver != sender && std::ranges::find(receivers, receiver) == receivers.end()) {
        receivers.push_back(receiver);
      }
    }
    const std::uint32_t count = count_of(random);
    SCOPED_TRACE(::testing::Message() << "round " << round << ": " << sender << " -> "
                                      << ::testing::PrintToString(receivers) << ", " << count);
    const auto plan = topology.multicast(sender, receivers, count, 0);
    ASSERT_TRUE(plan.has_value()) << plan.error();

    const std::uint32_t source = t1472_logical_to_physical(sender);
    // A single receiver keeps the route's own direction, as in the worked 70-word case. Two or
    // more receivers always send in direction 3. The direction sits in the low three bits of every
    // payload send word.
    const std::uint32_t expected_direction =
        receivers.size() == 1 ? direction(source, t1472_logical_to_physical(receivers[0])) : 3;
    EXPECT_EQ(plan->sender[0], SYNC_ROW_INSTRUCTION);
    for (const Word word : plan->sender) {
      if (is_payload_send(word)) {
        EXPECT_EQ(word & 7u, expected_direction);
      }
    }
    ASSERT_EQ(plan->receivers.size(), receivers.size());
    // Every receiver row must start with the sync word. Its second word must be an XPIC delay
    // carrying the sender's physical tile in its low 13 bits. A neutral mux teardown must follow
    // somewhere after that. The return must sit at index 5 with words 6 to 8 zero, so nothing
    // follows it.
    for (const Row& row : plan->receivers) {
      EXPECT_EQ(row[0], SYNC_ROW_INSTRUCTION);
      EXPECT_TRUE(is_xpic_delay(row[1]));
      EXPECT_EQ(row[1] & 0x1fffu, source);
      EXPECT_TRUE(std::any_of(row.begin() + 2, row.end(), is_neutral_mux_teardown));
      EXPECT_EQ(row[5], RETURN_INSTRUCTION);
      EXPECT_EQ((std::array{row[6], row[7], row[8]}), (std::array<Word, 3>{}));
    }
  }
}

// Exactly one debug event per successful call, under target "calden". Every field is rendered as a
// string, with the receiver list in brackets.
TEST_F(MulticastPlanTest, EmitsDebugEventWithItsArguments) {
  const testing::LogCapture capture(log::Level::Debug, "calden");
  ASSERT_TRUE(topology.multicast(0, Tiles{274, 1286}, 3, 100).has_value());
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Debug);
  EXPECT_EQ(events[0].target, "calden");
  EXPECT_EQ(events[0].message, "assembled multicast exchange");
  const std::vector<log::Field> fields{{"sender_logical", "0"},
                                       {"receiver_logical", "[274, 1286]"},
                                       {"count", "3"},
                                       {"schedule_offset", "100"}};
  EXPECT_EQ(events[0].fields, fields);
}

// Failures in the receiver-set check and in the receive-cycle check both log nothing. At Info
// level the debug event is filtered out even on success.
TEST_F(MulticastPlanTest, EmitsNothingOnFailureOrWhenDebugIsDisabled) {
  {
    const testing::LogCapture capture(log::Level::Debug, "calden");
    ASSERT_FALSE(topology.multicast(0, Tiles{}, 3, 0).has_value());
    ASSERT_FALSE(topology.multicast(780, Tiles{0}, 3, 3984).has_value());
    EXPECT_TRUE(capture.events().empty());
  }
  {
    const testing::LogCapture capture(log::Level::Info, "calden");
    ASSERT_TRUE(topology.multicast(0, Tiles{274}, 3, 0).has_value());
    EXPECT_TRUE(capture.events().empty());
  }
}

}  // namespace
}  // namespace calden
