// BitField: one field of a 32-bit instruction word, named once and used by
// the encoders, the classifiers and the decoder alike.
#pragma once

#include <cstdint>

#include "calden/lib/types.hpp"

namespace calden {

struct BitField {
  unsigned low;    // index of the field's least significant bit
  unsigned width;  // number of bits

  /// The field's bits in place.
  [[nodiscard]] constexpr Word mask() const {
    return (width >= 32 ? ~Word{0} : ((Word{1} << width) - 1)) << low;
  }
  /// Largest value the field holds.
  [[nodiscard]] constexpr Word max() const { return mask() >> low; }
  [[nodiscard]] constexpr bool fits(std::uint32_t value) const { return value <= max(); }
  /// The field's value in `word`.
  [[nodiscard]] constexpr Word get(Word word) const { return (word & mask()) >> low; }
  /// `value` masked to the field and moved into place.
  [[nodiscard]] constexpr Word place(std::uint32_t value) const {
    return (value << low) & mask();
  }
  /// `word` with the field replaced by `value` (masked).
  [[nodiscard]] constexpr Word replace(Word word, std::uint32_t value) const {
    return (word & ~mask()) | place(value);
  }
};

}  // namespace calden
