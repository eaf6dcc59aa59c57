// Re-planning the components of a phase: the group that ends the phase is
// planned again on its own, the others keep their placements, and the
// spliced phase still delivers every request.
#include "phase/component_search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "calden/diagnostic/phase_verification.hpp"
#include "phase/request_lists.hpp"
#include "support/result_printing.hpp"

namespace calden::phase {
namespace {

using calden::testing::t1472;

/// Every tile of `tiles` sends `words` words to every other, sender by
/// sender: an order that leaves receivers waiting.
void add_all_to_all(std::vector<TransferRequest>& requests, std::uint16_t first_tile,
                    std::uint16_t tiles, std::uint32_t words) {
  // A group of n tiles gives n(n - 1) requests: 56 for 8 tiles, 42 for 7.
  for (std::uint16_t s = 0; s < tiles; ++s) {
    for (std::uint16_t r = 0; r < tiles; ++r) {
      if (r == s) continue;
      // Sizes vary with r and s so no two streams match; e.g. words 30, s = 1, r = 2 gives 30 + 14
      // + 3 = 47 words. The destination depends on s, so each receiver takes each sender's stream
      // at an address of its own.
      requests.push_back({static_cast<std::uint16_t>(first_tile + s),
                          {static_cast<std::uint16_t>(first_tile + r)},
                          words + 7u * r + 3u * s,
                          0x1000u + 0x400u * r,
                          {0x40000u + 0x400u * s},
                          TransferWidth::Word32});
    }
  }
}

// An error is reported as a test failure and an empty set returned so the caller can go on.
TransferSet whole_set(std::span<const TransferRequest> requests) {
  auto set = whole_transfers(t1472(), requests);
  EXPECT_TRUE(set) << set.error();
  return set ? std::move(*set) : TransferSet{};
}

// AsGiven keeps request order, giving the baseline the tests try to improve on.
PlacedPhase as_given(const TransferSet& set) {
  auto placed = place_phase(static_cast<std::uint16_t>(t1472().tile_count()), {&set, nullptr, {}},
                            {PlacementOrder::AsGiven, PlanEffort::Default}, 0);
  EXPECT_TRUE(placed) << placed.error();
  return std::move(*placed);
}

// Room in both fields; the second test zeroes the first ("no budget") or the second ("no passes")
// to show either alone stops any change.
constexpr ComponentBudget AMPLE{100000, 32};

TEST(ComponentSearch, ReplansTheLateGroupAndKeepsTheOthers) {
  // A heavy group of 8 tiles ends the phase; four lighter groups of 7, with
  // three times its transfers between them, do not.
  std::vector<TransferRequest> requests;
  // The heavy group is requests 0 to 55 (8 × 7); the four light groups add 4 × 42 = 168, three
  // times 56.
  add_all_to_all(requests, 0, 8, 30);
  for (std::uint16_t group = 0; group < 4; ++group) {
    add_all_to_all(requests, static_cast<std::uint16_t>(100 + 10 * group), 7, 8);
  }
  const TransferSet set = whole_set(requests);
  const PlacedPhase before = as_given(set);
  const auto tile_count = static_cast<std::uint16_t>(t1472().tile_count());

  // A lower bound of 0 never stops the search early.
  PlacedPhase after = improve_late_components(tile_count, before, 0, AMPLE);
  EXPECT_LT(after.event_cycles, before.event_cycles);
  // The result still points at the caller's set, not at a copy of it.
  EXPECT_EQ(after.transfers, &set);
  std::vector<std::size_t> order = after.append_order;
  std::sort(order.begin(), order.end());
  std::vector<std::size_t> every(set.transfers.size());
  std::iota(every.begin(), every.end(), std::size_t{0});
  // Sorting the append order and comparing it with 0..n-1 shows each transfer is appended exactly
  // once.
  EXPECT_EQ(order, every);
  // Indices from 56 on are the light groups, whose placements must be unchanged.
  for (std::size_t t = 56; t < set.transfers.size(); ++t) {
    EXPECT_EQ(after.placements[t].schedule_offset, before.placements[t].schedule_offset) << t;
    EXPECT_EQ(after.placements[t].timing, before.placements[t].timing) << t;
  }
  // Every placement, the re-planned group's included, is where its transfer
  // lands in the phase as appended.
  PhaseProgramBuilder again(tile_count);
  // Replaying the append order on a fresh builder at each recorded offset must land each transfer
  // with the recorded timing.
  for (const std::size_t t : after.append_order) {
    const auto landed =
        again.append_transfer_at(set.transfers[t], after.placements[t].schedule_offset);
    ASSERT_TRUE(landed) << landed.error();
    EXPECT_EQ(*landed, after.placements[t].timing) << t;
  }

  // finish consumes the moved builder, so after.builder is not used again.
  auto programs = std::move(after.builder).finish();
  ASSERT_TRUE(programs) << programs.error();
  EXPECT_EQ(programs->event_cycles, after.event_cycles);
  // The finished programs are verified against the original requests, not against the prepared
  // set.
  const auto verification = diagnostic::verify_phase(t1472(), requests, *programs);
  ASSERT_TRUE(verification) << verification.error();
  EXPECT_TRUE(verification->delivered()) << *verification;
}

TEST(ComponentSearch, LeavesAPhaseAsItIsWithoutRoomToImprove) {
  const auto tile_count = static_cast<std::uint16_t>(t1472().tile_count());
  std::vector<TransferRequest> one_group;
  add_all_to_all(one_group, 0, 8, 30);
  std::vector<TransferRequest> two_groups = one_group;
  add_all_to_all(two_groups, 100, 3, 8);
  struct Case {
    const char* name;
    std::vector<TransferRequest> requests;
    ComponentBudget budget;
    std::uint32_t lower_bound = 0;
  };
  std::vector<TransferRequest> five_groups = one_group;
  for (std::uint16_t group = 0; group < 4; ++group) {
    add_all_to_all(five_groups, static_cast<std::uint16_t>(100 + 10 * group), 7, 8);
  }
  // The second case's light group has 3 tiles and 6 transfers against the heavy group's 56; the
  // last passes a lower bound of 1000000 in place of 0.
  const std::vector<Case> cases{{"one component", one_group, AMPLE},
                                {"the late one holds most transfers", two_groups, AMPLE},
                                {"no budget", five_groups, {0, 32}},
                                {"no passes", five_groups, {100000, 0}},
                                {"at the bound already", five_groups, AMPLE, 1000000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TransferSet set = whole_set(c.requests);
    const PlacedPhase before = as_given(set);
    const PlacedPhase after =
        improve_late_components(tile_count, before, c.lower_bound, c.budget);
    // Each case must leave the cycles, the append order and every offset as they were.
    EXPECT_EQ(after.event_cycles, before.event_cycles);
    EXPECT_EQ(after.append_order, before.append_order);
    EXPECT_EQ(after.placements.size(), before.placements.size());
    for (std::size_t t = 0; t < before.placements.size(); ++t) {
      EXPECT_EQ(after.placements[t].schedule_offset, before.placements[t].schedule_offset);
    }
  }
}

}  // namespace
}  // namespace calden::phase
