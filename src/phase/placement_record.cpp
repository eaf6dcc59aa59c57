#include "phase/placement_record.hpp"

#include <algorithm>
#include <optional>

#include "lib/checked.hpp"
#include "schedule/receive_window_shape.hpp"

namespace calden::phase {
namespace {

/// The source's outgoing message at offset 0.
CycleSpan message_cycles(const PreparedTransfer& transfer) {
  const auto& base = transfer.sender_row().base();
  if (!base || base->end_cycles < base->start_cycles) return {};
  return {base->start_cycles, base->end_cycles, true};
}

std::optional<CycleSpan> shifted(const CycleSpan& span, std::uint32_t offset) {
  const auto start = checked::add(span.start, offset);
  const auto end = checked::add(span.end, offset);
  if (!span.known || !start || !end) return std::nullopt;
  return CycleSpan{*start, *end, true};
}

}  // namespace

CycleSpan selection_cycles(const PreparedReceiverRow& row) {
  if (!row.shape()) return {};
  for (const bool carries_pointer : {false, true}) {
    if (const auto cycles = row.shape()->cycles_at(0, carries_pointer)) {
      return {cycles->source_start, cycles->source_end, true};
    }
  }
  return {};
}

void append_transfer_tiles(const PreparedTransfer& transfer, std::vector<TransferTile>& tiles) {
  tiles.push_back({transfer.source(), message_cycles(transfer)});
  for (const std::uint16_t tile : transfer.reserved_tiles()) tiles.push_back({tile, {}});
  for (std::size_t r = 0; r < transfer.receivers().size(); ++r) {
    tiles.push_back({transfer.receivers()[r], selection_cycles(transfer.receiver_rows()[r])});
  }
}

PlacementRecord::PlacementRecord(std::size_t tile_count)
    : messages_(tile_count), selection_end_(tile_count, 0) {}

std::uint32_t PlacementRecord::receiver_bound(const TransferTile& receiver,
                                              std::uint32_t bound) const {
  if (!receiver.cycles.known) return bound;
  return std::max(bound,
                  checked::sub_floor_zero(selection_end_[receiver.tile], receiver.cycles.start));
}

std::uint32_t PlacementRecord::sender_bound(const TransferTile& source,
                                            std::uint32_t bound) const {
  const CycleSpan& message = source.cycles;
  if (!message.known) return bound;
  const auto start = checked::add(message.start, bound);
  if (!start) return bound;
  const std::uint32_t length = message.end - message.start;
  const std::vector<CycleSpan>& windows = messages_[source.tile];
  std::uint32_t cycle = *start;
  auto window = std::partition_point(windows.begin(), windows.end(),
                                     [&](const CycleSpan& w) { return w.end <= cycle; });
  for (; window != windows.end(); ++window) {
    const auto end = checked::add(cycle, length);
    if (!end) return bound;
    if (*end <= window->start) break;
    cycle = std::max(cycle, window->end);
  }
  return cycle - message.start;
}

void PlacementRecord::record(std::span<const TransferTile> tiles, std::size_t reserved,
                             std::uint32_t offset) {
  if (const auto message = shifted(tiles[0].cycles, offset)) {
    std::vector<CycleSpan>& windows = messages_[tiles[0].tile];
    const auto after = std::partition_point(
        windows.begin(), windows.end(),
        [&](const CycleSpan& window) { return window.end <= message->start; });
    windows.insert(after, *message);
  }
  for (const TransferTile& receiver : tiles.subspan(1 + reserved)) {
    if (const auto selection = shifted(receiver.cycles, offset)) {
      selection_end_[receiver.tile] = std::max(selection_end_[receiver.tile], selection->end);
    }
  }
}

}  // namespace calden::phase
