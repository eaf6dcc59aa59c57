/*
 * Turns a receiver row's timing at offset 0 into a ReceiveWindowShape. The shape holds the
 * source-selection window, the payload-write window, a trailing guard and the row's events sorted
 * by cycle. `assign` works out the bounds, the errors and both event validations once. `cycles_at`
 * and `window_at` then only shift these by a schedule offset and check for overflow. Whether the
 * previous stream carries the pointer decides which events are kept and which validation applies.
 * The same file offers one-shot helpers for a single receiver or sender placement, and debug
 * printers.
 */
#include "schedule/receive_window_shape.hpp"

#include <algorithm>
#include <array>
#include <ostream>
#include <string_view>
#include <utility>

#include "lib/checked.hpp"
#include "lib/debug_text.hpp"

namespace calden {
namespace {

/// Bounds of a window at offset 0; an end that does not fit 32 bits is absent.
struct WindowBounds {
  // Start of the window, in cycles from offset 0.
  std::uint32_t start;
  std::optional<std::uint32_t> end;
};

/// The cycles during which the stream's source is selected on the mux. An
/// ordinary stream selects its source for one cycle per received word.
Result<WindowBounds> source_bounds(const ReceiveRowTiming& timing, std::uint32_t received_words) {
  // A paired window runs from the earlier of source and format start to the later of neutral and
  // format end. For example, source 3, format start 5, neutral 20 and format end 18 give [3, 20].
  if (timing.mode == ReceiveMode::Paired64) {
    if (!timing.format_start_cycles) {
      return fail(ExchangeError::schedule("paired receive format start"));
    }
    if (!timing.format_end_cycles) return fail(ExchangeError::schedule("paired receive format end"));
    const std::uint32_t format_start = *timing.format_start_cycles;
    const std::uint32_t format_end = *timing.format_end_cycles;
    const std::uint32_t start =
        timing.source_cycles ? std::min(*timing.source_cycles, format_start) : format_start;
    const std::uint32_t end = std::max(timing.neutral_cycles.value_or(format_end), format_end);
    return WindowBounds{start, end};
  }
  if (!timing.source_cycles) return fail(ExchangeError::schedule("receive source timing"));
  // For example, source 7 with 4 words gives [7, 11). `checked::add` leaves the end empty on
  // overflow.
  return WindowBounds{*timing.source_cycles, checked::add(*timing.source_cycles, received_words)};
}

/// The cycles during which payload words are written, from the pointer event.
Result<WindowBounds> payload_bounds(const ReceiveRowTiming& timing, std::uint32_t received_words) {
  if (!timing.pointer_cycles) return fail(ExchangeError::schedule("receive pointer event"));
  return WindowBounds{*timing.pointer_cycles, checked::add(*timing.pointer_cycles, received_words)};
}

/// The latest cycle anywhere in a row's timing.
std::uint32_t latest_cycles(const ReceiveRowTiming& timing) {
  // `cycles_at` checks offset plus this value, which makes every start and event cycle of the row
  // safe to shift.
  std::uint32_t latest = timing.horizon_cycles;
  for (const ReceiveEvent& event : timing.events) latest = std::max(latest, event.cycles);
  for (const auto& cycles : {timing.neutral_cycles, timing.source_cycles,
                             timing.format_start_cycles, timing.format_end_cycles,
                             timing.pointer_cycles}) {
    if (cycles) latest = std::max(latest, *cycles);
  }
  return latest;
}

/// Sorts by cycle, keeping the order of equal cycles. A row's handful of
/// events is sorted in place; only a long list takes a merge sort's buffer.
void sort_by_cycle(std::span<ReceiveEvent> events) {
  constexpr std::size_t IN_PLACE = 16;
  if (events.size() > IN_PLACE) {
    std::stable_sort(events.begin(), events.end(), [](const ReceiveEvent& a, const ReceiveEvent& b) {
      return a.cycles < b.cycles;
    });
    return;
  }
  // Insertion sort moves past only strictly greater cycles, so equal cycles keep their order, as
  // `stable_sort` does.
  for (std::size_t i = 1; i < events.size(); ++i) {
    const ReceiveEvent event = events[i];
    std::size_t at = i;
    for (; at > 0 && events[at - 1].cycles > event.cycles; --at) events[at] = events[at - 1];
    events[at] = event;
  }
}

/// `validate_receive_events` of the events a window keeps.
Status validate_kept_events(std::span<const ReceiveEvent> events, bool carries_pointer) {
  // A row's few events are gathered on the stack.
  constexpr std::size_t ON_STACK = 8;
  std::array<ReceiveEvent, ON_STACK> few{};
  std::vector<ReceiveEvent> many;
  std::size_t count = 0;
  // Only the kept events are gathered. On the ninth, the eight already held move into `many`,
  // which then takes the rest.
  for (const ReceiveEvent& event : events) {
    if (!ReceiveWindowShape::keeps(event, carries_pointer)) continue;
    if (count < ON_STACK) {
      few[count] = event;
    } else {
      if (many.empty()) many.assign(few.begin(), few.end());
      many.push_back(event);
    }
    ++count;
  }
  if (!many.empty()) return validate_receive_events(many);
  return validate_receive_events(std::span<const ReceiveEvent>(few).first(count));
}

/// `end` moved `offset` later, or `error` when absent or out of range.
Result<std::uint32_t> shifted_end(std::optional<std::uint32_t> end, std::uint32_t offset,
                                  std::string_view error) {
  if (!end) return fail(ExchangeError::schedule(error));
  return checked::add_or(*end, offset, ExchangeError::schedule(error));
}

}  // namespace

ReceiveWindowShape::ReceiveWindowShape(ReceiveRowTiming base, std::uint32_t received_words) {
  assign(base, received_words);
}

// Takes the event vector out before resetting to a default shape. Every optional, error and bound
// from an earlier row is cleared, while the vector keeps its capacity.
void ReceiveWindowShape::assign(ReceiveRowTiming& base, std::uint32_t received_words) {
  std::vector<ReceiveEvent> events = std::move(events_);
  *this = ReceiveWindowShape();
  events_ = std::move(events);
  events_.clear();
  mode_ = base.mode;
  pointer_address_ = base.pointer_address;
  source_cycles_ = base.source_cycles;
  format_start_cycles_ = base.format_start_cycles;
  pointer_cycles_ = base.pointer_cycles;
  latest_cycles_ = latest_cycles(base);
  if (const auto source = source_bounds(base, received_words)) {
    source_start_ = source->start;
    source_end_ = source->end;
  } else {
    source_error_ = source.error();
  }
  if (const auto payload = payload_bounds(base, received_words)) {
    payload_start_ = payload->start;
    payload_end_ = payload->end;
  } else {
    payload_error_ = payload.error();
  }
  // The row's own trailing guard after its last source or payload activity.
  if (source_end_ && payload_end_) {
    // Horizon 30 with source end 20 and payload end 24 gives a guard of 6, and a horizon before
    // both ends gives 0. When either end is absent, `cycles_at` fails before the guard is used.
    guard_ = checked::sub_floor_zero(base.horizon_cycles, std::max(*source_end_, *payload_end_));
  }
  if (!source_end_) return;  // No offset places the row: its events are never read.
  // `base` gets back the cleared old storage, which the next row read through it can fill without
  // allocating.
  events_.swap(base.events);
  for (ReceiveEvent& event : events_) {
    // The mux teardown moves to the end of the source window.
    if (event.kind == ReceiveEventKind::OrdinaryNeutral) event.cycles = *source_end_;
  }
  sort_by_cycle(events_);
  // Both validations are done here, so placing the row only selects one.
  with_pointer_valid_ = validate_receive_events(events_);
  without_pointer_valid_ = validate_kept_events(events_, true);
}

// A stream carries the pointer only when this row and the previous stream are both Ordinary and
// the previous stream ends at this row's pointer address.
bool ReceiveWindowShape::carries_pointer(const std::optional<ReceiveStream>& previous) const {
  return mode_ == ReceiveMode::Ordinary && previous && previous->mode == ReceiveMode::Ordinary &&
         previous->next_address == pointer_address_;
}

Result<ReceiveWindowCycles> ReceiveWindowShape::cycles_at(std::uint32_t schedule_offset,
                                                          bool carries_pointer) const {
  // Errors are reported in a fixed order: offset overflow, then the source error or its shifted
  // end, then the payload, then the horizon, and last the event validation.
  if (!checked::add(latest_cycles_, schedule_offset)) {
    return fail(ExchangeError::schedule("receive offset overflow"));
  }
  if (source_error_) return fail(*source_error_);
  const auto source_end =
      shifted_end(source_end_, schedule_offset, "receive source timing overflow");
  if (!source_end) return fail(source_end.error());
  if (payload_error_) return fail(*payload_error_);
  const auto payload_end =
      shifted_end(payload_end_, schedule_offset, "receive payload timing overflow");
  if (!payload_end) return fail(payload_end.error());
  // For example, ends of 20 and 24 with a guard of 6 at offset 100 give a horizon of 130.
  const auto horizon = checked::add_or(std::max(*source_end, *payload_end), guard_,
                                       ExchangeError::schedule("receive horizon overflow"));
  if (!horizon) return fail(horizon.error());
  if (const Status& valid = carries_pointer ? without_pointer_valid_ : with_pointer_valid_;
      !valid) {
    return fail(valid.error());
  }
  // Both starts are cycles of the row's timing, so they fit where its latest does.
  return ReceiveWindowCycles{source_start_ + schedule_offset, *source_end,
                             payload_start_ + schedule_offset, *payload_end, *horizon};
}

Result<ScheduledReceiverWindow> ReceiveWindowShape::window_at(
    std::uint32_t schedule_offset, const std::optional<ReceiveStream>& previous) const {
  const bool carries = carries_pointer(previous);
  const auto cycles = cycles_at(schedule_offset, carries);
  if (!cycles) return fail(cycles.error());
  ScheduledReceiverWindow window;
  window.events.reserve(events_.size());
  // Events are copied, so the shape is left unchanged and can be placed again at other offsets.
  for (ReceiveEvent event : events_) {
    if (!keeps(event, carries)) continue;
    // A row cycle or the source end, both accepted by `cycles_at`.
    event.cycles += schedule_offset;
    window.events.push_back(event);
  }
  window.source_start = cycles->source_start;
  window.source_end = cycles->source_end;
  window.payload_start = cycles->payload_start;
  window.payload_end = cycles->payload_end;
  window.horizon = cycles->horizon;
  window.pointer_address = pointer_address_;
  return window;
}

// Builds and discards a shape on each call. PreparedReceiverRow keeps its shape, so repeated
// placements skip the rebuild.
Result<ScheduledReceiverWindow> scheduled_receive_window(
    const ReceiveRowTiming& base, std::uint32_t schedule_offset, std::uint32_t received_words,
    const std::optional<ReceiveStream>& previous) {
  return ReceiveWindowShape(base, received_words).window_at(schedule_offset, previous);
}

// Reads the row directly at the offset. Its start, end and horizon become the payload start,
// payload end and horizon.
Result<ScheduledSenderTiming> scheduled_sender_timing(const Row& row,
                                                      std::uint32_t schedule_offset) {
  const auto timing = sender_row_timing(row, schedule_offset);
  if (!timing) return fail(timing.error());
  return ScheduledSenderTiming{timing->start_cycles, timing->end_cycles, timing->horizon_cycles};
}

// The remaining operators print each struct as a named debug record, one entry per member.
std::ostream& operator<<(std::ostream& out, const ReceiveStream& stream) {
  debug_text::Record(out, "ReceiveStream")
      .field("mode", stream.mode)
      .field("source_end_cycles", stream.source_end_cycles)
      .field("pointer_end_cycles", stream.pointer_end_cycles)
      .field("next_address", stream.next_address);
  return out;
}

std::ostream& operator<<(std::ostream& out, const ScheduledReceiverWindow& window) {
  debug_text::Record(out, "ScheduledReceiverWindow")
      .list<ReceiveEvent>("events", window.events)
      .field("source_start", window.source_start)
      .field("source_end", window.source_end)
      .field("payload_start", window.payload_start)
      .field("payload_end", window.payload_end)
      .field("horizon", window.horizon)
      .field("pointer_address", window.pointer_address);
  return out;
}

std::ostream& operator<<(std::ostream& out, const ReceiveWindowCycles& cycles) {
  debug_text::Record(out, "ReceiveWindowCycles")
      .field("source_start", cycles.source_start)
      .field("source_end", cycles.source_end)
      .field("payload_start", cycles.payload_start)
      .field("payload_end", cycles.payload_end)
      .field("horizon", cycles.horizon);
  return out;
}

std::ostream& operator<<(std::ostream& out, const ScheduledSenderTiming& timing) {
  debug_text::Record(out, "ScheduledSenderTiming")
      .field("payload_start", timing.payload_start)
      .field("payload_end", timing.payload_end)
      .field("horizon", timing.horizon);
  return out;
}

}  // namespace calden
