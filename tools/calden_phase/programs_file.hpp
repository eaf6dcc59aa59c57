// The programs file calden-phase writes: every tile's program as hex words
// with the tile's horizon, and the phase horizon, as JSON.
#pragma once

#include <iosfwd>

#include "calden/schedule/phase_program_builder.hpp"

namespace calden::tools {

/// `{"horizon_cycles": N, "tiles": [{"tile": T, "event_cycles": N,
/// "words": ["0x41800003", ...]}, ...]}`, one tile per line, tiles without a
/// program left out.
void write_programs_file(std::ostream& out, const PhasePrograms& programs);

}  // namespace calden::tools
