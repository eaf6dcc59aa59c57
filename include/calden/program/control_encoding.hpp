// Encoding of receive controls into a growing tile program: single controls
// become timed PIC/XPIC delay words, a PIC and an XPIC control of one cycle
// become one two-word SENDPICP, and gaps become plain delays.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "calden/lib/result.hpp"
#include "calden/lib/types.hpp"
#include "calden/program/receive_event.hpp"

namespace calden {

/// The two words (instruction, payload) of a SENDPICP carrying exactly the
/// two events of one cycle, one PIC and one XPIC.
[[nodiscard]] Result<std::pair<Word, Word>> encode_send_control_pair(
    std::uint32_t count_minus_one, std::uint32_t source_word_address, std::uint32_t send_control,
    std::span<const ReceiveEvent> events);

/// Appends the words that apply each event of a cycle-sorted list exactly at
/// its cycle, then plain delays up to `horizon_cycles`. With
/// `align_control_pairs`, every SENDPICP starts at an even word index.
[[nodiscard]] Status append_receive_events(std::vector<Word>& words, std::uint32_t& event_cycles,
                                           std::span<const ReceiveEvent> events,
                                           std::uint32_t horizon_cycles,
                                           bool align_control_pairs);

/// Appends one group of a cycle-sorted list: the events of one cycle. A PIC
/// and an XPIC event share a SENDPICP that lasts until `next_start_cycles`
/// (one cycle before the next group, or the horizon), 64 cycles at most; a
/// single event becomes one timed control word.
[[nodiscard]] Status append_receive_group(std::vector<Word>& words, std::uint32_t& event_cycles,
                                          std::span<const ReceiveEvent> group,
                                          std::uint32_t next_start_cycles,
                                          bool align_control_pairs);

/// Plain delay words from `event_cycles` up to `target_cycles`.
[[nodiscard]] Status append_plain_delay(std::vector<Word>& words, std::uint32_t& event_cycles,
                                        std::uint32_t target_cycles);

/// Plain delays up to `target_cycles` such that the next word lands at a
/// word index of parity `word_parity` (0 or 1).
[[nodiscard]] Status append_plain_delay_aligned(std::vector<Word>& words,
                                                std::uint32_t& event_cycles,
                                                std::uint32_t target_cycles,
                                                std::uint32_t word_parity);

}  // namespace calden
