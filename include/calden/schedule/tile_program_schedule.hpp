// TileProgramSchedule: everything one tile does in one exchange phase - its
// outgoing messages, its receive controls, its horizon and its current
// receive stream - with the searches for the earliest legal offsets, the
// checked appends that place rows on its timeline, and its program.
#pragma once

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

namespace calden {

// The library's own: the timeline behind a schedule.
class TileTimeline;

/// A plain value: copying a schedule copies everything placed on it.
class TileProgramSchedule {
 public:
  /// An empty schedule.
  TileProgramSchedule();
  TileProgramSchedule(std::vector<ScheduledSenderRow> senders,
                      std::vector<ReceiveEvent> receive_events, std::uint32_t event_cycles,
                      std::optional<ReceiveStream> receive_stream);
  TileProgramSchedule(const TileProgramSchedule& other);
  TileProgramSchedule(TileProgramSchedule&& other) noexcept;
  TileProgramSchedule& operator=(const TileProgramSchedule& other);
  TileProgramSchedule& operator=(TileProgramSchedule&& other) noexcept;
  ~TileProgramSchedule();

  /// Outgoing messages, in insertion order.
  [[nodiscard]] std::span<const ScheduledSenderRow> senders() const;
  /// Receive controls, in insertion order.
  [[nodiscard]] std::span<const ReceiveEvent> receive_events() const;
  /// The tile's horizon: the largest horizon of everything placed on it.
  [[nodiscard]] std::uint32_t event_cycles() const;
  /// The most recently placed receive stream.
  [[nodiscard]] const std::optional<ReceiveStream>& receive_stream() const;

  /// Smallest offset at or after `requested` at which `row` can be sent.
  [[nodiscard]] Result<std::uint32_t> earliest_sender_offset(const Row& row,
                                                             std::uint32_t requested) const;
  /// Earliest legal offset at or after `requested` for a receiver row
  /// carrying `received_words` words.
  [[nodiscard]] Result<std::uint32_t> earliest_receiver_offset(const Row& row,
                                                               std::uint32_t received_words,
                                                               std::uint32_t requested) const;

  /// Places an outgoing message; the schedule is unchanged on failure.
  [[nodiscard]] Status append_sender_at(const Row& row, std::uint32_t schedule_offset);
  /// Places a receive stream; the schedule is unchanged on failure.
  [[nodiscard]] Result<ScheduledReceiverWindow> append_receiver_at(const Row& row,
                                                                   std::uint32_t schedule_offset,
                                                                   std::uint32_t received_words);

  /// The tile's program; the schedule is unchanged.
  [[nodiscard]] Result<std::vector<Word>> finish() const;

 private:
  friend const TileTimeline& timeline_of(const TileProgramSchedule& schedule);
  friend TileTimeline& timeline_of(TileProgramSchedule& schedule);

  /// Room for the timeline, kept in the schedule rather than on the heap so
  /// that a phase's schedules lie side by side without an allocation each,
  /// each on four whole cache lines of its own.
  static constexpr std::size_t TIMELINE_BYTES = 256;
  static constexpr std::size_t TIMELINE_ALIGNMENT = 64;
  alignas(TIMELINE_ALIGNMENT) std::byte timeline_[TIMELINE_BYTES];
};

}  // namespace calden
