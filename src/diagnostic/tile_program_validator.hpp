// `validate_tile_program` for callers that check many tile programs in turn:
// the decoded listing and the lists the check compares keep their storage
// from one program to the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "calden/diagnostic/program_decoder.hpp"
#include "calden/lib/result.hpp"
#include "calden/lib/types.hpp"
#include "calden/schedule/tile_program_schedule.hpp"

namespace calden::diagnostic {

class TileProgramValidator {
 public:
  /// The checks of `validate_tile_program`, with the same errors.
  [[nodiscard]] Status validate(std::size_t tile, const TileProgramSchedule& schedule,
                                std::span<const Word> words);
  /// The listing of the program last validated.
  [[nodiscard]] PlanProgramDiagnostic& diagnostic() { return diagnostic_; }

  /// A control applied at one cycle.
  struct ControlEntry {
    std::uint32_t cycles;
    IncomingControl control;

    friend bool operator==(const ControlEntry&, const ControlEntry&) = default;
  };
  /// An outgoing send interval of the program.
  struct SendInterval {
    std::uint32_t start;
    std::uint32_t end;
  };

 private:
  void collect();
  void collect_expected(const TileProgramSchedule& schedule);
  [[nodiscard]] bool sends_inside_messages(std::span<const ScheduledSenderRow> senders);

  PlanProgramDiagnostic diagnostic_;
  std::vector<ControlEntry> actual_;
  std::vector<ControlEntry> expected_;
  std::vector<SendInterval> sends_;
  /// Message windows by start, with the furthest end reached so far.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> reach_;
};

}  // namespace calden::diagnostic
