// Pieces shared by the point-to-point and multicast planners: a writer that
// fills a row from its start, the payload sender row, and the words of a
// receiver row that follow its source select.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>

#include "calden/lib/result.hpp"
#include "calden/lib/types.hpp"

namespace calden::transfer_rows {

/// Appends words to a row from word 0; the words not written stay 0.
class RowWriter {
 public:
  void push(Word word) {
    assert(size_ < ROW_WORDS && "planned rows never exceed nine words");
    row_[size_++] = word;
  }
  [[nodiscard]] const Row& row() const { return row_; }

 private:
  Row row_{};
  std::size_t size_ = 0;
};

/// Twice the receiver's row number: the extra cycles its receive pointer
/// waits for the words to climb to its row.
[[nodiscard]] std::uint32_t receiver_phase(std::uint32_t receiver_physical);

/// Sender row: sync, `delay(sender_delay)` unless `sender_delay` is -1, the
/// payload sends of `count` words with send control `direction`, a trailing
/// delay that pads a short row to 6 cycles, return. Callers keep
/// `sender_delay` in -1..=0x7ffff and `count` in 1..=MAX_TRANSFER_WORDS.
[[nodiscard]] Result<Row> payload_sender_row(std::int32_t sender_delay, std::uint32_t count,
                                             std::uint32_t direction);

/// The three words after a receiver row's source select: the neutral mux
/// switch, the receive pointer set to `pointer_word_address`, and the closing
/// delay. The pointer comes after the neutral switch for up to 51 words and
/// before it from 52 words on.
[[nodiscard]] std::array<Word, 3> receive_window_words(std::uint32_t count, std::uint32_t phase,
                                                       std::uint32_t pointer_word_address);

}  // namespace calden::transfer_rows
