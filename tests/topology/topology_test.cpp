/*
 * Checks the t1472 numbering in three ways. It compares worked logical-to-physical pairs, checks
 * that the table is a permutation of 0..1471, and checks that Topology::physical matches
 * t1472_logical_to_physical for every valid logical tile and fails with a tile error past the
 * table.
 */
#include "calden/topology/topology.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "calden/topology/route.hpp"
#include "support/result_printing.hpp"

namespace calden {
namespace {

TEST(T1472Numbering, MatchesWorkedPhysicalNumbers) {
  struct Case {
    std::uint16_t logical;
    std::uint16_t physical;
  };
  const std::array cases{
      Case{0, 0},       Case{1, 2},     Case{2, 64},    Case{3, 66},    Case{45, 1410},
      Case{46, 1409},   Case{47, 1411}, Case{91, 3},    Case{92, 4},    Case{93, 6},
      Case{100, 260},   Case{736, 32},  Case{1286, 53}, Case{1471, 63},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logical);
    EXPECT_EQ(t1472_logical_to_physical(c.logical), c.physical);
  }
}

TEST(T1472Numbering, PhysicalNumbersArePermutationOfAllTiles) {
  const Topology topology = Topology::t1472();
  ASSERT_EQ(topology.tile_count(), 1472u);
  std::vector<std::uint16_t> physical(topology.logical_to_physical().begin(),
                                      topology.logical_to_physical().end());
  // After sorting, a permutation of 0..1471 must hold the value i at index i, so one pass rules
  // out both duplicates and gaps.
  std::ranges::sort(physical);
  for (std::size_t i = 0; i < physical.size(); ++i) {
    ASSERT_EQ(physical[i], i) << "physical numbers must be exactly 0..1471";
  }
}

TEST(Topology, PhysicalLooksUpTheTableOrRejectsTheTile) {
  const Topology topology = Topology::t1472();
  EXPECT_EQ(topology.physical(46), Result<std::uint16_t>(1409));
  EXPECT_EQ(topology.physical(1471), Result<std::uint16_t>(63));
  // 1472 is the first logical number past the table and 65535 is the largest std::uint16_t, so
  // both ends of the invalid range must report the rejected number.
  EXPECT_EQ(topology.physical(1472), fail(ExchangeError::tile(1472)));
  EXPECT_EQ(topology.physical(65535), fail(ExchangeError::tile(65535)));
  for (std::uint16_t logical = 0; logical < 1472; ++logical) {
    ASSERT_EQ(topology.physical(logical), t1472_logical_to_physical(logical));
  }
}

}  // namespace
}  // namespace calden
