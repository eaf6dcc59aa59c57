#include "phase/phase_lower_bound.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "lib/checked.hpp"

namespace calden::phase {
namespace {

constexpr std::uint64_t NONE = std::numeric_limits<std::uint64_t>::max();

std::uint64_t sum(std::uint64_t a, std::uint64_t b) { return checked::add(a, b).value_or(NONE); }

/// The payloads of one tile in one direction, sending or receiving. A tile
/// takes one payload unit per cycle in each direction - a 32-bit word, or a
/// 64-bit unit of a `Paired64` transfer, whose windows are one cycle per
/// unit - so these payload windows never overlap.
struct PayloadLoad {
  std::uint64_t units = 0;
  /// The smallest cycle, placed at offset 0, at which one of them starts.
  std::uint64_t earliest_start = NONE;
  /// The smallest time from one of their ends to the end of its transfer.
  std::uint64_t shortest_tail = NONE;

  void add(std::uint32_t words, std::uint32_t start, std::uint32_t end, std::uint32_t horizon) {
    units = sum(units, words);
    earliest_start = std::min<std::uint64_t>(earliest_start, start);
    shortest_tail = std::min<std::uint64_t>(shortest_tail, checked::sub_floor_zero(horizon, end));
  }

  /// A transfer placed at offset o has its windows and horizon o later, so
  /// the first window starts at earliest_start or later, the last ends
  /// `units` cycles after that or later, and its transfer ends at least
  /// shortest_tail after that.
  [[nodiscard]] std::uint64_t bound() const {
    if (units == 0) return 0;
    return sum(sum(earliest_start, units), shortest_tail);
  }
};

}  // namespace

std::uint32_t phase_lower_bound(std::span<const PreparedTransfer> transfers,
                                std::span<const PhaseTransferTiming> alone,
                                std::size_t tile_count) {
  std::vector<PayloadLoad> sent(tile_count);
  std::vector<PayloadLoad> received(tile_count);
  std::uint64_t bound = 0;
  for (std::size_t t = 0; t < transfers.size() && t < alone.size(); ++t) {
    const PreparedTransfer& transfer = transfers[t];
    const PhaseTransferTiming& timing = alone[t];
    bound = std::max<std::uint64_t>(bound, timing.horizon);
    if (transfer.source() < tile_count) {
      sent[transfer.source()].add(transfer.words(), timing.payload_start, timing.payload_end,
                                  timing.horizon);
    }
    const std::span<const std::uint16_t> receivers = transfer.receivers();
    for (std::size_t r = 0; r < receivers.size() && r < timing.receiver_payload_starts.size();
         ++r) {
      if (receivers[r] >= tile_count) continue;
      received[receivers[r]].add(transfer.words(), timing.receiver_payload_starts[r],
                                 timing.receiver_payload_ends[r], timing.horizon);
    }
  }
  for (std::size_t tile = 0; tile < tile_count; ++tile) {
    bound = std::max({bound, sent[tile].bound(), received[tile].bound()});
  }
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(bound, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace calden::phase
