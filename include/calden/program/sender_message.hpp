// Encoding of one outgoing message: the payload sends of a scheduled sender
// row, with the receive controls of its window fused into SENDPIC and
// SENDPICP words.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "calden/lib/result.hpp"
#include "calden/lib/scheduled_sender_row.hpp"
#include "calden/lib/types.hpp"
#include "calden/program/receive_event.hpp"

namespace calden {

/// The row's send word and its total payload words.
[[nodiscard]] Result<std::pair<Word, std::uint32_t>> sender_payload(const Row& row);

/// The send word with its count set to `words` (1..64).
[[nodiscard]] Result<Word> resize_send(Word instruction, std::uint32_t words);

/// A SENDPIC word of `count_minus_one` + 1 words carrying `event`'s control.
[[nodiscard]] Result<Word> encode_send_control(std::uint32_t count_minus_one,
                                               const ReceiveEvent& event);

/// Emits `count` payload words as send pieces, optionally ending at a word
/// index of parity `final_word_parity`.
[[nodiscard]] Status emit_sender_words(std::vector<Word>& words, std::uint32_t& event_cycles,
                                       Word initial_instruction, std::uint32_t direction,
                                       std::uint32_t& remaining, std::uint32_t& sent,
                                       bool& started, std::uint32_t count,
                                       std::optional<std::uint32_t> final_word_parity);

/// Pads up to the message start, then appends its sends with `controls`
/// (sorted by cycle) carried inside them.
[[nodiscard]] Status append_sender_message(std::vector<Word>& words, std::uint32_t& event_cycles,
                                           const ScheduledSenderRow& sender,
                                           std::span<const ReceiveEvent> controls);

}  // namespace calden
