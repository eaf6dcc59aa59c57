/*
 * Prints a ScheduledSenderRow as a debug record, whose temporary Record closes the brace when it
 * is destroyed, before out returns.
 */
#include "calden/lib/scheduled_sender_row.hpp"

#include "lib/debug_text.hpp"

namespace calden {

std::ostream& operator<<(std::ostream& out, const ScheduledSenderRow& sender) {
  debug_text::Record(out, "ScheduledSenderRow")
      .list<Word>("row", sender.row)
      .field("start_cycles", sender.start_cycles)
      .field("end_cycles", sender.end_cycles);
  return out;
}

}  // namespace calden
