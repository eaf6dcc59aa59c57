// The list pass's record of placed cycles: the offset it bounds never passes
// the builder's own earliest offset, whatever the traffic and the order the
// transfers go in, and on plain traffic it is that offset.
#include "phase/placement_record.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "calden/schedule/phase_program_builder.hpp"
#include "phase/request_split.hpp"
#include "phase/request_lists.hpp"
#include "support/result_printing.hpp"
#include "workload/phase_workload.hpp"

namespace calden::phase {
namespace {

using testing::t1472;

/// Places every transfer of `requests` at the builder's earliest offset, in
/// the order `order` gives, and returns how many times the record's bound
/// was that offset. Fails where the bound passes it.
std::size_t place_checking_bounds(std::span<const TransferRequest> requests,
                                  std::vector<std::size_t> order) {
  auto set = whole_transfers(t1472(), requests);
  EXPECT_TRUE(set) << set.error();
  if (!set) return 0;
  PhaseProgramBuilder builder(static_cast<std::uint16_t>(t1472().tile_count()));
  PlacementRecord record(t1472().tile_count());
  std::size_t exact = 0;
  for (const std::size_t t : order) {
    const PreparedTransfer& transfer = set->transfers[t];
    std::vector<TransferTile> tiles;
    append_transfer_tiles(transfer, tiles);
    const std::size_t reserved = transfer.reserved_tiles().size();
    std::uint32_t bound = 0;
    for (const TransferTile& receiver : std::span(tiles).subspan(1 + reserved)) {
      bound = record.receiver_bound(receiver, bound);
    }
    bound = record.sender_bound(tiles[0], bound);
    const auto offset = builder.earliest_transfer_offset(transfer, 0);
    EXPECT_TRUE(offset) << offset.error();
    if (!offset) return exact;
    EXPECT_LE(bound, *offset) << "transfer " << t;
    if (bound == *offset) ++exact;
    const auto timing = builder.append_transfer_at(transfer, *offset);
    EXPECT_TRUE(timing) << timing.error();
    record.record(tiles, reserved, *offset);
  }
  return exact;
}

std::vector<std::size_t> request_order(std::size_t count) {
  std::vector<std::size_t> order(count);
  for (std::size_t i = 0; i < count; ++i) order[i] = i;
  return order;
}

TEST(PlacementRecord, BoundNeverPassesTheEarliestOffset) {
  // Shuffled orders put messages into the gaps earlier ones left, in the
  // middle of a sender's record.
  for (const workload::WorkloadClass workload : workload::ALL_WORKLOAD_CLASSES) {
    for (const std::uint64_t seed : {1u, 2u}) {
      SCOPED_TRACE(::testing::Message() << workload::workload_name(workload) << " seed " << seed);
      const auto requests = workload::generate_workload(t1472(), workload, seed, 300);
      ASSERT_TRUE(requests) << requests.error();
      std::vector<std::size_t> order = request_order(requests->size());
      place_checking_bounds(*requests, order);
      std::shuffle(order.begin(), order.end(), std::mt19937_64(seed));
      place_checking_bounds(*requests, order);
    }
  }
}

TEST(PlacementRecord, PlainTrafficIsBoundExactly) {
  // Tile 0 sends three messages and tile 1 receives two streams: each waits
  // only for the message or the selection before it on the same tile.
  const std::vector<TransferRequest> requests{
      {.sender = 0, .receivers = {1}, .words = 20, .source_address = 0x1000,
       .destination_addresses = {0x40000}, .width = TransferWidth::Word32},
      {.sender = 0, .receivers = {2}, .words = 12, .source_address = 0x2000,
       .destination_addresses = {0x40000}, .width = TransferWidth::Word32},
      {.sender = 3, .receivers = {1}, .words = 8, .source_address = 0x1000,
       .destination_addresses = {0x41000}, .width = TransferWidth::Word32},
      {.sender = 0, .receivers = {3}, .words = 5, .source_address = 0x3000,
       .destination_addresses = {0x40000}, .width = TransferWidth::Word32},
  };
  EXPECT_EQ(place_checking_bounds(requests, request_order(requests.size())), requests.size());
}

TEST(PlacementRecord, ManyMessagesOfOneSenderAreBoundExactly) {
  // Each stream goes to a tile of its own, so only tile 0's messages hold a
  // transfer back: its bound is asked from cycle 0, far before the last of
  // up to 39 recorded messages, and must land right after them.
  std::vector<TransferRequest> requests;
  for (std::uint16_t receiver = 1; receiver <= 40; ++receiver) {
    requests.push_back({.sender = 0, .receivers = {receiver},
                        .words = 4u + 3u * (receiver % 7u),
                        .source_address = 0x1000u * receiver,
                        .destination_addresses = {0x40000}, .width = TransferWidth::Word32});
  }
  EXPECT_EQ(place_checking_bounds(requests, request_order(requests.size())), requests.size());
}

TEST(PlacementRecord, TailsAreWhatATransferLastsAfterItsPayloadOnEachTile) {
  // Against the builder's own timing of each transfer alone: the sender's
  // payload end, each receiver's, and the transfer's horizon.
  const PhaseProgramBuilder empty(static_cast<std::uint16_t>(t1472().tile_count()));
  for (const workload::WorkloadClass workload : workload::ALL_WORKLOAD_CLASSES) {
    SCOPED_TRACE(workload::workload_name(workload));
    const auto requests = workload::generate_workload(t1472(), workload, 3, 100);
    ASSERT_TRUE(requests) << requests.error();
    const auto set = whole_transfers(t1472(), *requests);
    ASSERT_TRUE(set) << set.error();
    for (const PreparedTransfer& transfer : set->transfers) {
      const auto timing = empty.transfer_timing_at(transfer, 0);
      ASSERT_TRUE(timing) << timing.error();
      std::vector<TransferTile> tiles;
      append_transfer_tiles(transfer, tiles);
      const std::size_t reserved = transfer.reserved_tiles().size();
      ASSERT_EQ(tiles.size(), 1 + reserved + timing->receiver_payload_ends.size());
      EXPECT_EQ(tiles[0].tail, timing->horizon - timing->payload_end);
      for (std::size_t r = 0; r < reserved; ++r) EXPECT_EQ(tiles[1 + r].tail, 0u);
      for (std::size_t r = 0; r < timing->receiver_payload_ends.size(); ++r) {
        EXPECT_EQ(tiles[1 + reserved + r].tail,
                  timing->horizon - timing->receiver_payload_ends[r])
            << "receiver " << r;
      }
    }
  }
}

}  // namespace
}  // namespace calden::phase
