// FaultRuns: gathers a verification's fault runs as the passes find them,
// joins runs that continue one another, and lists the earliest of them with
// a count per kind.
#pragma once

#include <cstddef>
#include <vector>

#include "calden/diagnostic/phase_verification.hpp"

namespace calden::diagnostic {

class FaultRuns {
 public:
  void add(const PhaseFaultRun& run) {
    if (run.words != 0) runs_.push_back(run);
  }

  /// Joins consecutive words of one request at one tile with the same kind
  /// (and, outside requests, consecutive cycles of one instruction), then
  /// fills the verification's list, its overflow count and the per-kind
  /// counts.
  void finish(PhaseVerification& verification) &&;

 private:
  std::vector<PhaseFaultRun> runs_;
};

}  // namespace calden::diagnostic
