// Groups of a cycle-sorted receive event list: maximal runs of events with
// equal cycles, found by a partition search.
#pragma once

#include <algorithm>
#include <span>

#include "calden/program/receive_event.hpp"

namespace calden {

/// The events at the front of `events` that share the first event's cycle.
/// Meaningful only on a list sorted by cycle.
[[nodiscard]] inline std::span<const ReceiveEvent> leading_group(
    std::span<const ReceiveEvent> events) {
  if (events.empty()) return events;
  const std::uint32_t cycles = events.front().cycles;
  const auto end =
      std::partition_point(events.begin(), events.end(),
                           [cycles](const ReceiveEvent& event) { return event.cycles == cycles; });
  return events.first(static_cast<std::size_t>(end - events.begin()));
}

}  // namespace calden
