// Splitting requests: how wide multicasts are cut by receivers; in time,
// which requests are halved, where each half starts, when halving is not
// worth a pass, and which phases are exchanges whose halves are placed first.
#include "phase/request_split.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "phase/request_lists.hpp"
#include "phase/request_transfer.hpp"
#include "support/result_printing.hpp"

namespace calden::phase {
namespace {

using calden::testing::t1472;

TransferRequest request_of(std::uint32_t words, TransferWidth width = TransferWidth::Word32) {
  return {10, {900, 901}, words, 0x2000, {0x40000, 0x48000}, width};
}

TransferSet whole_set(std::span<const TransferRequest> requests) {
  auto set = whole_transfers(t1472(), requests);
  EXPECT_TRUE(set) << set.error();
  return set ? std::move(*set) : TransferSet{};
}

/// Words [first, first + words) of `request`, planned as a request of its own.
MulticastPlan plan_of_words(TransferRequest request, std::uint32_t first, std::uint32_t words) {
  request.words = words;
  request.source_address += 4 * first;
  for (std::uint32_t& destination : request.destination_addresses) destination += 4 * first;
  auto transfer = transfer_of_request(t1472(), request);
  EXPECT_TRUE(transfer) << transfer.error();
  return transfer->plan();
}

TEST(SplitLongTransfers, HalvesOrdinaryTransfersOfTwiceThePartOrMore) {
  struct Case {
    TransferRequest request;
    /// The words of each transfer it becomes.
    std::vector<std::uint32_t> parts;
  };
  const std::vector<Case> cases{
      {request_of(2 * TIME_PART_WORDS - 1), {2 * TIME_PART_WORDS - 1}},
      {request_of(2 * TIME_PART_WORDS), {TIME_PART_WORDS, TIME_PART_WORDS}},
      {request_of(301), {150, 151}},
      {request_of(512, TransferWidth::Paired64), {512}},
  };
  std::vector<TransferRequest> requests;
  for (const Case& c : cases) requests.push_back(c.request);
  const TransferSet whole = whole_set(requests);
  const auto split = split_long_transfers(t1472(), requests, whole);
  ASSERT_TRUE(split);
  std::size_t t = 0;
  for (std::size_t r = 0; r < cases.size(); ++r) {
    std::uint32_t first = 0;
    for (const std::uint32_t words : cases[r].parts) {
      SCOPED_TRACE(::testing::Message() << "request " << r << ", words from " << first);
      ASSERT_LT(t, split->transfers.size());
      EXPECT_EQ(split->requests[t], r);
      EXPECT_EQ(split->transfers[t].words(), words);
      EXPECT_EQ(split->transfers[t].receivers().size(), requests[r].receivers.size());
      EXPECT_EQ(split->transfers[t].plan(), plan_of_words(requests[r], first, words));
      first += words;
      ++t;
    }
  }
  EXPECT_EQ(t, split->transfers.size());
}

TEST(SplitLongTransfers, SplitsNothingUnlessOneRequestInEightIsHalved) {
  for (const std::size_t short_ones : {FEWEST_HALVED_SHARE - 1, FEWEST_HALVED_SHARE}) {
    SCOPED_TRACE(short_ones);
    std::vector<TransferRequest> requests{request_of(200)};
    for (std::size_t i = 0; i < short_ones; ++i) requests.push_back(request_of(40));
    const auto split = split_long_transfers(t1472(), requests, whole_set(requests));
    EXPECT_EQ(split.has_value(), short_ones < FEWEST_HALVED_SHARE);
  }
  const std::vector<TransferRequest> none{request_of(100), request_of(20)};
  EXPECT_FALSE(split_long_transfers(t1472(), none, whole_set(none)));
}

/// A multicast of 100 words from tile 10 to `receivers` tiles from 100 on.
TransferRequest multicast_to(std::uint16_t receivers) {
  TransferRequest request{10, {}, 100, 0x2000, {}, TransferWidth::Word32};
  for (std::uint16_t r = 0; r < receivers; ++r) {
    request.receivers.push_back(static_cast<std::uint16_t>(100 + r));
    request.destination_addresses.push_back(0x40000);
  }
  return request;
}

/// A transfer elsewhere that makes tiles 600 and 601 the busiest.
TransferRequest busy_transfer(std::uint32_t words) {
  return {600, {601}, words, 0x2000, {0x40000}, TransferWidth::Word32};
}

/// The receiver count of each part that request 1 of `requests` becomes, in
/// order (none when nothing is split); its parts keep its receivers' order.
std::vector<std::size_t> parts_of_second(const std::vector<TransferRequest>& requests) {
  const auto split = split_multicasts(t1472(), requests, whole_set(requests));
  if (!split) return {};
  std::vector<std::size_t> parts;
  std::vector<std::uint16_t> receivers;
  for (std::size_t t = 0; t < split->transfers.size(); ++t) {
    if (split->requests[t] != 1) continue;
    parts.push_back(split->transfers[t].receivers().size());
    for (const std::uint16_t r : split->transfers[t].receivers()) receivers.push_back(r);
  }
  EXPECT_EQ(receivers, requests[1].receivers);
  return parts;
}

TEST(SplitWideMulticasts, PartsOfAtMostTwoFourOrThreeReceiversByWidth) {
  // A long transfer elsewhere leaves the multicast's sender room to send again.
  struct Case {
    std::uint16_t receivers;
    /// The receivers of each part, in order; none when nothing is split.
    std::vector<std::size_t> parts;
  };
  const std::vector<Case> cases{{NARROW_PART_RECEIVERS, {}},
                                {3, {1, 2}},
                                {SPLIT_PART_RECEIVERS, {2, 2}},
                                {5, {2, 3}},
                                {WIDE_MULTICAST_RECEIVERS - 1, {3, 4}},
                                {WIDE_MULTICAST_RECEIVERS, {2, 3, 3}},
                                {12, {3, 3, 3, 3}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.receivers);
    EXPECT_EQ(parts_of_second({busy_transfer(2000), multicast_to(c.receivers)}), c.parts);
  }
}

TEST(SplitWideMulticasts, SenderSendsAgainOnlyWithinItsLoadLimit) {
  // The multicast's sender sends 100 words; each further part sends them
  // again. A narrow multicast's sender stays within half the busiest tile's
  // load, a wider one's within the busiest tile's.
  struct Case {
    std::uint16_t receivers;
    std::uint32_t busiest;
    std::vector<std::size_t> parts;
  };
  const std::vector<Case> cases{
      {SPLIT_PART_RECEIVERS, 399, {}},        {SPLIT_PART_RECEIVERS, 400, {2, 2}},
      {WIDE_MULTICAST_RECEIVERS - 1, 199, {}}, {WIDE_MULTICAST_RECEIVERS - 1, 200, {3, 4}},
      {12, 299, {6, 6}},                      {12, 300, {4, 4, 4}},
      {12, 400, {3, 3, 3, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.receivers << " receivers, busiest " << c.busiest);
    EXPECT_EQ(parts_of_second({busy_transfer(c.busiest), multicast_to(c.receivers)}), c.parts);
  }
}

TEST(SplitLongTransfers, AnExchangeIsMostlyHalvedTransfersBothWays) {
  const auto between = [](std::uint16_t sender, std::uint16_t receiver, std::uint32_t words) {
    return TransferRequest{sender, {receiver}, words, 0x2000, {0x40000}, TransferWidth::Word32};
  };
  const std::uint32_t long_words = 2 * TIME_PART_WORDS;
  struct Case {
    const char* name;
    std::vector<TransferRequest> requests;
    bool exchanges;
  };
  const std::vector<Case> cases{
      {"both ways", {between(1, 2, long_words), between(2, 1, long_words)}, true},
      {"back short", {between(1, 2, long_words), between(2, 1, 8)}, true},
      {"half of the halved",
       {between(1, 2, long_words), between(2, 1, 8), between(3, 4, long_words)},
       true},
      {"one way", {between(1, 2, long_words), between(2, 3, long_words)}, false},
      {"fewer than half",
       {between(1, 2, long_words), between(2, 1, 8), between(3, 4, long_words),
        between(5, 6, long_words)},
       false},
      {"only short ones", {between(1, 2, 8), between(2, 1, 8)}, false},
      {"multicasts", {request_of(long_words), {901, {10}, long_words, 0x2000, {0x40000}}}, false},
      {"none", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mostly_exchanges(c.requests), c.exchanges);
  }
}

}  // namespace
}  // namespace calden::phase
