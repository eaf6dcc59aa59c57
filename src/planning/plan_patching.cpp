/*
 * Rewrites the address fields of assembled exchange rows. Sender patching finds the first send
 * word and stores the byte address in 4- or 8-byte units, chosen by the word's wide flag. Receiver
 * patching stores a 4-byte word address into the first receive pointer it finds, either a SENDPICP
 * payload or a selector-0 PIC delay. finalize_point_receiver and offset_plan reshape whole rows.
 * normalized_exchange_address_words zeroes the same address fields, so word lists that differ only
 * in those fields come out identical.
 */
#include "calden/planning/plan_patching.hpp"

#include <algorithm>

#include "calden/encoding/classification.hpp"
#include "calden/encoding/exchange_encoders.hpp"
#include "calden/encoding/instruction_words.hpp"

namespace calden {
namespace {

/// log2 of the bytes one source address unit covers.
constexpr unsigned WORD_ITEM_SHIFT = 2;
constexpr unsigned WIDE_ITEM_SHIFT = 3;

bool has_pic_selector(Word pair_instruction) {
  return layout::sendpicp::PIC_SELECTOR.get(pair_instruction) != 0;
}

bool has_send_control(Word pair_instruction) {
  return layout::sendpicp::CONTROL.get(pair_instruction) != 0;
}

/// A PIC delay word that carries a receive pointer (selector 0), not a format.
bool is_pointer_delay(Word instruction) {
  return is_pic_delay(instruction) && layout::pic_delay::SELECTOR.get(instruction) == 0;
}

/// A SENDPIC word whose control is a receive pointer (PIC selector 0).
bool is_pointer_send_control(Word instruction) {
  return is_send_control(instruction) &&
         layout::sendpic::SELECTOR.get(instruction) == layout::sendpic::PIC_SELECTOR_BASE;
}

/// `byte_address` in units of 2^unit_shift bytes, when it is aligned to
/// them and fits `field`; else `Address(byte_address)`.
Result<std::uint32_t> address_in_units(std::uint32_t byte_address, unsigned unit_shift,
                                       BitField field) {
  // For example, byte address 0x50000 with shift 2 gives 0x14000; 0x50002 also shifts to 0x14000
  // but shifts back to 0x50000, so it fails as unaligned.
  const std::uint32_t units = byte_address >> unit_shift;
  if ((units << unit_shift) != byte_address || !field.fits(units)) {
    return fail(ExchangeError::address(byte_address));
  }
  return units;
}

// This is a ceiling division: cycles = 2 * MAX_ADVANCE + 1 needs 3 delay words.
std::uint32_t delay_words_for(std::uint32_t cycles) {
  const std::uint32_t per_word = layout::delay::MAX_ADVANCE;
  return cycles / per_word + (cycles % per_word != 0 ? 1 : 0);
}

}  // namespace

Status patch_sender_address(Row& row, std::uint32_t byte_address) {
  // Only the first send word in the row is patched; a row with no send word fails with an address
  // error.
  const auto send = std::ranges::find_if(row, is_send);
  if (send == row.end()) return fail(ExchangeError::address(byte_address));
  return patch_sender_instruction(*send, byte_address);
}

Status patch_sender_instruction(Word& instruction, std::uint32_t byte_address) {
  // A SENDPICP pair word is accepted only when its send-control field is nonzero.
  const bool addressed_pair = is_send_control_pair(instruction) && has_send_control(instruction);
  if (!is_send(instruction) && !addressed_pair) return fail(ExchangeError::address(byte_address));
  // The send word and the SENDPICP first word share the address and
  // send-control fields.
  const unsigned item_shift =
      layout::send::WIDE_ITEMS.get(instruction) != 0 ? WIDE_ITEM_SHIFT : WORD_ITEM_SHIFT;
  const auto item_address = address_in_units(byte_address, item_shift, layout::send::ADDRESS);
  if (!item_address) return fail(item_address.error());
  instruction = layout::send::ADDRESS.replace(instruction, *item_address);
  return {};
}

Status patch_receiver_address(Row& row, std::uint32_t byte_address) {
  // Receiver pointers always count 4-byte words and must fit the PIC delay value field, even when
  // the pointer sits in a SENDPICP payload.
  const auto word_address =
      address_in_units(byte_address, WORD_ITEM_SHIFT, layout::pic_delay::VALUE);
  if (!word_address) return fail(word_address.error());
  std::size_t cursor = 0;
  while (cursor < row.size()) {
    const Word instruction = row[cursor];
    // A pair takes two words. A pair with a nonzero PIC selector is skipped whole, and one with
    // selector 0 carries the pointer in its second word. Only the first pointer found is patched,
    // and a row with none fails.
    if (is_send_control_pair(instruction)) {
      if (has_pic_selector(instruction)) {
        cursor += 2;
        continue;
      }
      // A pair word in the last slot has no second word to patch.
      if (cursor + 1 == row.size()) {
        return fail(ExchangeError::schedule("truncated SENDPICP payload"));
      }
      Word& payload = row[cursor + 1];
      payload = layout::sendpicp::PAYLOAD_PIC.replace(payload, *word_address);
      return {};
    }
    if (is_pointer_delay(instruction)) {
      row[cursor] = layout::pic_delay::VALUE.replace(instruction, *word_address);
      return {};
    }
    ++cursor;
  }
  return fail(ExchangeError::address(byte_address));
}

Result<Row> finalize_point_receiver(const Row& row, std::uint16_t source_physical) {
  // Word 0 is the index, counted in the row after it, of the source select to fill. An index below
  // ROW_WORDS - 1 stays within the copied words, and the source tile must fit the XPIC value
  // field.
  const Word patch_index = row[0];
  if (patch_index >= ROW_WORDS - 1 || !layout::xpic_delay::VALUE.fits(source_physical)) {
    return fail(ExchangeError::schedule("point receiver patch index"));
  }
  // Moving words 1.. down by one position leaves the last word of the executable row zero.
  Row executable{};
  std::copy(row.begin() + 1, row.end(), executable.begin());
  Word& source_select = executable[patch_index];
  source_select = layout::xpic_delay::VALUE.replace(source_select, source_physical);
  return executable;
}

Status offset_plan(Row& row, std::uint32_t cycles) {
  // A zero offset returns before any check, so such a row is left as given.
  if (cycles == 0) return {};
  if (row[0] != SYNC_ROW_INSTRUCTION) return fail(ExchangeError::schedule("plan offset entry"));
  const auto return_word = std::ranges::find(row, RETURN_INSTRUCTION);
  if (return_word == row.end()) return fail(ExchangeError::schedule("plan offset return"));
  const auto return_index = static_cast<std::size_t>(return_word - row.begin());
  // Only the slots after the return word can absorb the inserted delays; a return at index 5
  // leaves ROW_WORDS - 6 free.
  const auto free_words = static_cast<std::uint32_t>(ROW_WORDS - 1 - return_index);
  const std::uint32_t delay_words = delay_words_for(cycles);
  if (delay_words > free_words) {
    return fail(ExchangeError::plan_offset_range(cycles, free_words * layout::delay::MAX_ADVANCE));
  }
  // Words 1..=return_index move up to make room behind the sync.
  std::copy_backward(row.begin() + 1, return_word + 1, return_word + 1 + delay_words);
  // delay() takes the cycle count minus one. For example, cycles = MAX_ADVANCE + 3 writes
  // delay(MAX_ADVANCE - 1) and then delay(2).
  std::uint32_t remaining = cycles;
  for (std::size_t index = 1; index <= delay_words; ++index) {
    const std::uint32_t chunk = std::min(remaining, layout::delay::MAX_ADVANCE);
    row[index] = delay(chunk - 1);
    remaining -= chunk;
  }
  return {};
}

std::vector<Word> normalized_exchange_address_words(std::span<const Word> words) {
  // Works on a copy; the input words are not changed.
  std::vector<Word> normalized(words.begin(), words.end());
  std::size_t cursor = 0;
  while (cursor < normalized.size()) {
    Word& instruction = normalized[cursor];
    if (is_send_control_pair(instruction)) {
      if (has_send_control(instruction)) {
        instruction = layout::sendpicp::ADDRESS.replace(instruction, 0);
      }
      // The payload is cleared only when the PIC selector is 0, the same case that
      // patch_receiver_address patches; a pair in the last slot has no payload to clear.
      if (!has_pic_selector(instruction) && cursor + 1 < normalized.size()) {
        Word& payload = normalized[cursor + 1];
        payload = layout::sendpicp::PAYLOAD_PIC.replace(payload, 0);
      }
      cursor += 2;
      continue;
    }
    if (is_send(instruction)) {
      instruction = layout::send::ADDRESS.replace(instruction, 0);
    } else if (is_pointer_send_control(instruction)) {
      instruction = layout::sendpic::VALUE.replace(instruction, 0);
    } else if (is_pointer_delay(instruction)) {
      instruction = layout::pic_delay::VALUE.replace(instruction, 0);
    }
    ++cursor;
  }
  return normalized;
}

}  // namespace calden
