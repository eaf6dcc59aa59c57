// The decoder's in-place form, for callers that decode many programs in turn
// and keep one listing's storage across them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "calden/diagnostic/program_decoder.hpp"
#include "calden/lib/result.hpp"
#include "calden/lib/types.hpp"

namespace calden::diagnostic {

/// `diagnose_plan_program` into `diagnostic`, whose previous contents are
/// replaced; on failure its contents are unspecified.
[[nodiscard]] Status decode_plan_program_into(std::span<const Word> words,
                                              std::optional<std::uint32_t> base_address,
                                              PlanProgramDiagnostic& diagnostic);

}  // namespace calden::diagnostic
