/*
 * Checks the paired planning in several parts. Partner lookup and which tile of a receiving pair
 * is early come first, then set_sender_control's rewriting of send words. The worked
 * paired_multicast rows are then checked along with their eight-byte address patching and the
 * order of argument checks. The debug event and paired_receiver_row, called directly with its
 * overflow errors, are covered last. PAIR_SENDER, TILE_2_ROW and TILE_3_ROW are the worked rows
 * for logical 0 sending 64 words to pair [2, 3]. Several tests share them, including as a receiver
 * row that set_sender_control must refuse.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "calden/encoding/exchange_encoders.hpp"
#include "calden/encoding/instruction_words.hpp"
#include "calden/lib/log.hpp"
#include "calden/planning/plan_patching.hpp"
#include "calden/planning/sender_control.hpp"
#include "calden/topology/route.hpp"
#include "calden/topology/topology.hpp"
#include "support/result_printing.hpp"
#include "support/log_capture.hpp"

namespace calden {
namespace {

using Tiles = std::vector<std::uint16_t>;

// Rows of the paired plan from logical 0 to the pair [2, 3] with 64 words.
constexpr Row PAIR_SENDER{0x41800003, 0x40a0001e, 0x7fe00005, 0x43a00000};
// Tile 2 is the early tile of its pair, per EarlyReceiverHasTheSmallerRouteTime. Its row is two
// words longer than the late tile 3's.
constexpr Row TILE_2_ROW{0x41800003, 0x64002000, 0x61a40001, 0x60080000, 0x64022640,
                         0x61a40000, 0x40a00006, 0x43a00000};
constexpr Row TILE_3_ROW{0x41800003, 0x61ac0001, 0x60080000, 0x61ec0000, 0x40a00006, 0x43a00000};

class PairedPlan : public ::testing::Test {
 protected:
  const Topology topology = Topology::t1472();
};

// The loop covers every valid tile and shows the partner is always logical ^ 1, so pairs are (2k,
// 2k+1). The first tile past the range, 1472, is rejected as a tile error.
TEST_F(PairedPlan, PartnerIsTheOtherLaneOfTheSamePosition) {
  struct Case {
    std::uint16_t logical;
    Result<std::uint16_t> partner;
  };
  const std::array cases{
      Case{0, 1},
      Case{2, 3},
      Case{46, 47},
      Case{1471, 1470},
      Case{1472, fail(ExchangeError::tile(1472))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logical);
    EXPECT_EQ(topology.paired_logical(c.logical), c.partner);
  }
  for (std::uint16_t logical = 0; logical < 1472; ++logical) {
    ASSERT_EQ(topology.paired_logical(logical), Result<std::uint16_t>(logical ^ 1));
  }
}

// Which tile is early depends on the sender: 2 is early from sender 0, and 0 is early from sender
// 2. When both tiles are invalid, the error names the receiver, so the receiver is checked first.
TEST_F(PairedPlan, EarlyReceiverHasTheSmallerRouteTime) {
  struct Case {
    std::uint16_t receiver;
    std::uint16_t sender;
    Result<bool> early;
  };
  const std::array cases{
      Case{2, 0, true},
      Case{3, 0, false},
      Case{47, 0, true},
      Case{46, 0, false},
      Case{0, 2, true},
      Case{1, 2, false},
      Case{1472, 1473, fail(ExchangeError::tile(1472))},  // receiver tested first
      Case{0, 1473, fail(ExchangeError::tile(1473))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "receiver " << c.receiver << ", sender " << c.sender);
    EXPECT_EQ(topology.paired_receiver_is_early(c.receiver, c.sender), c.early);
  }
}

// Samples every 37th sender against every receiving pair except the sender's own. For each pair,
// exactly one of its two tiles must be early.
TEST_F(PairedPlan, ExactlyOneTileOfEveryPairIsEarly) {
  for (std::uint16_t sender = 0; sender < 1472; sender += 37) {
    for (std::uint16_t receiver = 0; receiver < 1472; receiver += 2) {
      if (receiver / 2 == sender / 2) continue;
      const auto first = topology.paired_receiver_is_early(receiver, sender);
      const auto second = topology.paired_receiver_is_early(receiver + 1, sender);
      ASSERT_TRUE(first.has_value() && second.has_value());
      ASSERT_NE(*first, *second) << sender << " -> " << receiver;
    }
  }
}

// Valid send controls are 1 to 7, so both 0 and 8 are refused. A row with no sending word, such as
// a receiver row or a row with only SENDPIC, is refused as a bad sender payload. The "behind the
// return" case shows that words after the return are rewritten too.
TEST(SetSenderControl, RewritesEverySendingWordOfTheRow) {
  struct Case {
    const char* name;
    Row row;
    std::uint8_t send_control;
    Result<Row> expected;
  };
  const Row multicast_sender{0x41800003, 0x40a0001e, 0x7fe00003, 0x43a00000};
  const Row long_sender{0x41800003, 0x7fe00001, 0x70a00001, 0x43a00000};
  const Row pairs{0x41800003, 0xf0000001, 0x00000007, 0xf0000004, 0x0000000f, 0x43a00000};
  const Row behind_return{0x41800003, 0x43a00000, 0x78000001};
  const auto rejected = [](const char* message) {
    return Result<Row>(fail(ExchangeError::schedule(message)));
  };
  const std::array cases{
      Case{"send word", multicast_sender, 5, Row{0x41800003, 0x40a0001e, 0x7fe00005, 0x43a00000}},
      Case{"send and send-off", long_sender, 6,
           Row{0x41800003, 0x7fe00006, 0x70a00006, 0x43a00000}},
      // Only SENDPICP words with a direction send; their payloads are data.
      Case{"SENDPICP with a direction", pairs, 7,
           Row{0x41800003, 0xf0000007, 0x00000007, 0xf0000004, 0x0000000f, 0x43a00000}},
      Case{"words behind the return", behind_return, 7, Row{0x41800003, 0x43a00000, 0x78000007}},
      Case{"zero", multicast_sender, 0, rejected("send control")},
      Case{"eight", multicast_sender, 8, rejected("send control")},
      Case{"receiver row", TILE_2_ROW, 5, rejected("sender payload")},
      Case{"SENDPIC only", Row{0x41800003, 0x70100001, 0x43a00000}, 5, rejected("sender payload")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Row row = c.row;
    const Status status = set_sender_control(row, c.send_control);
    // On failure the row must still equal its input, so a refused control never leaves a
    // half-rewritten row.
    if (c.expected) {
      EXPECT_TRUE(status.has_value()) << status.error();
      EXPECT_EQ(row, *c.expected);
    } else {
      EXPECT_EQ(status, fail(c.expected.error()));
      EXPECT_EQ(row, c.row);
    }
  }
}

// The sender address is taken in eight-byte units: 0x50000 / 8 = 0xa000. The patched send word
// encodes 63 for 64 words and keeps control 5. For both receivers the patch replaces the word that
// held 0x60080000: index 3 of tile 2's row and index 2 of tile 3's.
TEST_F(PairedPlan, OnePairMatchesWorkedRowsAndTakesEightByteAddresses) {
  auto plan = topology.paired_multicast(0, Tiles{2, 3}, 64);
  ASSERT_TRUE(plan.has_value()) << plan.error();
  EXPECT_EQ(plan->sender, PAIR_SENDER);
  ASSERT_EQ(plan->receivers.size(), 2u);
  EXPECT_EQ(plan->receivers[0], TILE_2_ROW);
  EXPECT_EQ(plan->receivers[1], TILE_3_ROW);

  ASSERT_TRUE(patch_sender_address(plan->sender, 0x50000).has_value());
  EXPECT_EQ(plan->sender[2], encode_send(63, 5, 0xa000));
  for (Row& row : plan->receivers) {
    ASSERT_TRUE(patch_receiver_address(row, 0x60000).has_value());
  }
  EXPECT_EQ(plan->receivers[0][3], 0x60098000u);
  EXPECT_EQ(plan->receivers[1][2], 0x60098000u);
}

// Receiver rows come back in list order, but each row is fixed by its tile, so swapping [2, 3]
// swaps the rows and leaves the sender unchanged. Sender 2 to the pair [0, 1] checks the reverse
// direction.
TEST_F(PairedPlan, RowsDependOnTheTileNotOnTheListOrder) {
  const auto forward = topology.paired_multicast(0, Tiles{2, 3}, 64);
  const auto reversed = topology.paired_multicast(0, Tiles{3, 2}, 64);
  ASSERT_TRUE(forward.has_value() && reversed.has_value());
  EXPECT_EQ(reversed->sender, PAIR_SENDER);  // send control 5 either way
  EXPECT_EQ(reversed->receivers[0], forward->receivers[1]);
  EXPECT_EQ(reversed->receivers[1], forward->receivers[0]);

  const auto from_two = topology.paired_multicast(2, Tiles{0, 1}, 64);
  ASSERT_TRUE(from_two.has_value()) << from_two.error();

  // The early tile of [46, 47] is the second; it selects physical 0 as seen
  // from lane 1, that is 2.
  const auto far_pair = topology.paired_multicast(0, Tiles{46, 47}, 64);
  ASSERT_TRUE(far_pair.has_value()) << far_pair.error();
  EXPECT_EQ(far_pair->receivers[1][1], delay_xpic(0, 1, 2));
  EXPECT_EQ(far_pair->receivers[0][1] & 0xfc000000u, 0x60000000u);  // no XPIC control
}

// One pair gives send control 5 (PAIR_SENDER); two pairs give 7.
TEST_F(PairedPlan, SendControlIsSevenForSeveralPairs) {
  const auto plan = topology.paired_multicast(0, Tiles{2, 3, 46, 47}, 64);
  ASSERT_TRUE(plan.has_value()) << plan.error();
  EXPECT_EQ(plan->sender[2] & 7u, 7u);
  ASSERT_EQ(plan->receivers.size(), 4u);
}

// The count range is 64 to 4148 here. It is checked even before an empty receiver list with an
// invalid sender. A repeated receiver is reported ahead of an invalid sender. Counts 95 and 97 to
// [46, 47] fail on coinciding controls.
TEST_F(PairedPlan, ErrorsComeInTheirOrder) {
  struct Case {
    const char* name;
    std::uint16_t sender;
    Tiles receivers;
    std::uint32_t count;
    ExchangeError error;
  };
  const std::array cases{
      Case{"count 0", 0, {2, 3}, 0, ExchangeError::count(0)},
      Case{"count 4149", 0, {2, 3}, 4149, ExchangeError::count(4149)},
      Case{"count 63", 0, {2, 3}, 63, ExchangeError::count(63)},
      Case{"count before receivers", 1472, {}, 63, ExchangeError::count(63)},
      Case{"no receivers", 1472, {}, 64, ExchangeError::receiver_set()},
      Case{"single tile", 0, {2}, 64, ExchangeError::receiver_set()},
      Case{"repeated tile", 0, {2, 3, 2}, 64, ExchangeError::receiver_set()},
      Case{"repeated before invalid sender", 1472, {2, 2}, 64, ExchangeError::receiver_set()},
      Case{"sender is a receiver", 0, {0, 1}, 64, ExchangeError::receiver_set()},
      Case{"sender's partner is a receiver", 0, {1, 46, 47}, 64, ExchangeError::receiver_set()},
      Case{"invalid sender", 1472, {2, 3}, 64, ExchangeError::tile(1472)},
      Case{"partner missing", 0, {2, 3, 46}, 64, ExchangeError::receiver_set()},
      Case{"receiver not a tile", 0, {2, 3, 1472}, 64, ExchangeError::receiver_set()},
      Case{"neutral on the format start", 0, {46, 47}, 95,
           ExchangeError::schedule("paired receive coincident controls")},
      Case{"neutral on the pointer", 0, {46, 47}, 97,
           ExchangeError::schedule("paired receive coincident controls")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(topology.paired_multicast(c.sender, c.receivers, c.count), fail(c.error));
  }
  // Counts 94, 96 and 98 are accepted between the refused 95 and 97. The refusal is per count, not
  // a whole range.
  for (const std::uint32_t count : {94u, 96u, 98u}) {
    SCOPED_TRACE(count);
    EXPECT_TRUE(topology.paired_multicast(0, Tiles{46, 47}, count).has_value());
  }
}

// The event comes from paired_multicast's multicast step. A receiver-set refusal happens before
// that step, so it logs nothing. Count 95 fails only after it, so its event stays, with schedule
// offset 0.
TEST_F(PairedPlan, MulticastEventIsEmittedEvenWhenALaterStepFails) {
  const testing::LogCapture capture(log::Level::Debug, "calden");
  ASSERT_FALSE(topology.paired_multicast(0, Tiles{2, 3, 46}, 64).has_value());
  EXPECT_TRUE(capture.events().empty());  // rejected before the multicast step

  ASSERT_FALSE(topology.paired_multicast(0, Tiles{46, 47}, 95).has_value());
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "assembled multicast exchange");
  const std::vector<log::Field> fields{{"sender_logical", "0"},
                                       {"receiver_logical", "[46, 47]"},
                                       {"count", "95"},
                                       {"schedule_offset", "0"}};
  EXPECT_EQ(events[0].fields, fields);
}

// paired_receiver_row is called directly with sender 0. The near pair uses a minimum double mux of
// -30, and the far pair uses paired_time_to_mux(0, 1409). The last checks show that
// paired_multicast builds the same rows for [46, 47] at 4148 words.
TEST_F(PairedPlan, ReceiverRowsMatchWorkedWords) {
  const std::int32_t far_pair_mux = paired_time_to_mux(0, 1409);
  struct Case {
    const char* name;
    std::uint16_t receiver;
    std::uint32_t count;
    std::int32_t minimum_double_mux;
    Row row;
  };
  const std::array cases{
      Case{"early tile 2", 2, 64, -30, TILE_2_ROW},
      Case{"late tile 3", 3, 64, -30, TILE_3_ROW},
      // A plain delay precedes the format end, issued with the largest PIC advance.
      Case{"late tile 46, 4148 words", 46, 4148, far_pair_mux,
           Row{0x41800003, 0x62fc0001, 0x60080000, 0x40a00fb1, 0x63fc0000, 0x40a00006,
               0x43a00000}},
      Case{"early tile 47, 4148 words", 47, 4148, far_pair_mux,
           Row{0x41800003, 0x64002002, 0x62f40001, 0x60080000, 0x67f4a640, 0x62f40000,
               0x40a00006, 0x43a00000}},
      Case{"early tile 47, neutral one cycle before the pointer", 47, 96, far_pair_mux,
           Row{0x41800003, 0x64002002, 0x62f40001, 0x64002640, 0x60000000, 0x62ec0000,
               0x40a00006, 0x43a00000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(topology.paired_receiver_row(0, c.receiver, c.count, c.minimum_double_mux), c.row);
  }
  const auto plan = topology.paired_multicast(0, Tiles{46, 47}, 4148);
  ASSERT_TRUE(plan.has_value()) << plan.error();
  EXPECT_EQ(plan->receivers[0], cases[2].row);
  EXPECT_EQ(plan->receivers[1], cases[3].row);
}

// paired_receiver_row applies no count range, so counts of 0 and 0xffffffff reach the timing
// checks. Minimum 0 makes the source event negative. -2147483647 and the lowest int32 overflow the
// epoch shift. For sender 0, -2147483646 still fits but needs too many delay words.
TEST_F(PairedPlan, ReceiverRowErrors) {
  struct Case {
    const char* name;
    std::uint16_t sender;
    std::uint16_t receiver;
    std::uint32_t count;
    std::int32_t minimum_double_mux;
    ExchangeError error;
  };
  constexpr std::int32_t lowest = std::numeric_limits<std::int32_t>::min();
  const auto source_timing = ExchangeError::schedule("paired source timing");
  const std::array cases{
      Case{"sender first", 1472, 1473, 64, -30, ExchangeError::tile(1472)},
      Case{"receiver", 0, 1472, 64, -30, ExchangeError::tile(1472)},
      Case{"negative source event", 0, 2, 64, 0, source_timing},
      Case{"epoch shift beyond 32 bits", 0, 2, 64, -2147483647, source_timing},
      Case{"lowest minimum", 0, 2, 64, lowest, source_timing},
      // Physical 1440 -> 0 has a positive route time: the shift fits, the sum does not.
      Case{"source event beyond 32 bits", 780, 0, 64, -2147483646, source_timing},
      // A source select two billion cycles in needs thousands of delay words.
      Case{"far source select", 0, 2, 64, -2147483646,
           ExchangeError::schedule("paired receive row capacity")},
      Case{"no words", 0, 3, 0, -30,
           ExchangeError::schedule("paired receive coincident controls")},
      Case{"format end overflows", 0, 2, 0xffffffff, -30,
           ExchangeError::schedule("paired receive horizon overflow")},
      // Tile 3's format starts at 54; its format end lands at 2^32 - 7.
      Case{"horizon overflows", 0, 3, 4294967235u, -30,
           ExchangeError::schedule("paired receive horizon overflow")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(topology.paired_receiver_row(c.sender, c.receiver, c.count, c.minimum_double_mux),
              fail(c.error));
  }
}

}  // namespace
}  // namespace calden
