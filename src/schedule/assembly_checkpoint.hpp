// The state of the walk that assembles a tile's program, between two encoded
// items. A tile schedule keeps one per item so that a change late on its
// timeline is re-encoded from the last untouched item, not from the start.
#pragma once

#include <cstddef>
#include <cstdint>

namespace calden {

struct AssemblyCursor {
  /// Cycle at which the next word starts.
  std::uint32_t event_cycles = 0;
  /// Next receive event (in cycle order) and next message (in start order).
  /// A tile's lists and program stay far below 2^32 items, and 32-bit
  /// fields halve the checkpoints a schedule keeps per item.
  std::uint32_t event_index = 0;
  std::uint32_t sender_index = 0;
  /// Words of the program so far; their parity is all that later words
  /// depend on.
  std::uint32_t words = 0;
};

/// The cursor before one item (a group of receive events of one cycle, or a
/// message), keyed by that item's first cycle; or right after a message,
/// keyed by its end.
struct AssemblyCheckpoint {
  std::uint32_t key = 0;
  AssemblyCursor cursor;
};

}  // namespace calden
