/*
 * Walks a decoded program listing once, in order. Each timed control, and each control carried by
 * a send, becomes a cycle-stamped entry on its stream. Each send that carries data becomes a bus
 * segment with the address it reads from. The source address and item size persist across sends,
 * so a continuing send picks up where the previous one stopped. Both control lists are then
 * stable-sorted by cycle, which keeps program order among entries at the same cycle.
 */
#include "diagnostic/program_activity.hpp"

#include <algorithm>
#include <variant>

#include "calden/encoding/instruction_words.hpp"

namespace calden::diagnostic {
namespace {

void add_control(ProgramActivity& activity, std::uint32_t cycle, const IncomingControl& control,
                 std::uint32_t word_offset) {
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
  // These persist across iterations, because Pic and Offset sends continue from wherever the last
  // send stopped.
  std::uint64_t next_address = 0;
  std::uint32_t item_bytes = layout::send::ITEM_BYTES;
  for (const DecodedPlanInstruction& instruction : program.instructions) {
    if (const auto* control = std::get_if<IncomingControl>(&instruction.operation)) {
      add_control(activity, instruction.end_cycle, *control, instruction.word_offset);
      continue;
    }
    const auto* send = std::get_if<operation::Send>(&instruction.operation);
    if (send == nullptr) continue;
    for (const IncomingControl& carried : send->controls) {
      add_control(activity, instruction.start_cycle + 1, carried, instruction.word_offset);
    }
    // An absent send control, as on a SENDPIC, does not equal 0, so the send falls through and
    // continues from the current address.
    if (send->send_control == std::uint8_t{0}) continue;
    if (sets_source(*send)) {
      item_bytes = layout::send::item_bytes(*send->send_control);
      // The operand counts items, not bytes: operand 5 with 8-byte items starts at byte 40.
      next_address = std::uint64_t{send->raw_operand} * item_bytes;
    }
    activity.sends.push_back(
        {instruction.start_cycle, instruction.end_cycle, next_address, item_bytes,
         instruction.word_offset});
    // For example, 3 words of 8 bytes starting at byte 40 leave the next continuing send at byte
    // 64.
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
