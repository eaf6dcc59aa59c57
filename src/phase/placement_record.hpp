// The list pass's own record of what it placed: the cycles each tile's
// outgoing messages and source selections hold. It bounds a transfer's
// earliest offset from below by two of the rules the builder's search keeps,
// reading a few small arrays instead of the tiles' timelines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "calden/schedule/prepared_transfer.hpp"
#include "schedule/prepared_row.hpp"

namespace calden::phase {

/// Cycles [start, end) a transfer holds on one of its tiles; `known` is
/// false where its row does not read, which the builder's search reports.
struct CycleSpan {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  bool known = false;
};

/// One tile of a transfer and the cycles it holds there at offset 0: the
/// source's message, a receiver's source selection, none on a reserved tile;
/// and its tail there: the cycles the transfer lasts after its payload on the
/// tile ends (0 on a reserved tile, or where a row does not read).
struct TransferTile {
  std::uint16_t tile = 0;
  CycleSpan cycles;
  std::uint32_t tail = 0;
};

/// A receiver's source selection at offset 0, whichever way its window
/// reads: the selection does not depend on whether it carries a pointer.
[[nodiscard]] CycleSpan selection_cycles(const PreparedReceiverRow& row);

/// Appends the transfer's tiles to `tiles`: its source, then its reserved
/// tiles, then its receivers.
void append_transfer_tiles(const PreparedTransfer& transfer, std::vector<TransferTile>& tiles);

class PlacementRecord {
 public:
  explicit PlacementRecord(std::size_t tile_count);

  /// Where a stream from `receiver` may start: after the tile's last source
  /// selection ends.
  [[nodiscard]] std::uint32_t receiver_bound(const TransferTile& receiver,
                                             std::uint32_t bound) const;
  /// The first offset from `bound` at which the source's message overlaps
  /// none of the tile's recorded messages. A sum past 32 bits leaves
  /// `bound`: the builder's search reports that.
  [[nodiscard]] std::uint32_t sender_bound(const TransferTile& source, std::uint32_t bound) const;

  /// Starts loading the last of the tile's recorded messages, which
  /// `sender_bound` reads first.
  void prefetch_messages(std::uint16_t tile) const;

  /// Records a transfer placed at `offset`, its tiles as
  /// `append_transfer_tiles` gives them.
  void record(std::span<const TransferTile> tiles, std::size_t reserved, std::uint32_t offset);

 private:
  /// Each tile's outgoing messages, apart and in order.
  std::vector<std::vector<CycleSpan>> messages_;
  /// The cycle each tile's last source selection ends.
  std::vector<std::uint32_t> selection_end_;
};

}  // namespace calden::phase
