// Orders on one tile's timeline shared by assembly and scheduling: senders
// by payload start and receive events by cycle (both stable), and the
// binary-searched splits of a sorted event list.
#pragma once

#include <algorithm>
#include <span>
#include <vector>

#include "calden/lib/result.hpp"
#include "calden/lib/scheduled_sender_row.hpp"
#include "calden/program/receive_event.hpp"

namespace calden {

/// `std::partition_point`, searched from the back in steps that double:
/// most queries of a timeline are about its end, where the next row is
/// placed, so they read the few elements near the end rather than probe a
/// long list from its middle.
template <class It, class Before>
[[nodiscard]] It partition_from_back(It first, It last, Before before) {
  if (first == last || before(*(last - 1))) return last;
  // The split lies in [first, last - 1]; narrow it to (last - step, high].
  It high = last - 1;
  for (std::ptrdiff_t step = 1;; step *= 2) {
    if (high - first <= step) return std::partition_point(first, high, before);
    const It probe = high - step;
    if (before(*probe)) return std::partition_point(probe + 1, high, before);
    high = probe;
  }
}

/// Positions of `senders`, stably sorted by `start_cycles`.
[[nodiscard]] inline std::vector<std::size_t> senders_by_start(
    std::span<const ScheduledSenderRow> senders) {
  std::vector<std::size_t> order(senders.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return senders[a].start_cycles < senders[b].start_cycles;
  });
  return order;
}

/// Neighbouring messages of a start order must not overlap; touching is fine.
[[nodiscard]] inline bool messages_overlap(std::span<const ScheduledSenderRow> senders,
                                           std::span<const std::size_t> order) {
  for (std::size_t i = 1; i < order.size(); ++i) {
    if (senders[order[i]].start_cycles < senders[order[i - 1]].end_cycles) return true;
  }
  return false;
}

/// Fails with "overlapping outgoing messages" when `messages_overlap`.
[[nodiscard]] inline Status check_messages_separate(std::span<const ScheduledSenderRow> senders,
                                                    std::span<const std::size_t> order) {
  if (messages_overlap(senders, order)) {
    return fail(ExchangeError::schedule("overlapping outgoing messages"));
  }
  return {};
}

/// A copy of `events`, stably sorted by cycle.
[[nodiscard]] inline std::vector<ReceiveEvent> events_by_cycle(std::span<const ReceiveEvent> events) {
  std::vector<ReceiveEvent> sorted(events.begin(), events.end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const ReceiveEvent& a, const ReceiveEvent& b) { return a.cycles < b.cycles; });
  return sorted;
}

/// The prefix of a cycle-sorted list whose events lie before `cycles`.
[[nodiscard]] inline std::span<const ReceiveEvent> events_before(
    std::span<const ReceiveEvent> sorted, std::uint32_t cycles) {
  const auto end = std::partition_point(sorted.begin(), sorted.end(),
                                        [&](const ReceiveEvent& e) { return e.cycles < cycles; });
  return sorted.first(static_cast<std::size_t>(end - sorted.begin()));
}

/// The prefix of a cycle-sorted list whose events lie at or before `cycles`.
[[nodiscard]] inline std::span<const ReceiveEvent> events_through(
    std::span<const ReceiveEvent> sorted, std::uint32_t cycles) {
  const auto end = std::partition_point(sorted.begin(), sorted.end(),
                                        [&](const ReceiveEvent& e) { return e.cycles <= cycles; });
  return sorted.first(static_cast<std::size_t>(end - sorted.begin()));
}

}  // namespace calden
