// Request lists for the phase planner's tests: random requests of every kind
// among a small pool of tiles, so transfers meet on the same tiles, with
// word counts at the band edges and destinations mostly contiguous per tile;
// the manual road that a caller drives the builder by, request by request;
// and every order a phase can be planned in.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "calden/phase/phase_plan.hpp"
#include "calden/phase/transfer_request.hpp"
#include "calden/planning/plan_patching.hpp"
#include "schedule/phase_fixtures.hpp"

namespace calden::testing {

/// Every placement order, and every effort of the shortest.
constexpr std::array<PhasePlanOptions, 5> EVERY_ORDER{{
    {PlacementOrder::AsGiven, PlanEffort::Default},
    {PlacementOrder::EarliestStart, PlanEffort::Default},
    {PlacementOrder::Shortest, PlanEffort::Fast},
    {PlacementOrder::Shortest, PlanEffort::Default},
    {PlacementOrder::Shortest, PlanEffort::Thorough},
}};

class RequestGenerator {
 public:
  /// Requests among logical tiles 0..pool-1 (an even number: whole pairs),
  /// `paired_tenths` of them paired.
  RequestGenerator(std::uint32_t seed, std::uint16_t pool, std::uint32_t paired_tenths = 3)
      : pool_(pool),
        paired_tenths_(paired_tenths),
        rng_(seed),
        next_source_(pool, 0x1000),
        next_destination_(pool, 0x40000) {}

  std::vector<TransferRequest> requests(std::size_t count) {
    std::vector<TransferRequest> result;
    while (result.size() < count) result.push_back(next());
    return result;
  }

 private:
  std::uint32_t pick(std::uint32_t n) { return static_cast<std::uint32_t>(rng_() % n); }
  std::uint16_t tile() { return static_cast<std::uint16_t>(pick(pool_)); }
  std::uint32_t words(std::uint32_t minimum) {
    static constexpr std::array<std::uint32_t, 7> edges{1, 51, 52, 53, 64, 65, 96};
    return pick(3) == 0 ? std::max(minimum, edges[pick(edges.size())])
                        : minimum + pick(200 - minimum);
  }
  bool has(const std::vector<std::uint16_t>& tiles, std::uint16_t tile) const {
    return std::find(tiles.begin(), tiles.end(), tile) != tiles.end();
  }

  TransferRequest next() {
    TransferRequest request;
    request.sender = tile();
    const std::uint32_t kind = pick(10);
    if (kind < 10 - paired_tenths_) {
      request.words = words(1);
      const std::uint32_t count = kind < 4 ? 1 : 2 + pick(3);
      while (request.receivers.size() < count) {
        const std::uint16_t receiver = tile();
        if (receiver != request.sender && !has(request.receivers, receiver)) {
          request.receivers.push_back(receiver);
        }
      }
    } else {
      request.width = TransferWidth::Paired64;
      const auto own_pair = static_cast<std::uint16_t>(request.sender / 2);
      const std::uint32_t pairs = 1 + pick(2);
      while (request.receivers.size() < 2 * pairs) {
        const auto pair = static_cast<std::uint16_t>(pick(pool_ / 2u));
        if (pair == own_pair || has(request.receivers, static_cast<std::uint16_t>(2 * pair))) {
          continue;
        }
        request.receivers.push_back(static_cast<std::uint16_t>(2 * pair + pick(2)));
        request.receivers.push_back(static_cast<std::uint16_t>(request.receivers.back() ^ 1));
      }
      // Counts whose paired controls coincide cannot be planned.
      do {
        request.words = words(64);
      } while (!t1472().paired_multicast(request.sender, request.receivers, request.words));
    }
    const std::uint32_t unit = request.width == TransferWidth::Paired64 ? 8 : 4;
    request.source_address = take(next_source_[request.sender], request.words * unit, unit);
    for (const std::uint16_t receiver : request.receivers) {
      // Mostly contiguous with the tile's previous stream, sometimes not.
      if (pick(4) == 0) next_destination_[receiver] += 64;
      request.destination_addresses.push_back(
          take(next_destination_[receiver], request.words * unit, unit));
    }
    return request;
  }

  static std::uint32_t take(std::uint32_t& next, std::uint32_t bytes, std::uint32_t unit) {
    next = (next + unit - 1) / unit * unit;
    const std::uint32_t address = next;
    next += bytes;
    return address;
  }

  std::uint16_t pool_;
  std::uint32_t paired_tenths_;
  std::mt19937 rng_;
  std::vector<std::uint32_t> next_source_;
  std::vector<std::uint32_t> next_destination_;
};

/// A request as a caller completes it by hand: planned, finalized when it is
/// point-to-point, addresses patched, the paired sender's partner reserved.
inline Transfer manual_transfer(const TransferRequest& request) {
  const Topology& topology = t1472();
  Transfer transfer{request.sender, {}, request.receivers, {}, request.words};
  Result<MulticastPlan> plan = fail(ExchangeError::receiver_set());
  if (request.width == TransferWidth::Paired64) {
    transfer.reserved.push_back(topology.paired_logical(request.sender).value());
    plan = topology.paired_multicast(request.sender, request.receivers, request.words);
  } else if (request.receivers.size() == 1) {
    plan = topology.point_to_point(request.sender, request.receivers[0], request.words);
    if (plan) {
      plan->receivers[0] = finalize_point_receiver(plan->receivers[0],
                                                   topology.physical(request.sender).value())
                               .value();
    }
  } else {
    plan = topology.multicast(request.sender, request.receivers, request.words, 0);
  }
  EXPECT_TRUE(plan) << plan.error();
  if (!plan) return transfer;
  transfer.plan = std::move(*plan);
  EXPECT_TRUE(patch_sender_address(transfer.plan.sender, request.source_address));
  for (std::size_t i = 0; i < transfer.plan.receivers.size(); ++i) {
    EXPECT_TRUE(
        patch_receiver_address(transfer.plan.receivers[i], request.destination_addresses[i]));
  }
  return transfer;
}

}  // namespace calden::testing
