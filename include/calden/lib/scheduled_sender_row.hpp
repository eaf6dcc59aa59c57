// ScheduledSenderRow: one outgoing message placed on a tile's timeline.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "calden/lib/types.hpp"

namespace calden {

struct ScheduledSenderRow {
  /// The sender plan row, copied.
  Row row{};
  /// Event cycle at which the payload starts.
  std::uint32_t start_cycles = 0;
  /// Event cycle at which the payload ends (exclusive).
  std::uint32_t end_cycles = 0;

  friend bool operator==(const ScheduledSenderRow&, const ScheduledSenderRow&) = default;
};

std::ostream& operator<<(std::ostream& out, const ScheduledSenderRow& sender);

}  // namespace calden
