#include "calden/planning/sender_control.hpp"

#include "calden/encoding/classification.hpp"
#include "calden/encoding/instruction_words.hpp"

namespace calden {
namespace {

/// A SENDPICP whose send control has a direction (bits 1:0, below the
/// wide-items bit): one that sends, not one that only sets receive controls.
bool is_sending_pair(Word instruction) {
  constexpr Word direction_bits =
      layout::sendpicp::CONTROL.mask() & ~layout::send::WIDE_ITEMS.mask();
  return is_send_control_pair(instruction) && (instruction & direction_bits) != 0;
}

bool carries_send_control(Word instruction) {
  return is_send(instruction) || is_send_off(instruction) || is_sending_pair(instruction);
}

}  // namespace

Status set_sender_control(Row& row, std::uint8_t send_control) {
  if (send_control == 0 || !layout::send::CONTROL.fits(send_control)) {
    return fail(ExchangeError::schedule("send control"));
  }
  bool replaced = false;
  // Every word counts, the words behind the return word included.
  for (Word& word : row) {
    if (!carries_send_control(word)) continue;
    word = layout::send::CONTROL.replace(word, send_control);
    replaced = true;
  }
  if (!replaced) return fail(ExchangeError::schedule("sender payload"));
  return {};
}

}  // namespace calden
