/*
 * Prints a PlacedTransfer as a named debug record, one field or list per member, for logs and test
 * failure messages.
 */
#include "calden/schedule/placed_transfer.hpp"

#include <ostream>

#include "lib/debug_text.hpp"

namespace calden {

std::ostream& operator<<(std::ostream& out, const PlacedTransfer& transfer) {
  // Both tile lists print as lists of 16-bit ids; the record is written to `out` before it is
  // returned, so calls can chain.
  debug_text::Record(out, "PlacedTransfer")
      .field("source", transfer.source)
      .list<std::uint16_t>("reserved_tiles", transfer.reserved_tiles)
      .list<std::uint16_t>("receivers", transfer.receivers)
      .field("plan", transfer.plan)
      .field("schedule_offset", transfer.schedule_offset)
      .field("words", transfer.words)
      .field("timing", transfer.timing)
      .field("request", transfer.request);
  return out;
}

}  // namespace calden
