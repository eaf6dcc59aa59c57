/*
 * Rebuilds one timeline for each tile that has a program in a phase, read back from the program
 * and matched against the placed transfers. Each timeline holds the tile's sends, the windows
 * between changes of its receive mux selection, the receive windows the schedule placed, and its
 * incoming controls. phase_timeline first indexes the transfers by sending and receiving tile and
 * inverts the topology's tile table. It then hands both to a TileReader, which decodes each
 * program and attributes sends and mux windows to transfers by cycle. The reader holds references
 * to the index and the table, so it lives only inside phase_timeline.
 */
#include "calden/diagnostic/phase_timeline.hpp"

#include <algorithm>
#include <limits>
#include <ostream>

#include "calden/encoding/instruction_words.hpp"
#include "calden/topology/route.hpp"
#include "diagnostic/mux_selection.hpp"
#include "diagnostic/program_activity.hpp"
#include "lib/debug_text.hpp"

namespace calden::diagnostic {
namespace {

constexpr std::uint16_t NO_TILE = std::numeric_limits<std::uint16_t>::max();

/// One receiver of one placed transfer.
struct Reception {
  // Index into the phase's transfers. `slot` is the receiver's position both in that transfer's
  // receivers and in its receiver timing vectors.
  std::size_t transfer = 0;
  std::size_t slot = 0;
};

/// The placed transfers indexed by tile: the ones each tile sends, by
/// payload start, and the ones each tile receives, in transfer order.
struct TransferIndex {
  // Per tile, the indices of the transfers it sends, sorted by payload start so that send_interval
  // can binary-search them.
  std::vector<std::vector<std::size_t>> sent;
  std::vector<std::vector<Reception>> received;
};

Result<TransferIndex> index_transfers(std::size_t tile_count,
                                      std::span<const PlacedTransfer> transfers) {
  TransferIndex index{std::vector<std::vector<std::size_t>>(tile_count),
                      std::vector<std::vector<Reception>>(tile_count)};
  for (std::size_t t = 0; t < transfers.size(); ++t) {
    const PlacedTransfer& transfer = transfers[t];
    // Out-of-range tiles fail here, which lets the reader index `sent` and `received` without
    // further checks.
    if (transfer.source >= tile_count) return fail(ExchangeError::tile(transfer.source));
    // Receiver windows are later read by slot, so both vectors need one entry per receiver. A
    // mismatch fails the whole timeline.
    if (transfer.timing.receiver_payload_starts.size() != transfer.receivers.size() ||
        transfer.timing.receiver_payload_ends.size() != transfer.receivers.size()) {
      return fail(ExchangeError::schedule("timeline receiver timing"));
    }
    index.sent[transfer.source].push_back(t);
    for (std::size_t slot = 0; slot < transfer.receivers.size(); ++slot) {
      const std::uint16_t receiver = transfer.receivers[slot];
      if (receiver >= tile_count) return fail(ExchangeError::tile(receiver));
      index.received[receiver].push_back({t, slot});
    }
  }
  for (std::vector<std::size_t>& sent : index.sent) {
    // Stable, so transfers with equal payload starts stay in transfer order, and send_interval
    // then picks the later of them.
    std::stable_sort(sent.begin(), sent.end(), [&](std::size_t a, std::size_t b) {
      return transfers[a].timing.payload_start < transfers[b].timing.payload_start;
    });
  }
  return index;
}

/// Logical tile of every physical number, NO_TILE where there is none.
std::vector<std::uint16_t> physical_to_logical(const Topology& topology) {
  const auto table = topology.logical_to_physical();
  // Sized to the largest physical number plus one, so every number in the table can index it. Gaps
  // keep NO_TILE.
  std::vector<std::uint16_t> logical(std::size_t{*std::max_element(table.begin(), table.end())} + 1,
                                     NO_TILE);
  for (std::size_t tile = 0; tile < table.size(); ++tile) {
    logical[table[tile]] = static_cast<std::uint16_t>(tile);
  }
  return logical;
}

/// Reads back one tile's timeline against the whole phase.
class TileReader {
 public:
  TileReader(const Topology& topology, std::span<const PlacedTransfer> transfers,
             const TransferIndex& index, const std::vector<std::uint16_t>& logical)
      : topology_(topology), transfers_(transfers), index_(index), logical_(logical) {}

  [[nodiscard]] TileTimeline read(std::uint16_t tile, const PlanProgramDiagnostic& program) const {
    const ProgramActivity activity = program_activity(program);
    TileTimeline timeline{tile, program.event_cycles, {}, {}, {}, {}};
    for (const BusSegment& segment : activity.sends) {
      timeline.sends.push_back(send_interval(tile, segment));
    }
    // Mux windows are derived from the program's own xpic controls, whereas receives come from the
    // placed transfers' timing.
    add_mux_windows(timeline, activity.xpic);
    add_receives(timeline);
    add_controls(timeline, activity);
    return timeline;
  }

 private:
  /// A send, tagged with the transfer of this sender whose payload window holds it.
  [[nodiscard]] TimelineInterval send_interval(std::uint16_t tile,
                                               const BusSegment& segment) const {
    // Untagged by default: the source is the sending tile itself and `words` is the segment's
    // length in cycles.
    TimelineInterval interval{segment.start, segment.end,        std::nullopt,
                              tile,          {},                 segment.end - segment.start,
                              segment.word_offset};
    const std::vector<std::size_t>& sent = index_.sent[tile];
    // upper_bound finds the first transfer starting after the segment, so the one before it is the
    // latest to start at or before it. With payloads [10,20) and [30,40), a segment [32,36) is
    // tagged with the second. A segment [22,25) falls to the first but ends past 20, so it stays
    // untagged.
    const auto after = std::upper_bound(sent.begin(), sent.end(), segment.start,
                                        [&](std::uint32_t cycle, std::size_t t) {
                                          return cycle < transfers_[t].timing.payload_start;
                                        });
    if (after == sent.begin()) return interval;
    const std::size_t t = *std::prev(after);
    if (segment.end > transfers_[t].timing.payload_end) return interval;
    interval.transfer = t;
    interval.destinations = transfers_[t].receivers;
    return interval;
  }

  /// The logical tile a mux selection names, when it names one.
  [[nodiscard]] std::optional<std::uint16_t> selected_tile(std::uint16_t tile,
                                                           std::uint32_t selection) const {
    const auto physical = selected_physical(tile_physical(tile), selection);
    // A selection can name a number past the table or one with no logical tile; either gives no
    // source.
    if (!physical || *physical >= logical_.size() || logical_[*physical] == NO_TILE) {
      return std::nullopt;
    }
    return logical_[*physical];
  }

  [[nodiscard]] std::uint16_t tile_physical(std::uint16_t tile) const {
    return topology_.logical_to_physical()[tile];
  }

  /// The first transfer from `source` received here whose words reach this
  /// tile's multiplexer inside [start, end).
  [[nodiscard]] std::optional<std::size_t> arriving_transfer(std::uint16_t tile,
                                                             std::uint16_t source,
                                                             std::uint32_t start,
                                                             std::uint32_t end) const {
    // The same send-to-mux delay as the fabric model, time_to_mux plus one, taken in 64 bits
    // because time_to_mux is signed.
    const std::int64_t delay =
        std::int64_t{time_to_mux(tile_physical(source), tile_physical(tile))} + 1;
    for (const Reception& reception : index_.received[tile]) {
      const PlacedTransfer& transfer = transfers_[reception.transfer];
      if (transfer.source != source) continue;
      const std::int64_t first = std::int64_t{transfer.timing.payload_start} + delay;
      const std::int64_t last = std::int64_t{transfer.timing.payload_end} + delay;
      // Half-open overlap of the arrival span [payload_start + delay, payload_end + delay) with
      // the window. The first match in transfer order wins.
      if (first < std::int64_t{end} && std::int64_t{start} < last) return reception.transfer;
    }
    return std::nullopt;
  }

  /// Closes the window `opened` began at `start`, `opened` absent for the
  /// neutral selection the phase starts with.
  void close_window(TileTimeline& timeline, const AppliedControl* opened, std::uint32_t start,
                    std::uint32_t end) const {
    // A null `opened` stands for the phase's initial neutral selection. Such spans add no window,
    // and neither do empty spans or any other neutral selection.
    const std::uint32_t selection = opened != nullptr ? opened->value : TILE_MUX_EXCHANGE;
    if (end <= start || is_neutral_selection(selection)) return;
    TimelineInterval window{start,
                            end,
                            std::nullopt,
                            selected_tile(timeline.tile, selection),
                            {timeline.tile},
                            0,
                            opened != nullptr ? std::optional(opened->word_offset) : std::nullopt};
    if (window.source) {
      window.transfer = arriving_transfer(timeline.tile, *window.source, start, end);
    }
    // Without a matched transfer the window keeps 0 words.
    if (window.transfer) window.words = transfers_[*window.transfer].words;
    timeline.mux_windows.push_back(std::move(window));
  }

  /// Splits the tile's timeline at every change of the mux selection; the
  /// phase starts with the neutral selection.
  void add_mux_windows(TileTimeline& timeline, std::span<const AppliedControl> xpic) const {
    const AppliedControl* opened = nullptr;
    std::uint32_t since = 0;
    for (const AppliedControl& control : xpic) {
      const std::uint32_t selection = opened != nullptr ? opened->value : TILE_MUX_EXCHANGE;
      // A control that repeats the selection in force is skipped. The window therefore lasts until
      // the selection really changes and keeps the instruction of the control that opened it.
      if (control.value == selection) continue;
      close_window(timeline, opened, since, control.cycle);
      opened = &control;
      since = control.cycle;
    }
    // The last window runs to the tile's horizon. If the last change lies at or after the horizon,
    // the end equals `since` and close_window drops the window.
    close_window(timeline, opened, since, std::max(since, timeline.event_cycles));
  }

  void add_receives(TileTimeline& timeline) const {
    for (const Reception& reception : index_.received[timeline.tile]) {
      const PlacedTransfer& transfer = transfers_[reception.transfer];
      // Receive windows are the schedule's per-receiver payload windows; no instruction is
      // attached to them.
      timeline.receives.push_back({transfer.timing.receiver_payload_starts[reception.slot],
                                   transfer.timing.receiver_payload_ends[reception.slot],
                                   reception.transfer,
                                   transfer.source,
                                   {timeline.tile},
                                   transfer.words,
                                   std::nullopt});
    }
    // index.received is in transfer order, so this stable sort yields cycle order with ties kept
    // in transfer order.
    std::stable_sort(timeline.receives.begin(), timeline.receives.end(),
                     [](const TimelineInterval& a, const TimelineInterval& b) {
                       return a.start_cycle < b.start_cycle;
                     });
  }

  static void add_controls(TileTimeline& timeline, const ProgramActivity& activity) {
    for (const AppliedControl& control : activity.pic) {
      timeline.controls.push_back(
          {control.cycle, {IncomingControlStream::Pic, control.value}, control.word_offset});
    }
    for (const AppliedControl& control : activity.xpic) {
      timeline.controls.push_back(
          {control.cycle, {IncomingControlStream::Xpic, control.value}, control.word_offset});
    }
    // Pic controls are appended first and the sort is stable, so within one cycle the Pic controls
    // precede the Xpic ones.
    std::stable_sort(
        timeline.controls.begin(), timeline.controls.end(),
        [](const TimelineControl& a, const TimelineControl& b) { return a.cycle < b.cycle; });
  }

  // The reader only borrows these four, and each must outlive it.
  const Topology& topology_;
  std::span<const PlacedTransfer> transfers_;
  const TransferIndex& index_;
  const std::vector<std::uint16_t>& logical_;
};

}  // namespace

Result<PhaseTimeline> phase_timeline(const Topology& topology,
                                     std::span<const PlacedTransfer> transfers,
                                     const PhasePrograms& programs) {
  const std::size_t tile_count = topology.tile_count();
  const auto index = index_transfers(tile_count, transfers);
  if (!index) return fail(index.error());
  const std::vector<std::uint16_t> logical = physical_to_logical(topology);
  const TileReader reader(topology, transfers, *index, logical);

  PhaseTimeline timeline;
  // Tiles without a program are skipped and get no entry, so `tiles` holds only tiles with
  // programs, in tile order.
  for (std::size_t tile = 0; tile < programs.programs.size(); ++tile) {
    const auto& program = programs.programs[tile];
    if (!program) continue;
    if (tile >= tile_count) {
      // Clamped so that a program index beyond the uint16 range still reports a tile number.
      return fail(ExchangeError::tile(static_cast<std::uint16_t>(
          std::min<std::size_t>(tile, std::numeric_limits<std::uint16_t>::max()))));
    }
    // Each program is decoded here. Its event_cycles becomes the tile's horizon and may raise the
    // phase's horizon.
    const auto decoded = diagnose_plan_program(*program, std::nullopt);
    if (!decoded) return fail(decoded.error());
    timeline.tiles.push_back(reader.read(static_cast<std::uint16_t>(tile), *decoded));
    timeline.event_cycles = std::max(timeline.event_cycles, decoded->event_cycles);
  }
  return timeline;
}

// Debug text of one interval, written field by field through debug_text::Record.
std::ostream& operator<<(std::ostream& out, const TimelineInterval& interval) {
  debug_text::Record(out, "TimelineInterval")
      .field("start_cycle", interval.start_cycle)
      .field("end_cycle", interval.end_cycle)
      .field("transfer", interval.transfer)
      .field("source", interval.source)
      .list<std::uint16_t>("destinations", interval.destinations)
      .field("words", interval.words)
      .field("instruction", interval.instruction);
  return out;
}

std::ostream& operator<<(std::ostream& out, const TimelineControl& control) {
  debug_text::Record(out, "TimelineControl")
      .field("cycle", control.cycle)
      .field("control", control.control)
      .field("instruction", control.instruction);
  return out;
}

std::ostream& operator<<(std::ostream& out, const TileTimeline& timeline) {
  debug_text::Record(out, "TileTimeline")
      .field("tile", timeline.tile)
      .field("event_cycles", timeline.event_cycles)
      .list<TimelineInterval>("sends", timeline.sends)
      .list<TimelineInterval>("mux_windows", timeline.mux_windows)
      .list<TimelineInterval>("receives", timeline.receives)
      .list<TimelineControl>("controls", timeline.controls);
  return out;
}

std::ostream& operator<<(std::ostream& out, const PhaseTimeline& timeline) {
  debug_text::Record(out, "PhaseTimeline")
      .list<TileTimeline>("tiles", timeline.tiles)
      .field("event_cycles", timeline.event_cycles);
  return out;
}

}  // namespace calden::diagnostic
