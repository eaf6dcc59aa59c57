// The builder's entry points that take a prepared transfer against the ones
// that take the plan: the same offsets, timings, programs and errors, whether
// a transfer is appended where its search left its trial assemblies or not.
#include "calden/schedule/prepared_transfer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <random>

#include "calden/encoding/instruction_words.hpp"
#include "calden/program/row_timing.hpp"
#include "calden/schedule/phase_program_builder.hpp"
#include "calden/schedule/program_assembly.hpp"
#include "schedule/phase_fixtures.hpp"
#include "schedule/phase_generator.hpp"
#include "schedule/prepared_row.hpp"
#include "schedule/tile_timeline.hpp"
#include "schedule/schedule_fixtures.hpp"
#include "support/result_printing.hpp"

namespace calden {
namespace {

using testing::listed;
using testing::multicast_transfer;
using testing::paired_transfer;
using testing::PhaseGenerator;
using testing::t1472;
using testing::Transfer;

// The top of the uint32 cycle range, used to probe offsets whose horizons cannot fit.
constexpr std::uint32_t MAX_CYCLE = std::numeric_limits<std::uint32_t>::max();

// Builds a PreparedTransfer from the fixture's fields, in the constructor's order.
PreparedTransfer prepare(const Transfer& t) {
  return PreparedTransfer(t.source, t.reserved, t.receivers, t.plan, t.words);
}

// Compares senders, receive events, event cycles, receive stream and timeline reservations tile by
// tile. The first mismatch stops the comparison.
void expect_same_tiles(const PhaseProgramBuilder& expected, const PhaseProgramBuilder& actual) {
  for (std::size_t tile = 0; tile < expected.tile_states().size(); ++tile) {
    const TileProgramSchedule& want = expected.tile_states()[tile];
    const TileProgramSchedule& got = actual.tile_states()[tile];
    ASSERT_EQ(listed(got.senders()), listed(want.senders())) << tile;
    ASSERT_EQ(listed(got.receive_events()), listed(want.receive_events())) << tile;
    ASSERT_EQ(got.event_cycles(), want.event_cycles()) << tile;
    ASSERT_EQ(got.receive_stream(), want.receive_stream()) << tile;
    ASSERT_TRUE(
        std::ranges::equal(timeline_of(got).reservations(), timeline_of(want).reservations()))
        << tile;
  }
}

/// The same phase built five ways: through the plan entry points, through
/// prepared transfers (each appended where its search left its trials),
/// through one prepared transfer and one timing reused for every transfer,
/// by appending plans at the offsets found without searching first, and
/// through prepared transfers on a builder cleared after another phase.
struct EntryBuilders {
  // All five builders cover 1472 tiles and receive the same transfers in the same order.
  PhaseProgramBuilder plan{1472};
  PhaseProgramBuilder prepared{1472};
  PhaseProgramBuilder reused{1472};
  PhaseProgramBuilder unsearched{1472};
  PhaseProgramBuilder cleared{1472};
  // Both are overwritten for each transfer, so leftover contents from the previous transfer must
  // not change any result.
  PreparedTransfer reused_transfer;
  PhaseTransferTiming reused_timing;

  /// Searches and appends `t`, expecting the same from every builder, and
  /// returns the offset found.
  Result<std::uint32_t> place(const Transfer& t, std::uint32_t requested, std::uint32_t shift) {
    // The plan builder's results are the reference, and each other builder must match them.
    const PreparedTransfer ready = prepare(t);
    const auto offset = plan.earliest_transfer_offset(t.source, t.reserved, t.receivers, t.plan,
                                                      t.words, requested);
    EXPECT_EQ(prepared.earliest_transfer_offset(ready, requested), offset);
    // When the search fails, the requested offset is used, so timing and append are still compared
    // on the failing path. Otherwise shift moves past the earliest offset.
    const std::uint32_t at = offset ? *offset + shift : requested;
    const auto timing = plan.transfer_timing_at(t.source, t.receivers, t.plan, at, t.words);
    EXPECT_EQ(prepared.transfer_timing_at(ready, at), timing);
    const auto appended =
        plan.append_transfer_at(t.source, t.reserved, t.receivers, t.plan, at, t.words);
    EXPECT_EQ(prepared.append_transfer_at(ready, at), appended);
    // The cleared builder runs its own search before appending, like the prepared one.
    EXPECT_EQ(cleared.earliest_transfer_offset(ready, requested), offset);
    EXPECT_EQ(cleared.append_transfer_at(ready, at), appended);
    reused_transfer.assign(t.source, t.reserved, t.receivers, t.plan, t.words);
    EXPECT_EQ(reused.earliest_transfer_offset(reused_transfer, requested), offset);
    // This overload returns a Status and writes the timing into reused_timing, so success is
    // compared first, then either the timing or the error.
    const Status reused_append = reused.append_transfer_at(reused_transfer, at, reused_timing);
    EXPECT_EQ(reused_append.has_value(), appended.has_value());
    if (reused_append && appended) {
      EXPECT_EQ(reused_timing, *appended);
    } else if (!reused_append && !appended) {
      EXPECT_EQ(reused_append.error(), appended.error());
    }
    // No search runs on this builder, so its append cannot draw on trials kept from a search.
    EXPECT_EQ(unsearched.append_transfer_at(t.source, t.reserved, t.receivers, t.plan, at, t.words),
              appended);
    return offset;
  }

  // Rvalue-qualified because it consumes all five builders by finishing them.
  void expect_same_phase() && {
    expect_same_tiles(plan, prepared);
    expect_same_tiles(plan, reused);
    expect_same_tiles(plan, unsearched);
    expect_same_tiles(plan, cleared);
    // Each tile's kept program is the one its timeline assembles into afresh.
    for (const TileProgramSchedule& tile : prepared.tile_states()) {
      ASSERT_EQ(tile.finish(), build_scheduled_program(tile.senders(), tile.receive_events(),
                                                       tile.event_cycles()));
    }
    const auto phase = std::move(plan).finish();
    EXPECT_EQ(std::move(prepared).finish(), phase);
    EXPECT_EQ(std::move(reused).finish(), phase);
    EXPECT_EQ(std::move(unsearched).finish(), phase);
    EXPECT_EQ(std::move(cleared).finish(), phase);
  }
};

/// The per-tile fixed point of the search, without its trial assembly.
std::uint32_t fixed_point(const PhaseProgramBuilder& builder, const Transfer& t,
                          std::uint32_t requested) {
  // Repeats reference_earliest's per-tile loop without trial assembly. A builder offset above this
  // result shows the search retried after an assembly refusal.
  const auto& tiles = builder.tile_states();
  std::uint32_t offset = requested;
  while (true) {
    const std::uint32_t previous = offset;
    offset = *tiles[t.source].earliest_sender_offset(t.plan.sender, offset);
    for (const std::uint16_t tile : t.reserved) offset = std::max(offset, tiles[tile].event_cycles());
    for (std::size_t i = 0; i < t.receivers.size(); ++i) {
      offset = *tiles[t.receivers[i]].earliest_receiver_offset(t.plan.receivers[i], t.words, offset);
    }
    if (offset == previous) return offset;
  }
}

/// Whether `t` continues the stream of one of its receivers at its address.
bool continues_a_stream(const PhaseProgramBuilder& builder, const Transfer& t) {
  for (std::size_t i = 0; i < t.receivers.size(); ++i) {
    const auto& stream = builder.tile_states()[t.receivers[i]].receive_stream();
    // Each receiver row is read at offset 0. A match needs both the row and the receiver's current
    // stream to be Ordinary, with the stream's next address equal to the row's pointer address.
    const auto base = receive_row_timing(t.plan.receivers[i], 0);
    if (stream && base && base->mode == ReceiveMode::Ordinary &&
        stream->mode == ReceiveMode::Ordinary && stream->next_address == base->pointer_address) {
      return true;
    }
  }
  return false;
}

TEST(PreparedTransfer, GeneratedPhasesGiveTheSameResultsThroughEveryEntry) {
  struct Counts {
    int alignment_retries = 0;
    int continued_streams = 0;
    int paired = 0;
    int shifted = 0;
  } counts;
  // The counters at the end require these seeds to exercise alignment retries, continued streams,
  // paired transfers and shifted appends.
  std::mt19937 random(11);
  const auto choice = [&](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
  for (const std::uint32_t seed : {1u, 2u, 4u, 15u, 16u}) {
    SCOPED_TRACE(seed);
    // A small pool packs the transfers tightly, where control pairs can be
    // misaligned and the search retries (these seeds have such transfers).
    PhaseGenerator generator(
        seed, {static_cast<std::uint16_t>(seed % 2 == 0 ? 8 : 24), 4, seed % 2 == 1});
    EntryBuilders builders;
    // Another phase fills the cleared builder's lists first.
    PhaseGenerator earlier(seed + 1000);
    // A different seed fills the cleared builder with an unrelated phase before clear, so it
    // differs from a new builder only in what clearing leaves behind.
    for (int n = 0; n < 250; ++n) {
      if (const auto transfer = earlier.next()) {
        const PreparedTransfer ready = prepare(*transfer);
        if (const auto offset = builders.cleared.earliest_transfer_offset(ready, 0)) {
          static_cast<void>(builders.cleared.append_transfer_at(ready, *offset));
        }
      }
    }
    builders.cleared.clear();
    for (int n = 0; n < 250; ++n) {
      const auto transfer = generator.next();
      if (!transfer) continue;
      const std::uint32_t requested = choice(4) == 0 ? choice(300) : 0;
      // About one transfer in eight is appended 1 to 3 cycles after its earliest offset.
      const std::uint32_t shift = choice(8) == 0 ? 1 + choice(3) : 0;
      // Both values are computed from the plan builder before this transfer is placed.
      const std::uint32_t unchecked = fixed_point(builders.plan, *transfer, requested);
      const bool continues = continues_a_stream(builders.plan, *transfer);
      // Now and then a search for another transfer comes between a search
      // and its append, so the trials kept are not the appended transfer's.
      if (choice(6) == 0) {
        // The other transfer is searched but never appended, and only on the prepared builder.
        if (const auto other = PhaseGenerator(seed + 100 + static_cast<std::uint32_t>(n)).next()) {
          static_cast<void>(builders.prepared.earliest_transfer_offset(prepare(*other), 0));
        }
      }
      const auto offset = builders.place(*transfer, requested, shift);
      if (!offset) continue;  // Some tiles end up unencodable at any later offset.
      // Compared with the offset before shifting, so a difference counts only searches that
      // retried.
      counts.alignment_retries += *offset != unchecked ? 1 : 0;
      counts.continued_streams += continues ? 1 : 0;
      // A transfer counts as paired when it has a reserved tile.
      counts.paired += transfer->reserved.empty() ? 0 : 1;
      counts.shifted += shift != 0 ? 1 : 0;
    }
    std::move(builders).expect_same_phase();
  }
  EXPECT_GT(counts.alignment_retries, 0);
  EXPECT_GT(counts.continued_streams, 50);
  EXPECT_GT(counts.paired, 50);
  EXPECT_GT(counts.shifted, 20);
}

TEST(PreparedTransfer, RejectedTransfersFailAlikeAndChangeNothing) {
  const Transfer placed = multicast_transfer(t1472(), 5, {6}, 40, 0x40000, 0x10000);
  const Transfer fan = multicast_transfer(t1472(), 5, {6, 7}, 40, 0x40000, 0x20000);
  const Transfer pair = paired_transfer(t1472(), 0, {2, 3}, 64, 0x50000, 0x60000);
  // The sender row's first word is zeroed, and the append must fail with "sender row entry".
  Transfer no_sender_sync = fan;
  no_sender_sync.plan.sender[0] = 0;
  Transfer no_receiver_return = fan;
  // Every return instruction in the second receiver row is replaced with zero, and the append must
  // fail with "receive row return".
  std::replace(no_receiver_return.plan.receivers[1].begin(),
               no_receiver_return.plan.receivers[1].end(), RETURN_INSTRUCTION, Word{0});
  Transfer one_row = fan;
  one_row.plan.receivers.pop_back();

  struct Case {
    const char* name;
    Transfer transfer;
    std::uint32_t offset;
    ExchangeError append_error;
  };
  // Takes the fan transfer by value and replaces only its tiles, keeping its plan and word count.
  const auto with = [](Transfer t, std::uint16_t source, std::vector<std::uint16_t> reserved,
                       std::vector<std::uint16_t> receivers) {
    t.source = source;
    t.reserved = std::move(reserved);
    t.receivers = std::move(receivers);
    return t;
  };
  // Most cases append at 300. The overlap case appends at 0, against the transfer already placed
  // from source 5. The last case appends at MAX_CYCLE - 50, where the sender horizon overflows.
  const std::array<Case, 10> cases{{
      {"receiver is the source", with(fan, 6, {}, {6, 7}), 300, ExchangeError::duplicate_tile()},
      {"reserved tile is a receiver", with(fan, 5, {7}, {6, 7}), 300,
       ExchangeError::duplicate_tile()},
      {"receiver listed twice", with(fan, 5, {}, {7, 7}), 300, ExchangeError::duplicate_tile()},
      {"receiver outside the builder", with(fan, 5, {}, {6, 1472}), 300, ExchangeError::tile(1472)},
      {"source outside the builder", with(fan, 1472, {}, {6, 7}), 300, ExchangeError::tile(1472)},
      {"one row for two receivers", one_row, 300, ExchangeError::schedule("receiver row count")},
      {"sender row without sync", no_sender_sync, 300, ExchangeError::schedule("sender row entry")},
      {"receiver row without return", no_receiver_return, 300,
       ExchangeError::schedule("receive row return")},
      {"overlapping the placed message", fan, 0,
       ExchangeError::schedule("overlapping outgoing messages")},
      {"past the last cycle", pair, MAX_CYCLE - 50,
       ExchangeError::schedule("sender event horizon overflow")},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EntryBuilders builders;
    ASSERT_TRUE(builders.place(placed, 0, 0));
    // Copying the plan builder snapshots its tiles. The prepared and reused builders were placed
    // alike, so this snapshot is also their expected state.
    const PhaseProgramBuilder before = builders.plan;
    const Transfer& t = c.transfer;
    const PreparedTransfer ready = prepare(t);
    // Searches from 0 and from near the end of the range must agree between entries whether they
    // succeed or fail.
    for (const std::uint32_t requested : {0u, MAX_CYCLE - 50}) {
      EXPECT_EQ(builders.prepared.earliest_transfer_offset(ready, requested),
                builders.plan.earliest_transfer_offset(t.source, t.reserved, t.receivers, t.plan,
                                                       t.words, requested));
    }
    const auto appended = builders.prepared.append_transfer_at(ready, c.offset);
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error(), c.append_error);
    EXPECT_EQ(builders.plan.append_transfer_at(t.source, t.reserved, t.receivers, t.plan,
                                               c.offset, t.words),
              appended);
    builders.reused_transfer.assign(t.source, t.reserved, t.receivers, t.plan, t.words);
    const Status reused = builders.reused.append_transfer_at(builders.reused_transfer, c.offset,
                                                             builders.reused_timing);
    ASSERT_FALSE(reused);
    EXPECT_EQ(reused.error(), c.append_error);
    // After the refused appends, all three builders must still equal the snapshot.
    expect_same_tiles(before, builders.prepared);
    expect_same_tiles(before, builders.plan);
    expect_same_tiles(before, builders.reused);
  }
}

/// Everything a receiver row's shape tells the builder, at a few offsets.
void expect_same_receiver_row(const PreparedReceiverRow& want, const PreparedReceiverRow& got) {
  // When a row's shape fails to read, only the error is compared. Otherwise every shape field is
  // compared, and cycles_at at three offsets up to near MAX_CYCLE for both values of carries.
  ASSERT_EQ(got.received_words(), want.received_words());
  ASSERT_EQ(got.shape().has_value(), want.shape().has_value());
  if (!want.shape()) {
    EXPECT_EQ(got.shape().error(), want.shape().error());
    return;
  }
  const ReceiveWindowShape& a = *want.shape();
  const ReceiveWindowShape& b = *got.shape();
  EXPECT_TRUE(std::ranges::equal(b.events(), a.events()));
  EXPECT_EQ(b.mode(), a.mode());
  EXPECT_EQ(b.pointer_address(), a.pointer_address());
  EXPECT_EQ(b.source_cycles(), a.source_cycles());
  EXPECT_EQ(b.format_start_cycles(), a.format_start_cycles());
  EXPECT_EQ(b.pointer_cycles(), a.pointer_cycles());
  for (const std::uint32_t offset : {0u, 100u, MAX_CYCLE - 10}) {
    for (const bool carries : {false, true}) {
      EXPECT_EQ(b.cycles_at(offset, carries), a.cycles_at(offset, carries)) << offset;
    }
  }
}

TEST(PreparedTransfer, PreparedAgainInPlaceReadsLikeAFreshPreparation) {
  const Transfer fan = multicast_transfer(t1472(), 5, {6, 7}, 40, 0x40000, 0x20000);
  const Transfer single = multicast_transfer(t1472(), 5, {6}, 200, 0x40000, 0x10000);
  const Transfer pair = paired_transfer(t1472(), 0, {2, 3}, 64, 0x50000, 0x60000);
  Transfer no_receiver_return = fan;
  std::replace(no_receiver_return.plan.receivers[0].begin(),
               no_receiver_return.plan.receivers[0].end(), RETURN_INSTRUCTION, Word{0});
  // Rows that fail to read, fewer rows and more rows than before, each
  // prepared over what the transfer before left behind.
  PreparedTransfer reused;
  // The sequence alternates a failing row, one row, two rows and a paired transfer, so each assign
  // overwrites a PreparedTransfer left with more, fewer or unreadable rows.
  for (const Transfer& t : {fan, no_receiver_return, single, pair, fan, no_receiver_return, fan}) {
    reused.assign(t.source, t.reserved, t.receivers, t.plan, t.words);
    const PreparedTransfer fresh = prepare(t);
    ASSERT_EQ(reused.receiver_rows().size(), fresh.receiver_rows().size());
    for (std::size_t i = 0; i < fresh.receiver_rows().size(); ++i) {
      SCOPED_TRACE(i);
      expect_same_receiver_row(fresh.receiver_rows()[i], reused.receiver_rows()[i]);
    }
  }

  // One timing object is reused across rows read at offset 7. After a successful read it must
  // equal receive_row_timing's result; after a failed read only the error is compared.
  ReceiveRowTiming timing;
  for (const Row& row : {fan.plan.receivers[0], no_receiver_return.plan.receivers[0],
                         pair.plan.receivers[1], single.plan.receivers[0]}) {
    const auto expected = receive_row_timing(row, 7);
    const Status read = read_receive_row_timing(row, 7, timing);
    ASSERT_EQ(read.has_value(), expected.has_value());
    if (expected) {
      EXPECT_EQ(timing, *expected);
    } else {
      EXPECT_EQ(read.error(), expected.error());
    }
  }
}

TEST(PreparedTransfer, SenderRowShiftsLikeReadingItAtTheOffset) {
  using schedule_fixtures::row_of;
  // One sender row comes from the fixtures, and two are built from raw words, each ending with a
  // return.
  const std::array<Row, 3> rows{schedule_fixtures::SENDER_3_WORDS,
                                row_of({SYNC_ROW_INSTRUCTION, 0x40a00016, RETURN_INSTRUCTION}),
                                row_of({0x40a00016, 0x78400003, RETURN_INSTRUCTION})};
  for (const Row& row : rows) {
    const PreparedSenderRow ready(row);
    // Offsets run up to the top of the uint32 range, and whole Results are compared, so errors
    // near the top must match too.
    for (const std::uint32_t offset : {0u, 100u, MAX_CYCLE - 26, MAX_CYCLE - 25, MAX_CYCLE}) {
      EXPECT_EQ(ready.timing_at(offset), sender_row_timing(row, offset)) << offset;
    }
  }
}

}  // namespace
}  // namespace calden
