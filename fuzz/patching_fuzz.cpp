// Plan completion on arbitrary rows, words and addresses: a failed operation
// leaves its row unchanged, a successful one changes only the fields it
// names and never the row's timing.
#include <algorithm>

#include "fuzz_support.hpp"

namespace {

using namespace calden;

// Word-aligned or 8-byte-aligned addresses up to 0x40000 units, or any 32-bit value.
std::uint32_t address(FuzzedDataProvider& data) {
  switch (data.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: return data.ConsumeIntegralInRange<std::uint32_t>(0, 0x40000) * 4;
    case 1: return data.ConsumeIntegralInRange<std::uint32_t>(0, 0x40000) * 8;
    default: return data.ConsumeIntegral<std::uint32_t>();
  }
}

// Counts the positions at which the two rows differ.
std::size_t changed_words(const Row& before, const Row& after) {
  std::size_t changed = 0;
  for (std::size_t i = 0; i < before.size(); ++i) changed += before[i] != after[i] ? 1 : 0;
  return changed;
}

// The row is taken by value, so each check patches its own copy. A failure must leave it
// untouched; a success changes at most one word, keeps every advance, and alters only bits 3..20.
void check_sender_patch(Row row, std::uint32_t byte_address) {
  const Row before = row;
  if (!patch_sender_address(row, byte_address)) {
    FUZZ_CHECK(row == before);
    return;
  }
  FUZZ_CHECK(changed_words(before, row) <= 1);
  for (std::size_t i = 0; i < row.size(); ++i) {
    FUZZ_CHECK(instruction_advance(row[i]) == instruction_advance(before[i]));
    FUZZ_CHECK((row[i] & ~0x1ffff8u) == (before[i] & ~0x1ffff8u));
  }
}

// Bit 2 of the patched word picks the unit. When set, the address is stored in 8-byte units:
// 0x60010 stores 0xC002 and must be 8-aligned. Otherwise it is stored in 4-byte units. Bit 2 lies
// outside the changed mask, so it is the same before and after.
void check_instruction_patch(Word instruction, std::uint32_t byte_address) {
  const Word before = instruction;
  if (!patch_sender_instruction(instruction, byte_address)) {
    FUZZ_CHECK(instruction == before);
    return;
  }
  const unsigned shift = (instruction & 4) != 0 ? 3 : 2;
  FUZZ_CHECK((instruction & ~0x1ffff8u) == (before & ~0x1ffff8u));
  FUZZ_CHECK(((instruction >> 3) & 0x3ffff) == byte_address >> shift);
  FUZZ_CHECK(byte_address % (1u << shift) == 0);
}

void check_receiver_patch(Row row, std::uint32_t byte_address) {
  const Row before = row;
  if (!patch_receiver_address(row, byte_address)) {
    FUZZ_CHECK(row == before);
    return;
  }
  // Accepted only for word-aligned addresses whose word index fits 18 bits, and only the low 18
  // bits of one word change.
  FUZZ_CHECK(byte_address % 4 == 0 && byte_address / 4 <= 0x3ffff);
  FUZZ_CHECK(changed_words(before, row) <= 1);
  for (std::size_t i = 0; i < row.size(); ++i) {
    FUZZ_CHECK((row[i] & ~0x3ffffu) == (before[i] & ~0x3ffffu));
  }
  // The timing of a readable receiver row does not move (unless the patch
  // made or unmade a return word inside a pair's payload).
  const auto old_timing = receive_row_timing(before, 0);
  const auto new_timing = receive_row_timing(row, 0);
  const auto return_at = [](const Row& r) {
    return std::find(r.begin(), r.end(), RETURN_INSTRUCTION) - r.begin();
  };
  // Timings are compared only when both rows read and the first return word stays in place.
  if (old_timing && new_timing && return_at(before) == return_at(row)) {
    FUZZ_CHECK(old_timing->horizon_cycles == new_timing->horizon_cycles);
    FUZZ_CHECK(old_timing->pointer_cycles == new_timing->pointer_cycles);
  }
}

// row[0] indexes the next eight words. Failure is allowed only for an index of 8 or more, or a
// source wider than 13 bits. On success, words 1..8 move down one place, the indexed one gets the
// source in its low 13 bits, and the ninth is 0: for example, row[0]=2 puts the source into
// row[3], now at position 2.
void check_finalize(const Row& row, std::uint16_t source) {
  const auto executable = finalize_point_receiver(row, source);
  if (!executable) {
    FUZZ_CHECK(row[0] >= 8 || source > 0x1fff);
    return;
  }
  const std::size_t index = row[0];
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == index) {
      FUZZ_CHECK(((*executable)[i] & 0x1fff) == source);
      FUZZ_CHECK(((*executable)[i] & ~0x1fffu) == (row[i + 1] & ~0x1fffu));
    } else {
      FUZZ_CHECK((*executable)[i] == row[i + 1]);
    }
  }
  FUZZ_CHECK((*executable)[8] == 0);
}

void check_offset(Row row, std::uint32_t cycles) {
  const Row before = row;
  // Zero cycles must leave the row unchanged even when the call succeeds.
  const auto result = offset_plan(row, cycles);
  if (!result || cycles == 0) {
    FUZZ_CHECK(row == before);
    return;
  }
  FUZZ_CHECK(row[0] == SYNC_ROW_INSTRUCTION);
  // The added delay shows up as exactly `cycles` more advance before the first return.
  FUZZ_CHECK(fuzz::advance_to_return(row, false) ==
             fuzz::advance_to_return(before, false) + cycles);
  // The row's own timing is the old timing placed `cycles` later.
  const auto old_sender = sender_row_timing(before, cycles);
  const auto new_sender = sender_row_timing(row, 0);
  if (old_sender) FUZZ_CHECK(new_sender && *new_sender == *old_sender);
  const auto old_receiver = receive_row_timing(before, cycles);
  const auto new_receiver = receive_row_timing(row, 0);
  if (old_receiver) FUZZ_CHECK(new_receiver && *new_receiver == *old_receiver);
}

// Normalizing keeps the length and the event count, including a failing count, and applying it
// twice changes nothing.
void check_normalized(std::span<const Word> program) {
  const std::vector<Word> normalized = normalized_exchange_address_words(program);
  FUZZ_CHECK(normalized.size() == program.size());
  FUZZ_CHECK(normalized_exchange_address_words(normalized) == normalized);
  FUZZ_CHECK(plan_event_cycles(normalized) == plan_event_cycles(program));
}

void check_sender_control(Row row, std::uint8_t control) {
  const Row before = row;
  if (!set_sender_control(row, control)) {
    FUZZ_CHECK(row == before);
    return;
  }
  // Only controls 1..7 are accepted. The low three bits alone change, and every changed word
  // carries the new control.
  FUZZ_CHECK(control >= 1 && control <= 7);
  for (std::size_t i = 0; i < row.size(); ++i) {
    FUZZ_CHECK((row[i] & ~7u) == (before[i] & ~7u));
    FUZZ_CHECK(instruction_advance(row[i]) == instruction_advance(before[i]));
    if (row[i] != before[i]) FUZZ_CHECK((row[i] & 7) == control);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  const Row row = fuzz::row(data);
  const std::uint32_t byte_address = address(data);
  check_sender_patch(row, byte_address);
  check_instruction_patch(fuzz::word(data), byte_address);
  check_receiver_patch(row, byte_address);
  Row point = row;
  // Indices 8 and 9 exercise the failing branch of finalize.
  point[0] = data.ConsumeIntegralInRange<Word>(0, 9);
  check_finalize(point, data.ConsumeIntegral<std::uint16_t>());
  check_offset(row, fuzz::cycles(data));
  check_normalized(fuzz::words(data, 24));
  check_sender_control(row, data.ConsumeIntegral<std::uint8_t>());
  return 0;
}
