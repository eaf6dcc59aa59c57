// The phase's lower bound on a pair of tiles: the paired transfers either
// tile sends and those the pair receives never overlap, so the pair counts
// them together.
#include "phase/phase_lower_bound.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "calden/phase/phase_plan.hpp"
#include "calden/schedule/phase_program_builder.hpp"
#include "phase/request_lists.hpp"
#include "phase/request_transfer.hpp"
#include "schedule/prepared_row.hpp"
#include "support/result_printing.hpp"

namespace calden::phase {
namespace {

using calden::testing::t1472;
using calden::testing::EVERY_ORDER;

TransferRequest paired(std::uint16_t sender, std::vector<std::uint16_t> receivers,
                       std::uint32_t units, std::uint32_t destination) {
  std::vector<std::uint32_t> destinations(receivers.size(), destination);
  return {sender, std::move(receivers), units, 0x2000, std::move(destinations),
          TransferWidth::Paired64};
}

TEST(PhaseLowerBound, APairCountsThePairedTransfersItSendsAndReceivesTogether) {
  // Tiles 46 and 47 are a pair: each sends a paired transfer (holding the
  // other), and the pair receives one from tiles 0 and 1's pair.
  const std::vector<TransferRequest> requests{paired(46, {900, 901}, 300, 0x40000),
                                              paired(47, {736, 737}, 200, 0x40000),
                                              paired(0, {46, 47}, 400, 0x60000)};
  std::vector<PreparedTransfer> transfers;
  std::vector<PhaseTransferTiming> alone;
  const PhaseProgramBuilder empty(static_cast<std::uint16_t>(t1472().tile_count()));
  for (const TransferRequest& request : requests) {
    auto transfer = transfer_of_request(t1472(), request);
    ASSERT_TRUE(transfer) << transfer.error();
    auto timing = empty.transfer_timing_at(*transfer, 0);
    ASSERT_TRUE(timing) << timing.error();
    transfers.push_back(std::move(*transfer));
    alone.push_back(std::move(*timing));
  }
  std::vector<std::optional<std::uint16_t>> partners(t1472().tile_count());
  partners[46] = 47;
  partners[47] = 46;

  // The pair's work, counted on either tile: both holds from offset 0 to
  // their senders' horizons, and the received stream's source window on
  // that tile, cut off at the earlier of the two receivers' horizons. The
  // windows differ (one tile's selection opens earlier): the longer counts.
  const PhaseTransferTiming& received = alone[2];
  std::uint32_t pair_bound = 0;
  for (std::size_t r = 0; r < 2; ++r) {
    const auto window = transfers[2].receiver_rows()[r].shape()->cycles_at(0, false);
    ASSERT_TRUE(window);
    const std::uint32_t window_end = std::min(
        {window->source_end, received.receiver_horizons[0], received.receiver_horizons[1]});
    const std::uint32_t work =
        alone[0].sender_horizon + alone[1].sender_horizon + (window_end - window->source_start);
    const std::uint32_t shortest_tail =
        std::min({alone[0].horizon - alone[0].sender_horizon,
                  alone[1].horizon - alone[1].sender_horizon, received.horizon - window_end});
    pair_bound = std::max(pair_bound, work + shortest_tail);
  }

  const std::size_t tile_count = t1472().tile_count();
  EXPECT_LT(phase_lower_bound(transfers, alone, tile_count, {}), pair_bound);
  EXPECT_EQ(phase_lower_bound(transfers, alone, tile_count, partners), pair_bound);

  // The bound holds: no order places the three sooner.
  for (const PlacementOrder order :
       {PlacementOrder::AsGiven, PlacementOrder::EarliestStart, PlacementOrder::Shortest}) {
    const auto plan = plan_phase(t1472(), requests, {order});
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(plan->lower_bound_cycles, pair_bound) << order;
    EXPECT_LE(plan->lower_bound_cycles, plan->programs.event_cycles) << order;
  }
}

TEST(PhaseLowerBound, HoldsForEveryOrderOfPhasesMostlyPaired) {
  // Pools of 8 and 16 tiles, 8 requests in 10 paired: pairs that send and
  // receive in every order, where the pair's count is tightest.
  for (std::uint32_t seed = 1; seed <= 16; ++seed) {
    const auto requests =
        calden::testing::RequestGenerator(seed, seed % 2 == 0 ? 8 : 16, 8).requests(14);
    for (const PhasePlanOptions& options : EVERY_ORDER) {
      const auto plan = plan_phase(t1472(), requests, options);
      ASSERT_TRUE(plan) << plan.error();
      EXPECT_LE(plan->lower_bound_cycles, plan->programs.event_cycles)
          << "seed " << seed << ", " << options.order << ", " << options.effort;
    }
  }
}

}  // namespace
}  // namespace calden::phase
