// Parity of a program's length: a two-word SENDPICP must start at an even
// word index, so the encoders track whether the next word lands even or odd.
#pragma once

#include <cstdint>
#include <vector>

#include "calden/lib/types.hpp"

namespace calden {

[[nodiscard]] inline std::uint32_t length_parity(const std::vector<Word>& words) {
  return static_cast<std::uint32_t>(words.size() % 2);
}

}  // namespace calden
