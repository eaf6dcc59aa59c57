/*
 * Checks phase_timeline against one small built phase: which tiles get lanes, and how each lane's
 * sends, receives, mux windows and controls line up with the placed transfer timings and with the
 * decoded instructions of the tile's program. small_phase feeds every test. timeline_of and lane
 * pick out the timeline and one tile's lane, while sending_sends and instruction_at read the
 * program side for comparison. The last test feeds damaged inputs and expects each exact error.
 */
#include "calden/diagnostic/phase_timeline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <variant>
#include <vector>

#include "calden/encoding/instruction_words.hpp"
#include "calden/topology/route.hpp"
#include "schedule/phase_fixtures.hpp"
#include "support/result_printing.hpp"

namespace calden::diagnostic {
namespace {

using testing::multicast_transfer;
using testing::paired_transfer;
using testing::t1472;
using testing::Transfer;
using testing::build_phase;
using Phase = testing::FinishedPhase;

/// Tile 0 multicasts 3 words to 274 and 1286; tile 46 then sends 40 words
/// to 274; tile 736 sends 64 units to the pair 900, 901.
Phase small_phase() {
  return build_phase({
      multicast_transfer(t1472(), 0, {274, 1286}, 3, 0x50000, 0x60000),
      multicast_transfer(t1472(), 46, {274}, 40, 0x51000, 0x61000),
      paired_transfer(t1472(), 736, {900, 901}, 64, 0x52000, 0x62000),
  });
}

// Uses EXPECT rather than ASSERT so that it can still return a value. On failure the error is
// printed and an empty timeline comes back, leaving the calling test with no lanes.
PhaseTimeline timeline_of(const Phase& phase) {
  const auto timeline = phase_timeline(t1472(), phase.placed, phase.programs);
  EXPECT_TRUE(timeline) << timeline.error();
  return timeline.value_or(PhaseTimeline{});
}

// Finds a lane by its logical tile number, scanning the lanes in order.
const TileTimeline& lane(const PhaseTimeline& timeline, std::uint16_t tile) {
  const auto found = std::find_if(timeline.tiles.begin(), timeline.tiles.end(),
                                  [&](const TileTimeline& t) { return t.tile == tile; });
  EXPECT_NE(found, timeline.tiles.end()) << "no lane for tile " << tile;
  return *found;
}

/// The decoded sends of a tile's program that put payload on the bus.
std::vector<operation::Send> sending_sends(const Phase& phase, std::uint16_t tile) {
  // Programs are held as optional entries, so the caller must name a tile that has one. Sends with
  // a zero send_control put nothing on the bus and are left out, and the sends test expects the
  // timeline to omit them too.
  const auto decoded = diagnose_plan_program(*phase.programs.programs[tile], std::nullopt);
  EXPECT_TRUE(decoded);
  std::vector<operation::Send> sends;
  for (const DecodedPlanInstruction& instruction : decoded->instructions) {
    const auto* send = std::get_if<operation::Send>(&instruction.operation);
    if (send != nullptr && send->send_control != std::uint8_t{0}) sends.push_back(*send);
  }
  return sends;
}

TEST(PhaseTimeline, HasOneLanePerTileWithAProgramInTileOrder) {
  const Phase phase = small_phase();
  const PhaseTimeline timeline = timeline_of(phase);
  std::vector<std::uint16_t> with_program;
  // Lanes must be exactly the tiles that have a program, in ascending order. Each lane carries
  // that tile's event cycles, and the timeline carries the phase's overall event cycles.
  for (std::size_t tile = 0; tile < phase.programs.programs.size(); ++tile) {
    if (phase.programs.programs[tile]) with_program.push_back(static_cast<std::uint16_t>(tile));
  }
  std::vector<std::uint16_t> lanes;
  for (const TileTimeline& tile : timeline.tiles) {
    lanes.push_back(tile.tile);
    EXPECT_EQ(tile.event_cycles, phase.programs.tile_event_cycles[tile.tile]);
  }
  EXPECT_EQ(lanes, with_program);
  EXPECT_EQ(timeline.event_cycles, phase.programs.event_cycles);
}

TEST(PhaseTimeline, SendsAreTheDecodedSendsTaggedWithTheirTransfer) {
  const Phase phase = small_phase();
  const PhaseTimeline timeline = timeline_of(phase);
  // The three sources are distinct, so every send in a source's lane belongs to that one transfer,
  // and the words of its sends must add up to the transfer's total.
  for (std::size_t t = 0; t < phase.placed.size(); ++t) {
    const PlacedTransfer& placed = phase.placed[t];
    SCOPED_TRACE(placed.source);
    const TileTimeline& sender = lane(timeline, placed.source);
    EXPECT_EQ(sender.sends.size(), sending_sends(phase, placed.source).size());
    std::uint32_t words = 0;
    for (const TimelineInterval& send : sender.sends) {
      EXPECT_EQ(send.transfer, t);
      EXPECT_EQ(send.source, placed.source);
      EXPECT_EQ(send.destinations, placed.receivers);
      EXPECT_GE(send.start_cycle, placed.timing.payload_start);
      EXPECT_LE(send.end_cycle, placed.timing.payload_end);
      EXPECT_EQ(send.words, send.end_cycle - send.start_cycle);
      words += send.words;
    }
    EXPECT_EQ(words, placed.words);
  }
  // The multicast of 3 words at offset 0 sends over cycles 23 to 26.
  EXPECT_EQ(lane(timeline, 0).sends.front().start_cycle, 23u);
  // 26 - 23 is the 3 words, which agrees with the words == end - start check above.
  EXPECT_EQ(lane(timeline, 0).sends.front().end_cycle, 26u);
}

TEST(PhaseTimeline, ReceivesComeFromThePlacedTiming) {
  const Phase phase = small_phase();
  const PhaseTimeline timeline = timeline_of(phase);
  const TileTimeline& tile_274 = lane(timeline, 274);
  ASSERT_EQ(tile_274.receives.size(), 2u);
  const PhaseTransferTiming& first = phase.placed[0].timing;
  const PhaseTransferTiming& second = phase.placed[1].timing;
  // Fields run start, end, transfer, source, destinations, words, instruction. Each receive names
  // only the receiving tile, not the multicast's full receiver list, and carries no instruction.
  EXPECT_EQ(tile_274.receives[0],
            (TimelineInterval{
                first.receiver_payload_starts[0], first.receiver_payload_ends[0], 0, 0, {274}, 3, {}}));
  EXPECT_EQ(
      tile_274.receives[1],
      (TimelineInterval{
          second.receiver_payload_starts[0], second.receiver_payload_ends[0], 1, 46, {274}, 40, {}}));
  // Tile 0 only sends, so it has no receives.
  EXPECT_TRUE(lane(timeline, 0).receives.empty());
}

TEST(PhaseTimeline, MuxWindowsSelectTheSenderOverItsArrival) {
  const Phase phase = small_phase();
  const PhaseTimeline timeline = timeline_of(phase);
  const auto physical = [](std::uint16_t tile) { return *t1472().physical(tile); };
  // Tile 274 listens to tile 0, then to tile 46.
  const TileTimeline& tile_274 = lane(timeline, 274);
  ASSERT_EQ(tile_274.mux_windows.size(), 2u);
  for (std::size_t t = 0; t < 2; ++t) {
    const TimelineInterval& window = tile_274.mux_windows[t];
    const PlacedTransfer& placed = phase.placed[t];
    EXPECT_EQ(window.source, placed.source);
    EXPECT_EQ(window.transfer, t);
    EXPECT_EQ(window.words, placed.words);
    // The delay is widened to int64 so that a negative time_to_mux lowers the bound instead of
    // wrapping the unsigned payload cycle. The window must open no later, and close no earlier,
    // than the payload shifted by that delay.
    const std::int64_t delay = time_to_mux(physical(placed.source), physical(274)) + 1;
    EXPECT_LE(window.start_cycle, placed.timing.payload_start + delay);
    EXPECT_GE(window.end_cycle, placed.timing.payload_end + delay);
  }
  // The pair's early tile drives the paired mux; its selection names the
  // sender through the pair's lane bit.
  std::vector<TimelineInterval> paired_windows = lane(timeline, 900).mux_windows;
  // Windows from both tiles of the pair are pooled, so the test does not depend on which tile
  // holds the single window.
  for (const TimelineInterval& window : lane(timeline, 901).mux_windows) {
    paired_windows.push_back(window);
  }
  ASSERT_EQ(paired_windows.size(), 1u);
  EXPECT_EQ(paired_windows[0].source, 736u);
  EXPECT_EQ(paired_windows[0].transfer, 2u);
  EXPECT_TRUE(lane(timeline, 0).mux_windows.empty());
}

TEST(PhaseTimeline, ControlsAreEveryReceiveControlInCycleOrder) {
  const Phase phase = small_phase();
  const PhaseTimeline timeline = timeline_of(phase);
  const TileTimeline& tile_1286 = lane(timeline, 1286);
  EXPECT_TRUE(std::is_sorted(
      tile_1286.controls.begin(), tile_1286.controls.end(),
      [](const TimelineControl& a, const TimelineControl& b) { return a.cycle < b.cycle; }));
  // Select tile 0 over its 3 words from cycle 1 to 4, then the neutral value.
  const IncomingControl select_0{IncomingControlStream::Xpic, *t1472().physical(0)};
  const IncomingControl neutral{IncomingControlStream::Xpic, TILE_MUX_EXCHANGE};
  std::vector<TimelineControl> xpic;
  for (const TimelineControl& control : tile_1286.controls) {
    if (control.control.stream == IncomingControlStream::Xpic) xpic.push_back(control);
  }
  ASSERT_EQ(xpic.size(), 2u);
  // Cycles 1 and 4 are 3 apart, one cycle for each word of the multicast.
  EXPECT_EQ(xpic[0].cycle, 1u);
  EXPECT_EQ(xpic[0].control, select_0);
  EXPECT_EQ(xpic[1].cycle, 4u);
  EXPECT_EQ(xpic[1].control, neutral);
  // The only window spans the Xpic selection, from the select to the neutral control. It is
  // attributed to transfer 0 and to the select's instruction.
  EXPECT_EQ(tile_1286.mux_windows,
            (std::vector<TimelineInterval>{{1, 4, 0, 0, {1286}, 3, xpic[0].instruction}}));
}

/// The decoded instruction at `offset` of a tile's program.
const DecodedPlanInstruction* instruction_at(const PlanProgramDiagnostic& program,
                                             std::uint32_t offset) {
  // Returns nullptr when no decoded instruction starts at that word offset, so callers can assert
  // on it before dereferencing.
  const auto found = std::find_if(
      program.instructions.begin(), program.instructions.end(),
      [&](const DecodedPlanInstruction& instruction) { return instruction.word_offset == offset; });
  return found == program.instructions.end() ? nullptr : &*found;
}

TEST(PhaseTimeline, InstructionOffsetsNameTheSendOrControlBehindEachEntry) {
  const Phase phase = small_phase();
  const PhaseTimeline timeline = timeline_of(phase);
  for (const TileTimeline& tile : timeline.tiles) {
    SCOPED_TRACE(tile.tile);
    const auto decoded = diagnose_plan_program(*phase.programs.programs[tile.tile], std::nullopt);
    ASSERT_TRUE(decoded);
    // Each send's offset must name a decoded Send that starts on the same cycle.
    for (const TimelineInterval& send : tile.sends) {
      ASSERT_TRUE(send.instruction);
      const DecodedPlanInstruction* instruction = instruction_at(*decoded, *send.instruction);
      ASSERT_NE(instruction, nullptr);
      EXPECT_TRUE(std::holds_alternative<operation::Send>(instruction->operation));
      EXPECT_EQ(instruction->start_cycle, send.start_cycle);
    }
    // A control comes either from its own timed IncomingControl instruction or from the controls
    // carried by a Send.
    for (const TimelineControl& control : tile.controls) {
      const DecodedPlanInstruction* instruction = instruction_at(*decoded, control.instruction);
      ASSERT_NE(instruction, nullptr);
      const auto* timed = std::get_if<IncomingControl>(&instruction->operation);
      const auto* send = std::get_if<operation::Send>(&instruction->operation);
      const bool carried =
          send != nullptr && std::find(send->controls.begin(), send->controls.end(),
                                       control.control) != send->controls.end();
      EXPECT_TRUE((timed != nullptr && *timed == control.control) || carried);
    }
    // A mux window's instruction is that of the Xpic control which opens it on its start cycle.
    for (const TimelineInterval& window : tile.mux_windows) {
      const auto opening = std::find_if(
          tile.controls.begin(), tile.controls.end(), [&](const TimelineControl& control) {
            return control.cycle == window.start_cycle &&
                   control.control.stream == IncomingControlStream::Xpic;
          });
      ASSERT_NE(opening, tile.controls.end());
      EXPECT_EQ(window.instruction, opening->instruction);
    }
    // Receives come from placed timing, not from the receiver's program, so none of them names an
    // instruction.
    for (const TimelineInterval& receive : tile.receives) EXPECT_FALSE(receive.instruction);
  }
}

TEST(PhaseTimeline, RefusesWhatItCannotRead) {
  const Phase phase = small_phase();
  struct Case {
    const char* name;
    std::vector<PlacedTransfer> placed;
    PhasePrograms programs;
    ExchangeError error;
  };
  // Logical 1472 has no entry in the topology, as the expected tile(1472) error shows.
  std::vector<PlacedTransfer> beyond = phase.placed;
  beyond[1].receivers[0] = 1472;
  std::vector<PlacedTransfer> short_timing = phase.placed;
  // Leaves one fewer payload end than there are receivers.
  short_timing[0].timing.receiver_payload_ends.pop_back();
  PhasePrograms truncated = phase.programs;
  // A single word, which the expected error shows breaks off inside a SENDPICP payload.
  truncated.programs[0] = std::vector<Word>{0xf54a0109};
  PhasePrograms too_many = phase.programs;
  // The appended program's index is 1472, which has no tile, so it fails the same way as the
  // out-of-range receiver.
  too_many.programs.emplace_back(std::vector<Word>{RETURN_INSTRUCTION});
  const std::vector<Case> cases{
      {"receiver beyond the topology", beyond, phase.programs, ExchangeError::tile(1472)},
      {"receive windows and receivers differ", short_timing, phase.programs,
       ExchangeError::schedule("timeline receiver timing")},
      {"truncated program", phase.placed, truncated,
       ExchangeError::schedule("truncated SENDPICP payload")},
      {"program beyond the topology", phase.placed, too_many, ExchangeError::tile(1472)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case must fail with exactly its own error, compared as a whole Result.
    EXPECT_EQ(phase_timeline(t1472(), c.placed, c.programs), fail(c.error));
  }
}

}  // namespace
}  // namespace calden::diagnostic
