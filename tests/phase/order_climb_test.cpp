// Climbing a placement order in the window model: a climb only ever keeps
// moves that do not lengthen the order, returns every transfer once, and the
// model, which keeps each tile's windows apart, never ends an order before
// the phase's bound.
#include "phase/order_climb.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "calden/schedule/phase_program_builder.hpp"
#include "phase/phase_lower_bound.hpp"
#include "phase/request_lists.hpp"
#include "phase/request_split.hpp"
#include "support/result_printing.hpp"

namespace calden::phase {
namespace {

using calden::testing::RequestGenerator;
using calden::testing::t1472;

// Sixty generated requests over 16 tiles; paired_tenths of 0 gives no paired transfers and 10
// makes all of them paired.
TransferSet generated_set(std::uint32_t seed, std::uint32_t paired_tenths) {
  const auto requests = RequestGenerator(seed, 16, paired_tenths).requests(60);
  auto set = whole_transfers(t1472(), requests);
  EXPECT_TRUE(set) << set.error();
  return set ? std::move(*set) : TransferSet{};
}

// The identity order 0..count-1, which is request order.
std::vector<std::size_t> given_order(std::size_t count) {
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  return order;
}

TEST(OrderClimb, KeepsEveryTransferAndNeverLengthensOrPassesTheBound) {
  const auto tile_count = static_cast<std::uint16_t>(t1472().tile_count());
  for (const std::uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
    SCOPED_TRACE(seed);
    const TransferSet set = generated_set(seed, 0);
    WindowModel model(set.transfers, tile_count);
    ASSERT_TRUE(model.holds());
    const PhaseProgramBuilder empty(tile_count);
    std::vector<PhaseTransferTiming> alone;
    for (const PreparedTransfer& transfer : set.transfers) {
      // Each transfer's timing when placed alone at offset 0 on an empty builder, the input
      // phase_lower_bound takes.
      auto timing = empty.transfer_timing_at(transfer, 0);
      ASSERT_TRUE(timing) << timing.error();
      alone.push_back(std::move(*timing));
    }
    // No partner tiles are passed, so the bound counts no pairs.
    const std::int64_t bound = phase_lower_bound(set.transfers, alone, tile_count, {});

    std::vector<std::size_t> order = given_order(set.transfers.size());
    const std::int64_t given = model.length(order);
    EXPECT_GE(given, bound);
    // A limit equal to the length returns it unchanged, while a limit one below must report a
    // result above that limit.
    EXPECT_EQ(model.length(order, given), given);
    EXPECT_GT(model.length(order, given - 1), given - 1);

    // The climb rearranges order in place, trying up to 500 moves seeded by the test's seed.
    climb_order(model, order, 500, seed);
    const std::int64_t climbed = model.length(order);
    EXPECT_LE(climbed, given);
    EXPECT_GE(climbed, bound);
    // Sorting shows the climbed order is still a permutation of every index.
    std::vector<std::size_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, given_order(set.transfers.size()));
  }
}

TEST(OrderClimb, LeavesAnOrderOfPairedTransfersAsItIs) {
  const auto tile_count = static_cast<std::uint16_t>(t1472().tile_count());
  const TransferSet set = generated_set(7, 10);
  WindowModel model(set.transfers, tile_count);
  // With every transfer paired the model does not hold, and climb_order must then leave the order
  // untouched.
  EXPECT_FALSE(model.holds());
  std::vector<std::size_t> order = given_order(set.transfers.size());
  climb_order(model, order, 500, 7);
  EXPECT_EQ(order, given_order(set.transfers.size()));
}

}  // namespace
}  // namespace calden::phase
