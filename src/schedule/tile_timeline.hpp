// TileTimeline: the inside of a TileProgramSchedule - one tile's outgoing
// messages, receive controls, horizon and current receive stream, with the
// searches for the earliest legal offsets, the checked placements of rows,
// the reservations of the tile, and its program, kept assembled by
// re-encoding only the stretch each placement changes. The phase builder
// tries placements on it directly; callers see the schedule.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "calden/lib/result.hpp"
#include "calden/lib/scheduled_sender_row.hpp"
#include "calden/lib/types.hpp"
#include "calden/program/receive_event.hpp"
#include "calden/schedule/receive_window.hpp"
#include "calden/schedule/tile_program_schedule.hpp"
#include "schedule/assembly_checkpoint.hpp"
#include "schedule/prepared_row.hpp"
#include "schedule/receive_window_shape.hpp"

namespace calden {

class TileTimeline {
 public:
  /// Cycles [first, end) in which the tile may neither send nor receive.
  struct Reservation {
    std::uint32_t first = 0;
    std::uint32_t end = 0;

    friend bool operator==(const Reservation&, const Reservation&) = default;
  };

  /// A sender row checked at one offset, ready to be applied.
  struct SenderPlacement {
    ScheduledSenderRow sender;
    std::uint32_t horizon_cycles = 0;
  };

  /// A receiver row checked at one offset, ready to be applied.
  struct ReceiverPlacement {
    ReceiveWindowCycles cycles;
    std::optional<std::uint32_t> pointer_address;
    /// The window's events, sorted by cycle: the first `event_count`.
    std::array<ReceiveEvent, PreparedReceiverRow::MAX_EVENTS> events{};
    std::size_t event_count = 0;
    ReceiveStream stream;
    /// Position in `receive_events` of the previous stream's mux teardown
    /// that the new source replaces in the same cycle: the last teardown of
    /// that cycle.
    std::optional<std::size_t> replaced_teardown;

    [[nodiscard]] std::span<const ReceiveEvent> window_events() const {
      return {events.data(), event_count};
    }
  };

  /// A trial assembly of one placement: its buffers and, once it has run,
  /// the stretch of program it encoded - from the first item the placement
  /// changes up to where the program as it stands takes over again. A
  /// caller that tries many placements keeps one per tile it tries, so that
  /// trials allocate nothing once the buffers have grown; the phase builder
  /// then applies the placement it tried by splicing that stretch in.
  class AssemblyTrial {
   public:
    /// Forgets the placement it was run for, keeping its buffers.
    void reset() { walked_ = false; }

   private:
    friend class TileTimeline;

    // The timeline from the restart item on, with the placement applied:
    // its events copied, its messages pointed at where they lie (an added
    // one in `added_sender_`), valid while the walk runs.
    std::vector<ReceiveEvent> events_;
    std::vector<const ScheduledSenderRow*> messages_;
    // What the walk encoded, counted from the restart item.
    std::vector<Word> words_;
    std::vector<AssemblyCheckpoint> checkpoints_;
    // The change it walked.
    bool walked_ = false;
    std::array<ReceiveEvent, PreparedReceiverRow::MAX_EVENTS> added_events_{};
    std::size_t added_event_count_ = 0;
    std::optional<std::size_t> removed_event_;
    std::optional<ScheduledSenderRow> added_sender_;
    std::uint32_t horizon_cycles_ = 0;
    // The checkpoint it restarted from, how the walk ended, and the
    // checkpoint of the program as it stands at which it stopped (with its
    // own state there), if it did.
    std::optional<std::size_t> restart_;
    Status status_;
    std::optional<std::size_t> rejoined_;
    AssemblyCursor rejoin_cursor_;
  };

  /// An empty schedule.
  TileTimeline() = default;
  /// Empties the schedule, as a new one, keeping the storage of its lists.
  void clear();
  TileTimeline(std::vector<ScheduledSenderRow> senders,
                      std::vector<ReceiveEvent> receive_events, std::uint32_t event_cycles,
                      std::optional<ReceiveStream> receive_stream);

  /// Outgoing messages, in insertion order.
  [[nodiscard]] std::span<const ScheduledSenderRow> senders() const { return senders_; }
  /// Receive controls, in insertion order.
  [[nodiscard]] std::span<const ReceiveEvent> receive_events() const { return receive_events_; }
  /// The tile's horizon: the largest horizon of everything placed on it.
  [[nodiscard]] std::uint32_t event_cycles() const { return event_cycles_; }
  /// The most recently placed receive stream.
  [[nodiscard]] const std::optional<ReceiveStream>& receive_stream() const {
    return receive_stream_;
  }

  /// Smallest offset at or after `requested` at which `row` can be sent.
  [[nodiscard]] Result<std::uint32_t> earliest_sender_offset(const Row& row,
                                                             std::uint32_t requested) const;
  [[nodiscard]] Result<std::uint32_t> earliest_sender_offset(const PreparedSenderRow& row,
                                                             std::uint32_t requested) const;
  /// Earliest legal offset at or after `requested` for a receiver row
  /// carrying `received_words` words.
  [[nodiscard]] Result<std::uint32_t> earliest_receiver_offset(const Row& row,
                                                               std::uint32_t received_words,
                                                               std::uint32_t requested) const;
  [[nodiscard]] Result<std::uint32_t> earliest_receiver_offset(const PreparedReceiverRow& row,
                                                               std::uint32_t requested) const;
  /// A lower bound of `earliest_receiver_offset` that costs no search: the
  /// first offset at or after `requested` at which the row's stream follows
  /// the tile's current one; `requested` when the row fails there (its
  /// search then reports why).
  [[nodiscard]] std::uint32_t receiver_stream_bound(const PreparedReceiverRow& row,
                                                    std::uint32_t requested) const;

  /// Places an outgoing message; the schedule is unchanged on failure.
  [[nodiscard]] Status append_sender_at(const Row& row, std::uint32_t schedule_offset);
  /// Places a receive stream; the schedule is unchanged on failure.
  [[nodiscard]] Result<ScheduledReceiverWindow> append_receiver_at(const Row& row,
                                                                   std::uint32_t schedule_offset,
                                                                   std::uint32_t received_words);

  /// Every check of `append_sender_at`, without changing the schedule.
  [[nodiscard]] Result<SenderPlacement> check_sender_at(const Row& row,
                                                        std::uint32_t schedule_offset) const;
  [[nodiscard]] Result<SenderPlacement> check_sender_at(const PreparedSenderRow& row,
                                                        std::uint32_t schedule_offset) const;
  /// Every check of `append_receiver_at`, without changing the schedule.
  [[nodiscard]] Result<ReceiverPlacement> check_receiver_at(const Row& row,
                                                            std::uint32_t schedule_offset,
                                                            std::uint32_t received_words) const;
  [[nodiscard]] Result<ReceiverPlacement> check_receiver_at(const PreparedReceiverRow& row,
                                                            std::uint32_t schedule_offset) const;
  /// Applies a placement checked against this schedule in its current state.
  void apply(const SenderPlacement& placement);
  void apply(const ReceiverPlacement& placement);

  /// Whether anything already placed - a receive control, a message window
  /// or the horizon - lies within the cycles [first, last].
  [[nodiscard]] bool has_activity_between(std::uint32_t first, std::uint32_t last) const;
  /// The first cycle after `cycle` at which something already placed begins
  /// (a receive control, a message start or the horizon), if any.
  [[nodiscard]] std::optional<std::uint32_t> next_activity_after(std::uint32_t cycle) const;

  /// Keeps the tile from sending or receiving over [first_cycles,
  /// horizon_cycles) - a tile a transfer reserves without sending or
  /// receiving in it - and extends the horizon to at least `horizon_cycles`.
  /// Later searches step over the interval and placements that reach into
  /// it fail.
  void reserve(std::uint32_t first_cycles, std::uint32_t horizon_cycles);
  /// The reserved intervals, in time order.
  [[nodiscard]] std::span<const Reservation> reservations() const { return reservations_; }

  /// The error `finish` would return once the placement is applied, found
  /// by re-encoding only from the first item the placement changes.
  [[nodiscard]] Status check_assembly_with(const SenderPlacement& placement) const;
  [[nodiscard]] Status check_assembly_with(const ReceiverPlacement& placement) const;
  [[nodiscard]] Status check_assembly_with(const SenderPlacement& placement,
                                           AssemblyTrial& trial) const;
  [[nodiscard]] Status check_assembly_with(const ReceiverPlacement& placement,
                                           AssemblyTrial& trial) const;

  /// The tile's program; the schedule is unchanged.
  [[nodiscard]] Result<std::vector<Word>> finish() const;

  /// The placements applied with `trial`, which the builder last ran for
  /// the same placement on this schedule in its current state when it
  /// tried them; a trial of anything else is run again first.
  void apply(const SenderPlacement& placement, AssemblyTrial& trial);
  void apply(const ReceiverPlacement& placement, AssemblyTrial& trial);
  void reserve(std::uint32_t first_cycles, std::uint32_t horizon_cycles, AssemblyTrial& trial);

  /// Hints to the processor to start loading what a placement reads first:
  /// the timeline itself, then the ends of its lists. The builder asks every
  /// tile of a transfer before reading any, so that their loads overlap.
  void prefetch_timeline() const;
  void prefetch_lists() const;

  /// `finish`, moving the kept program out instead of copying it; the
  /// timeline keeps its rows but no longer its program.
  [[nodiscard]] Result<std::vector<Word>> take_program();

 private:
  /// What one placement changes on the timeline.
  struct TimelineChange {
    std::span<const ReceiveEvent> added_events;
    std::optional<std::size_t> removed_event;
    const ScheduledSenderRow* added_sender = nullptr;
    std::uint32_t horizon_cycles = 0;
  };

  void add_reservation(Reservation added);

  /// The reserved interval that a part of a transfer placed at `offset`
  /// and ending at `horizon` on this tile would reach into, if any.
  [[nodiscard]] const Reservation* overlapping_reservation(std::uint32_t offset,
                                                             std::uint32_t horizon) const;
  /// A message's payload window [start, end), and where the message lies
  /// in `senders_` (a tile's lists stay far below 2^32 items).
  struct MessageWindow {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::uint32_t position = 0;
  };
  [[nodiscard]] const MessageWindow* overlapping_message(std::uint32_t start,
                                                         std::uint32_t end) const;
  [[nodiscard]] bool event_blocks_start(std::uint32_t start) const;
  [[nodiscard]] bool lands_on_message_start(const ReceiveEvent& event) const;
  [[nodiscard]] bool collides(const ReceiveEvent& incoming, bool replaces_teardown) const;
  [[nodiscard]] std::optional<std::size_t> replaced_teardown(std::uint32_t cycles) const;
  /// The part of `earliest_receiver_offset` that orders the row's stream
  /// after the tile's current one.
  [[nodiscard]] Result<std::uint32_t> stream_order_offset(const PreparedReceiverRow& row,
                                                          std::uint32_t requested) const;

  void rebuild_indexes();
  void index_sender(std::size_t position);
  void index_event(std::size_t position);
  /// Takes the last teardown at `cycles` out of the sorted events.
  void unindex_teardown(std::uint32_t cycles);
  /// Where the last teardown at `cycles` lies in the sorted events. Events
  /// of one cycle sort in insertion order, so it is the one a replaced
  /// teardown names.
  [[nodiscard]] std::optional<std::size_t> sorted_teardown(std::uint32_t cycles) const;
  [[nodiscard]] std::size_t invalid_groups_after(const TimelineChange& change) const;
  [[nodiscard]] std::optional<std::size_t> restart_point(const TimelineChange& change) const;
  [[nodiscard]] Status assembly_with(const TimelineChange& change, AssemblyTrial& trial) const;
  /// Encodes the timeline with `change` applied into `trial`, from the
  /// restart item up to where the current program takes over again.
  void walk_change(const TimelineChange& change, AssemblyTrial& trial) const;
  /// The latest cycle whose item `change` can alter, the restart item's at least.
  [[nodiscard]] std::uint32_t last_changed_cycles(const TimelineChange& change,
                                                  std::optional<std::size_t> restart) const;

  [[nodiscard]] static bool walked(const AssemblyTrial& trial, const TimelineChange& change);
  /// Runs `trial` for `change` unless it already holds it; the restart item.
  [[nodiscard]] std::optional<std::size_t> prepare_assembly(const TimelineChange& change,
                                                            AssemblyTrial& trial) const;
  /// After the change is applied: puts the stretch `trial` encoded in place
  /// of the program from the restart item to where the trial stopped.
  void splice_assembly(std::optional<std::size_t> restart, const AssemblyTrial& trial);
  /// Encodes the whole timeline afresh.
  void reassemble();
  /// Whether the kept program is what assembling the whole timeline gives.
  [[nodiscard]] bool keeps_program() const {
    return assembled_ && !senders_overlap_ && invalid_groups_ == 0;
  }

  std::vector<ScheduledSenderRow> senders_;
  std::vector<ReceiveEvent> receive_events_;
  std::uint32_t event_cycles_ = 0;
  std::optional<ReceiveStream> receive_stream_;
  /// Intervals reserved by transfers the tile takes no other part in,
  /// disjoint and in time order.
  std::vector<Reservation> reservations_;

  // Indexes kept in step with the fields above, so that queries and trial
  // assemblies cost what the placed row touches, not the tile's history.
  /// The messages' windows, stably sorted by start, packed so that searches
  /// by cycle read a few cache lines instead of a whole row per probe.
  std::vector<MessageWindow> message_windows_;
  /// Only a schedule built from fields can hold overlapping messages.
  bool senders_overlap_ = false;
  /// The receive events stably sorted by cycle: those of one cycle keep
  /// their insertion order.
  std::vector<ReceiveEvent> sorted_events_;
  /// Cycles whose events cannot be encoded together.
  std::size_t invalid_groups_ = 0;
  /// The latest cycle with two or more events, if any (a teardown taken
  /// out later may leave it later than that): past it the encoding does
  /// not depend on the parity of the words before.
  std::optional<std::uint32_t> last_pair_cycles_;
  /// The assembly walk's state before each item of the current timeline.
  std::vector<AssemblyCheckpoint> checkpoints_;
  /// The program of the current timeline without its return word, and
  /// whether its walk reached the horizon (else it ends where the walk
  /// failed, and `finish` assembles the timeline afresh for its error).
  std::vector<Word> program_;
  bool assembled_ = false;
};

/// The timeline behind `schedule`.
[[nodiscard]] const TileTimeline& timeline_of(const TileProgramSchedule& schedule);
[[nodiscard]] TileTimeline& timeline_of(TileProgramSchedule& schedule);

}  // namespace calden
