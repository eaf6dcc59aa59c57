#include "calden/program/sender_message.hpp"

#include <algorithm>

#include "calden/encoding/classification.hpp"
#include "calden/encoding/exchange_encoders.hpp"
#include "calden/encoding/instruction_words.hpp"
#include "calden/program/control_encoding.hpp"
#include "lib/checked.hpp"
#include "program/receive_groups.hpp"
#include "program/word_parity.hpp"

namespace calden {
namespace {

/// Most words one send word moves, and one send-off word.
constexpr std::uint32_t MAX_SEND_WORDS = layout::send::COUNT.max() + 1;
constexpr std::uint32_t MAX_SEND_OFF_WORDS =
    ((layout::send_off::COUNT_HIGH.max() << layout::send_off::COUNT_SPLIT) |
     layout::send_off::COUNT_LOW.max()) +
    1;
/// Most words a SENDPIC or SENDPICP carries on.
constexpr std::uint32_t MAX_CONTROL_SEND_WORDS = layout::sendpic::COUNT.max() + 1;

/// How `count` payload words are cut: a first piece, then pieces of up to
/// MAX_SEND_OFF_WORDS, and which piece (if any) gives up one word to a piece
/// of its own so that the instruction count flips parity.
struct PieceCut {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  std::optional<std::uint32_t> split_piece;
};

[[nodiscard]] PieceCut cut_pieces(std::uint32_t count, bool started) {
  PieceCut cut;
  cut.first = std::min(count, started ? MAX_SEND_OFF_WORDS : MAX_SEND_WORDS);
  const std::uint32_t rest = count - cut.first;
  cut.count = 1 + rest / MAX_SEND_OFF_WORDS + (rest % MAX_SEND_OFF_WORDS == 0 ? 0 : 1);
  return cut;
}

/// Words of the piece at `index` of a cut of `count` words.
[[nodiscard]] std::uint32_t piece_words(const PieceCut& cut, std::uint32_t count,
                                        std::uint32_t index) {
  if (index == 0) return cut.first;
  const std::uint32_t before = cut.first + (index - 1) * MAX_SEND_OFF_WORDS;
  return std::min(count - before, MAX_SEND_OFF_WORDS);
}

/// The last piece of at least two words. Only the last piece can be
/// shorter than two words when there are several, so it is that one or the
/// one before it.
[[nodiscard]] std::optional<std::uint32_t> last_splittable_piece(const PieceCut& cut,
                                                                 std::uint32_t count) {
  const std::uint32_t last = cut.count - 1;
  if (piece_words(cut, count, last) >= 2) return last;
  if (last == 0) return std::nullopt;
  return last - 1;
}

/// The SENDPIC word, or the two SENDPICP words, that apply `group` and carry
/// on sending `carried` payload words. A SENDPICP restates its source
/// address: the send word's address plus the words already sent.
[[nodiscard]] Status append_control_send(std::vector<Word>& words,
                                         std::span<const ReceiveEvent> group, std::uint32_t carried,
                                         std::uint32_t initial_source, std::uint32_t sent,
                                         std::uint32_t direction) {
  if (group.size() == 1) {
    auto control = encode_send_control(carried - 1, group.front());
    if (!control) return fail(control.error());
    words.push_back(*control);
    return {};
  }
  auto source =
      checked::add_or(initial_source, sent, ExchangeError::schedule("SENDPICP source overflow"));
  if (!source) return fail(source.error());
  auto pair = encode_send_control_pair(carried - 1, *source, direction, group);
  if (!pair) return fail(pair.error());
  words.push_back(pair->first);
  words.push_back(pair->second);
  return {};
}

}  // namespace

Result<std::pair<Word, std::uint32_t>> sender_payload(const Row& row) {
  std::optional<Word> initial_instruction;
  std::uint32_t payload_words = 0;
  for (const Word word : row) {
    if (!is_payload_send(word)) continue;
    if (is_send(word)) {
      if (initial_instruction) return fail(ExchangeError::schedule("multiple initial sends"));
      initial_instruction = word;
    }
    auto total = checked::add_or(payload_words, instruction_advance(word),
                                 ExchangeError::schedule("sender payload overflow"));
    if (!total) return fail(total.error());
    payload_words = *total;
  }
  if (!initial_instruction) return fail(ExchangeError::schedule("sender payload"));
  return std::pair{*initial_instruction, payload_words};
}

Result<Word> resize_send(Word instruction, std::uint32_t words) {
  if (!is_send(instruction) || words < 1 || words > MAX_SEND_WORDS) {
    return fail(ExchangeError::schedule("initial send size"));
  }
  return layout::send::COUNT.replace(instruction, words - 1);
}

Result<Word> encode_send_control(std::uint32_t count_minus_one, const ReceiveEvent& event) {
  using namespace layout::sendpic;
  if (!COUNT.fits(count_minus_one)) return fail(ExchangeError::schedule("SENDPIC count"));
  Word selector = 0;
  Word value = 0;
  if (is_xpic(event.kind)) {
    selector = layout::xpic_delay::SELECTOR.get(event.instruction);
    value = layout::xpic_delay::VALUE.get(event.instruction);
  } else {
    selector = layout::pic_delay::SELECTOR.get(event.instruction) + PIC_SELECTOR_BASE;
    value = layout::pic_delay::VALUE.get(event.instruction);
  }
  return OPCODE | COUNT.place(count_minus_one) | SELECTOR.place(selector) | VALUE.place(value);
}

Status emit_sender_words(std::vector<Word>& words, std::uint32_t& event_cycles,
                         Word initial_instruction, std::uint32_t direction,
                         std::uint32_t& remaining, std::uint32_t& sent, bool& started,
                         std::uint32_t count, std::optional<std::uint32_t> final_word_parity) {
  const auto payload_overflow = ExchangeError::schedule("sender payload overflow");
  const auto alignment = ExchangeError::schedule("SENDPICP instruction alignment");
  if (count > remaining) return fail(payload_overflow);
  // The clock and the sent counter move by `count` in all; check both once.
  if (!checked::add(event_cycles, count) || !checked::add(sent, count)) {
    return fail(payload_overflow);
  }
  const auto misaligned = [&](std::uint32_t added_words) {
    return final_word_parity && (length_parity(words) + added_words) % 2 != *final_word_parity;
  };
  if (count == 0) {
    if (!started) return fail(ExchangeError::schedule("unencodable initial send control"));
    if (misaligned(0)) return fail(alignment);
    return {};
  }

  PieceCut cut = cut_pieces(count, started);
  if (misaligned(cut.count % 2)) {
    cut.split_piece = last_splittable_piece(cut, count);
    if (!cut.split_piece) return fail(alignment);
  }

  const auto emit_piece = [&](std::uint32_t piece) -> Status {
    if (started) {
      words.push_back(send_off(piece - 1, direction, 0));
    } else {
      auto first = resize_send(initial_instruction, piece);
      if (!first) return fail(first.error());
      words.push_back(*first);
      started = true;
    }
    event_cycles += piece;
    remaining -= piece;
    sent += piece;
    return {};
  };
  for (std::uint32_t index = 0; index < cut.count; ++index) {
    const std::uint32_t piece = piece_words(cut, count, index);
    if (cut.split_piece == index) {
      if (Status emitted = emit_piece(1); !emitted) return emitted;
      if (Status emitted = emit_piece(piece - 1); !emitted) return emitted;
    } else {
      if (Status emitted = emit_piece(piece); !emitted) return emitted;
    }
  }
  if (misaligned(0)) return fail(alignment);
  return {};
}

Status append_sender_message(std::vector<Word>& words, std::uint32_t& event_cycles,
                             const ScheduledSenderRow& sender,
                             std::span<const ReceiveEvent> controls) {
  if (Status padded = append_plain_delay(words, event_cycles, sender.start_cycles); !padded) {
    return padded;
  }
  auto payload = sender_payload(sender.row);
  if (!payload) return fail(payload.error());
  const auto [initial_instruction, payload_words] = *payload;
  const std::uint32_t direction = layout::send::CONTROL.get(initial_instruction);
  const std::uint32_t initial_source = layout::send::ADDRESS.get(initial_instruction);
  std::uint32_t remaining = payload_words;
  std::uint32_t sent = 0;
  bool started = false;

  const auto order = ExchangeError::schedule("send control order");
  while (!controls.empty()) {
    const auto group = leading_group(controls);
    controls = controls.subspan(group.size());
    const bool pair = group.size() > 1;

    // The control instruction starts one cycle before its controls apply.
    if (group.front().cycles == 0) {
      return fail(ExchangeError::schedule("send control at phase entry"));
    }
    const std::uint32_t control_start = group.front().cycles - 1;
    auto distance = checked::sub_or(control_start, event_cycles, order);
    if (!distance) return fail(distance.error());
    if (*distance >= remaining) {
      return fail(ExchangeError::schedule("send control beyond payload"));
    }
    const auto parity = pair ? std::optional<std::uint32_t>{0} : std::nullopt;
    if (Status emitted = emit_sender_words(words, event_cycles, initial_instruction, direction,
                                           remaining, sent, started, *distance, parity);
        !emitted) {
      return emitted;
    }

    const auto next_group = leading_group(controls);
    const std::uint32_t next_boundary =
        next_group.empty() ? sender.end_cycles
                           : checked::sub_floor_zero(next_group.front().cycles, 1u);
    auto available = checked::sub_or(next_boundary, event_cycles, order);
    if (!available) return fail(available.error());
    // Leave one cycle for the extra piece that aligns the next SENDPICP.
    const bool next_needs_extra_piece =
        next_group.size() > 1 && (length_parity(words) + group.size()) % 2 == 1;
    if (next_needs_extra_piece && *available > 1) *available -= 1;

    const std::uint32_t carried = std::min({*available, MAX_CONTROL_SEND_WORDS, remaining});
    if (carried == 0) return fail(ExchangeError::schedule("empty receive-control continuation"));
    if (Status appended =
            append_control_send(words, group, carried, initial_source, sent, direction);
        !appended) {
      return appended;
    }
    event_cycles += carried;  // bounded by next_boundary
    remaining -= carried;
    sent += carried;
  }

  // The rest of the payload: the send word if nothing was sent yet, then send-offs.
  if (Status emitted = emit_sender_words(words, event_cycles, initial_instruction, direction,
                                         remaining, sent, started, remaining, std::nullopt);
      !emitted) {
    return emitted;
  }
  if (event_cycles != sender.end_cycles) {
    return fail(ExchangeError::schedule("sender payload horizon"));
  }
  return {};
}

}  // namespace calden
