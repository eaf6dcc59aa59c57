// Basic value types shared by every subsystem: instruction words and rows.
#pragma once

#include <array>
#include <cstdint>

namespace calden {

/// One 32-bit instruction word of the target processor.
using Word = std::uint32_t;

/// A plan row: nine instruction words; words after the row's last
/// instruction are 0.
inline constexpr std::size_t ROW_WORDS = 9;
using Row = std::array<Word, ROW_WORDS>;

}  // namespace calden
