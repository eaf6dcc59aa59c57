// The verifier's faults as the trace marks them: the one place that reads
// the verifier's report for the trace.
#pragma once

#include <vector>

#include "calden/diagnostic/phase_verification.hpp"
#include "phase_trace.hpp"

namespace calden::tools {

/// One mark per fault the verification reports, at its tile and cycle.
[[nodiscard]] std::vector<TraceMark> fault_marks(
    const diagnostic::PhaseVerification& verification);

}  // namespace calden::tools
