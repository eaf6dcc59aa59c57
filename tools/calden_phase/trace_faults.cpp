#include "trace_faults.hpp"

#include "fault_report.hpp"

namespace calden::tools {

std::vector<TraceMark> fault_marks(const diagnostic::PhaseVerification& verification,
                                   std::span<const std::string> names) {
  std::vector<TraceMark> marks;
  marks.reserve(verification.faults.size());
  for (const diagnostic::PhaseFaultRun& run : verification.faults) {
    nlohmann::ordered_json fields = fault_run_json(run, names);
    fields["unlisted_runs_in_phase"] = verification.unlisted_runs;
    std::string kind = fields["kind"].get<std::string>();
    // A run without a cycle (a word never sent) is marked where the phase begins.
    marks.push_back({run.tile, run.first_cycle.value_or(0), std::move(kind), std::move(fields)});
  }
  return marks;
}

}  // namespace calden::tools
