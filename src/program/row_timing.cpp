/*
 * Decodes planned rows back into cycle timing. Both readers require the sync word at index 0,
 * start a counter at schedule_offset, and add each word's advance up to the first return word,
 * which marks the horizon. sender_row_timing records when the payload sends start and end.
 * read_receive_row_timing collects receive events: a timed PIC or XPIC word acts when it ends, and
 * a SENDPICP pair acts one cycle after it starts. It then folds them into at most one cycle per
 * control and settles the mode. receive_row_timing_from_base moves a decoded timing to a later
 * offset without rereading the row.
 */
#include "calden/program/row_timing.hpp"

#include <algorithm>
#include <cassert>
#include <ostream>
#include <utility>

#include "calden/encoding/classification.hpp"
#include "calden/encoding/exchange_encoders.hpp"
#include "calden/encoding/instruction_words.hpp"
#include "lib/checked.hpp"
#include "lib/debug_text.hpp"

namespace calden {
namespace {

/// Format values of a paired receive: 1 or 2 start it, 0 ends it.
constexpr std::uint32_t FORMAT_END = 0;
constexpr std::uint32_t FORMAT_START_LOW = 1;
constexpr std::uint32_t FORMAT_START_HIGH = 2;

/// Index of the row's return word, if any.
[[nodiscard]] std::optional<std::size_t> find_return(const Row& row) {
  // Only the first return counts. Words after it lie outside the row's timing.
  const auto found = std::ranges::find(row, RETURN_INSTRUCTION);
  if (found == row.end()) return std::nullopt;
  return static_cast<std::size_t>(found - row.begin());
}

/// Kind of the control carried by an XPIC delay word.
[[nodiscard]] ReceiveEventKind xpic_event_kind(Word instruction) {
  // A nonzero selector marks a paired mux control. The TILE_MUX_EXCHANGE value is the neutral
  // switch; any other value selects a source.
  const bool paired = layout::xpic_delay::SELECTOR.get(instruction) != 0;
  if (layout::xpic_delay::VALUE.get(instruction) == TILE_MUX_EXCHANGE) {
    return paired ? ReceiveEventKind::PairedNeutral : ReceiveEventKind::OrdinaryNeutral;
  }
  return paired ? ReceiveEventKind::PairedSource : ReceiveEventKind::OrdinarySource;
}

/// Kind of the control carried by a PIC delay word.
[[nodiscard]] ReceiveEventKind pic_event_kind(Word instruction) {
  // A nonzero selector makes the word a format control, whose value fold_event reads. A zero
  // selector makes it a receive pointer.
  return layout::pic_delay::SELECTOR.get(instruction) != 0 ? ReceiveEventKind::Format
                                                           : ReceiveEventKind::Pointer;
}

/// Sets `slot` to `cycles`, or fails with `duplicate` when already set.
[[nodiscard]] Status record_once(std::optional<std::uint32_t>& slot, std::uint32_t cycles,
                                 std::string_view duplicate) {
  // A set slot means a second control of the same kind, which fails rather than overwriting the
  // first cycle.
  if (slot) return fail(ExchangeError::schedule(duplicate));
  slot = cycles;
  return {};
}

/// Records one event in the timing's per-control cycles.
[[nodiscard]] Status fold_event(ReceiveRowTiming& timing, const ReceiveEvent& event) {
  // Ordinary and paired forms share the source slot and the neutral slot. Format leaves the switch
  // and is classified by its value below.
  switch (event.kind) {
    case ReceiveEventKind::OrdinarySource:
    case ReceiveEventKind::PairedSource:
      return record_once(timing.source_cycles, event.cycles, "multiple receive sources");
    case ReceiveEventKind::OrdinaryNeutral:
    case ReceiveEventKind::PairedNeutral:
      return record_once(timing.neutral_cycles, event.cycles, "multiple receive teardowns");
    case ReceiveEventKind::Pointer: {
      // A pointer value of 0x10 is reported as pointer_address 0x40.
      const Status recorded =
          record_once(timing.pointer_cycles, event.cycles, "multiple receive pointers");
      if (!recorded) return recorded;
      // A pointer is a word address; the timing reports the byte address.
      timing.pointer_address = layout::pic_delay::VALUE.get(event.instruction) << 2;
      return {};
    }
    case ReceiveEventKind::Format:
      break;
  }
  const std::uint32_t format = layout::pic_delay::VALUE.get(event.instruction);
  // Values 1 and 2 fill the same start slot, so a row that carries both fails as a duplicate
  // start. Any value other than 0, 1 or 2 fails.
  if (format == FORMAT_START_LOW || format == FORMAT_START_HIGH) {
    return record_once(timing.format_start_cycles, event.cycles, "multiple paired format starts");
  }
  if (format == FORMAT_END) {
    return record_once(timing.format_end_cycles, event.cycles, "multiple paired format ends");
  }
  return fail(ExchangeError::schedule("paired receive format value"));
}

[[nodiscard]] bool is_paired_mux_kind(ReceiveEventKind kind) {
  return kind == ReceiveEventKind::PairedSource || kind == ReceiveEventKind::PairedNeutral;
}

/// Derives the mode and checks that the row's controls form a whole receive.
[[nodiscard]] Status settle_mode(ReceiveRowTiming& timing) {
  // A format start or any paired mux event makes the row Paired64, which then needs both format
  // cycles but no source or neutral. An ordinary row needs source and neutral cycles. Neither mode
  // requires a pointer.
  const bool paired =
      timing.format_start_cycles ||
      std::ranges::any_of(timing.events, [](const auto& e) { return is_paired_mux_kind(e.kind); });
  if (paired) {
    timing.mode = ReceiveMode::Paired64;
    if (!timing.format_start_cycles || !timing.format_end_cycles) {
      return fail(ExchangeError::schedule("incomplete paired receive format"));
    }
    return {};
  }
  timing.mode = ReceiveMode::Ordinary;
  if (!timing.source_cycles || !timing.neutral_cycles) {
    return fail(ExchangeError::schedule("incomplete ordinary receive mux"));
  }
  return {};
}

/// The two events of a SENDPICP: both take effect at `cycles`, XPIC first.
void append_control_pair_events(std::vector<ReceiveEvent>& events, Word instruction, Word payload,
                                std::uint32_t cycles) {
  // The payload's XPIC field holds a selector and a value. Both events are rebuilt as delay words
  // with advance field 0, so their kinds and fields read the same as those of timed words.
  const Word xpic_control = layout::sendpicp::PAYLOAD_XPIC.get(payload);
  const Word xpic_word = delay_xpic(0, layout::xpic_delay::SELECTOR.get(xpic_control),
                                    layout::xpic_delay::VALUE.get(xpic_control));
  events.push_back({cycles, xpic_word, xpic_event_kind(xpic_word)});
  const Word pic_word = delay_pic(0, layout::sendpicp::PIC_SELECTOR.get(instruction),
                                  layout::sendpicp::PAYLOAD_PIC.get(payload));
  events.push_back({cycles, pic_word, pic_event_kind(pic_word)});
}

/// Walks the row's words up to its return, collecting its receive events.
[[nodiscard]] Status read_receive_events(const Row& row, std::size_t return_index,
                                         ReceiveRowTiming& timing, std::uint32_t schedule_offset) {
  const auto overflow = ExchangeError::schedule("receive event horizon overflow");
  // Index 0 is the sync word, so counting starts at word 1 from schedule_offset.
  std::uint32_t counter = schedule_offset;
  std::size_t index = 1;
  while (index < return_index) {
    const Word word = row[index];
    if (is_send_control_pair(word)) {
      // The return word lies after the pair's first word, so its payload is in the row.
      assert(index + 1 < row.size());
      // Both controls of a SENDPICP apply one cycle after it starts.
      auto effect = checked::add_or(counter, 1u, overflow);
      if (!effect) return fail(effect.error());
      append_control_pair_events(timing.events, word, row[index + 1], *effect);
      auto next = checked::add_or(counter, instruction_advance(word), overflow);
      if (!next) return fail(next.error());
      counter = *next;
      index += 2;
      continue;
    }
    // A timed control word applies its control when it ends.
    auto next = checked::add_or(counter, instruction_advance(word), overflow);
    if (!next) return fail(next.error());
    counter = *next;
    if (is_pic_delay(word)) timing.events.push_back({counter, word, pic_event_kind(word)});
    if (is_xpic_delay(word)) timing.events.push_back({counter, word, xpic_event_kind(word)});
    index += 1;
  }
  // The cycle reached at the return word is the row's horizon.
  timing.horizon_cycles = counter;
  return {};
}

/// `value` moved `offset` cycles later, failing on overflow.
[[nodiscard]] Status shift(std::uint32_t& value, std::uint32_t offset) {
  auto moved = checked::add_or(value, offset, ExchangeError::schedule("receive offset overflow"));
  if (!moved) return fail(moved.error());
  value = *moved;
  return {};
}

[[nodiscard]] Status shift(std::optional<std::uint32_t>& value, std::uint32_t offset) {
  // Unset cycles stay unset; only set ones move.
  if (!value) return {};
  return shift(*value, offset);
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const SenderRowTiming& timing) {
  debug_text::Record(out, "SenderRowTiming")
      .field("start_cycles", timing.start_cycles)
      .field("end_cycles", timing.end_cycles)
      .field("horizon_cycles", timing.horizon_cycles);
  return out;
}

std::ostream& operator<<(std::ostream& out, const ReceiveRowTiming& timing) {
  debug_text::Record(out, "ReceiveRowTiming")
      .field("mode", timing.mode)
      .list<ReceiveEvent>("events", timing.events)
      .field("neutral_cycles", timing.neutral_cycles)
      .field("source_cycles", timing.source_cycles)
      .field("format_start_cycles", timing.format_start_cycles)
      .field("format_end_cycles", timing.format_end_cycles)
      .field("pointer_cycles", timing.pointer_cycles)
      .field("horizon_cycles", timing.horizon_cycles)
      .field("pointer_address", timing.pointer_address);
  return out;
}

Result<SenderRowTiming> sender_row_timing(const Row& row, std::uint32_t schedule_offset) {
  if (row[0] != SYNC_ROW_INSTRUCTION) return fail(ExchangeError::schedule("sender row entry"));
  const auto return_index = find_return(row);
  if (!return_index) return fail(ExchangeError::schedule("sender row return"));

  const auto overflow = ExchangeError::schedule("sender event horizon overflow");
  std::uint32_t counter = schedule_offset;
  std::optional<std::uint32_t> start;
  std::uint32_t end = 0;
  // start is the counter before the first payload send and end is the counter after the last, so
  // words between sends count toward the span. With schedule_offset 100, a word of advance 4 and
  // then a send of advance 10, start is 104 and end is 114.
  for (std::size_t index = 1; index < *return_index; ++index) {
    const Word word = row[index];
    if (is_payload_send(word) && !start) start = counter;
    auto next = checked::add_or(counter, instruction_advance(word), overflow);
    if (!next) return fail(next.error());
    counter = *next;
    if (is_payload_send(word)) end = counter;
  }
  // A row without a payload send has no span, and end stays 0.
  if (!start) return fail(ExchangeError::schedule("sender payload"));
  return SenderRowTiming{*start, end, counter};
}

Result<ReceiveRowTiming> receive_row_timing(const Row& row, std::uint32_t schedule_offset) {
  ReceiveRowTiming timing;
  if (Status read = read_receive_row_timing(row, schedule_offset, timing); !read) {
    return fail(read.error());
  }
  return timing;
}

Status read_receive_row_timing(const Row& row, std::uint32_t schedule_offset,
                               ReceiveRowTiming& timing) {
  // The events vector is cleared but kept, so its capacity is reused. Every other field returns to
  // its default. On failure the timing is left partly filled.
  std::vector<ReceiveEvent> events = std::move(timing.events);
  events.clear();
  timing = ReceiveRowTiming{};
  timing.events = std::move(events);
  if (row[0] != SYNC_ROW_INSTRUCTION) return fail(ExchangeError::schedule("receive row entry"));
  const auto return_index = find_return(row);
  if (!return_index) return fail(ExchangeError::schedule("receive row return"));

  // Each word before the return carries at most one event.
  timing.events.reserve(*return_index - 1);
  if (Status read = read_receive_events(row, *return_index, timing, schedule_offset); !read) {
    return read;
  }
  // Folding runs after all events are read, in row order. The first duplicate control fails the
  // read.
  for (const ReceiveEvent& event : timing.events) {
    if (Status folded = fold_event(timing, event); !folded) return folded;
  }
  return settle_mode(timing);
}

Result<ReceiveRowTiming> receive_row_timing_from_base(const ReceiveRowTiming& base,
                                                      std::uint32_t offset) {
  // Decoding shifts evenly with the offset, so adding offset to each event, each set control cycle
  // and the horizon matches reading the row at a larger offset. Mode and pointer_address do not
  // depend on the offset.
  ReceiveRowTiming moved = base;
  for (ReceiveEvent& event : moved.events) {
    if (Status shifted = shift(event.cycles, offset); !shifted) return fail(shifted.error());
  }
  for (auto* cycles : {&moved.neutral_cycles, &moved.source_cycles, &moved.format_start_cycles,
                       &moved.format_end_cycles, &moved.pointer_cycles}) {
    if (Status shifted = shift(*cycles, offset); !shifted) return fail(shifted.error());
  }
  if (Status shifted = shift(moved.horizon_cycles, offset); !shifted) {
    return fail(shifted.error());
  }
  return moved;
}

}  // namespace calden
