#include "phase/placement_record.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>

#include "lib/checked.hpp"
#include "lib/prefetch.hpp"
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

/// A receiver row's window at offset 0, whichever way it reads.
std::optional<ReceiveWindowCycles> window_at_zero(const PreparedReceiverRow& row) {
  if (!row.shape()) return std::nullopt;
  for (const bool carries_pointer : {false, true}) {
    if (const auto cycles = row.shape()->cycles_at(0, carries_pointer)) return *cycles;
  }
  return std::nullopt;
}

/// How many of a tile's last messages a search reads one by one before it
/// halves the rest.
constexpr std::size_t NEAR_THE_END = 8;

/// The first of `windows` (apart and in order) that ends after `cycle`. A
/// list pass asks near the end of a tile's messages, so the search reads
/// the last few first: they share a cache line or two, where halving the
/// whole list would read one line per probe.
std::vector<CycleSpan>::const_iterator first_ending_after(const std::vector<CycleSpan>& windows,
                                                          std::uint32_t cycle) {
  const auto ends_by = [&](const CycleSpan& window) { return window.end <= cycle; };
  auto first = windows.end();
  for (std::size_t read = 0; read < NEAR_THE_END && first != windows.begin(); ++read) {
    if (ends_by(*std::prev(first))) return first;
    --first;
  }
  return std::partition_point(windows.begin(), first, ends_by);
}

}  // namespace

CycleSpan selection_cycles(const PreparedReceiverRow& row) {
  const auto window = window_at_zero(row);
  if (!window) return {};
  return {window->source_start, window->source_end, true};
}

void append_transfer_tiles(const PreparedTransfer& transfer, std::vector<TransferTile>& tiles) {
  // Each tile's payload end goes in its tail until the transfer's end is
  // known; a tile without one ends with the transfer.
  constexpr std::uint32_t WITH_THE_TRANSFER = std::numeric_limits<std::uint32_t>::max();
  const std::size_t first = tiles.size();
  const auto& sender = transfer.sender_row().base();
  std::uint32_t horizon = sender ? sender->horizon_cycles : 0;
  tiles.push_back({transfer.source(), message_cycles(transfer),
                   sender ? sender->end_cycles : WITH_THE_TRANSFER});
  for (const std::uint16_t tile : transfer.reserved_tiles()) {
    tiles.push_back({tile, {}, WITH_THE_TRANSFER});
  }
  for (std::size_t r = 0; r < transfer.receivers().size(); ++r) {
    const auto window = r < transfer.receiver_rows().size()
                            ? window_at_zero(transfer.receiver_rows()[r])
                            : std::nullopt;
    if (!window) {
      tiles.push_back({transfer.receivers()[r], {}, WITH_THE_TRANSFER});
      continue;
    }
    horizon = std::max(horizon, window->horizon);
    tiles.push_back({transfer.receivers()[r],
                     {window->source_start, window->source_end, true},
                     window->payload_end});
  }
  for (auto entry = tiles.begin() + static_cast<std::ptrdiff_t>(first); entry != tiles.end();
       ++entry) {
    entry->tail = checked::sub_floor_zero(horizon, entry->tail);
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
  for (auto window = first_ending_after(windows, cycle); window != windows.end(); ++window) {
    const auto end = checked::add(cycle, length);
    if (!end) return bound;
    if (*end <= window->start) break;
    cycle = std::max(cycle, window->end);
  }
  return cycle - message.start;
}

void PlacementRecord::prefetch_messages(std::uint16_t tile) const {
  const std::vector<CycleSpan>& windows = messages_[tile];
  if (!windows.empty()) prefetch(&windows.back());
}

void PlacementRecord::record(std::span<const TransferTile> tiles, std::size_t reserved,
                             std::uint32_t offset) {
  if (const auto message = shifted(tiles[0].cycles, offset)) {
    std::vector<CycleSpan>& windows = messages_[tiles[0].tile];
    windows.insert(first_ending_after(windows, message->start), *message);
  }
  for (const TransferTile& receiver : tiles.subspan(1 + reserved)) {
    if (const auto selection = shifted(receiver.cycles, offset)) {
      selection_end_[receiver.tile] = std::max(selection_end_[receiver.tile], selection->end);
    }
  }
}

}  // namespace calden::phase
