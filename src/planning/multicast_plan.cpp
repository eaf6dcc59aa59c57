/*
 * Prints a MulticastPlan for debugging: the sender row as a word list, then every receiver row as
 * a word list, comma-separated inside brackets.
 */
#include "calden/planning/multicast_plan.hpp"

#include <ostream>

#include "lib/debug_text.hpp"

namespace calden {

std::ostream& operator<<(std::ostream& out, const MulticastPlan& plan) {
  out << "MulticastPlan { sender: ";
  debug_text::write_list<Word>(out, plan.sender);
  out << ", receivers: [";
  for (std::size_t i = 0; i < plan.receivers.size(); ++i) {
    if (i != 0) out << ", ";
    debug_text::write_list<Word>(out, plan.receivers[i]);
  }
  return out << "] }";
}

}  // namespace calden
