/*
 * Checks PhaseProgramBuilder end to end through fixture helpers: multicast_transfer or
 * paired_transfer builds a transfer, earliest searches its offset, append_at places it, and finish
 * consumes the builder to give one optional program per tile plus per-tile and phase event cycle
 * counts. The tests check which tiles get programs, that refused appends and refused clear_tiles
 * leave every tile as it was, and that cleared tiles rebuild as a fresh builder would. They also
 * check that timings are maxima of their parts, and how reserved tiles and 52-word streams bound
 * offsets. A generated-phase test compares the builder's search with reference_earliest, which
 * searches on copies of the tile schedules, and decodes and validates every finished program.
 */
#include "calden/schedule/phase_program_builder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>

#include "calden/diagnostic/program_decoder.hpp"
#include "calden/diagnostic/tile_program_validation.hpp"
#include "calden/encoding/instruction_words.hpp"
#include "support/result_printing.hpp"
#include "schedule/phase_fixtures.hpp"
#include "schedule/phase_generator.hpp"
#include "schedule/tile_timeline.hpp"

namespace calden {
namespace {

using testing::append_at;
using testing::listed;
using testing::earliest;
using testing::multicast_transfer;
using testing::paired_transfer;
using testing::PhaseGenerator;
using testing::t1472;
using testing::Transfer;


// Each case sends a paired transfer from one source to two receivers. The fixture reserves exactly
// one partner tile. Only these four tiles may end up with programs, and the partner's program must
// match word for word.
TEST(PhaseProgramBuilder, PairedTransferGivesProgramsToSourcePartnerAndReceiversOnly) {
  struct Case {
    std::uint16_t source;
    std::array<std::uint16_t, 2> receivers;
    std::uint16_t partner;
    std::vector<Word> partner_program;
  };
  // The first and third cases share source 0 and partner 1 but use distant receivers, and their
  // partner programs differ only in the first word.
  const std::array<Case, 3> cases{{
      {0, {2, 3}, 1, {0x40a0005e, 0x43a00000}},
      {2, {0, 1}, 3, {0x40a0005a, 0x43a00000}},
      {0, {46, 47}, 1, {0x40a00085, 0x43a00000}},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const Transfer transfer = paired_transfer(
        t1472(), c.source, {c.receivers.begin(), c.receivers.end()}, 64, 0x50000, 0x60000);
    // The reserved list is checked before placing, so a fixture that picks another partner fails
    // here rather than in the program comparison at the end.
    ASSERT_EQ(transfer.reserved, std::vector<std::uint16_t>{c.partner});
    PhaseProgramBuilder builder(1472);
    // On an empty builder no tile bounds the search, so the earliest offset is 0.
    const auto offset = earliest(builder, transfer);
    ASSERT_EQ(offset, 0u);
    ASSERT_TRUE(append_at(builder, transfer, *offset));
    // finish is called on an rvalue, so the builder is moved from and not used again.
    const auto phase = std::move(builder).finish();
    ASSERT_TRUE(phase) << phase.error();
    // All 1472 tiles are scanned, so a program on any tile other than the four named fails the
    // test.
    for (std::uint16_t tile = 0; tile < 1472; ++tile) {
      const bool touched = tile == c.source || tile == c.partner || tile == c.receivers[0] ||
                           tile == c.receivers[1];
      EXPECT_EQ(phase->programs[tile].has_value(), touched) << tile;
    }
    EXPECT_EQ(phase->programs[c.partner], c.partner_program);
  }
}

// With nothing appended, finish still returns one empty program slot per tile, and every per-tile
// and phase event cycle count is 0.
TEST(PhaseProgramBuilder, EmptyPhaseFinishesWithoutPrograms) {
  const auto phase = PhaseProgramBuilder(1472).finish();
  ASSERT_TRUE(phase);
  EXPECT_EQ(phase->programs.size(), 1472u);
  EXPECT_TRUE(std::none_of(phase->programs.begin(), phase->programs.end(),
                           [](const auto& program) { return program.has_value(); }));
  EXPECT_EQ(phase->tile_event_cycles, std::vector<std::uint32_t>(1472, 0));
  EXPECT_EQ(phase->event_cycles, 0u);
}

// One transfer from 5 to 6 is placed and every tile's state is snapshotted. Five invalid appends
// of a two-receiver transfer then must each fail with their listed error and leave all 1472 tiles
// as they were in the snapshot.
TEST(PhaseProgramBuilder, RejectedTransferLeavesEveryTileUnchanged) {
  const Transfer placed = multicast_transfer(t1472(), 5, {6}, 40, 0x40000, 0x10000);
  PhaseProgramBuilder builder(1472);
  ASSERT_TRUE(append_at(builder, placed, *earliest(builder, placed)));
  // The tile states are copied, not referenced, so the comparison below still sees the state from
  // before the refused appends.
  const std::vector<TileProgramSchedule> before = builder.tile_states();

  const Transfer two = multicast_transfer(t1472(), 5, {6, 7}, 40, 0x40000, 0x20000);
  struct Case {
    const char* name;
    std::uint16_t source;
    std::vector<std::uint16_t> reserved;
    std::vector<std::uint16_t> receivers;
    ExchangeError error;
  };
  // The first four cases repeat a tile across the source, reserved and receiver roles and expect
  // duplicate_tile. The last names tile 1472, one past the range 0..1471, and expects tile(1472).
  const std::array<Case, 5> cases{{
      {"receiver is the source", 6, {}, {6, 7}, ExchangeError::duplicate_tile()},
      {"reserved tile is a receiver", 5, {7}, {6, 7}, ExchangeError::duplicate_tile()},
      {"reserved tile is the source", 5, {5}, {6, 7}, ExchangeError::duplicate_tile()},
      {"receiver listed twice", 5, {}, {7, 7}, ExchangeError::duplicate_tile()},
      {"receiver outside the builder", 5, {}, {6, 1472}, ExchangeError::tile(1472)},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case uses the same plan, offset 300 and word list, so only the tile lists differ
    // between cases.
    const auto appended =
        builder.append_transfer_at(c.source, c.reserved, c.receivers, two.plan, 300, two.words);
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error(), c.error);
    // Event cycles, senders, receive events and the receive stream are compared per tile, so a
    // partial write to any of them before the error would show here.
    for (std::size_t tile = 0; tile < before.size(); ++tile) {
      const TileProgramSchedule& now = builder.tile_states()[tile];
      ASSERT_EQ(now.event_cycles(), before[tile].event_cycles()) << tile;
      ASSERT_EQ(listed(now.senders()), listed(before[tile].senders())) << tile;
      ASSERT_EQ(listed(now.receive_events()), listed(before[tile].receive_events())) << tile;
      ASSERT_EQ(now.receive_stream(), before[tile].receive_stream()) << tile;
    }
  }
}

TEST(PhaseProgramBuilder, ClearedTilesTakeTransfersAsANewBuilderWould) {
  // Tiles 5-7 and tiles 20-21 never share a transfer: emptying the first
  // group and placing its transfers again, in another order, gives the
  // phase a new builder gives, and leaves the second group as it was.
  const Transfer first = multicast_transfer(t1472(), 5, {6}, 40, 0x40000, 0x10000);
  const Transfer second = multicast_transfer(t1472(), 6, {7}, 24, 0x40000, 0x10000);
  const Transfer other = multicast_transfer(t1472(), 20, {21}, 33, 0x40000, 0x10000);
  // The ASSERTs inside the lambda return only from the lambda, so a failed placement records a
  // failure but the caller keeps running.
  const auto place = [](PhaseProgramBuilder& builder, const Transfer& t) {
    const auto offset = earliest(builder, t);
    ASSERT_TRUE(offset) << offset.error();
    ASSERT_TRUE(append_at(builder, t, *offset));
  };
  PhaseProgramBuilder builder(1472);
  for (const Transfer* t : {&first, &second, &other}) place(builder, *t);

  // Tile 5 is valid but tile 1472 is not. The whole call must fail, and tile 5 must keep its one
  // sender, so no listed tile is cleared before the bad one is found.
  const std::vector<std::uint16_t> outside{5, 1472};
  const auto refused = builder.clear_tiles(outside);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ExchangeError::tile(1472));
  EXPECT_EQ(listed(builder.tile_states()[5].senders()).size(), 1u);

  const std::vector<std::uint16_t> group{5, 6, 7};
  ASSERT_TRUE(builder.clear_tiles(group));
  // The group is placed back in reverse order. The fresh builder places other first, so equal
  // phases show that neither the clearing nor the order of placement changes the result.
  for (const Transfer* t : {&second, &first}) place(builder, *t);
  PhaseProgramBuilder fresh(1472);
  for (const Transfer* t : {&other, &second, &first}) place(fresh, *t);
  const auto phase = std::move(builder).finish();
  const auto expected = std::move(fresh).finish();
  ASSERT_TRUE(phase) << phase.error();
  ASSERT_TRUE(expected) << expected.error();
  EXPECT_EQ(*phase, *expected);
}

// The transfer's plan has one receiver row but two receiver tiles are passed. All three entry
// points must reject the mismatch with the same "receiver row count" error.
TEST(PhaseProgramBuilder, ReceiverRowCountMustMatchReceivers) {
  const Transfer one = multicast_transfer(t1472(), 0, {736}, 8, 0x40000, 0x10000);
  const std::vector<std::uint16_t> receivers{736, 1286};
  const std::vector<std::uint16_t> none;
  PhaseProgramBuilder builder(1472);
  const ExchangeError error = ExchangeError::schedule("receiver row count");
  // The argument order differs between entry points. Here 8 is the word count and 0 the requested
  // offset. On transfer_timing_at the offset 0 comes before the words 8. append_transfer_at takes
  // offset 0, then words 8.
  EXPECT_EQ(builder.earliest_transfer_offset(0, none, receivers, one.plan, 8, 0).error(), error);
  EXPECT_EQ(builder.transfer_timing_at(0, receivers, one.plan, 0, 8).error(), error);
  EXPECT_EQ(builder.append_transfer_at(0, none, receivers, one.plan, 0, 8).error(), error);
}

TEST(PhaseProgramBuilder, TimingAndHorizonsAreTheLargestOfTheirParts) {
  const Transfer fan = multicast_transfer(t1472(), 0, {736, 1286, 100}, 120, 0x40000, 0x10000);
  PhaseProgramBuilder builder(1472);
  // The search is requested from cycle 17 for a 120-word transfer to three receivers, so the
  // offset found may not be below 17.
  const auto offset = earliest(builder, fan, 17);
  ASSERT_TRUE(offset);
  EXPECT_GE(*offset, 17u);
  const auto timing = builder.transfer_timing_at(fan.source, fan.receivers, fan.plan, *offset, 120);
  ASSERT_TRUE(timing);
  const auto appended = append_at(builder, fan, *offset);
  // The append must return exactly the timing predicted by transfer_timing_at at the same offset,
  // so a timing computed before appending can be relied on.
  ASSERT_EQ(appended, timing);
  // The transfer's horizon is the larger of the sender horizon and the largest receiver horizon.
  EXPECT_EQ(timing->horizon, std::max(timing->sender_horizon,
                                      *std::max_element(timing->receiver_horizons.begin(),
                                                        timing->receiver_horizons.end())));
  const auto phase = std::move(builder).finish();
  ASSERT_TRUE(phase);
  // The phase event count is the largest per-tile count. With only this transfer placed, it equals
  // the transfer's horizon.
  EXPECT_EQ(phase->event_cycles, *std::max_element(phase->tile_event_cycles.begin(),
                                                   phase->tile_event_cycles.end()));
  EXPECT_EQ(phase->event_cycles, timing->horizon);
}

TEST(PhaseProgramBuilder, ReservedTileBoundsTheOffsetAndGetsADelayProgram) {
  PhaseProgramBuilder builder(1472);
  // Tile 1 is made busy by a 300-word transfer at offset 0, then reserved by a transfer from tile
  // 0 to 736. The search must start no earlier than tile 1's event cycle count.
  const Transfer busy = multicast_transfer(t1472(), 1, {1000}, 300, 0x40000, 0x10000);
  ASSERT_TRUE(append_at(builder, busy, 0));
  Transfer transfer = multicast_transfer(t1472(), 0, {736}, 16, 0x40000, 0x10000);
  transfer.reserved = {1};
  const auto offset = earliest(builder, transfer);
  ASSERT_TRUE(offset);
  EXPECT_GE(*offset, builder.tile_states()[1].event_cycles());
  // Placed over the reserved tile's own work, the transfer is refused.
  EXPECT_EQ(append_at(builder, transfer, *offset - 1).error(),
            ExchangeError::schedule("reserved tile busy"));
  // A duplicate receiver also gets a second plan row, so the row count check passes and the
  // duplicate check is the one that fails.
  Transfer listed_twice = transfer;
  listed_twice.receivers = {736, 736};
  listed_twice.plan.receivers.push_back(listed_twice.plan.receivers[0]);
  EXPECT_EQ(append_at(builder, listed_twice, *offset - 1).error(), ExchangeError::duplicate_tile());
  // Both refusals left the transfer's tiles as they were.
  EXPECT_EQ(builder.tile_states()[0].event_cycles(), 0u);
  EXPECT_EQ(builder.tile_states()[736].event_cycles(), 0u);
  const auto timing = append_at(builder, transfer, *offset);
  ASSERT_TRUE(timing);
  // After placement, tile 1's timeline holds one reservation, running from the offset to the
  // sender horizon.
  EXPECT_TRUE(std::ranges::equal(
      timeline_of(builder.tile_states()[1]).reservations(),
      std::vector<TileTimeline::Reservation>{{*offset, timing->sender_horizon}}));
  // Work placed on the reserved tile afterwards waits for the reservation.
  const Transfer later = multicast_transfer(t1472(), 1, {2}, 8, 0x50000, 0x10000);
  // A later transfer sent by tile 1 and requested from the offset is pushed to the end of that
  // reservation.
  EXPECT_EQ(earliest(builder, later, *offset), timing->sender_horizon);

  // On a fresh builder the reserved tile 1 has no work of its own, so its program holds only the
  // reservation's words and a closing return instruction.
  PhaseProgramBuilder alone(1472);
  ASSERT_TRUE(append_at(alone, transfer, 0));
  const auto phase = std::move(alone).finish();
  ASSERT_TRUE(phase);
  const auto& program = *phase->programs[1];
  ASSERT_GE(program.size(), 2u);
  EXPECT_EQ(program.back(), RETURN_INSTRUCTION);
  // Every word before the final return must match the same masked bit pattern.
  EXPECT_TRUE(std::all_of(program.begin(), program.end() - 1,
                          [](Word w) { return (w & 0xfff80000) == 0x40a00000; }));
}

// A contiguous 52-word stream right after a stream of another count: its
// pointer comes one cycle earlier relative to its source, so the offset
// search must bound it by the previous payload even though no pointer event
// is needed.
TEST(PhaseProgramBuilder, ContiguousFiftyTwoWordStreamAfterAnotherCountCanBeAppended) {
  // 53, 64 and 100 are counts other than 52. The second stream's address is offset by 4 *
  // first_words from the first stream's, to the same receiver 0.
  for (const std::uint32_t first_words : {53u, 64u, 100u}) {
    SCOPED_TRACE(first_words);
    PhaseProgramBuilder builder(1472);
    const Transfer first = multicast_transfer(t1472(), 5, {0}, first_words, 0x40000, 0x10000);
    // The two transfers come from different sources, 5 and 9, so only receiver 0's side links the
    // streams.
    ASSERT_TRUE(append_at(builder, first, *earliest(builder, first)));
    const Transfer second =
        multicast_transfer(t1472(), 9, {0}, 52, 0x40000, 0x10000 + 4 * first_words);
    const auto offset = earliest(builder, second);
    ASSERT_TRUE(offset) << offset.error();
    ASSERT_TRUE(append_at(builder, second, *offset));
    ASSERT_TRUE(std::move(builder).finish());
  }
}

// The 52-word row sets its pointer one cycle before its first write, so its
// last word is written one cycle after its payload window. A following
// stream at another address may set its pointer only after that write.
TEST(PhaseProgramBuilder, PointerAfterAFiftyTwoWordStreamWaitsForItsLastWrite) {
  struct Case {
    std::uint16_t first_sender;
    std::uint32_t first_words;
    std::uint32_t second_words;
    std::uint32_t expected_offset;
  };
  // 52 then 52 moves one cycle later than the payload windows alone allow;
  // 52 then 53 and 51 then 52 are bounded by their sources as before.
  for (const Case c : {Case{0, 52, 52, 53}, Case{7, 52, 52, 53}, Case{0, 52, 53, 52},
                       Case{0, 51, 52, 52}}) {
    // Cases: 52 then 52 expects 53 cycles between the offsets, one more than 52 then 53 and 51
    // then 52, which expect 52.
    SCOPED_TRACE(::testing::Message() << c.first_sender << ": " << c.first_words << " then "
                                      << c.second_words);
    PhaseProgramBuilder builder(1472);
    const Transfer first =
        multicast_transfer(t1472(), c.first_sender, {5}, c.first_words, 0x0, 0x1000);
    const auto first_offset = earliest(builder, first);
    ASSERT_TRUE(first_offset);
    const auto first_timing = append_at(builder, first, *first_offset);
    ASSERT_TRUE(first_timing);
    // The second sender is 7 unless the first sender is 7, in which case it is 0, so the two
    // transfers never share a sender.
    const Transfer second = multicast_transfer(t1472(), 7 == c.first_sender ? 0 : 7, {5},
                                               c.second_words, 0x0, 0x8000);
    const auto offset = earliest(builder, second);
    ASSERT_TRUE(offset) << offset.error();
    // The distance between the two offsets is checked, not the absolute offset, so the first
    // transfer's own offset does not matter.
    EXPECT_EQ(*offset - *first_offset, c.expected_offset);
    const auto timing = append_at(builder, second, *offset);
    ASSERT_TRUE(timing) << timing.error();
    ASSERT_TRUE(std::move(builder).finish());
  }
}

// A paired row whose pointer address happens to equal the next address of
// an ordinary stream still sets its pointer, so it is bounded by that
// stream's payload.
TEST(PhaseProgramBuilder, PairedRowAtAnOrdinaryStreamsNextAddressCanBeAppended) {
  PhaseProgramBuilder builder(1472);
  // A 200-word ordinary stream from tile 100 goes to tile 2. The paired transfer's second address
  // is the ordinary base plus 4 * 200.
  const Transfer ordinary = multicast_transfer(t1472(), 100, {2}, 200, 0x40000, 0x10000);
  ASSERT_TRUE(append_at(builder, ordinary, *earliest(builder, ordinary)));
  const Transfer paired = paired_transfer(t1472(), 0, {2, 3}, 64, 0x40000, 0x10000 + 4 * 200);
  const auto offset = earliest(builder, paired);
  ASSERT_TRUE(offset) << offset.error();
  ASSERT_TRUE(append_at(builder, paired, *offset));
  ASSERT_TRUE(std::move(builder).finish());
}

// ---------------------------------------------------------------------------
// Generated phases

/// The search on copies of the tile schedules: the per-tile fixed point, then
/// a trial assembly of each touched tile by finishing a copy.
Result<std::uint32_t> reference_earliest(const PhaseProgramBuilder& builder, const Transfer& t,
                                         std::uint32_t requested) {
  // The search is reproduced on the builder's tile states, which are only read. Trial work is done
  // on copies, so the builder is never changed.
  const auto& tiles = builder.tile_states();
  // The outer loop restarts the whole search after a trial assembly refuses the offset.
  while (true) {
    std::uint32_t offset = requested;
    // The sender, then each reserved tile, then each receiver may move the offset later. Passes
    // repeat until a full pass leaves the offset unchanged.
    while (true) {
      const std::uint32_t previous = offset;
      const auto sender = tiles[t.source].earliest_sender_offset(t.plan.sender, offset);
      // A failed sender or receiver search ends the reference search with that error, with no
      // retry.
      if (!sender) return sender;
      offset = *sender;
      // A reserved tile must have finished all its current work before the transfer starts.
      for (const std::uint16_t tile : t.reserved) offset = std::max(offset, tiles[tile].event_cycles());
      for (std::size_t i = 0; i < t.receivers.size(); ++i) {
        const auto receiver =
            tiles[t.receivers[i]].earliest_receiver_offset(t.plan.receivers[i], t.words, offset);
        if (!receiver) return receiver;
        offset = *receiver;
      }
      if (offset == previous) break;
    }
    // The sender and each receiver schedule are copied, given the transfer at the offset, and
    // finished. The first failure becomes the trial's status.
    const Status trial = [&]() -> Status {
      TileProgramSchedule sender = tiles[t.source];
      if (auto appended = sender.append_sender_at(t.plan.sender, offset); !appended) return appended;
      if (auto program = sender.finish(); !program) return fail(program.error());
      for (std::size_t i = 0; i < t.receivers.size(); ++i) {
        TileProgramSchedule receiver = tiles[t.receivers[i]];
        if (auto appended = receiver.append_receiver_at(t.plan.receivers[i], offset, t.words);
            !appended) {
          return fail(appended.error());
        }
        if (auto program = receiver.finish(); !program) return fail(program.error());
      }
      return {};
    }();
    if (trial) return offset;
    // Only the SENDPICP alignment error leads to a retry. Any other assembly error is returned as
    // the search result.
    if (trial.error() != ExchangeError::schedule("SENDPICP instruction alignment")) {
      return fail(trial.error());
    }
    // The retry is requested from one past the refused offset, and the fixed point runs again
    // because other tiles may bound the new offset.
    requested = offset + 1;
  }
}

/// The status of finishing a copy of `schedule` with `placement` applied.
template <class Placement>
Status finished_with(const TileTimeline& schedule, const Placement& placement) {
  // The timeline is copied, so applying the placement and finishing leave the caller's schedule
  // untouched.
  TileTimeline copy = schedule;
  copy.apply(placement);
  if (auto program = copy.finish(); !program) return fail(program.error());
  return {};
}

/// The trial assembly of each touched tile agrees with finishing a copy.
void expect_trials_match_full_assembly(const PhaseProgramBuilder& builder, const Transfer& t,
                                       std::uint32_t offset) {
  // For the sender and each receiver, the placement check runs at the offset. When it succeeds,
  // the quick check_assembly_with must give the same status as a full finish of a copy. Refused
  // placements are skipped.
  const auto& tiles = builder.tile_states();
  const TileTimeline& sender = timeline_of(tiles[t.source]);
  if (const auto placement = sender.check_sender_at(t.plan.sender, offset)) {
    EXPECT_EQ(sender.check_assembly_with(*placement), finished_with(sender, *placement))
        << "sender " << t.source << " at " << offset;
  }
  for (std::size_t i = 0; i < t.receivers.size(); ++i) {
    const TileTimeline& tile = timeline_of(tiles[t.receivers[i]]);
    if (const auto placement = tile.check_receiver_at(t.plan.receivers[i], offset, t.words)) {
      EXPECT_EQ(tile.check_assembly_with(*placement), finished_with(tile, *placement))
          << "receiver " << t.receivers[i] << " at " << offset;
    }
  }
}

TEST(PhaseProgramBuilder, GeneratedPhasesPlaceEveryTransferAtItsEarliestOffsetAndFinish) {
  // Requested offsets come from a separate engine seeded 7. About one draw in four is nonzero,
  // taken from 0..299.
  std::mt19937 requests(7);
  for (const std::uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    PhaseGenerator generator(seed);
    PhaseProgramBuilder builder(1472);
    int placed = 0;
    for (int n = 0; n < 200; ++n) {
      const auto transfer = generator.next();
      if (!transfer) continue;
      // requests() is called twice when the first draw is divisible by 4: once to choose, once for
      // the value.
      const auto requested = static_cast<std::uint32_t>(requests() % 4 == 0 ? requests() % 300 : 0);
      const auto offset = earliest(builder, *transfer, requested);
      // Whole Results are compared, so the builder and the reference must agree on errors as well
      // as offsets.
      ASSERT_EQ(offset, reference_earliest(builder, *transfer, requested)) << n;
      ASSERT_TRUE(offset) << n << ": " << offset.error();
      EXPECT_GE(*offset, requested);
      for (const std::uint16_t tile : transfer->reserved) {
        EXPECT_GE(*offset, builder.tile_states()[tile].event_cycles());
      }
      // Trials are also compared at one and two cycles past the found offset and at the requested
      // offset, where placement or assembly may fail.
      for (std::uint32_t shift = 0; shift < 3; ++shift) {
        expect_trials_match_full_assembly(builder, *transfer, *offset + shift);
      }
      expect_trials_match_full_assembly(builder, *transfer, requested);
      const auto appended = append_at(builder, *transfer, *offset);
      ASSERT_TRUE(appended) << n << ": " << appended.error();
      ++placed;
    }
    // generator.next may return no transfer, so more than 150 of the 200 draws must be placed.
    EXPECT_GT(placed, 150);

    // The schedules are copied before finish consumes the builder, so each program can be
    // validated against the schedule it came from.
    const std::vector<TileProgramSchedule> schedules = builder.tile_states();
    const auto phase = std::move(builder).finish();
    ASSERT_TRUE(phase) << phase.error();
    for (std::size_t tile = 0; tile < schedules.size(); ++tile) {
      if (!phase->programs[tile]) continue;
      const auto& program = *phase->programs[tile];
      // Each finished program is decoded, and its event cycles must equal the count the phase
      // reports for that tile.
      const auto decoded = diagnostic::diagnose_plan_program(program, std::nullopt);
      ASSERT_TRUE(decoded);
      EXPECT_EQ(decoded->event_cycles, phase->tile_event_cycles[tile]);
      EXPECT_TRUE(diagnostic::validate_tile_program(tile, schedules[tile], program));
    }
  }
}

}  // namespace
}  // namespace calden
