// Rewriting the send-control field (bits 2:0) of a sender row's payload
// sends, as a paired plan does to mark its sends as 64-bit.
#pragma once

#include <cstdint>

#include "calden/lib/result.hpp"
#include "calden/lib/types.hpp"

namespace calden {

/// Sets `send_control` (1..=7) in every send word, send-off word and
/// SENDPICP first word with a non-zero send direction of the row; the row is
/// unchanged on failure ("send control" out of range, "sender payload" when
/// no word carries a send control).
[[nodiscard]] Status set_sender_control(Row& row, std::uint8_t send_control);

}  // namespace calden
