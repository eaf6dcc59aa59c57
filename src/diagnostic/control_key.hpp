// The order the validator compares the incoming controls of one cycle in:
// by stream, then by value.
#pragma once

#include <cstdint>
#include <utility>

#include "calden/diagnostic/program_decoder.hpp"

namespace calden::diagnostic {

/// The (stream, value) part of a control's order key: stream 0 for Pic, 1 for Xpic.
[[nodiscard]] std::pair<std::uint32_t, std::uint32_t> control_key(const IncomingControl& control);

}  // namespace calden::diagnostic
