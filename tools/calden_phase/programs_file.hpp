// The programs file calden-phase writes and `verify` reads: every tile's
// program as hex words with the tile's horizon, and the phase horizon, as
// JSON.
// They live in the tools: the library reads and writes no files.
#pragma once

#include <cstddef>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calden/schedule/phase_program_builder.hpp"

namespace calden::tools {

/// `{"event_cycles": N, "tiles": [{"tile": T, "event_cycles": N,
/// "words": ["0x41800003", ...]}, ...]}`, one tile per line, tiles without a
/// program left out.
void write_programs_file(std::ostream& out, const PhasePrograms& programs);

/// What a programs file holds.
struct ProgramsFile {
  PhasePrograms programs;
  /// Each tile's index in `"tiles"`; absent for a tile the file leaves out.
  std::vector<std::optional<std::size_t>> entries;
};

/// The programs of a programs file's text for a chip of `tile_count` tiles:
/// each listed tile (once, below `tile_count`) gets its words, each a 32-bit
/// hexadecimal string; the others get no program. The horizons are optional
/// (a hand-written file may leave them out: the verifier does not read
/// them); a missing phase horizon is the largest tile horizon. The error is
/// a one-line message, `SOURCE:LINE:COLUMN: PATH: problem`, as for a phase
/// file.
[[nodiscard]] std::expected<ProgramsFile, std::string> read_programs_file(
    std::string_view text, std::string_view source, std::size_t tile_count);

/// `SOURCE:LINE:COLUMN: tiles[ENTRY].words`: where the words of entry
/// `entry` are in a programs file's `text` (one that reads).
[[nodiscard]] std::string program_place(std::string_view text, std::string_view source,
                                        std::size_t entry);

}  // namespace calden::tools
