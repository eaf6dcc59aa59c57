#include "diagnostic/program_activity.hpp"

#include <algorithm>
#include <variant>

#include "calden/encoding/instruction_words.hpp"

namespace calden::diagnostic {
namespace {

void add_control(ProgramActivity& activity, std::uint32_t cycle, std::uint32_t word_offset,
                 const IncomingControl& control) {
  auto& stream = control.stream == IncomingControlStream::Xpic ? activity.xpic : activity.pic;
  stream.push_back({cycle, control.value, word_offset});
}

/// Whether the send starts a new source address rather than continuing.
bool sets_source(const operation::Send& send) {
  return send.encoding == SendEncoding::Explicit || send.encoding == SendEncoding::PicPair;
}

}  // namespace

ProgramActivity program_activity(const PlanProgramDiagnostic& program) {
  ProgramActivity activity;
  activity.end_cycle = program.event_cycles;
  if (!program.instructions.empty()) {
    activity.last_word_offset = program.instructions.back().word_offset;
  }
  std::uint64_t next_address = 0;
  std::uint32_t item_bytes = layout::send::ITEM_BYTES;
  // A SENDPIC word carries a control in place of its send control: it
  // continues the stream's.
  std::uint8_t stream_control = 0;
  for (const DecodedPlanInstruction& instruction : program.instructions) {
    const std::uint32_t offset = instruction.word_offset;
    if (const auto* control = std::get_if<IncomingControl>(&instruction.operation)) {
      add_control(activity, instruction.end_cycle, offset, *control);
      continue;
    }
    if (const auto* unknown = std::get_if<operation::Unknown>(&instruction.operation)) {
      activity.undefined.push_back({instruction.start_cycle, unknown->word, offset});
      continue;
    }
    const auto* send = std::get_if<operation::Send>(&instruction.operation);
    if (send == nullptr) continue;
    for (const IncomingControl& carried : send->controls) {
      add_control(activity, instruction.start_cycle + 1, offset, carried);
    }
    if (send->encoding == SendEncoding::Offset && send->raw_operand != 0) {
      activity.undefined.push_back({instruction.start_cycle, send->raw_operand, offset});
    }
    if (send->send_control == std::uint8_t{0}) continue;
    if (sets_source(*send)) {
      item_bytes = layout::send::item_bytes(*send->send_control);
      next_address = std::uint64_t{send->raw_operand} * item_bytes;
    }
    if (send->send_control) stream_control = *send->send_control;
    activity.sends.push_back({instruction.start_cycle, instruction.end_cycle, next_address,
                              item_bytes, stream_control, offset});
    next_address += std::uint64_t{send->words} * item_bytes;
  }
  const auto by_cycle = [](const AppliedControl& a, const AppliedControl& b) {
    return a.cycle < b.cycle;
  };
  std::stable_sort(activity.xpic.begin(), activity.xpic.end(), by_cycle);
  std::stable_sort(activity.pic.begin(), activity.pic.end(), by_cycle);
  return activity;
}

}  // namespace calden::diagnostic
