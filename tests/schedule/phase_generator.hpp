// A seeded generator of random transfers for phase tests: point-to-point,
// fan-outs and paired transfers among a small pool of tiles, with word
// counts at every band edge and destinations mostly contiguous per tile.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "calden/planning/plan_patching.hpp"
#include "schedule/phase_fixtures.hpp"

namespace calden::testing {

class PhaseGenerator {
 public:
  struct Options {
    /// Transfers run among the first `pool` tiles (an even number).
    std::uint16_t pool = 24;
    /// Largest receiver count of a fan-out.
    std::uint32_t max_receivers = 4;
    /// Whether single-receiver transfers also use point-to-point rows.
    bool point_to_point_rows = false;
  };

  explicit PhaseGenerator(std::uint32_t seed) : PhaseGenerator(seed, Options{}) {}
  // Each receiving tile of the 1472 gets its own address cursor, starting at BASE_ADDRESS.
  PhaseGenerator(std::uint32_t seed, Options options)
      : options_(options), rng_(seed), next_address_(1472, BASE_ADDRESS) {}

  /// A random transfer, or none when its plan is refused (paired rows with
  /// coinciding controls).
  std::optional<Transfer> next() {
    // Kinds 0 to 5 give point-to-point, 6 and 7 fan-out, 8 and 9 paired: about six, two and two in
    // ten.
    const std::uint32_t kind = pick(10);
    if (kind < 6) return point_to_point();
    if (kind < 8) return fan_out();
    return paired();
  }

 private:
  static constexpr std::uint32_t BASE_ADDRESS = 0x10000;

  // A modulo of the raw generator output, so n must be nonzero.
  std::uint32_t pick(std::uint32_t n) { return static_cast<std::uint32_t>(rng_() % n); }
  std::uint16_t tile() { return static_cast<std::uint16_t>(pick(options_.pool)); }
  // One time in three picks a band-edge count, raised to minimum. Otherwise it draws uniformly
  // from minimum to 199, so minimum must stay below 200. For paired transfers (minimum 64), 51
  // becomes 64.
  std::uint32_t words(std::uint32_t minimum) {
    static constexpr std::array<std::uint32_t, 6> special{1, 51, 52, 53, 64, 65};
    return pick(3) == 0 ? std::max(minimum, special[pick(special.size())])
                        : minimum + pick(200 - minimum);
  }

  /// Destination of the next stream into `tile`: contiguous with its last
  /// stream most of the time.
  std::uint32_t destination(std::uint16_t tile, std::uint32_t bytes) {
    // One stream in four leaves a 64-byte gap after the previous one.
    if (pick(4) == 0) next_address_[tile] += 64;
    // Resets to the base once the stream would reach 0xf0000, so addresses stay below that bound.
    if (next_address_[tile] + bytes >= 0xf0000) next_address_[tile] = BASE_ADDRESS;
    const std::uint32_t address = next_address_[tile];
    next_address_[tile] += bytes;
    return address;
  }

  // A refused plan yields no transfer. Otherwise every sender reads from 0x40000, and each
  // receiver gets the next destination sized words times word_bytes.
  std::optional<Transfer> patched(Transfer transfer, Result<MulticastPlan> plan,
                                  std::uint32_t word_bytes) {
    if (!plan) return std::nullopt;
    transfer.plan = std::move(*plan);
    EXPECT_TRUE(patch_sender_address(transfer.plan.sender, 0x40000));
    for (std::size_t i = 0; i < transfer.receivers.size(); ++i) {
      EXPECT_TRUE(patch_receiver_address(
          transfer.plan.receivers[i],
          destination(transfer.receivers[i], transfer.words * word_bytes)));
    }
    return transfer;
  }

  std::optional<Transfer> point_to_point() {
    const std::uint16_t source = tile();
    std::uint16_t receiver = tile();
    while (receiver == source) receiver = tile();
    Transfer transfer{source, {}, {receiver}, {}, words(1)};
    // Only with the option set, and then half the time, does the transfer use a point-to-point row
    // finalized for the source's physical tile. A failed plan falls through to patched, which
    // returns none.
    if (options_.point_to_point_rows && pick(2) == 0) {
      auto plan = t1472().point_to_point(source, receiver, transfer.words);
      if (plan) {
        auto row = finalize_point_receiver(plan->receivers[0], t1472().physical(source).value());
        if (!row) return std::nullopt;
        plan->receivers[0] = *row;
      }
      return patched(transfer, std::move(plan), 4);
    }
    return patched(transfer, t1472().multicast(source, transfer.receivers, transfer.words, 0), 4);
  }

  std::optional<Transfer> fan_out() {
    const std::uint16_t source = tile();
    Transfer transfer{source, {}, {}, {}, words(1)};
    // Two to max_receivers distinct receivers; max_receivers must be at least 2, or pick gets 0.
    const std::uint32_t count = 2 + pick(options_.max_receivers - 1);
    while (transfer.receivers.size() < count) {
      const std::uint16_t receiver = tile();
      if (receiver != source && std::find(transfer.receivers.begin(), transfer.receivers.end(),
                                          receiver) == transfer.receivers.end()) {
        transfer.receivers.push_back(receiver);
      }
    }
    return patched(transfer, t1472().multicast(source, transfer.receivers, transfer.words, 0), 4);
  }

  std::optional<Transfer> paired() {
    const std::uint16_t source = tile();
    const auto source_pair = static_cast<std::uint16_t>(source / 2);
    // Tiles 2k and 2k+1 form pair k; the source's partner, source ^ 1, is reserved.
    Transfer transfer{source, {static_cast<std::uint16_t>(source ^ 1)}, {}, {}, words(64)};
    const std::uint32_t pairs = 1 + pick(2);
    while (transfer.receivers.size() < 2 * pairs) {
      // Skips the source's own pair and pairs already chosen, then adds both tiles of the pair.
      const auto pair = static_cast<std::uint16_t>(pick(options_.pool / 2u));
      const auto first = static_cast<std::uint16_t>(2 * pair);
      if (pair == source_pair || std::find(transfer.receivers.begin(), transfer.receivers.end(),
                                           first) != transfer.receivers.end()) {
        continue;
      }
      transfer.receivers.push_back(first);
      transfer.receivers.push_back(static_cast<std::uint16_t>(first + 1));
    }
    // Paired transfers use 8 bytes per word when sizing destinations, against 4 elsewhere.
    return patched(transfer, t1472().paired_multicast(source, transfer.receivers, transfer.words),
                   8);
  }

  Options options_;
  std::mt19937 rng_;
  std::vector<std::uint32_t> next_address_;
};

}  // namespace calden::testing
