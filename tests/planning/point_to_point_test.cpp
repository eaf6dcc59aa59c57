/*
 * Pins the rows that the 1472-tile topology's point_to_point assembles to worked words, and checks
 * its argument errors and its debug logging. The word tables cover the count bands where the row
 * shape changes: one send word up to 64 words, a send-off beyond that, the swap of pointer and
 * neutral switch around 52, and padding of short rows. The error cases fix the order of checks,
 * and the log tests use LogCapture to see which events reach a given level and target.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "calden/lib/log.hpp"
#include "calden/topology/topology.hpp"
#include "support/result_printing.hpp"
#include "support/log_capture.hpp"

namespace calden {
namespace {

class PointToPointPlan : public ::testing::Test {
 protected:
  const Topology topology = Topology::t1472();
};

TEST_F(PointToPointPlan, RowsMatchWorkedWords) {
  struct Case {
    std::uint16_t sender;
    std::uint16_t receiver;
    std::uint32_t count;
    Row sender_row;
    std::optional<Row> receiver_row;  // absent: only the sender row is pinned
  };
  // 4148 is the largest count accepted, as the error cases show, yet its sender row still needs
  // only a send word and a send-off.
  const std::array cases{
      Case{0, 1286, 3, {0x41800003, 0x40a00086, 0x78400001, 0x43a00000},
           Row{0x00000001, 0x41800003, 0x641c0000, 0x64008640, 0x61800000, 0x40a00007,
               0x43a00000}},
      Case{736, 100, 52, {0x41800003, 0x40a0003e, 0x7e600002, 0x43a00000},
           Row{0x00000001, 0x41800003, 0x641c0000, 0x61d00000, 0x64000640, 0x40a00038,
               0x43a00000}},
      Case{1286, 1471, 65, {0x41800003, 0x40a0007d, 0x7fe00002, 0x70000002, 0x43a00000},
           Row{0x00000001, 0x41800003, 0x641c0000, 0x61980000, 0x64030640, 0x40a00038,
               0x43a00000}},
      Case{32, 0, 4148, {0x41800003, 0x40a0006c, 0x7fe00001, 0x766fc001, 0x43a00000},
           Row{0x00000001, 0x41800003, 0x641c0000, 0x61980000, 0x67ffc640, 0x40a00038,
               0x43a00000}},
      // 64 words fit one send word; 65 need a send-off for the last word.
      Case{0, 1286, 64, {0x41800003, 0x40a00086, 0x7fe00001, 0x43a00000}, std::nullopt},
      Case{0, 1286, 65, {0x41800003, 0x40a00086, 0x7fe00001, 0x70000001, 0x43a00000},
           std::nullopt},
      // mux_time 112: no leading delay; a trailing delay pads short rows to 6 cycles.
      Case{780, 0, 1, {0x41800003, 0x78000002, 0x40a00004, 0x43a00000}, std::nullopt},
      Case{780, 0, 5, {0x41800003, 0x78800002, 0x40a00000, 0x43a00000}, std::nullopt},
      Case{780, 0, 6, {0x41800003, 0x78a00002, 0x43a00000}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.sender << " -> " << c.receiver << ", " << c.count);
    // When the receiver row is absent only the sender row is compared, but the plan must still
    // hold exactly one receiver.
    const auto plan = topology.point_to_point(c.sender, c.receiver, c.count);
    ASSERT_TRUE(plan.has_value()) << plan.error();
    EXPECT_EQ(plan->sender, c.sender_row);
    ASSERT_EQ(plan->receivers.size(), 1u);
    if (c.receiver_row) {
      EXPECT_EQ(plan->receivers[0], *c.receiver_row);
    }
  }
}

// Around 52 words the pointer and the neutral mux switch trade places.
TEST_F(PointToPointPlan, ReceiverWindowChangesOrderAtFiftyTwoWords) {
  struct Case {
    std::uint32_t count;
    Word word3;
    Word word4;
  };
  // Which words sit at indices 3 and 4 flips between 51 and 52 words, while 52 and 53 differ only
  // in word 3.
  const std::array cases{
      Case{51, 0x640c8640, 0x60000000},
      Case{52, 0x61900000, 0x64000640},
      Case{53, 0x61980000, 0x64000640},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    const auto plan = topology.point_to_point(0, 1286, c.count);
    ASSERT_TRUE(plan.has_value()) << plan.error();
    EXPECT_EQ(plan->receivers[0][3], c.word3);
    EXPECT_EQ(plan->receivers[0][4], c.word4);
  }
}

TEST_F(PointToPointPlan, ErrorsComeInTheirOrder) {
  struct Case {
    std::uint16_t sender;
    std::uint16_t receiver;
    std::uint32_t count;
    ExchangeError error;
  };
  // Tiles run 0 to 1471, so 1472 is the first one rejected; a count outside 1 to 4148 fails
  // whatever the tiles are.
  const std::array cases{
      Case{0, 1, 0, ExchangeError::count(0)},
      Case{0, 1, 4149, ExchangeError::count(4149)},
      Case{1472, 1472, 0, ExchangeError::count(0)},          // count before tiles
      Case{7, 7, 3, ExchangeError::duplicate_tile()},
      Case{1500, 1500, 3, ExchangeError::duplicate_tile()},  // before any lookup
      Case{0, 1472, 3, ExchangeError::tile(1472)},
      Case{1472, 1473, 3, ExchangeError::tile(1472)},        // sender looked up first
      Case{1473, 0, 3, ExchangeError::tile(1473)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.sender << " -> " << c.receiver << ", " << c.count);
    EXPECT_EQ(topology.point_to_point(c.sender, c.receiver, c.count), fail(c.error));
  }
}

TEST_F(PointToPointPlan, EmitsDebugEventWithItsArguments) {
  // Captures Debug and above for the calden target; the single event carries its arguments as
  // decimal strings in call order.
  const testing::LogCapture capture(log::Level::Debug, "calden");
  ASSERT_TRUE(topology.point_to_point(0, 1286, 3).has_value());
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Debug);
  EXPECT_EQ(events[0].target, "calden");
  EXPECT_EQ(events[0].message, "assembled point-to-point exchange");
  const std::vector<log::Field> fields{
      {"sender_logical", "0"}, {"receiver_logical", "1286"}, {"count", "3"}};
  EXPECT_EQ(events[0].fields, fields);
}

TEST_F(PointToPointPlan, EmitsNothingOnFailureOrWhenDebugIsDisabled) {
  {
    const testing::LogCapture capture(log::Level::Debug, "calden");
    // Both failures, a duplicate tile and an unknown tile, end before any event is emitted.
    ASSERT_FALSE(topology.point_to_point(7, 7, 3).has_value());
    ASSERT_FALSE(topology.point_to_point(0, 1472, 3).has_value());
    EXPECT_TRUE(capture.events().empty());
  }
  {
    // An Info threshold hides the Debug event even though the plan succeeds.
    const testing::LogCapture capture(log::Level::Info, "calden");
    ASSERT_TRUE(topology.point_to_point(0, 1286, 3).has_value());
    EXPECT_TRUE(capture.events().empty());
  }
  {
    // A capture on the narrower calden::diagnostic target does not see events sent to calden.
    const testing::LogCapture capture(log::Level::Debug, "calden::diagnostic");
    ASSERT_TRUE(topology.point_to_point(0, 1286, 3).has_value());
    EXPECT_TRUE(capture.events().empty());
  }
}

}  // namespace
}  // namespace calden
