/*
 * Turns a span of encoded exchange words into a listing and the total cycle count. Each entry
 * holds the instruction's word offset, its optional memory address, the cycle interval it occupies
 * and the decoded operation. decode_operation classifies one word, peeking at the next word for a
 * two-word pair, and reports how many cycles it advances and how many words it spans.
 * decode_plan_program_into walks the words, chaining cycles so that each instruction starts where
 * the previous one ended, and checks both the cycle sum and the address arithmetic for overflow.
 * The remaining functions print the operation types and the listing as debug text.
 */
#include "calden/diagnostic/program_decoder.hpp"

#include <ostream>

#include "calden/encoding/classification.hpp"
#include "calden/encoding/instruction_words.hpp"
#include "diagnostic/program_decoding.hpp"
#include "lib/checked.hpp"
#include "lib/debug_text.hpp"

namespace calden::diagnostic {
namespace {

/// Bytes per instruction word: addresses advance by this per word offset.
constexpr std::uint32_t WORD_BYTES = 4;

/// One decoded instruction before it is placed: the operation, the cycles
/// it occupies and the words it spans (2 for a SENDPICP, else 1).
struct DecodedOperation {
  PlanOperation operation;
  // The number of cycles the instruction adds: zero for return, sync and unrecognised words, so
  // they take no time.
  std::uint32_t advance = 0;
  std::uint32_t width = 1;
};

[[nodiscard]] std::uint8_t send_control_of(Word word) {
  return static_cast<std::uint8_t>(layout::send::CONTROL.get(word));
}

/// The control of a SENDPIC word: selectors 0/1 carry an XPIC control
/// (selector = paired flag), 2/3 a PIC control (selector - 2 = PIC b).
[[nodiscard]] IncomingControl send_control_word_control(Word word) {
  using namespace layout::sendpic;
  // Selectors below PIC_SELECTOR_BASE give an XPIC control, rebuilt in the delay-word layout by
  // combining the selector with this word's value field.
  const std::uint32_t selector = SELECTOR.get(word);
  if (selector < PIC_SELECTOR_BASE) {
    return {IncomingControlStream::Xpic,
            layout::xpic_delay::SELECTOR.place(selector) | layout::xpic_delay::VALUE.get(word)};
  }
  // For example, with the selectors listed above, selector 3 becomes PIC selector 1.
  const Word pic_selector = selector - PIC_SELECTOR_BASE;
  return {IncomingControlStream::Pic,
          layout::pic_delay::SELECTOR.place(pic_selector) | layout::pic_delay::VALUE.get(word)};
}

/// The two controls of a SENDPICP, XPIC first; the PIC b travels in the
/// first word, everything else in the second.
[[nodiscard]] std::vector<IncomingControl> control_pair_controls(Word instruction, Word payload) {
  using namespace layout::sendpicp;
  // The PIC value is assembled from two words, its selector from the instruction word and its
  // value bits from the payload word; the XPIC control is the payload field as it stands.
  const Word pic_value = layout::pic_delay::SELECTOR.place(PIC_SELECTOR.get(instruction)) |
                         layout::pic_delay::VALUE.place(PAYLOAD_PIC.get(payload));
  return {{IncomingControlStream::Xpic, PAYLOAD_XPIC.get(payload)},
          {IncomingControlStream::Pic, pic_value}};
}

/// Decodes the instruction at `words[offset]`; `offset` lies inside `words`.
[[nodiscard]] Result<DecodedOperation> decode_operation(std::span<const Word> words,
                                                        std::size_t offset) {
  const Word word = words[offset];
  const std::uint32_t advance = instruction_advance(word);
  // The tests run in this order and the first match decides. RETURN is compared against the whole
  // word and consumes no cycles.
  if (word == RETURN_INSTRUCTION) return DecodedOperation{operation::Return{}, 0, 1};
  if (is_delay(word)) return DecodedOperation{operation::Delay{}, advance, 1};
  if (is_pic_delay(word)) {
    const IncomingControl control{IncomingControlStream::Pic, layout::pic_delay::CONTROL.get(word)};
    return DecodedOperation{control, advance, 1};
  }
  if (is_xpic_delay(word)) {
    const IncomingControl control{IncomingControlStream::Xpic,
                                  layout::xpic_delay::CONTROL.get(word)};
    return DecodedOperation{control, advance, 1};
  }
  if (is_send_control_pair(word)) {
    // A SENDPICP as the last word has no payload word, and reading words[offset + 1] would run
    // past the span.
    if (offset + 1 >= words.size()) {
      return fail(ExchangeError::schedule("truncated SENDPICP payload"));
    }
    operation::Send send{SendEncoding::PicPair, advance, layout::sendpicp::ADDRESS.get(word),
                         send_control_of(word), control_pair_controls(word, words[offset + 1])};
    // Width 2 makes the caller skip the payload word, so it is not decoded as an instruction of
    // its own.
    return DecodedOperation{std::move(send), advance, 2};
  }
  if (is_send_control(word)) {
    // A SENDPIC has no send control of its own (nullopt), so consumers treat it as a continuing
    // send; its one carried control comes from the selector and value fields.
    operation::Send send{SendEncoding::Pic,
                         advance,
                         layout::sendpic::VALUE.get(word),
                         std::nullopt,
                         {send_control_word_control(word)}};
    return DecodedOperation{std::move(send), advance, 1};
  }
  if (is_send(word)) {
    operation::Send send{SendEncoding::Explicit,
                         advance,
                         layout::send::ADDRESS.get(word),
                         send_control_of(word),
                         {}};
    return DecodedOperation{std::move(send), advance, 1};
  }
  if (is_send_off(word)) {
    operation::Send send{SendEncoding::Offset,
                         advance,
                         layout::send_off::ADDRESS.get(word),
                         send_control_of(word),
                         {}};
    return DecodedOperation{std::move(send), advance, 1};
  }
  if (is_sync(word)) {
    const auto operand = static_cast<std::uint8_t>(layout::sync::OPERAND.get(word));
    // A sync advances 0 cycles, so its start and end cycles are equal.
    return DecodedOperation{operation::Sync{operand}, 0, 1};
  }
  // Unrecognised words are kept, not rejected, so the listing can still be printed;
  // TileProgramValidator::validate fails on them later.
  return DecodedOperation{operation::Unknown{word}, 0, 1};
}

}  // namespace

std::ostream& operator<<(std::ostream& out, IncomingControlStream stream) {
  switch (stream) {
    case IncomingControlStream::Pic:
      return out << "Pic";
    case IncomingControlStream::Xpic:
      return out << "Xpic";
  }
  // Reached only for a value outside the named cases, and prints the number.
  return out << "IncomingControlStream(" << static_cast<int>(stream) << ')';
}

std::ostream& operator<<(std::ostream& out, const IncomingControl& control) {
  debug_text::Record(out, "IncomingControl")
      .field("stream", control.stream)
      .field("value", control.value);
  return out;
}

std::ostream& operator<<(std::ostream& out, SendEncoding encoding) {
  switch (encoding) {
    case SendEncoding::Explicit:
      return out << "Explicit";
    case SendEncoding::Offset:
      return out << "Offset";
    case SendEncoding::Pic:
      return out << "Pic";
    case SendEncoding::PicPair:
      return out << "PicPair";
  }
  return out << "SendEncoding(" << static_cast<int>(encoding) << ')';
}

namespace operation {

std::ostream& operator<<(std::ostream& out, const Delay&) { return out << "Delay"; }

std::ostream& operator<<(std::ostream& out, const Send& send) {
  debug_text::Record(out, "Send")
      .field("encoding", send.encoding)
      .field("words", send.words)
      .field("raw_operand", send.raw_operand)
      .field("send_control", send.send_control)
      .list<IncomingControl>("controls", send.controls);
  return out;
}

std::ostream& operator<<(std::ostream& out, const Sync& sync) {
  return out << "Sync(" << static_cast<int>(sync.operand) << ')';
}

std::ostream& operator<<(std::ostream& out, const Return&) { return out << "Return"; }

std::ostream& operator<<(std::ostream& out, const Unknown& unknown) {
  return out << "Unknown(" << unknown.word << ')';
}

}  // namespace operation

std::ostream& operator<<(std::ostream& out, const PlanOperation& operation) {
  std::visit(
      [&out](const auto& alternative) {
        // An IncomingControl alternative is printed wrapped by name; every other alternative goes
        // through its own operator.
        if constexpr (std::is_same_v<std::decay_t<decltype(alternative)>, IncomingControl>) {
          out << "IncomingControl(" << alternative << ')';
        } else {
          out << alternative;
        }
      },
      operation);
  return out;
}

std::ostream& operator<<(std::ostream& out, const DecodedPlanInstruction& instruction) {
  debug_text::Record(out, "DecodedPlanInstruction")
      .field("word_offset", instruction.word_offset)
      .field("address", instruction.address)
      .field("start_cycle", instruction.start_cycle)
      .field("end_cycle", instruction.end_cycle)
      .field("operation", instruction.operation);
  return out;
}

std::ostream& operator<<(std::ostream& out, const PlanProgramDiagnostic& diagnostic) {
  debug_text::Record(out, "PlanProgramDiagnostic")
      .list<DecodedPlanInstruction>("instructions", diagnostic.instructions)
      .field("event_cycles", diagnostic.event_cycles)
      .field("row_words", diagnostic.row_words);
  return out;
}

Status decode_plan_program_into(std::span<const Word> words,
                                std::optional<std::uint32_t> base_address,
                                PlanProgramDiagnostic& diagnostic) {
  const auto address_overflow = ExchangeError::schedule("diagnostic row address overflow");
  // Rejecting sizes at or above MAX_DIAGNOSTIC_WORDS up front is what lets offsets be narrowed to
  // 32 bits below.
  if (words.size() >= MAX_DIAGNOSTIC_WORDS) return fail(address_overflow);

  // clear keeps the vector's capacity, so a reused listing avoids reallocating.
  diagnostic.instructions.clear();
  diagnostic.event_cycles = 0;
  // row_words counts raw words, so a SENDPICP's payload word is included even though it gets no
  // instruction entry.
  diagnostic.row_words = static_cast<std::uint32_t>(words.size());
  std::uint32_t cycle = 0;
  std::size_t offset = 0;
  while (offset < words.size()) {
    auto decoded = decode_operation(words, offset);
    if (!decoded) return fail(decoded.error());
    const std::uint32_t start = cycle;
    // For example, at cycle 5 an instruction advancing 3 occupies cycles 5 to 8 and the next
    // starts at 8; the checked add fails rather than wrapping.
    auto end = checked::add_or(cycle, decoded->advance,
                               ExchangeError::schedule("diagnostic event horizon overflow"));
    if (!end) return fail(end.error());
    cycle = *end;
    // Below MAX_DIAGNOSTIC_WORDS, the offset and its byte offset fit 32 bits.
    const auto word_offset = static_cast<std::uint32_t>(offset);
    std::optional<std::uint32_t> address;
    if (base_address) {
      // This is the word's byte address: base 256 and offset 3 give 268.
      auto placed = checked::add_or(*base_address, word_offset * WORD_BYTES, address_overflow);
      if (!placed) return fail(placed.error());
      address = *placed;
    }
    DecodedPlanInstruction& instruction = diagnostic.instructions.emplace_back();
    instruction.word_offset = word_offset;
    instruction.address = address;
    instruction.start_cycle = start;
    instruction.end_cycle = cycle;
    instruction.operation = std::move(decoded->operation);
    // Advances by the words consumed, which is 2 for a SENDPICP.
    offset += decoded->width;
  }
  // The final cycle is the program's horizon, which the validator compares against the schedule.
  diagnostic.event_cycles = cycle;
  return {};
}

Result<PlanProgramDiagnostic> diagnose_plan_program(std::span<const Word> words,
                                                    std::optional<std::uint32_t> base_address) {
  PlanProgramDiagnostic diagnostic;
  // Decodes into a fresh listing through the in-place form and passes any error through.
  if (Status decoded = decode_plan_program_into(words, base_address, diagnostic); !decoded) {
    return fail(decoded.error());
  }
  return diagnostic;
}

}  // namespace calden::diagnostic
