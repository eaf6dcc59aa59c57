#include "phase/phase_lower_bound.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "lib/checked.hpp"
#include "phase/placement_record.hpp"
#include "schedule/prepared_row.hpp"

namespace calden::phase {
namespace {

constexpr std::uint64_t NONE = std::numeric_limits<std::uint64_t>::max();

std::uint64_t sum(std::uint64_t a, std::uint64_t b) { return checked::add(a, b).value_or(NONE); }

/// The intervals that occupy one tile in one direction. Whatever the order,
/// they never overlap, and each keeps its length and its distance to its
/// transfer's end when the transfer moves to a later offset:
/// - a tile sends one message at a time, one payload unit per cycle;
/// - its receive multiplexer selects one sender at a time, one cycle per
///   word (placing a stream checks its source window against the last one;
///   the payload window is not a bound, because a stream that continues the
///   last one's addresses writes without a pointer of its own);
/// - a paired transfer takes its sender's partner from its offset to its
///   sender's horizon, after everything earlier on the partner has ended,
///   and everything placed on the partner later steps over that hold.
struct TileLoad {
  std::uint64_t cycles = 0;
  /// The smallest cycle, placed at offset 0, at which one of them starts.
  std::uint64_t earliest_start = NONE;
  /// The smallest time from one of their ends to the end of its transfer.
  std::uint64_t shortest_tail = NONE;

  void add(std::uint32_t start, std::uint32_t end, std::uint32_t horizon) {
    cycles = sum(cycles, checked::sub_floor_zero(end, start));
    earliest_start = std::min<std::uint64_t>(earliest_start, start);
    shortest_tail = std::min<std::uint64_t>(shortest_tail, checked::sub_floor_zero(horizon, end));
  }

  /// A transfer placed at offset o has its intervals and horizon o later, so
  /// the first interval starts at earliest_start or later, the last ends
  /// `cycles` after that or later, and its transfer ends at least
  /// shortest_tail after that.
  [[nodiscard]] std::uint64_t bound() const {
    if (earliest_start == NONE) return 0;
    return sum(sum(earliest_start, cycles), shortest_tail);
  }
};

/// The paired work of a pair of tiles {x, y}, which never overlaps:
/// - a paired transfer x sends holds y from its offset to x's horizon, and
///   starts after everything earlier on y has ended (likewise for y);
/// - a paired transfer into the pair occupies both tiles from its offset to
///   each one's horizon, and a transfer placed on a tile never reaches into
///   a hold there, nor does a hold start before the tile's horizon; so its
///   source window on x, cut off at the earlier of the two horizons, lies
///   outside every hold on x and on y;
/// - those windows on x follow one another, as every stream into x does.
/// The same holds with x and y swapped, and the two tiles' windows differ
/// (one tile's selection opens earlier), so the work is filed under each
/// tile of the pair: the holds, and that tile's windows.
void add_paired_work(std::vector<TileLoad>& pairs, const PreparedTransfer& transfer,
                     const PhaseTransferTiming& timing,
                     std::span<const std::optional<std::uint16_t>> partners) {
  const std::size_t tile_count = pairs.size();
  for (const std::uint16_t partner : transfer.reserved_tiles()) {
    if (std::max(transfer.source(), partner) < tile_count) {
      pairs[transfer.source()].add(0, timing.sender_horizon, timing.horizon);
      pairs[partner].add(0, timing.sender_horizon, timing.horizon);
    }
  }
  const std::span<const std::uint16_t> receivers = transfer.receivers();
  const std::span<const PreparedReceiverRow> rows = transfer.receiver_rows();
  const std::size_t count = std::min({receivers.size(), rows.size(),
                                      timing.receiver_horizons.size()});
  for (std::size_t r = 0; r < count; ++r) {
    const std::uint16_t tile = receivers[r];
    if (tile >= partners.size() || !partners[tile] || *partners[tile] >= tile_count ||
        !rows[r].shape() || rows[r].shape()->mode() != ReceiveMode::Paired64) {
      continue;
    }
    const auto taking = receivers.first(count);
    const auto other = std::find(taking.begin(), taking.end(), *partners[tile]);
    if (other == taking.end()) continue;
    const auto window = rows[r].shape()->cycles_at(0, false);
    if (!window) continue;
    const std::uint32_t cut =
        std::min(timing.receiver_horizons[r],
                 timing.receiver_horizons[static_cast<std::size_t>(other - taking.begin())]);
    const std::uint32_t end = std::max(window->source_start, std::min(window->source_end, cut));
    pairs[tile].add(window->source_start, end, timing.horizon);
  }
}

}  // namespace

std::uint32_t phase_lower_bound(std::span<const PreparedTransfer> transfers,
                                std::span<const PhaseTransferTiming> alone,
                                std::size_t tile_count,
                                std::span<const std::optional<std::uint16_t>> partners) {
  std::vector<TileLoad> sent(tile_count);
  std::vector<TileLoad> received(tile_count);
  std::vector<TileLoad> pairs(tile_count);
  std::uint64_t bound = 0;
  for (std::size_t t = 0; t < transfers.size() && t < alone.size(); ++t) {
    const PreparedTransfer& transfer = transfers[t];
    const PhaseTransferTiming& timing = alone[t];
    bound = std::max<std::uint64_t>(bound, timing.horizon);
    if (transfer.source() < tile_count) {
      sent[transfer.source()].add(timing.payload_start, timing.payload_end, timing.horizon);
    }
    for (const std::uint16_t partner : transfer.reserved_tiles()) {
      if (partner >= tile_count) continue;
      sent[partner].add(0, timing.sender_horizon, timing.horizon);
      received[partner].add(0, timing.sender_horizon, timing.horizon);
    }
    const std::span<const std::uint16_t> receivers = transfer.receivers();
    const std::span<const PreparedReceiverRow> rows = transfer.receiver_rows();
    for (std::size_t r = 0; r < receivers.size() && r < rows.size(); ++r) {
      const CycleSpan selection = selection_cycles(rows[r]);
      if (receivers[r] >= tile_count || !selection.known) continue;
      received[receivers[r]].add(selection.start, selection.end, timing.horizon);
    }
    add_paired_work(pairs, transfer, timing, partners);
  }
  for (std::size_t tile = 0; tile < tile_count; ++tile) {
    bound = std::max({bound, sent[tile].bound(), received[tile].bound(), pairs[tile].bound()});
  }
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(bound, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace calden::phase
