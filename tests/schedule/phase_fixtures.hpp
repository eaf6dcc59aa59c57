// Transfers as a caller builds them: planned at offset 0, with source and
// destination addresses patched in, ready to be placed in a phase.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "calden/planning/plan_patching.hpp"
#include "calden/schedule/phase_program_builder.hpp"
#include "calden/schedule/placed_transfer.hpp"
#include "calden/topology/topology.hpp"

namespace calden::testing {

inline const Topology& t1472() {
  static const Topology topology = Topology::t1472();
  return topology;
}

/// A copy of a read-only list, so that tests compare and print it as a list.
template <class T>
std::vector<T> listed(std::span<const T> items) {
  return {items.begin(), items.end()};
}

struct Transfer {
  std::uint16_t source = 0;
  std::vector<std::uint16_t> reserved;
  std::vector<std::uint16_t> receivers;
  MulticastPlan plan;
  std::uint32_t words = 0;
};

/// Patches the sender row and every receiver row of `plan`.
inline void patch_addresses(MulticastPlan& plan, std::uint32_t source_address,
                            std::uint32_t destination_address) {
  ASSERT_TRUE(patch_sender_address(plan.sender, source_address));
  for (Row& row : plan.receivers) ASSERT_TRUE(patch_receiver_address(row, destination_address));
}

/// A multicast (one receiver for point-to-point) with patched addresses.
inline Transfer multicast_transfer(const Topology& topology, std::uint16_t source,
                                   std::vector<std::uint16_t> receivers, std::uint32_t words,
                                   std::uint32_t source_address,
                                   std::uint32_t destination_address) {
  Transfer transfer{source, {}, std::move(receivers), {}, words};
  auto plan = topology.multicast(source, transfer.receivers, words, 0);
  EXPECT_TRUE(plan) << plan.error();
  if (!plan) return transfer;
  transfer.plan = std::move(*plan);
  patch_addresses(transfer.plan, source_address, destination_address);
  return transfer;
}

/// A paired transfer to whole receiver pairs; the source's partner is reserved.
inline Transfer paired_transfer(const Topology& topology, std::uint16_t source,
                                std::vector<std::uint16_t> receivers, std::uint32_t words,
                                std::uint32_t source_address,
                                std::uint32_t destination_address) {
  Transfer transfer{source, {}, std::move(receivers), {}, words};
  const auto partner = topology.paired_logical(source);
  EXPECT_TRUE(partner);
  if (partner) transfer.reserved.push_back(*partner);
  auto plan = topology.paired_multicast(source, transfer.receivers, words);
  EXPECT_TRUE(plan) << plan.error();
  if (!plan) return transfer;
  transfer.plan = std::move(*plan);
  patch_addresses(transfer.plan, source_address, destination_address);
  return transfer;
}

inline Result<std::uint32_t> earliest(PhaseProgramBuilder& builder, const Transfer& t,
                                      std::uint32_t requested = 0) {
  return builder.earliest_transfer_offset(t.source, t.reserved, t.receivers, t.plan, t.words,
                                          requested);
}

inline Result<PhaseTransferTiming> append_at(PhaseProgramBuilder& builder, const Transfer& t,
                                             std::uint32_t offset) {
  return builder.append_transfer_at(t.source, t.reserved, t.receivers, t.plan, offset, t.words);
}

/// A finished phase and the record of what was placed in it.
struct FinishedPhase {
  std::vector<PlacedTransfer> placed;
  PhasePrograms programs;
};

/// Places each transfer at its earliest offset, in order, and finishes.
inline FinishedPhase build_phase(const std::vector<Transfer>& transfers) {
  PhaseProgramBuilder builder(1472);
  std::vector<PlacedTransfer> placed;
  for (const Transfer& transfer : transfers) {
    const auto offset = earliest(builder, transfer);
    EXPECT_TRUE(offset) << offset.error();
    if (!offset) return {};
    const auto timing = append_at(builder, transfer, *offset);
    EXPECT_TRUE(timing) << timing.error();
    if (!timing) return {};
    placed.push_back({transfer.source, transfer.reserved, transfer.receivers, transfer.plan,
                      *offset, transfer.words, *timing, std::nullopt});
  }
  auto programs = std::move(builder).finish();
  EXPECT_TRUE(programs) << programs.error();
  if (!programs) return {};
  return {std::move(placed), std::move(*programs)};
}

}  // namespace calden::testing
