/*
 * Tests plan_phase on the 1472-tile target, comparing each placement order against a reference.
 * AsGiven must equal the builder driven by hand, and EarliestStart must equal a brute-force list
 * scheduler. Every order's lower bound must stay at or below its phase length. The default and
 * Thorough efforts must never be longer than the request order, and every effort must deliver each
 * request's words once per receiver. Bad requests must be rejected with their index and error,
 * leaving the input untouched. The helpers build requests and wrap plan_phase, and the last tests
 * check the workload generator's determinism and contiguous destinations.
 */
#include "calden/phase/phase_plan.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calden/schedule/phase_program_builder.hpp"
#include "phase/request_lists.hpp"
#include "support/result_printing.hpp"
#include "workload/phase_workload.hpp"

namespace calden {
namespace {

using testing::manual_transfer;
using testing::RequestGenerator;
using testing::t1472;
using workload::WorkloadClass;

// The three placement orders that most tests loop over; each one must keep the lower bound at or
// below the phase length.
constexpr std::array<PlacementOrder, 3> ORDERS{
    PlacementOrder::AsGiven, PlacementOrder::EarliestStart, PlacementOrder::Shortest};
// The three efforts, used only together with PlacementOrder::Shortest.
constexpr std::array<PlanEffort, 3> EFFORTS{PlanEffort::Fast, PlanEffort::Default,
                                            PlanEffort::Thorough};

TransferRequest word_request(std::uint16_t sender, std::vector<std::uint16_t> receivers,
                             std::uint32_t words, std::uint32_t source,
                             std::vector<std::uint32_t> destinations) {
  // Brace initialisation follows TransferRequest's field order: sender, receivers, word count,
  // source, one destination per receiver, and width.
  return {sender, std::move(receivers), words, source, std::move(destinations),
          TransferWidth::Word32};
}

TransferRequest paired_request(std::uint16_t sender, std::vector<std::uint16_t> receivers,
                               std::uint32_t words, std::uint32_t source,
                               std::vector<std::uint32_t> destinations) {
  // Paired64 counts 8-byte units rather than 4-byte words, as the generator test below uses when
  // it sizes destinations.
  return {sender, std::move(receivers), words, source, std::move(destinations),
          TransferWidth::Paired64};
}

/// Every kind of request, with streams into tile 1286 that continue one
/// another and a paired sender whose partner also receives.
std::vector<TransferRequest> mixed_requests() {
  // Tracing the tile-1286 streams: request 0 writes 100 words × 4 = 0x190 bytes at 0x40000, so
  // request 3 starts at 0x40190. Request 3's 52 words are 0xD0 bytes, ending at 0x40260, where
  // request 5 begins. Request 2 is paired from tile 736, and request 4 sends to 737, the tile that
  // request 2 reserves.
  return {
      word_request(0, {1286}, 100, 0x1000, {0x40000}),
      word_request(0, {100, 200, 300}, 128, 0x1190, {0x40000, 0x40000, 0x40000}),
      paired_request(736, {900, 901}, 256, 0x2000, {0x40000, 0x40000}),
      word_request(5, {1286}, 52, 0x1000, {0x40190}),
      word_request(1286, {0, 737}, 64, 0x1000, {0x40000, 0x40000}),
      word_request(7, {1286, 100}, 53, 0x1000, {0x40260, 0x40200}),
  };
}

std::vector<TransferRequest> generated(WorkloadClass workload, std::uint64_t seed,
                                       std::size_t transfers) {
  // The failure is only recorded, not fatal: on error the caller gets an empty list, so the rest
  // of the test still runs.
  auto requests = workload::generate_workload(t1472(), workload, seed, transfers);
  EXPECT_TRUE(requests) << requests.error();
  return requests.value_or(std::vector<TransferRequest>{});
}

// Only the order is given; every other option keeps its default. A failed plan is recorded and
// replaced by an empty PhasePlan, so later comparisons fail instead of dereferencing an error.
PhasePlan planned(std::span<const TransferRequest> requests, PlacementOrder order) {
  auto plan = plan_phase(t1472(), requests, {order});
  EXPECT_TRUE(plan) << plan.error();
  return plan ? std::move(*plan) : PhasePlan{};
}

/// The builder driven by hand, request by request, at each earliest offset.
testing::FinishedPhase manual_road(std::span<const TransferRequest> requests) {
  std::vector<testing::Transfer> transfers;
  // Each request becomes one transfer with its own route plan; build_phase then places them in
  // list order, which is the road AsGiven must reproduce exactly.
  for (const TransferRequest& request : requests) transfers.push_back(manual_transfer(request));
  return testing::build_phase(transfers);
}

// Covers the mixed list, a random list of 40 requests from a pool of 24 tiles, and 120 generated
// requests of each workload class.
TEST(PlanPhase, AsGivenIsTheManualRoadWordForWord) {
  std::vector<std::vector<TransferRequest>> lists{mixed_requests(),
                                                  RequestGenerator(3, 24).requests(40)};
  for (const WorkloadClass workload : workload::ALL_WORKLOAD_CLASSES) {
    lists.push_back(generated(workload, 5, 120));
  }
  for (const auto& requests : lists) {
    const PhasePlan plan = planned(requests, PlacementOrder::AsGiven);
    testing::FinishedPhase road = manual_road(requests);
    // Each placed transfer names its request; the builder's records do not.
    for (std::size_t i = 0; i < road.placed.size(); ++i) road.placed[i].request = i;
    EXPECT_EQ(plan.programs, road.programs);
    EXPECT_EQ(plan.placed, road.placed);
    EXPECT_EQ(plan.programs.event_cycles, road.programs.event_cycles);
  }
}

// Under EarliestStart the transfers may be placed in any sequence, but plan.placed is still
// indexed by request, and nothing is split: one entry per request.
TEST(PlanPhase, PlacedTransfersFollowTheRequestOrder) {
  const std::vector<TransferRequest> requests = mixed_requests();
  const PhasePlan plan = planned(requests, PlacementOrder::EarliestStart);
  ASSERT_EQ(plan.placed.size(), requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(plan.placed[i].source, requests[i].sender);
    EXPECT_EQ(plan.placed[i].receivers, requests[i].receivers);
    EXPECT_EQ(plan.placed[i].words, requests[i].words);
    // A transfer's route plan depends only on its request, not on when it was placed.
    EXPECT_EQ(plan.placed[i].plan, manual_transfer(requests[i]).plan);
  }
  // The paired sender's partner is reserved; no other transfer reserves a tile.
  EXPECT_EQ(plan.placed[2].reserved_tiles, std::vector<std::uint16_t>{737});
  EXPECT_TRUE(plan.placed[0].reserved_tiles.empty());
}

// Even with no requests the plan holds one program for each of the 1472 tiles, with zero length
// and a zero bound.
TEST(PlanPhase, NoRequestsGiveAnEmptyPhase) {
  for (const PlacementOrder order : ORDERS) {
    const PhasePlan plan = planned({}, order);
    EXPECT_TRUE(plan.placed.empty());
    EXPECT_EQ(plan.programs.programs.size(), 1472u);
    EXPECT_EQ(plan.programs.event_cycles, 0u);
    EXPECT_EQ(plan.lower_bound_cycles, 0u);
  }
}

// ---------------------------------------------------------------------------
// EarliestStart and the bound

TEST(PlanPhase, EarliestStartIsShorterThanAsGivenOverEveryClass) {
  // List scheduling is greedy: on a small phase it can end a little later
  // than the request order (a long transfer waiting on a tile that a short
  // one took first), but never by much, and it is shorter over the classes.
  for (const WorkloadClass workload : workload::ALL_WORKLOAD_CLASSES) {
    // The per-seed check allows a small loss; these totals across four seeds must still favour
    // EarliestStart.
    std::uint64_t as_given_total = 0;
    std::uint64_t earliest_total = 0;
    for (const std::uint64_t seed : {1u, 2u, 3u, 4u}) {
      SCOPED_TRACE(::testing::Message() << workload::workload_name(workload) << " seed " << seed);
      const auto requests = generated(workload, seed, 150);
      const PhasePlan as_given = planned(requests, PlacementOrder::AsGiven);
      const PhasePlan earliest = planned(requests, PlacementOrder::EarliestStart);
      // Integer form of earliest ≤ 1.05 × as_given. For example, an AsGiven length of 1000 allows
      // EarliestStart up to 1050 without floating point.
      EXPECT_LE(earliest.programs.event_cycles * 20u, as_given.programs.event_cycles * 21u);
      // The bound depends only on the requests, so both orders must report the same value.
      EXPECT_EQ(earliest.lower_bound_cycles, as_given.lower_bound_cycles);
      EXPECT_LE(earliest.lower_bound_cycles, earliest.programs.event_cycles);
      as_given_total += as_given.programs.event_cycles;
      earliest_total += earliest.programs.event_cycles;
    }
    EXPECT_LE(earliest_total, as_given_total) << workload::workload_name(workload);
  }
}

/// List scheduling the slow way: every step searches every unplaced transfer
/// afresh and places the one that can start first (ties: the first given).
/// Returns each transfer's offset, in request order, and the finished phase.
std::pair<std::vector<std::uint32_t>, PhasePrograms> searched_earliest_start(
    std::span<const TransferRequest> requests) {
  // Same per-request transfers as manual_road, so any difference from plan_phase comes from the
  // choice of order alone.
  std::vector<testing::Transfer> transfers;
  for (const TransferRequest& request : requests) transfers.push_back(manual_transfer(request));
  PhaseProgramBuilder builder(1472);
  // An empty entry marks a transfer not yet placed; a filled one holds its start offset.
  std::vector<std::optional<std::uint32_t>> offsets(transfers.size());
  for (std::size_t step = 0; step < transfers.size(); ++step) {
    std::optional<std::pair<std::uint32_t, std::size_t>> next;
    for (std::size_t t = 0; t < transfers.size(); ++t) {
      if (offsets[t]) continue;
      const auto offset = testing::earliest(builder, transfers[t]);
      EXPECT_TRUE(offset) << offset.error();
      // The strict comparison keeps the earlier index on equal offsets, which is the tie rule
      // plan_phase must match.
      if (offset && (!next || *offset < next->first)) next = {*offset, t};
    }
    // Reached only if no unplaced transfer had an earliest offset. The empty pair then makes the
    // caller's size assertion fail.
    if (!next) return {};
    EXPECT_TRUE(testing::append_at(builder, transfers[next->second], next->first));
    offsets[next->second] = next->first;
  }
  std::vector<std::uint32_t> placed;
  // Offsets come back in request order; the zero fallback only applies after a failed step.
  for (const auto& offset : offsets) placed.push_back(offset.value_or(0));
  // finish consumes the builder, so it can be called only once, after every transfer has been
  // appended.
  auto programs = std::move(builder).finish();
  EXPECT_TRUE(programs) << programs.error();
  return {std::move(placed), programs ? std::move(*programs) : PhasePrograms{}};
}

TEST(PlanPhase, EarliestStartIsListSchedulingWordForWord) {
  // The queue keeps keys that are only bounds and refreshes them lazily; it
  // must still place exactly what searching every transfer at every step does.
  std::vector<std::vector<TransferRequest>> lists{mixed_requests()};
  // Two random lists of 30 requests, each drawn from a pool of 16 tiles.
  for (const std::uint32_t seed : {3u, 8u}) lists.push_back(RequestGenerator(seed, 16).requests(30));
  for (const WorkloadClass workload : workload::ALL_WORKLOAD_CLASSES) {
    lists.push_back(generated(workload, 7, 40));
  }
  for (std::size_t list = 0; list < lists.size(); ++list) {
    SCOPED_TRACE(list);
    const PhasePlan plan = planned(lists[list], PlacementOrder::EarliestStart);
    const auto [offsets, programs] = searched_earliest_start(lists[list]);
    ASSERT_EQ(plan.placed.size(), offsets.size());
    for (std::size_t t = 0; t < offsets.size(); ++t) {
      // Offsets are compared per request index, not per placement step.
      EXPECT_EQ(plan.placed[t].schedule_offset, offsets[t]) << t;
    }
    EXPECT_EQ(plan.programs, programs);
  }
}

TEST(PlanPhase, EarliestStartPlacesNoTransferLaterThanItCouldHaveStarted) {
  // Fan-in of equal streams to one tile: list scheduling sends them back to
  // back, so the phase ends when the last one does.
  std::vector<TransferRequest> requests;
  for (std::uint16_t sender = 1; sender <= 6; ++sender) {
    // Each stream is 64 words × 4 = 256 bytes, so sender s writes at 0x40000 + 256(s−1); sender 2
    // starts at 0x40100, right where sender 1 ends.
    requests.push_back(word_request(sender, {0}, 64, 0x1000, {0x40000 + 256u * (sender - 1u)}));
  }
  const PhasePlan plan = planned(requests, PlacementOrder::EarliestStart);
  for (std::size_t i = 1; i < plan.placed.size(); ++i) {
    // All six share receiver 0, so every request after the first must wait for some earlier
    // stream.
    EXPECT_GT(plan.placed[i].schedule_offset, 0u);
  }
  // The phase length equals tile 0's last event, so the receiver is the tile that finishes last.
  EXPECT_EQ(plan.programs.event_cycles, plan.programs.tile_event_cycles[0]);
}

TEST(PlanPhase, LowerBoundHoldsWhereOneSenderIsFull) {
  // Tile 0 sends 300 words each to a near tile (736) and a far one (44).
  // Placing the far one second hides its long route behind the first send:
  // the phase ends at the bound, before the heavier direction plus the
  // smallest overhead of a transfer on the tile (770).
  const std::vector<TransferRequest> requests{word_request(0, {736}, 300, 0x1000, {0x40000}),
                                              word_request(0, {44}, 300, 0x2000, {0x40000})};
  for (const PlacementOrder order : ORDERS) {
    const PhasePlan plan = planned(requests, order);
    EXPECT_LE(plan.lower_bound_cycles, plan.programs.event_cycles);
    // Every order must come to the same 745 cycles.
    EXPECT_EQ(plan.programs.event_cycles, 745u);
  }
}

TEST(PlanPhase, LowerBoundHoldsWhereAStreamContinuesTheTilesLastOne) {
  // Tile 46 takes 227 words, then 52 more from another sender at the very
  // next address, so the second stream needs no pointer of its own.
  const std::vector<TransferRequest> requests{
      word_request(3, {737, 46}, 227, 0x1000, {0x40000, 0x4038c}),
      word_request(736, {46, 47}, 52, 0x138c, {0x40718, 0x407e8})};
  for (const PlacementOrder order : ORDERS) {
    SCOPED_TRACE(order);
    const PhasePlan plan = planned(requests, order);
    EXPECT_LE(plan.lower_bound_cycles, plan.programs.event_cycles);
  }
}

TEST(PlanPhase, LowerBoundHoldsForAPhaseOfSplitMulticasts) {
  // The second request is split in two; the part to the near receivers
  // starts sooner and ends sooner than the whole multicast would.
  const std::vector<TransferRequest> requests{
      word_request(46, {862, 1286, 1, 1287}, 1942, 0x1000, {0x40000, 0x41e58, 0x43cb0, 0x45b08}),
      word_request(1, {900, 46, 737, 1287, 47, 2, 901}, 524, 0x2e58,
                   {0x47960, 0x48190, 0x489c0, 0x40df8, 0x491f0, 0, 0})};
  for (const PlanEffort effort : EFFORTS) {
    SCOPED_TRACE(effort);
    const auto plan = plan_phase(t1472(), requests, {PlacementOrder::Shortest, effort});
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_LE(plan->lower_bound_cycles, plan->programs.event_cycles);
  }
}

// The bound must be at least the length of any request planned on its own, since the whole phase
// contains that transfer.
TEST(PlanPhase, LowerBoundIsNoLessThanAnyTransferAlone) {
  const std::vector<TransferRequest> requests = mixed_requests();
  const PhasePlan plan = planned(requests, PlacementOrder::EarliestStart);
  for (const TransferRequest& request : requests) {
    // Each request is wrapped in a one-element span and planned alone.
    const PhasePlan alone = planned(std::span(&request, 1), PlacementOrder::AsGiven);
    EXPECT_LE(alone.lower_bound_cycles, alone.programs.event_cycles);
    EXPECT_GE(plan.lower_bound_cycles, alone.programs.event_cycles);
  }
}

// Small pools of 16 tiles make the 12 requests collide on tiles, which stresses the bound.
TEST(PlanPhase, LowerBoundIsAtMostTheHorizonOfRandomPhases) {
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    const auto requests = RequestGenerator(seed, 16).requests(12);
    for (const PlacementOrder order : ORDERS) {
      const PhasePlan plan = planned(requests, order);
      EXPECT_LE(plan.lower_bound_cycles, plan.programs.event_cycles) << "seed " << seed;
    }
  }
}

// ---------------------------------------------------------------------------
// The shortest order and its efforts

/// Request lists of every workload class and of random small pools.
std::vector<std::pair<std::string, std::vector<TransferRequest>>> varied_lists() {
  // Each list carries a name, used by SCOPED_TRACE to identify a failing case.
  std::vector<std::pair<std::string, std::vector<TransferRequest>>> lists;
  for (const WorkloadClass workload : workload::ALL_WORKLOAD_CLASSES) {
    for (const std::uint64_t seed : {1u, 2u}) {
      lists.emplace_back(std::string(workload::workload_name(workload)) + " seed " +
                             std::to_string(seed),
                         generated(workload, seed, 120));
    }
  }
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    lists.emplace_back("pool seed " + std::to_string(seed),
                       RequestGenerator(seed, 16).requests(24));
  }
  lists.emplace_back("mixed", mixed_requests());
  return lists;
}

TEST(PlanPhase, TheDefaultIsNeverLongerThanTheRequestOrderAndTheBoundHoldsForEveryOrder) {
  for (const auto& [name, requests] : varied_lists()) {
    SCOPED_TRACE(name);
    const PhasePlan as_given = planned(requests, PlacementOrder::AsGiven);
    // No options means the default placement order and effort.
    const auto by_default = plan_phase(t1472(), requests);
    ASSERT_TRUE(by_default) << by_default.error();
    EXPECT_LE(by_default->programs.event_cycles, as_given.programs.event_cycles);
    EXPECT_LE(by_default->lower_bound_cycles, by_default->programs.event_cycles);
    EXPECT_LE(as_given.lower_bound_cycles, as_given.programs.event_cycles);
    const PhasePlan earliest = planned(requests, PlacementOrder::EarliestStart);
    EXPECT_LE(earliest.lower_bound_cycles, earliest.programs.event_cycles);
    const auto thorough =
        plan_phase(t1472(), requests, {PlacementOrder::Shortest, PlanEffort::Thorough});
    ASSERT_TRUE(thorough) << thorough.error();
    // Thorough may search further, but it must never produce a longer phase than the default.
    EXPECT_LE(thorough->programs.event_cycles, by_default->programs.event_cycles);
    EXPECT_LE(thorough->lower_bound_cycles, thorough->programs.event_cycles);
  }
}

TEST(PlanPhase, EveryEffortPlacesEachRequestsWordsOnceForEachReceiver) {
  // The default halves the 128-word multicast in time here: each receiver
  // then takes the request's words in two transfers, which follow each other.
  const std::vector<TransferRequest> requests = mixed_requests();
  for (const PlanEffort effort : EFFORTS) {
    SCOPED_TRACE(effort);
    const auto plan = plan_phase(t1472(), requests, {PlacementOrder::Shortest, effort});
    ASSERT_TRUE(plan) << plan.error();
    // Keyed by request index and receiver. For example, a 128-word multicast split into two parts
    // of 64 sums back to 128 for each of its receivers.
    std::map<std::pair<std::size_t, std::uint16_t>, std::uint32_t> words_placed;
    std::size_t previous = 0;
    for (const PlacedTransfer& placed : plan->placed) {
      ASSERT_TRUE(placed.request);
      const std::size_t r = *placed.request;
      ASSERT_LT(r, requests.size());
      // Parts of one request may be split, but the placed list stays grouped in non-decreasing
      // request order.
      EXPECT_GE(r, previous);
      previous = r;
      EXPECT_EQ(placed.source, requests[r].sender);
      for (const std::uint16_t receiver : placed.receivers) {
        words_placed[{r, receiver}] += placed.words;
      }
    }
    for (std::size_t r = 0; r < requests.size(); ++r) {
      for (const std::uint16_t receiver : requests[r].receivers) {
        EXPECT_EQ((words_placed[{r, receiver}]), requests[r].words) << r << " " << receiver;
      }
    }
  }
}

TEST(PlanPhase, TheDefaultKeepsAGoodRequestOrder) {
  // Rounds of a rotation inside each group of 8 tiles: round k, tile i
  // sends to tile i + k. In this order every round moves in step; the
  // default must not end later than it.
  std::vector<TransferRequest> requests;
  // Next free destination per tile; every request moves 32 words = 128 bytes, so a receiver's
  // address advances by 128 each time it is used.
  std::vector<std::uint32_t> next(64, 0x40000);
  for (std::uint16_t round = 1; round < 8; ++round) {
    for (std::uint16_t group = 0; group < 8; ++group) {
      for (std::uint16_t i = 0; i < 8; ++i) {
        const auto sender = static_cast<std::uint16_t>(group * 8 + i);
        // The index wraps within the group of 8, and rounds start at 1, so no tile ever sends to
        // itself.
        const auto receiver = static_cast<std::uint16_t>(group * 8 + (i + round) % 8);
        // Each round reads a different 128-byte source block, 0x1000 + 128 × round.
        requests.push_back(word_request(sender, {receiver}, 32, 0x1000 + 128u * round,
                                        {next[receiver]}));
        next[receiver] += 128;
      }
    }
  }
  const PhasePlan as_given = planned(requests, PlacementOrder::AsGiven);
  EXPECT_LE(planned(requests, PlacementOrder::Shortest).programs.event_cycles, as_given.programs.event_cycles);
}

// ---------------------------------------------------------------------------
// Bad requests

struct BadRequestCase {
  // Label shown in the trace when the case fails.
  const char* name;
  TransferRequest request;
  // The error plan_phase must report for this request, paired with its index.
  ExchangeError error;
};

// Each case breaks one rule: receiver count or repetition, word count, tile range, address
// alignment or range, one destination per receiver, paired receiver sets, or paired control
// timing.
std::vector<BadRequestCase> bad_request_cases() {
  return {
      {"no receivers", word_request(3, {}, 8, 0x1000, {}), ExchangeError::receiver_set()},
      {"point-to-point to itself", word_request(3, {3}, 8, 0x1000, {0x40000}),
       ExchangeError::duplicate_tile()},
      {"multicast to itself", word_request(3, {4, 3}, 8, 0x1000, {0x40000, 0x40000}),
       ExchangeError::receiver_set()},
      {"repeated receiver", word_request(3, {4, 4}, 8, 0x1000, {0x40000, 0x40000}),
       ExchangeError::receiver_set()},
      {"no words", word_request(3, {4}, 0, 0x1000, {0x40000}), ExchangeError::count(0)},
      {"too many words", word_request(3, {4, 5}, 4149, 0x1000, {0x40000, 0x40000}),
       ExchangeError::count(4149)},
      {"sender not a tile", word_request(1472, {4}, 8, 0x1000, {0x40000}),
       ExchangeError::tile(1472)},
      {"receiver not a tile", word_request(3, {1472}, 8, 0x1000, {0x40000}),
       ExchangeError::tile(1472)},
      {"misaligned source", word_request(3, {4}, 8, 0x1002, {0x40000}),
       ExchangeError::address(0x1002)},
      {"source beyond the field", word_request(3, {4}, 8, 0x100000, {0x40000}),
       ExchangeError::address(0x100000)},
      {"destination beyond the field", word_request(3, {4, 5}, 8, 0x1000, {0x40000, 0x100000}),
       ExchangeError::address(0x100000)},
      {"too few destinations", word_request(3, {4, 5}, 8, 0x1000, {0x40000}),
       ExchangeError::receiver_set()},
      {"too many destinations", word_request(3, {4}, 8, 0x1000, {0x40000, 0x40000}),
       ExchangeError::receiver_set()},
      {"half a pair", paired_request(0, {2}, 64, 0x1000, {0x40000}),
       ExchangeError::receiver_set()},
      {"pair and a half", paired_request(0, {2, 3, 46}, 64, 0x1000, {0x40000, 0x40000, 0x40000}),
       ExchangeError::receiver_set()},
      {"the sender's own pair", paired_request(0, {1, 2, 3}, 64, 0x1000, {0, 0, 0}),
       ExchangeError::receiver_set()},
      {"paired below 64 units", paired_request(0, {2, 3}, 63, 0x1000, {0x40000, 0x40000}),
       ExchangeError::count(63)},
      {"paired source not in 8-byte units", paired_request(0, {2, 3}, 64, 0x1004, {0, 0}),
       ExchangeError::address(0x1004)},
      {"paired controls coincide", paired_request(0, {46, 47}, 95, 0x1000, {0, 0}),
       ExchangeError::schedule("paired receive coincident controls")},
  };
}

TEST(PlanPhase, EachBadRequestNamesItsIndexAndError) {
  for (const BadRequestCase& bad : bad_request_cases()) {
    // Inserting the bad request at position 0 and at position 4 checks that the reported index
    // follows its position in the list.
    for (const std::size_t index : {std::size_t{0}, std::size_t{4}}) {
      std::vector<TransferRequest> requests = mixed_requests();
      requests.insert(requests.begin() + static_cast<std::ptrdiff_t>(index), bad.request);
      const std::vector<TransferRequest> before = requests;
      for (const PlacementOrder order : ORDERS) {
        SCOPED_TRACE(::testing::Message() << bad.name << " at " << index << ", " << order);
        const auto plan = plan_phase(t1472(), requests, {order});
        ASSERT_FALSE(plan);
        // Every request in the mixed list is valid, so the reported index must be exactly the
        // insertion point.
        EXPECT_EQ(plan.error(), (PhasePlanError{index, bad.error}));
        EXPECT_EQ(requests, before);
      }
    }
  }
}

TEST(PlanPhase, TheFirstBadRequestIsNamed) {
  std::vector<TransferRequest> requests = mixed_requests();
  // Two bad requests, at 1 and 3; only the one with the lower index may be reported.
  requests[1].words = 0;
  requests[3].receivers.clear();
  const auto plan = plan_phase(t1472(), requests);
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error(), (PhasePlanError{1, ExchangeError::count(0)}));
}

TEST(PlanPhase, RequestsAreLeftAsTheyWere) {
  const std::vector<TransferRequest> requests = RequestGenerator(9, 24).requests(30);
  const std::vector<TransferRequest> before = requests;
  for (const PlacementOrder order : ORDERS) {
    EXPECT_TRUE(plan_phase(t1472(), requests, {order}));
    // Planning must not reorder or modify the caller's requests in any order.
    EXPECT_EQ(requests, before);
  }
}

// ---------------------------------------------------------------------------
// The workload generator

TEST(PhaseWorkload, SameSeedSameRequests) {
  for (const WorkloadClass workload : workload::ALL_WORKLOAD_CLASSES) {
    // The same seed reproduces the list exactly, and a different seed changes it.
    EXPECT_EQ(generated(workload, 7, 50), generated(workload, 7, 50));
    EXPECT_NE(generated(workload, 7, 50), generated(workload, 8, 50));
    // Names round-trip through parse_workload_class, and an unknown name gives nullopt.
    EXPECT_EQ(workload::parse_workload_class(workload::workload_name(workload)), workload);
  }
  EXPECT_EQ(workload::parse_workload_class("bulk"), std::nullopt);
}

TEST(PhaseWorkload, StreamsIntoATileAreContiguousInRequestOrder) {
  for (const WorkloadClass workload : workload::ALL_WORKLOAD_CLASSES) {
    SCOPED_TRACE(workload::workload_name(workload));
    const auto requests = generated(workload, 4, workload::default_transfer_count(workload));
    EXPECT_EQ(requests.size(), workload::default_transfer_count(workload));
    // Next expected destination per tile, starting at the region base for all 1472 tiles.
    std::vector<std::uint32_t> next(1472, workload::DESTINATION_BASE);
    for (const TransferRequest& request : requests) {
      const std::uint32_t unit = request.width == TransferWidth::Paired64 ? 8u : 4u;
      const std::uint32_t bytes = request.words * unit;
      ASSERT_EQ(request.destination_addresses.size(), request.receivers.size());
      // The source block ends at or below DESTINATION_BASE, since "< base + 1" means "≤ base".
      EXPECT_LT(request.source_address + bytes, workload::DESTINATION_BASE + 1);
      for (std::size_t r = 0; r < request.receivers.size(); ++r) {
        const std::uint32_t address = request.destination_addresses[r];
        // Contiguous (up to the unit's alignment), or started again at the
        // base when the region is full.
        const std::uint32_t aligned = (next[request.receivers[r]] + unit - 1) / unit * unit;
        EXPECT_TRUE(address == aligned || address == workload::DESTINATION_BASE);
        EXPECT_LE(address + bytes, workload::ADDRESS_LIMIT);
        // The next stream into this tile must continue from the end of this one.
        next[request.receivers[r]] = address + bytes;
      }
    }
  }
}

}  // namespace
}  // namespace calden
