// Listings of a decoded program: an aligned text table for people and JSON
// for programs, each instruction shown with the raw words it spans.
#pragma once

#include <iosfwd>
#include <span>

#include "calden/diagnostic/program_decoder.hpp"
#include "calden/lib/types.hpp"

namespace calden::tools {

/// The words of `diagnostic.instructions[index]`: from its offset up to the
/// next instruction's offset (two words for a SENDPICP). `words` is the list
/// that `diagnostic` was decoded from.
[[nodiscard]] std::span<const Word> instruction_words(
    const diagnostic::PlanProgramDiagnostic& diagnostic, std::size_t index,
    std::span<const Word> words);

/// One line per instruction (offset, address when known, cycles, raw words,
/// operation) under a header line, then the total cycles and words.
void write_text_listing(std::ostream& out, const diagnostic::PlanProgramDiagnostic& diagnostic,
                        std::span<const Word> words);

/// The same listing as one JSON object with a stable key order.
void write_json_listing(std::ostream& out, const diagnostic::PlanProgramDiagnostic& diagnostic,
                        std::span<const Word> words);

}  // namespace calden::tools
