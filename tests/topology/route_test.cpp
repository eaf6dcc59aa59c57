/*
 * Checks the route timing functions against four worked source and destination pairs, giving the
 * displacement, direction, mux time and paired mux time of each. It then checks rules that hold
 * over every ordered pair of distinct t1472 tiles.
 */
#include "calden/topology/route.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "calden/topology/topology.hpp"

namespace calden {
namespace {

TEST(RouteTiming, MatchesWorkedRoutes) {
  struct Case {
    std::uint32_t source;
    std::uint32_t destination;
    std::int32_t displacement;
    std::uint32_t direction;
    std::int32_t mux_time;
    std::int32_t paired_mux_time;
  };
  // In each case the direction is 1 for a positive displacement and 2 for a negative one, which is
  // the rule the all-pairs test enforces. For 32 to 260 the displacement is -41, so the direction
  // is 2.
  const std::array cases{
      Case{0, 53, 13, 1, -23, -22},
      Case{32, 260, -41, 2, 49, 49},
      Case{53, 63, -10, 2, -14, -13},
      Case{1024, 0, 1, 1, 3, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.source << " -> " << c.destination);
    EXPECT_EQ(route_displacement(c.source, c.destination), c.displacement);
    EXPECT_EQ(direction(c.source, c.destination), c.direction);
    EXPECT_EQ(time_to_mux(c.source, c.destination), c.mux_time);
    EXPECT_EQ(paired_time_to_mux(c.source, c.destination), c.paired_mux_time);
  }
}

// Over every ordered pair of distinct t1472 tiles: the displacement is never
// 0 (so its sign alone decides the direction), the mux time lies in
// -78..112 with both bounds reached, and the paired time is the later lane's.
TEST(RouteTiming, HoldsItsBoundsOverAllT1472Pairs) {
  const Topology topology = Topology::t1472();
  const auto tiles = topology.logical_to_physical();
  // Both extremes start at 0, which lies inside -78..112, so the final checks pass only if some
  // pair actually reaches each bound.
  std::int32_t lowest = 0;
  std::int32_t highest = 0;
  for (const std::uint16_t source : tiles) {
    for (const std::uint16_t destination : tiles) {
      if (source == destination) continue;
      const std::int32_t displacement = route_displacement(source, destination);
      const std::int32_t mux_time = time_to_mux(source, destination);
      ASSERT_NE(displacement, 0) << source << " -> " << destination;
      ASSERT_EQ(direction(source, destination), displacement > 0 ? 1u : 2u);
      // The % operator keeps the sign of the dividend, so this form maps negative displacements
      // into 0..5: -41 % 6 is -5, and (-5 + 6) % 6 is 1. The check then requires that no
      // displacement is a multiple of 3.
      const std::int32_t remainder = ((displacement % 6) + 6) % 6;
      ASSERT_TRUE(remainder == 1 || remainder == 2 || remainder == 4 || remainder == 5)
          << source << " -> " << destination;
      ASSERT_GE(mux_time, -78) << source << " -> " << destination;
      ASSERT_LE(mux_time, 112) << source << " -> " << destination;
      // destination ^ 2 is the tile whose physical number differs in bit 1, such as 55 for the
      // first worked case's 53. The paired time must be the larger of the two tiles' mux times.
      ASSERT_EQ(paired_time_to_mux(source, destination),
                std::max(mux_time, time_to_mux(source, destination ^ 2u)));
      lowest = std::min(lowest, mux_time);
      highest = std::max(highest, mux_time);
    }
  }
  EXPECT_EQ(lowest, -78);
  EXPECT_EQ(highest, 112);
}

}  // namespace
}  // namespace calden
