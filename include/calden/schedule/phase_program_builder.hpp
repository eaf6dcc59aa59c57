// PhaseProgramBuilder: one exchange phase over a whole chip. Places whole
// transfers (sender row, receiver rows, reserved tiles) at a common schedule
// offset, all-or-nothing, and finishes every tile into a checked program.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <vector>

#include "calden/lib/chunked_list.hpp"
#include "calden/lib/result.hpp"
#include "calden/lib/types.hpp"
#include "calden/planning/multicast_plan.hpp"
#include "calden/schedule/phase_transfer_timing.hpp"
#include "calden/schedule/placed_transfer.hpp"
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

  [[nodiscard]] const std::vector<TileProgramSchedule>& tile_states() const { return tile_states_; }
  /// Every transfer placed so far, in the order it was appended, made
  /// afresh from compact records on each call, so that an append does not
  /// allocate them for a caller that keeps its own.
  [[nodiscard]] std::vector<PlacedTransfer> placed_transfers() const;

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
  [[nodiscard]] Result<std::uint32_t> earliest_transfer_offset_impl(
      const PreparedTransfer& transfer, std::uint32_t requested, bool validate_encoding);
  [[nodiscard]] Result<std::uint32_t> common_offset(const PreparedTransfer& transfer,
                                                    std::uint32_t requested);
  [[nodiscard]] Status transfer_is_encodable_at(const PreparedTransfer& transfer,
                                                std::uint32_t schedule_offset);
  /// Whether the transfer placed at `offset` keeps clear of everything
  /// already on its tiles, and the first later offset at which it would
  /// come near something again.
  struct Clearance {
    bool clear = false;
    std::optional<std::uint32_t> next_contact;
  };
  [[nodiscard]] Clearance clearance_at(const PreparedTransfer& transfer,
                                       std::uint32_t offset) const;
  [[nodiscard]] Result<const TileProgramSchedule*> schedule_of(std::uint16_t tile) const;
  /// Starts loading the schedules of the transfer's source and receivers.
  void prefetch_tiles(const PreparedTransfer& transfer) const;

  /// The trial of the transfer a search last accepted: what it was run
  /// for, and each touched tile's placement and trial assembly. Appending
  /// that transfer at that offset before anything else is appended reuses
  /// them instead of checking and encoding the tiles again.
  struct Trials {
    bool valid = false;
    std::uint64_t appends = 0;
    std::uint32_t offset = 0;
    std::uint16_t source = 0;
    std::vector<std::uint16_t> receivers;
    MulticastPlan plan;
    std::uint32_t words = 0;
    TileProgramSchedule::SenderPlacement sender;
    std::vector<TileProgramSchedule::ReceiverPlacement> receiver_placements;
    /// The source's, then each receiver's.
    std::vector<TileProgramSchedule::AssemblyTrial> assemblies;
  };
  [[nodiscard]] bool holds_trials_of(const PreparedTransfer& transfer, std::uint32_t offset) const;
  /// `transfer_timing_at` of the transfer `trials_` holds, into `timing`.
  [[nodiscard]] Status tried_timing(const PreparedTransfer& transfer,
                                    PhaseTransferTiming& timing) const;
  /// `transfer_timing_at`, into `timing`.
  [[nodiscard]] Status timing_into(const PreparedTransfer& transfer, std::uint32_t schedule_offset,
                                   PhaseTransferTiming& timing) const;

  /// What the builder keeps of an appended transfer, its tiles, rows and
  /// receiver windows in pools shared by all of them, in append order.
  struct PlacedEntry {
    std::uint16_t source = 0;
    std::uint32_t schedule_offset = 0;
    std::uint32_t words = 0;
    std::uint32_t reserved_count = 0;
    std::uint32_t receiver_count = 0;
    std::uint32_t payload_start = 0;
    std::uint32_t payload_end = 0;
    std::uint32_t sender_horizon = 0;
    std::uint32_t horizon = 0;
  };
  void record_placed(const PreparedTransfer& transfer, std::uint32_t schedule_offset,
                     const PhaseTransferTiming& timing);

  std::vector<TileProgramSchedule> tile_states_;
  ChunkedList<PlacedEntry> placed_entries_;
  /// Each entry's reserved tiles, then its receivers.
  ChunkedList<std::uint16_t> placed_tiles_;
  /// Each entry's sender row, then its receiver rows.
  ChunkedList<Row> placed_rows_;
  /// Each entry's receivers' payload starts, payload ends and horizons.
  ChunkedList<std::uint32_t> placed_windows_;
  /// Successful appends so far: a trial holds only until the next one.
  std::uint64_t appends_ = 0;

  // Buffers reused across calls, so that placing a transfer allocates only
  // what it returns and records once they have grown.
  Trials trials_;
  /// The offset each receiver of the searched transfer last returned.
  std::vector<std::optional<std::uint32_t>> accepted_offsets_;
  /// The placements and assembly trial of a transfer appended untried.
  std::vector<TileProgramSchedule::ReceiverPlacement> receiver_placements_;
  TileProgramSchedule::AssemblyTrial append_trial_;
  std::vector<std::uint16_t> touched_tiles_;
};

}  // namespace calden
