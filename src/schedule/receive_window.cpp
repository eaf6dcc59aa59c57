#include "calden/schedule/receive_window.hpp"

#include <algorithm>
#include <ostream>

#include "lib/checked.hpp"
#include "lib/debug_text.hpp"

namespace calden {
namespace {

struct SourceWindow {
  std::uint32_t start;
  std::uint32_t end;
};

/// The cycles during which the stream's source is selected on the mux. An
/// ordinary stream selects its source for one cycle per received word.
Result<SourceWindow> source_window(const ReceiveRowTiming& timing, std::uint32_t received_words) {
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
    return SourceWindow{start, end};
  }
  if (!timing.source_cycles) return fail(ExchangeError::schedule("receive source timing"));
  const auto end = checked::add_or(*timing.source_cycles, received_words,
                                   ExchangeError::schedule("receive source timing overflow"));
  if (!end) return fail(end.error());
  return SourceWindow{*timing.source_cycles, *end};
}

/// The cycles during which payload words are written, from the pointer event.
Result<SourceWindow> payload_window(const ReceiveRowTiming& timing, std::uint32_t received_words) {
  if (!timing.pointer_cycles) return fail(ExchangeError::schedule("receive pointer event"));
  const auto end = checked::add_or(*timing.pointer_cycles, received_words,
                                   ExchangeError::schedule("receive payload timing overflow"));
  if (!end) return fail(end.error());
  return SourceWindow{*timing.pointer_cycles, *end};
}

/// A contiguous ordinary stream keeps writing where the previous one stopped.
bool carries_pointer(const ReceiveRowTiming& timing, const std::optional<ReceiveStream>& previous) {
  return timing.mode == ReceiveMode::Ordinary && previous &&
         previous->mode == ReceiveMode::Ordinary &&
         previous->next_address == timing.pointer_address;
}

}  // namespace

Result<ScheduledReceiverWindow> scheduled_receive_window(
    const ReceiveRowTiming& base, std::uint32_t schedule_offset, std::uint32_t received_words,
    const std::optional<ReceiveStream>& previous) {
  auto timing = receive_row_timing_from_base(base, schedule_offset);
  if (!timing) return fail(timing.error());
  const auto source = source_window(*timing, received_words);
  if (!source) return fail(source.error());
  const bool drop_pointer = carries_pointer(*timing, previous);
  const auto payload = payload_window(*timing, received_words);
  if (!payload) return fail(payload.error());

  // The row's own trailing guard after its last source or payload activity.
  const auto base_source = source_window(base, received_words);
  if (!base_source) return fail(base_source.error());
  const auto base_payload = payload_window(base, received_words);
  if (!base_payload) return fail(base_payload.error());
  const std::uint32_t guard = checked::sub_floor_zero(
      base.horizon_cycles, std::max(base_source->end, base_payload->end));
  const auto horizon = checked::add_or(std::max(source->end, payload->end), guard,
                                       ExchangeError::schedule("receive horizon overflow"));
  if (!horizon) return fail(horizon.error());

  ScheduledReceiverWindow window;
  window.events.reserve(timing->events.size());
  for (ReceiveEvent event : timing->events) {
    if (event.kind == ReceiveEventKind::Pointer && drop_pointer) continue;
    // The mux teardown moves to the end of the source window.
    if (event.kind == ReceiveEventKind::OrdinaryNeutral) event.cycles = source->end;
    window.events.push_back(event);
  }
  std::stable_sort(window.events.begin(), window.events.end(),
                   [](const ReceiveEvent& a, const ReceiveEvent& b) { return a.cycles < b.cycles; });
  if (auto valid = validate_receive_events(window.events); !valid) return fail(valid.error());

  window.source_start = source->start;
  window.source_end = source->end;
  window.payload_start = payload->start;
  window.payload_end = payload->end;
  window.horizon = *horizon;
  window.pointer_address = timing->pointer_address;
  return window;
}

Result<ScheduledSenderTiming> scheduled_sender_timing(const Row& row,
                                                      std::uint32_t schedule_offset) {
  const auto timing = sender_row_timing(row, schedule_offset);
  if (!timing) return fail(timing.error());
  return ScheduledSenderTiming{timing->start_cycles, timing->end_cycles, timing->horizon_cycles};
}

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

std::ostream& operator<<(std::ostream& out, const ScheduledSenderTiming& timing) {
  debug_text::Record(out, "ScheduledSenderTiming")
      .field("payload_start", timing.payload_start)
      .field("payload_end", timing.payload_end)
      .field("horizon", timing.horizon);
  return out;
}

}  // namespace calden
