// The verifier's faults as the trace marks them: the one place that reads
// the verifier's report for the trace.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "calden/diagnostic/phase_verification.hpp"
#include "phase_trace.hpp"

namespace calden::tools {

/// One mark per fault the verification reports, at its tile and cycle;
/// `names` holds the transfers' names.
[[nodiscard]] std::vector<TraceMark> fault_marks(
    const diagnostic::PhaseVerification& verification, std::span<const std::string> names);

}  // namespace calden::tools
