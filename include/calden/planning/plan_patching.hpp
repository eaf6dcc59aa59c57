// Completing and adjusting plan rows: writing the sender's source address and
// the receiver's destination address, turning a point-to-point receiver row
// into its executable form, delaying a row, and clearing addresses for
// address-blind comparison. Every failure leaves the row or word unchanged.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "calden/lib/result.hpp"
#include "calden/lib/types.hpp"

namespace calden {

/// Writes `byte_address` into the row's first send word (8-byte units when
/// its send control has bit 2 set); `Address` when there is no send word or
/// the address does not fit.
[[nodiscard]] Status patch_sender_address(Row& row, std::uint32_t byte_address);

/// Writes `byte_address` into a send word, or into a SENDPICP first word with
/// a non-zero send control; `Address` for any other word, a misaligned
/// address, or one beyond the 18-bit field.
[[nodiscard]] Status patch_sender_instruction(Word& instruction, std::uint32_t byte_address);

/// Writes the word address `byte_address / 4` into the row's first receive
/// pointer control (a PIC delay or a SENDPICP pair with selector 0).
[[nodiscard]] Status patch_receiver_address(Row& row, std::uint32_t byte_address);

/// The executable form of a point-to-point receiver row: its instructions
/// without the patch index, with `source_physical` in the XPIC control that
/// the patch index names.
[[nodiscard]] Result<Row> finalize_point_receiver(const Row& row, std::uint16_t source_physical);

/// Delays the whole row by `cycles` by inserting delay words after its sync;
/// `PlanOffsetRange` when the row has too few free words.
[[nodiscard]] Status offset_plan(Row& row, std::uint32_t cycles);

/// A copy of `words` with every source address and receive pointer cleared,
/// for comparing programs while ignoring their addresses.
[[nodiscard]] std::vector<Word> normalized_exchange_address_words(std::span<const Word> words);

}  // namespace calden
