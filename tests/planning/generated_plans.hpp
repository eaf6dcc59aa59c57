// Plans of every kind over random tiles and counts, for the property tests
// of the planning folder. Callers seed the generator with a fixed value.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "calden/planning/multicast_plan.hpp"
#include "calden/topology/topology.hpp"

namespace calden::generated {

using Tiles = std::vector<std::uint16_t>;

enum class PlanKind { PointToPoint, Multicast, Paired };

struct GeneratedPlan {
  PlanKind kind;
  std::uint16_t sender_physical;
  MulticastPlan plan;
};

/// `count` distinct random numbers below `limit`, none equal to `excluded`.
inline Tiles distinct_numbers(std::mt19937& random, std::size_t count, std::uint16_t limit,
                              std::uint16_t excluded) {
  std::uniform_int_distribution<std::uint16_t> number(0, static_cast<std::uint16_t>(limit - 1));
  Tiles numbers;
  while (numbers.size() < count) {
    const std::uint16_t candidate = number(random);
    if (candidate != excluded && std::ranges::find(numbers, candidate) == numbers.end()) {
      numbers.push_back(candidate);
    }
  }
  return numbers;
}

inline Tiles distinct_tiles(std::mt19937& random, std::size_t count, std::uint16_t excluded) {
  return distinct_numbers(random, count, 1472, excluded);
}

/// For each round a point-to-point, a multicast (1 to 3 receivers) and, when
/// the first receiver's pair avoids the sender, a paired plan, all with one
/// random count (at least 64 for the paired plan).
inline std::vector<GeneratedPlan> generated_plans(const Topology& topology, std::mt19937& random,
                                                  int rounds) {
  std::uniform_int_distribution<std::uint16_t> tile(0, 1471);
  std::uniform_int_distribution<std::uint32_t> count_of(1, 4148);
  std::vector<GeneratedPlan> plans;
  for (int round = 0; round < rounds; ++round) {
    const std::uint16_t sender = tile(random);
    const std::uint16_t sender_physical = topology.physical(sender).value();
    const std::uint32_t count = count_of(random);
    const Tiles receivers =
        distinct_tiles(random, 1 + static_cast<std::size_t>(round % 3), sender);
    plans.push_back({PlanKind::PointToPoint, sender_physical,
                     topology.point_to_point(sender, receivers[0], count).value()});
    plans.push_back({PlanKind::Multicast, sender_physical,
                     topology.multicast(sender, receivers, count, 0).value()});
    const auto pair = static_cast<std::uint16_t>(receivers[0] & ~1u);
    if (pair / 2 != sender / 2) {
      const Tiles pair_tiles{pair, static_cast<std::uint16_t>(pair + 1)};
      const std::uint32_t paired_count = std::max(count, 64u);
      plans.push_back({PlanKind::Paired, sender_physical,
                       topology.paired_multicast(sender, pair_tiles, paired_count).value()});
    }
  }
  return plans;
}

}  // namespace calden::generated
