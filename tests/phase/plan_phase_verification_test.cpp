// Every phase that plan_phase returns, in every order and at every effort,
// is proved against its requests: every word of every request lands once
// where it belongs, whether the planner split the request or not.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "calden/diagnostic/phase_verification.hpp"
#include "calden/phase/phase_plan.hpp"
#include "phase/request_lists.hpp"
#include "support/result_printing.hpp"
#include "workload/phase_workload.hpp"

namespace calden {
namespace {

using testing::RequestGenerator;
using testing::t1472;
using testing::EVERY_ORDER;

void expect_delivered(std::span<const TransferRequest> requests) {
  for (const PhasePlanOptions& options : EVERY_ORDER) {
    SCOPED_TRACE(::testing::Message() << options.order << ", " << options.effort);
    const auto plan = plan_phase(t1472(), requests, options);
    ASSERT_TRUE(plan) << plan.error();
    const auto verification = diagnostic::verify_phase(t1472(), requests, plan->programs);
    ASSERT_TRUE(verification) << verification.error();
    EXPECT_TRUE(verification->delivered()) << *verification;
    ASSERT_EQ(verification->deliveries.size(), [&] {
      std::size_t receivers = 0;
      for (const TransferRequest& request : requests) receivers += request.receivers.size();
      return receivers;
    }());
    for (const diagnostic::ReceiverDelivery& delivery : verification->deliveries) {
      EXPECT_EQ(delivery.delivered_words, delivery.expected_words) << delivery;
    }
  }
}

TEST(PlanPhaseVerification, GeneratedPhasesOfEveryClassDeliverEveryWord) {
  for (const workload::WorkloadClass workload : workload::ALL_WORKLOAD_CLASSES) {
    SCOPED_TRACE(workload::workload_name(workload));
    const auto requests = workload::generate_workload(t1472(), workload, 21, 100);
    ASSERT_TRUE(requests);
    expect_delivered(*requests);
  }
}

TEST(PlanPhaseVerification, TransfersHalvedInTimeDeliverEveryWord) {
  // A neighbour exchange the default places with its long transfers halved:
  // each half writes from where the first stopped.
  const auto requests = workload::generate_workload(t1472(), workload::WorkloadClass::Halo, 2, 200);
  ASSERT_TRUE(requests);
  const auto plan = plan_phase(t1472(), *requests);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_GT(plan->placed.size(), requests->size());
  expect_delivered(*requests);
}

TEST(PlanPhaseVerification, SplitMulticastsDeliverEveryWord) {
  // Wide multicasts from a few senders with time to spare: the default
  // places them in parts, each part naming its request.
  const auto requests =
      workload::generate_workload(t1472(), workload::WorkloadClass::Broadcast, 1, 60);
  ASSERT_TRUE(requests);
  const auto plan = plan_phase(t1472(), *requests);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_GT(plan->placed.size(), requests->size());
  std::vector<std::uint32_t> receivers_placed(requests->size(), 0);
  for (const PlacedTransfer& transfer : plan->placed) {
    ASSERT_TRUE(transfer.request);
    const TransferRequest& request = (*requests)[*transfer.request];
    EXPECT_EQ(transfer.source, request.sender);
    EXPECT_EQ(transfer.words, request.words);
    receivers_placed[*transfer.request] += static_cast<std::uint32_t>(transfer.receivers.size());
  }
  for (std::size_t r = 0; r < requests->size(); ++r) {
    EXPECT_EQ(receivers_placed[r], (*requests)[r].receivers.size()) << r;
  }
  expect_delivered(*requests);
}

TEST(PlanPhaseVerification, RequestsThatMoveTheSameWordsToTheSamePlaceEachGetOneWrite) {
  // Both paired requests send the same units to the same address on tile
  // 737; whichever write comes first, each request is delivered once.
  const std::vector<TransferRequest> requests{
      {.sender = 1431, .receivers = {3, 1, 1287, 47, 737}, .words = 719,
       .source_address = 0x1000, .destination_addresses = {0x412c0, 0x40000, 0x431e0, 0x40b3c,
                                                            0x43be8}},
      {.sender = 1287, .receivers = {737, 736}, .words = 277, .source_address = 0x4be8,
       .destination_addresses = {0x40df8, 0x41678}, .width = TransferWidth::Paired64},
      {.sender = 900, .receivers = {3, 1, 1287, 47, 737}, .words = 719, .source_address = 0x1b3c,
       .destination_addresses = {0x412c0, 0x41f20, 0x431e0, 0x42a5c, 0x43be8}},
      {.sender = 1287, .receivers = {737, 736}, .words = 277, .source_address = 0x4be8,
       .destination_addresses = {0x40df8, 0x43598}, .width = TransferWidth::Paired64},
  };
  expect_delivered(requests);
}

TEST(PlanPhaseVerification, RandomRequestListsOfEveryKindDeliverEveryWord) {
  // A small pool makes transfers meet on their tiles: contiguous streams
  // continue one another, paired senders' partners are busy elsewhere.
  for (std::uint32_t seed = 1; seed <= 16; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    expect_delivered(RequestGenerator(seed, seed % 2 == 0 ? 12 : 32).requests(24));
  }
}

TEST(PlanPhaseVerification, PairedTransfersAmongTheirPartnersDeliverEveryWord) {
  // Four pairs, half the requests paired: every paired sender's partner
  // sends and receives in the same phase, and each pair takes in streams
  // from many senders, ordinary and paired, continuing or not.
  for (std::uint32_t seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    expect_delivered(RequestGenerator(seed, 8, 5).requests(32));
  }
}

}  // namespace
}  // namespace calden
