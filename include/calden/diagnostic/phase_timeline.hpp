// PhaseTimeline: what each tile of a finished phase does over time, read back
// from its decoded program and the placed transfers - the payload it sends,
// the tile its receive multiplexer listens to, the payload it writes and the
// controls it applies. The data behind a picture of a phase.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <vector>

#include "calden/diagnostic/program_decoder.hpp"
#include "calden/lib/result.hpp"
#include "calden/schedule/phase_program_builder.hpp"
#include "calden/schedule/placed_transfer.hpp"
#include "calden/topology/topology.hpp"

namespace calden::diagnostic {

/// One stretch of a tile's timeline, in the tile's event cycles.
struct TimelineInterval {
  std::uint32_t start_cycle = 0;
  /// Exclusive.
  std::uint32_t end_cycle = 0;
  /// Index into the placed transfers, when one matches the interval.
  std::optional<std::size_t> transfer;
  /// Logical tile the words come from; absent for a multiplexer selection
  /// that names no tile of the topology.
  std::optional<std::uint16_t> source;
  /// Logical tiles the words go to: the matched transfer's receivers, or the
  /// tile itself for a receive window.
  std::vector<std::uint16_t> destinations;
  /// Words the interval carries: a send's payload, a receive window's words,
  /// the matched transfer's words for a multiplexer window (0 unmatched).
  std::uint32_t words = 0;
  /// Word offset, in the tile's program, of the send instruction or of the
  /// control that opened the multiplexer window; absent for a receive.
  std::optional<std::uint32_t> instruction;

  friend bool operator==(const TimelineInterval&, const TimelineInterval&) = default;
};

std::ostream& operator<<(std::ostream& out, const TimelineInterval& interval);

/// A receive control and the cycle from which it is in force: the end of a
/// timed control word, or one cycle after the start of the send carrying it.
struct TimelineControl {
  std::uint32_t cycle = 0;
  IncomingControl control;
  /// Word offset of the instruction that applies it.
  std::uint32_t instruction = 0;

  friend bool operator==(const TimelineControl&, const TimelineControl&) = default;
};

std::ostream& operator<<(std::ostream& out, const TimelineControl& control);

struct TileTimeline {
  /// Logical tile number.
  std::uint16_t tile = 0;
  /// The tile's horizon.
  std::uint32_t event_cycles = 0;
  /// One per decoded send that puts payload on the bus (a non-zero send
  /// control, or a SENDPIC), in program order; tagged with the transfer of
  /// this sender whose payload window holds it.
  std::vector<TimelineInterval> sends;
  /// Stretches in which the multiplexer selects a tile (from one XPIC
  /// control to the next, or to the horizon), tagged with a transfer from
  /// that tile whose arrival overlaps them.
  std::vector<TimelineInterval> mux_windows;
  /// Payload written into the tile's memory: one per placed transfer that
  /// this tile receives, by start cycle.
  std::vector<TimelineInterval> receives;
  /// Every receive control, timed or carried by a send, by cycle.
  std::vector<TimelineControl> controls;

  friend bool operator==(const TileTimeline&, const TileTimeline&) = default;
};

std::ostream& operator<<(std::ostream& out, const TileTimeline& timeline);

struct PhaseTimeline {
  /// One per tile with a program, in tile order.
  std::vector<TileTimeline> tiles;
  /// The phase horizon.
  std::uint32_t event_cycles = 0;

  friend bool operator==(const PhaseTimeline&, const PhaseTimeline&) = default;
};

std::ostream& operator<<(std::ostream& out, const PhaseTimeline& timeline);

/// The timelines of every tile with a program. Fails with `Tile` for a
/// program or a transfer tile outside `topology`, with `Schedule`
/// "timeline receiver timing" when a transfer's receive windows do not match
/// its receivers, and with the decoder's error for a program it cannot read.
[[nodiscard]] Result<PhaseTimeline> phase_timeline(const Topology& topology,
                                                   std::span<const PlacedTransfer> transfers,
                                                   const PhasePrograms& programs);

}  // namespace calden::diagnostic
