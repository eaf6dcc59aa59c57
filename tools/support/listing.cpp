/*
 * Slices a decoded program's words per instruction, ending each slice at the next instruction's
 * offset, or at the row's word count for the last.
 */
#include "support/listing.hpp"

namespace calden::tools {

std::span<const Word> instruction_words(const diagnostic::PlanProgramDiagnostic& diagnostic,
                                        std::size_t index, std::span<const Word> words) {
  const std::size_t first = diagnostic.instructions[index].word_offset;
  const std::size_t next = index + 1 < diagnostic.instructions.size()
                               ? diagnostic.instructions[index + 1].word_offset
                               : diagnostic.row_words;
  return words.subspan(first, next - first);
}

}  // namespace calden::tools
