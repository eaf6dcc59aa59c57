// Classification of instruction words by kind, and their advance: the
// number of exchange cycles a word occupies on its tile's timeline.
#pragma once

#include <cstdint>
#include <optional>

#include "calden/encoding/instruction_words.hpp"
#include "calden/lib/result.hpp"
#include "calden/lib/types.hpp"

namespace calden {

[[nodiscard]] bool is_delay(Word instruction);
[[nodiscard]] bool is_pic_delay(Word instruction);
[[nodiscard]] bool is_xpic_delay(Word instruction);
[[nodiscard]] bool is_sync(Word instruction);

// The payload tests are inline: assembly tests every word of every message
// row it encodes with them.

/// A send word (the explicit-address payload send).
[[nodiscard]] inline bool is_send(Word instruction) {
  return (instruction & LONG_OPCODE_MASK) == SEND_OPCODE;
}
[[nodiscard]] inline bool is_send_off(Word instruction) {
  return (instruction & layout::send_off::IDENTITY_MASK) == layout::send_off::OPCODE;
}
/// A send word or a send-off word: the words that move payload.
[[nodiscard]] inline bool is_payload_send(Word instruction) {
  return is_send(instruction) || is_send_off(instruction);
}
/// A SENDPIC word.
[[nodiscard]] bool is_send_control(Word instruction);
/// The first word of a two-word SENDPICP instruction.
[[nodiscard]] bool is_send_control_pair(Word instruction);

/// Cycles the word occupies: field + 1 for timed words, 0 for all others.
[[nodiscard]] std::uint32_t instruction_advance(Word instruction);

/// Longest advance a timed control word can carry: 128 for a PIC delay
/// word, 4096 for an XPIC delay word, absent otherwise.
[[nodiscard]] std::optional<std::uint32_t> maximum_timed_instruction_advance(Word instruction);

/// An XPIC delay word that returns the receiver's mux to neutral.
[[nodiscard]] bool is_neutral_mux_teardown(Word instruction);

/// Rewrites the advance of a delay, PIC delay or XPIC delay word in place;
/// the word is unchanged on failure.
[[nodiscard]] Status set_instruction_advance(Word& instruction, std::uint32_t advance);

}  // namespace calden
