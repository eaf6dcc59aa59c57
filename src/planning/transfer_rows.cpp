#include "planning/transfer_rows.hpp"

#include <algorithm>

#include "calden/encoding/exchange_encoders.hpp"
#include "calden/encoding/instruction_words.hpp"

namespace calden::transfer_rows {
namespace {

/// Words a single send word carries; the rest go into one send-off word.
constexpr std::uint32_t SEND_WORD_CAPACITY = 64;
/// A trailing delay of this - sender_delay - count makes a short sender row
/// advance exactly 6 cycles.
constexpr std::int64_t TRAILING_DELAY_BASE = 4;

/// PIC delay field of the receive pointer after the mux work of a transfer
/// of at least 53 words, before the receiver's row phase is added.
constexpr std::uint32_t POINTER_DELAY = 51;
/// The count at which the pointer and the neutral switch trade places.
constexpr std::uint32_t POINTER_FIRST_COUNT = 52;
/// The closing delay of a receiver row of at least 52 words.
constexpr std::uint32_t CLOSING_DELAY = 56;
/// The closing delay of a shorter row is count + this.
constexpr std::uint32_t SHORT_CLOSING_EXTRA = 4;

}  // namespace

std::uint32_t receiver_phase(std::uint32_t receiver_physical) {
  return (receiver_physical >> 6) * 2;
}

Result<Row> payload_sender_row(std::int32_t sender_delay, std::uint32_t count,
                               std::uint32_t direction) {
  RowWriter row;
  row.push(SYNC_ROW_INSTRUCTION);
  if (sender_delay >= 0) row.push(delay(static_cast<std::uint32_t>(sender_delay)));
  const std::uint32_t first_packet = std::min(count, SEND_WORD_CAPACITY);
  const auto send = encode_send(first_packet - 1, direction, 0);
  if (!send) return fail(send.error());
  row.push(*send);
  if (count > SEND_WORD_CAPACITY) row.push(send_off(count - SEND_WORD_CAPACITY - 1, direction, 0));
  const std::int64_t trailing_delay =
      TRAILING_DELAY_BASE - std::int64_t{sender_delay} - std::int64_t{count};
  if (trailing_delay >= 0) row.push(delay(static_cast<std::uint32_t>(trailing_delay)));
  row.push(RETURN_INSTRUCTION);
  return row.row();
}

std::array<Word, 3> receive_window_words(std::uint32_t count, std::uint32_t phase,
                                         std::uint32_t pointer_word_address) {
  if (count < POINTER_FIRST_COUNT) {
    return {delay_xpic(count - 1, 0, TILE_MUX_EXCHANGE),
            delay_pic(POINTER_DELAY - count + phase, 0, pointer_word_address),
            delay(count + SHORT_CLOSING_EXTRA)};
  }
  if (count == POINTER_FIRST_COUNT) {
    return {delay_pic(POINTER_DELAY - 1 + phase, 0, pointer_word_address),
            delay_xpic(0, 0, TILE_MUX_EXCHANGE), delay(CLOSING_DELAY)};
  }
  return {delay_pic(POINTER_DELAY + phase, 0, pointer_word_address),
          delay_xpic(count - (POINTER_FIRST_COUNT + 1), 0, TILE_MUX_EXCHANGE),
          delay(CLOSING_DELAY)};
}

}  // namespace calden::transfer_rows
