// Validation of a finished tile program against the schedule it was built
// from: same horizon, only known instructions, exactly the scheduled receive
// controls at their cycles, and sends that tile each message window.
#pragma once

#include <cstdint>
#include <span>

#include "calden/diagnostic/program_decoder.hpp"
#include "calden/lib/result.hpp"
#include "calden/lib/types.hpp"
#include "calden/schedule/tile_program_schedule.hpp"

namespace calden::diagnostic {

/// Decodes `words` and checks them against `schedule`; `tile` only names the
/// tile in the mismatch debug event.
[[nodiscard]] Result<PlanProgramDiagnostic> validate_tile_program(
    std::size_t tile, const TileProgramSchedule& schedule, std::span<const Word> words);

}  // namespace calden::diagnostic
