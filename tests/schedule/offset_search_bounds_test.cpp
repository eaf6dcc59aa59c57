// The phase builder's offset search on tiles whose programs cannot be
// encoded at any later offset: it ends with an error instead of trying every
// cycle up to 2^32.
#include <gtest/gtest.h>

#include "calden/encoding/instruction_words.hpp"
#include "calden/program/row_timing.hpp"
#include "phase_fixtures.hpp"
#include "schedule/tile_timeline.hpp"

namespace calden::testing {
namespace {

/// Tile 1286 receives two 51-word streams placed by hand (no search): the
/// first far enough out that a delay word opens the tile's program, the
/// second so that its source select falls on the first stream's pointer
/// cycle, right after the first stream's mux teardown. The two controls of
/// that cycle need one two-word instruction at an even word position, which
/// the odd-length program in front of it cannot give.
PhaseProgramBuilder unencodable_receiver(const Topology& topology) {
  PhaseProgramBuilder builder(1472);
  const Transfer first = multicast_transfer(topology, 0, {1286}, 51, 0x50000, 0x60000);
  const auto placed =
      builder.append_transfer_at(first.source, {}, first.receivers, first.plan, 5000, 51);
  EXPECT_TRUE(placed) << placed.error();
  const Transfer second = multicast_transfer(topology, 4, {1286}, 51, 0x50000, 0x70000);
  const auto base = receive_row_timing(second.plan.receivers[0], 0);
  EXPECT_TRUE(base && base->source_cycles);
  const std::uint32_t offset = placed->receiver_payload_starts[0] - *base->source_cycles;
  const auto appended =
      builder.append_transfer_at(second.source, {}, second.receivers, second.plan, offset, 51);
  EXPECT_TRUE(appended) << appended.error();
  return builder;
}

TEST(OffsetSearchBounds, ActivityIsEveryControlMessageWindowAndTheHorizon) {
  const Row row{SYNC_ROW_INSTRUCTION, 0x78400001, RETURN_INSTRUCTION};
  const TileTimeline tile({{row, 100, 103}},
                          {{50, 0x64000025, ReceiveEventKind::OrdinarySource}}, 400, std::nullopt);
  struct Case {
    std::uint32_t first;
    std::uint32_t last;
    bool active;
  };
  for (const Case c : {Case{0, 49, false}, Case{50, 50, true}, Case{51, 99, false},
                       Case{101, 102, true}, Case{104, 399, false}, Case{400, 500, true}}) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(tile.has_activity_between(c.first, c.last), c.active);
  }
  EXPECT_EQ(tile.next_activity_after(0), 50u);
  EXPECT_EQ(tile.next_activity_after(50), 100u);
  EXPECT_EQ(tile.next_activity_after(100), 400u);
  EXPECT_EQ(tile.next_activity_after(400), std::nullopt);
  EXPECT_FALSE(TileTimeline().has_activity_between(0, 10));
}

TEST(OffsetSearchBounds, ReceiverThatCannotBeEncodedFailsFinishWithAlignment) {
  const Topology topology = Topology::t1472();
  auto phase = std::move(unencodable_receiver(topology)).finish();
  ASSERT_FALSE(phase);
  EXPECT_EQ(phase.error(), ExchangeError::schedule("SENDPICP instruction alignment"));
}

TEST(OffsetSearchBounds, SearchThroughAnUnencodableTileEndsWithItsError) {
  const Topology topology = Topology::t1472();
  PhaseProgramBuilder builder = unencodable_receiver(topology);
  const Transfer third = multicast_transfer(topology, 8, {1286}, 64, 0x50000, 0x80000);
  const auto offset =
      builder.earliest_transfer_offset(third.source, {}, third.receivers, third.plan, 64, 0);
  ASSERT_FALSE(offset) << *offset;
  EXPECT_EQ(offset.error(), ExchangeError::schedule("SENDPICP instruction alignment"));
}

}  // namespace
}  // namespace calden::testing
