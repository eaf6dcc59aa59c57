/*
 * Turns a cycle-sorted list of receive events into instruction words, appending to a word vector
 * while event_cycles tracks the cycle those words reach. append_receive_events splits the events
 * into same-cycle groups. A two-event group becomes a SENDPICP instruction and payload pair that
 * starts one cycle before its events. A single event becomes a timed PIC or XPIC delay word that
 * ends on its cycle. Plain delay words fill the gaps and pad to the horizon. Each appender fails
 * on a target before event_cycles and leaves event_cycles at its target, so calls must run in
 * cycle order on one counter.
 */
#include "calden/program/control_encoding.hpp"

#include <algorithm>

#include "calden/encoding/classification.hpp"
#include "calden/encoding/exchange_encoders.hpp"
#include "calden/encoding/instruction_words.hpp"
#include "lib/checked.hpp"
#include "program/receive_groups.hpp"
#include "program/word_parity.hpp"

namespace calden {
namespace {

/// Longest a receive-side SENDPICP lasts: its count field holds 64 words.
constexpr std::uint32_t MAX_CONTROL_PAIR_ADVANCE = layout::sendpicp::COUNT.max() + 1;

/// Fewest plain delay words that cover `distance` cycles.
[[nodiscard]] std::uint32_t minimum_delay_words(std::uint32_t distance) {
  // Ceiling division: 2 * MAX_ADVANCE + 1 cycles need three words, and 0 cycles need none.
  const std::uint32_t full = distance / layout::delay::MAX_ADVANCE;
  return distance % layout::delay::MAX_ADVANCE == 0 ? full : full + 1;
}

/// One SENDPICP that applies both controls of `group` (one cycle `t`): it
/// starts at t - 1 and lasts up to `next_start`, 64 cycles at most.
[[nodiscard]] Status append_control_pair(std::vector<Word>& words, std::uint32_t& event_cycles,
                                         std::span<const ReceiveEvent> group,
                                         std::uint32_t next_start, bool align_control_pairs) {
  // The group's events share one cycle, so the first one stands for both. At cycle 0 the pair
  // would have to start at cycle -1.
  const std::uint32_t cycles = group.front().cycles;
  if (cycles == 0) return fail(ExchangeError::schedule("receive control at phase entry"));
  // The pair starts one cycle before its controls take effect, which matches the decoder: it
  // places a pair's events one cycle after the pair starts. With alignment, the padding puts the
  // pair's first word at word parity 0.
  const std::uint32_t instruction_start = cycles - 1;
  const Status padded = align_control_pairs
                            ? append_plain_delay_aligned(words, event_cycles, instruction_start, 0)
                            : append_plain_delay(words, event_cycles, instruction_start);
  if (!padded) return padded;

  // The pair runs from its start to next_start, for at most 64 cycles. Take a group at 10 and the
  // next event at 30: the pair starts at 9, next_start is 29, and it lasts 20 cycles. With the
  // next event at 100 it lasts 64 cycles and ends at 73, and later padding covers the rest.
  auto interval =
      checked::sub_or(next_start, event_cycles, ExchangeError::schedule("receive control order"));
  if (!interval) return fail(interval.error());
  const std::uint32_t advance = std::min(*interval, MAX_CONTROL_PAIR_ADVANCE);
  // Zero arises when next_start equals the pair's start, for example a horizon at t - 1. A
  // SENDPICP cannot last zero cycles.
  if (advance == 0) return fail(ExchangeError::schedule("empty SENDPICP interval"));

  // The count field holds advance - 1. Source address and send control are 0, so the pair only
  // sets receive controls.
  auto pair = encode_send_control_pair(advance - 1, 0, 0, group);
  if (!pair) return fail(pair.error());
  words.push_back(pair->first);
  words.push_back(pair->second);
  event_cycles += advance;  // bounded by next_start
  return {};
}

/// One timed PIC or XPIC delay word that ends exactly at the event's cycle,
/// preceded by plain delays when the distance exceeds the word's reach.
[[nodiscard]] Status append_timed_control(std::vector<Word>& words, std::uint32_t& event_cycles,
                                          const ReceiveEvent& event) {
  // A timed word applies its control when it ends and must advance at least one cycle, so the
  // event must lie strictly after the current cycle.
  if (event.cycles < event_cycles) return fail(ExchangeError::schedule("receive event order"));
  if (event.cycles == event_cycles) {
    return fail(ExchangeError::schedule("receive control issue interval"));
  }
  const auto maximum_advance = maximum_timed_instruction_advance(event.instruction);
  if (!maximum_advance) return fail(ExchangeError::schedule("receive timed event"));
  // Beyond the word's reach, plain delays bring the counter to event.cycles - maximum_advance, so
  // the timed word covers exactly its maximum.
  if (event.cycles - event_cycles > *maximum_advance) {
    const Status padded = append_plain_delay(words, event_cycles, event.cycles - *maximum_advance);
    if (!padded) return padded;
  }
  Word instruction = event.instruction;
  const Status timed = set_instruction_advance(instruction, event.cycles - event_cycles);
  if (!timed) return timed;
  words.push_back(instruction);
  event_cycles = event.cycles;
  return {};
}

}  // namespace

// The instruction word takes the PIC delay's selector. The payload takes the XPIC delay's control
// field and the PIC delay's value, the same fields the row decoder reads back. Fails unless there
// are exactly two events, one PIC and one XPIC, on one cycle.
Result<std::pair<Word, Word>> encode_send_control_pair(std::uint32_t count_minus_one,
                                                       std::uint32_t source_word_address,
                                                       std::uint32_t send_control,
                                                       std::span<const ReceiveEvent> events) {
  using namespace layout::sendpicp;
  if (!COUNT.fits(count_minus_one) || !ADDRESS.fits(source_word_address) ||
      !CONTROL.fits(send_control) || events.size() != 2) {
    return fail(ExchangeError::schedule("SENDPICP operand"));
  }
  const auto pic = std::ranges::find_if(events, [](const auto& e) { return is_pic(e.kind); });
  if (pic == events.end()) return fail(ExchangeError::schedule("SENDPICP PIC control"));
  const auto xpic = std::ranges::find_if(events, [](const auto& e) { return is_xpic(e.kind); });
  if (xpic == events.end()) return fail(ExchangeError::schedule("SENDPICP XPIC control"));
  if (pic->cycles != xpic->cycles) return fail(ExchangeError::schedule("SENDPICP event time"));

  const Word instruction = OPCODE |
                           PIC_SELECTOR.place(layout::pic_delay::SELECTOR.get(pic->instruction)) |
                           COUNT.place(count_minus_one) | ADDRESS.place(source_word_address) |
                           CONTROL.place(send_control);
  const Word payload = PAYLOAD_XPIC.place(layout::xpic_delay::CONTROL.get(xpic->instruction)) |
                       PAYLOAD_PIC.place(layout::pic_delay::VALUE.get(pic->instruction));
  return std::pair{instruction, payload};
}

Status append_receive_events(std::vector<Word>& words, std::uint32_t& event_cycles,
                             std::span<const ReceiveEvent> events, std::uint32_t horizon_cycles,
                             bool align_control_pairs) {
  // Each pass consumes one same-cycle group. Its end is one cycle before the next group, so a
  // following SENDPICP can start in time and a following timed word keeps at least one cycle. The
  // last group runs to the horizon.
  while (!events.empty()) {
    const auto group = leading_group(events);
    events = events.subspan(group.size());
    const std::uint32_t next_start =
        events.empty() ? horizon_cycles : checked::sub_floor_zero(events.front().cycles, 1u);
    const Status appended =
        append_receive_group(words, event_cycles, group, next_start, align_control_pairs);
    if (!appended) return appended;
  }
  // With no events this is the only step. It fails when the words already pass horizon_cycles.
  return append_plain_delay(words, event_cycles, horizon_cycles);
}

Status append_receive_group(std::vector<Word>& words, std::uint32_t& event_cycles,
                            std::span<const ReceiveEvent> group, std::uint32_t next_start_cycles,
                            bool align_control_pairs) {
  if (group.size() == 2) {
    return append_control_pair(words, event_cycles, group, next_start_cycles, align_control_pairs);
  }
  // Larger groups never pass validation; only their first event would be used.
  return append_timed_control(words, event_cycles, group.front());
}

Status append_plain_delay(std::vector<Word>& words, std::uint32_t& event_cycles,
                          std::uint32_t target_cycles) {
  if (target_cycles < event_cycles) return fail(ExchangeError::schedule("plan delay order"));
  std::uint32_t remaining = target_cycles - event_cycles;
  // Each word encodes its advance minus one. For example, MAX_ADVANCE + 5 remaining cycles give
  // delay(MAX_ADVANCE - 1), then delay(4).
  while (remaining != 0) {
    const std::uint32_t chunk = std::min(remaining, layout::delay::MAX_ADVANCE);
    words.push_back(delay(chunk - 1));
    remaining -= chunk;
  }
  event_cycles = target_cycles;
  return {};
}

Status append_plain_delay_aligned(std::vector<Word>& words, std::uint32_t& event_cycles,
                                  std::uint32_t target_cycles, std::uint32_t word_parity) {
  if (target_cycles < event_cycles) return fail(ExchangeError::schedule("plan delay order"));
  std::uint32_t remaining = target_cycles - event_cycles;
  const auto misaligned = [&](std::uint32_t added_words) {
    return (length_parity(words) + added_words) % 2 != word_parity;
  };
  // With no cycles left, no word can be added, so a wrong parity cannot be repaired.
  if (remaining == 0) {
    if (misaligned(0)) return fail(ExchangeError::schedule("SENDPICP instruction alignment"));
    return {};
  }
  std::uint32_t delay_words = minimum_delay_words(remaining);
  // One extra word fixes the parity, but every delay word advances at least one cycle. A single
  // remaining cycle that needs two words therefore fails.
  if (misaligned(delay_words)) ++delay_words;
  if (delay_words > remaining) {
    return fail(ExchangeError::schedule("SENDPICP instruction alignment"));
  }
  // Earlier words take as much as they can; each later word keeps one cycle.
  for (std::uint32_t words_left = delay_words; words_left != 0; --words_left) {
    // For 3 cycles that fit in one word but need two for parity, the first word takes 2 cycles and
    // the second takes 1.
    const std::uint32_t chunk = std::min(remaining - (words_left - 1), layout::delay::MAX_ADVANCE);
    words.push_back(delay(chunk - 1));
    remaining -= chunk;
  }
  event_cycles = target_cycles;
  return {};
}

}  // namespace calden
