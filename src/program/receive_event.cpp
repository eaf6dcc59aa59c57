/*
 * Prints receive event kinds, modes and events for debug output, and checks which same-cycle
 * receive events may be combined. validate_receive_events walks the cycle-sorted list group by
 * group. It accepts a group of one event, or of two events that
 * receive_events_can_share_instruction allows.
 */
#include "calden/program/receive_event.hpp"

#include <ostream>

#include "lib/debug_text.hpp"
#include "program/receive_groups.hpp"

namespace calden {

std::ostream& operator<<(std::ostream& out, ReceiveEventKind kind) {
  switch (kind) {
    case ReceiveEventKind::OrdinarySource:
      return out << "OrdinarySource";
    case ReceiveEventKind::OrdinaryNeutral:
      return out << "OrdinaryNeutral";
    case ReceiveEventKind::PairedSource:
      return out << "PairedSource";
    case ReceiveEventKind::PairedNeutral:
      return out << "PairedNeutral";
    case ReceiveEventKind::Pointer:
      return out << "Pointer";
    case ReceiveEventKind::Format:
      return out << "Format";
  }
  // A value outside the named enumerators prints as its number.
  return out << "ReceiveEventKind(" << static_cast<int>(kind) << ')';
}

std::ostream& operator<<(std::ostream& out, ReceiveMode mode) {
  switch (mode) {
    case ReceiveMode::Ordinary:
      return out << "Ordinary";
    case ReceiveMode::Paired64:
      return out << "Paired64";
  }
  return out << "ReceiveMode(" << static_cast<int>(mode) << ')';
}

std::ostream& operator<<(std::ostream& out, const ReceiveEvent& event) {
  debug_text::Record(out, "ReceiveEvent")
      .field("cycles", event.cycles)
      .field("instruction", event.instruction)
      .field("kind", event.kind);
  return out;
}

bool receive_events_can_share_instruction(const ReceiveEvent& left, const ReceiveEvent& right) {
  // Two events on the same cycle can share an instruction when exactly one of them is a PIC
  // control. Two PIC events, or two non-PIC events, on one cycle cannot.
  return left.cycles == right.cycles && is_pic(left.kind) != is_pic(right.kind);
}

Status validate_receive_events(std::span<const ReceiveEvent> events) {
  // Relies on events sorted by cycle, as leading_group requires. An empty list passes.
  while (!events.empty()) {
    const auto group = leading_group(events);
    const bool shareable =
        group.size() == 1 ||
        (group.size() == 2 && receive_events_can_share_instruction(group[0], group[1]));
    if (!shareable) {
      return fail(ExchangeError::schedule("incompatible simultaneous receive controls"));
    }
    events = events.subspan(group.size());
  }
  return {};
}

}  // namespace calden
