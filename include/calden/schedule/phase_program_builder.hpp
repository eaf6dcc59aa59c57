// PhaseProgramBuilder: one exchange phase over a whole chip. Places whole
// transfers (sender row, receiver rows, reserved tiles) at a common schedule
// offset, all-or-nothing, and finishes every tile into a checked program.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "calden/lib/result.hpp"
#include "calden/lib/types.hpp"
#include "calden/planning/multicast_plan.hpp"
#include "calden/schedule/phase_transfer_timing.hpp"
#include "calden/schedule/prepared_transfer.hpp"
#include "calden/schedule/tile_program_schedule.hpp"

namespace calden {

/// The finished phase.
struct PhasePrograms {
  /// One entry per tile: absent for a tile with nothing scheduled.
  std::vector<std::optional<std::vector<Word>>> programs;
  /// Each tile's horizon.
  std::vector<std::uint32_t> tile_event_cycles;
  /// The phase horizon: the largest tile horizon.
  std::uint32_t event_cycles = 0;

  friend bool operator==(const PhasePrograms&, const PhasePrograms&) = default;
};

std::ostream& operator<<(std::ostream& out, const PhasePrograms& programs);

class PhaseProgramBuilder {
 public:
  /// A builder of `tile_count` empty tile schedules, indexed by the caller's
  /// tile numbers.
  explicit PhaseProgramBuilder(std::uint16_t tile_count);
  PhaseProgramBuilder(const PhaseProgramBuilder& other);
  /// A builder moved from may only be assigned to or destroyed.
  PhaseProgramBuilder(PhaseProgramBuilder&& other) noexcept;
  PhaseProgramBuilder& operator=(const PhaseProgramBuilder& other);
  PhaseProgramBuilder& operator=(PhaseProgramBuilder&& other) noexcept;
  ~PhaseProgramBuilder();

  [[nodiscard]] const std::vector<TileProgramSchedule>& tile_states() const;
  /// Empties every tile, as a new builder of the same size would be, but
  /// keeps the storage the tiles' lists have grown: a caller that builds
  /// phase after phase allocates only where a phase outgrows the ones before.
  void clear();
  /// Empties the given tiles as `clear` does, leaving every other tile as
  /// it is: a caller that plans a group of tiles again places the group's
  /// transfers anew on them. Fails, changing nothing, on a tile the
  /// builder does not have.
  [[nodiscard]] Status clear_tiles(std::span<const std::uint16_t> tiles);
  /// Earliest offset at or after `requested` at which every touched tile
  /// accepts the transfer and still assembles into a program. Fails with
  /// "SENDPICP instruction alignment" once no later offset can align the
  /// transfer's two-word control pairs. The tiles are left as they were,
  /// but the builder keeps the trial placement it made at the offset it
  /// returns: appending this transfer there before anything else is
  /// appended applies that trial instead of making it again.
  [[nodiscard]] Result<std::uint32_t> earliest_transfer_offset(
      std::uint16_t source, std::span<const std::uint16_t> reserved_tiles,
      std::span<const std::uint16_t> receivers, const MulticastPlan& plan, std::uint32_t words,
      std::uint32_t requested);

  /// Where the transfer would land at `schedule_offset`.
  [[nodiscard]] Result<PhaseTransferTiming> transfer_timing_at(
      std::uint16_t source, std::span<const std::uint16_t> receivers, const MulticastPlan& plan,
      std::uint32_t schedule_offset, std::uint32_t words) const;

  /// Places the transfer on every touched tile, or on none.
  [[nodiscard]] Result<PhaseTransferTiming> append_transfer_at(
      std::uint16_t source, std::span<const std::uint16_t> reserved_tiles,
      std::span<const std::uint16_t> receivers, const MulticastPlan& plan,
      std::uint32_t schedule_offset, std::uint32_t words);

  /// The same three operations on a transfer whose rows were read once:
  /// they give what the operations above give for the transfer's tiles,
  /// plan and words, and a caller that places a transfer with several
  /// queries and an append saves reading its rows again for each.
  [[nodiscard]] Result<std::uint32_t> earliest_transfer_offset(const PreparedTransfer& transfer,
                                                               std::uint32_t requested);
  [[nodiscard]] Result<PhaseTransferTiming> transfer_timing_at(
      const PreparedTransfer& transfer, std::uint32_t schedule_offset) const;
  [[nodiscard]] Result<PhaseTransferTiming> append_transfer_at(const PreparedTransfer& transfer,
                                                               std::uint32_t schedule_offset);
  /// The append above, writing where the transfer landed into `timing` and
  /// reusing its lists' storage, so that a caller placing many transfers
  /// with one timing allocates nothing for it. `timing` is unspecified
  /// after a failure.
  [[nodiscard]] Status append_transfer_at(const PreparedTransfer& transfer,
                                          std::uint32_t schedule_offset,
                                          PhaseTransferTiming& timing);

  /// Every tile's checked program; consumes the builder.
  [[nodiscard]] Result<PhasePrograms> finish() &&;

 private:
  /// The tiles and the buffers the searches reuse.
  class State;
  std::unique_ptr<State> state_;
};

}  // namespace calden
