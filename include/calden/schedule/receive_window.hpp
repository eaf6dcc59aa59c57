// Where a plan row's activity lands when it is placed at a schedule offset:
// the receive window of a receiver row (after the tile's previous receive
// stream) and the payload window of a sender row. A receiver row's window is
// worked out once as a shape, which any offset then only shifts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <vector>

#include "calden/lib/result.hpp"
#include "calden/lib/types.hpp"
#include "calden/program/receive_event.hpp"
#include "calden/program/row_timing.hpp"

namespace calden {

/// A tile's most recent receive stream, carried from one placed receiver row
/// to the next.
struct ReceiveStream {
  ReceiveMode mode = ReceiveMode::Ordinary;
  /// Cycle at which the stream's source selection ends.
  std::uint32_t source_end_cycles = 0;
  /// Cycle at which the stream's payload writing ends.
  std::uint32_t pointer_end_cycles = 0;
  /// Byte address at which a contiguous following stream continues writing.
  std::optional<std::uint32_t> next_address;

  friend bool operator==(const ReceiveStream&, const ReceiveStream&) = default;
};

std::ostream& operator<<(std::ostream& out, const ReceiveStream& stream);

/// A receiver row as placed at one offset.
struct ScheduledReceiverWindow {
  /// Events to add to the tile, sorted by cycle.
  std::vector<ReceiveEvent> events;
  std::uint32_t source_start = 0;
  std::uint32_t source_end = 0;
  std::uint32_t payload_start = 0;
  std::uint32_t payload_end = 0;
  std::uint32_t horizon = 0;
  std::optional<std::uint32_t> pointer_address;

  friend bool operator==(const ScheduledReceiverWindow&, const ScheduledReceiverWindow&) = default;
};

std::ostream& operator<<(std::ostream& out, const ScheduledReceiverWindow& window);

struct ScheduledSenderTiming {
  std::uint32_t payload_start = 0;
  std::uint32_t payload_end = 0;
  std::uint32_t horizon = 0;

  friend bool operator==(const ScheduledSenderTiming&, const ScheduledSenderTiming&) = default;
};

std::ostream& operator<<(std::ostream& out, const ScheduledSenderTiming& timing);

/// The cycles of a receive window at one offset, its events aside.
struct ReceiveWindowCycles {
  std::uint32_t source_start = 0;
  std::uint32_t source_end = 0;
  std::uint32_t payload_start = 0;
  std::uint32_t payload_end = 0;
  std::uint32_t horizon = 0;

  friend bool operator==(const ReceiveWindowCycles&, const ReceiveWindowCycles&) = default;
};

std::ostream& operator<<(std::ostream& out, const ReceiveWindowCycles& cycles);

/// The receive window of a row for a number of received words, worked out
/// once from the row's offset-0 timing. At any offset every cycle of the
/// window is that much later, so placing the row only shifts these numbers;
/// each offset fails exactly as `scheduled_receive_window` fails there.
class ReceiveWindowShape {
 public:
  ReceiveWindowShape(ReceiveRowTiming base, std::uint32_t received_words);
  /// Works the shape out afresh from `base`, as the constructor would. The
  /// shape trades event storage with `base`: it takes `base.events` and
  /// leaves its own earlier list there, so reading rows in turn into one
  /// timing and shape allocates nothing once both have grown.
  void assign(ReceiveRowTiming& base, std::uint32_t received_words);

  /// Whether the row continues `previous` without a pointer event of its
  /// own: both ordinary, and `previous` stopped where this row points.
  [[nodiscard]] bool carries_pointer(const std::optional<ReceiveStream>& previous) const;
  /// The window's cycles at `schedule_offset`, or its error there.
  [[nodiscard]] Result<ReceiveWindowCycles> cycles_at(std::uint32_t schedule_offset,
                                                      bool carries_pointer) const;
  /// The window's events at offset 0, sorted by cycle; at an offset that
  /// `cycles_at` accepts each is that many cycles later. A row that carries
  /// the previous pointer leaves out its pointer event (`keeps`).
  [[nodiscard]] std::span<const ReceiveEvent> events() const { return events_; }
  [[nodiscard]] static bool keeps(const ReceiveEvent& event, bool carries_pointer) {
    return !carries_pointer || event.kind != ReceiveEventKind::Pointer;
  }
  /// The whole window at `schedule_offset` after `previous`.
  [[nodiscard]] Result<ScheduledReceiverWindow> window_at(
      std::uint32_t schedule_offset, const std::optional<ReceiveStream>& previous) const;

  /// The row's mode, pointer address and control cycles at offset 0.
  [[nodiscard]] ReceiveMode mode() const { return mode_; }
  [[nodiscard]] std::optional<std::uint32_t> pointer_address() const { return pointer_address_; }
  [[nodiscard]] std::optional<std::uint32_t> source_cycles() const { return source_cycles_; }
  [[nodiscard]] std::optional<std::uint32_t> format_start_cycles() const {
    return format_start_cycles_;
  }
  [[nodiscard]] std::optional<std::uint32_t> pointer_cycles() const { return pointer_cycles_; }

 private:
  ReceiveWindowShape() = default;

  ReceiveMode mode_ = ReceiveMode::Ordinary;
  std::optional<std::uint32_t> pointer_address_;
  std::optional<std::uint32_t> source_cycles_;
  std::optional<std::uint32_t> format_start_cycles_;
  std::optional<std::uint32_t> pointer_cycles_;
  /// The latest cycle of the row's timing: an offset that moves it past
  /// 2^32 - 1 moves the row out of range.
  std::uint32_t latest_cycles_ = 0;
  /// Why the row has no source window, or its bounds at offset 0 (an end
  /// that does not fit 32 bits is absent).
  std::optional<ExchangeError> source_error_;
  std::uint32_t source_start_ = 0;
  std::optional<std::uint32_t> source_end_;
  /// Why the row has no payload window, or its bounds at offset 0.
  std::optional<ExchangeError> payload_error_;
  std::uint32_t payload_start_ = 0;
  std::optional<std::uint32_t> payload_end_;
  /// Cycles the row keeps after its last source or payload activity.
  std::uint32_t guard_ = 0;
  std::vector<ReceiveEvent> events_;
  Status with_pointer_valid_;
  Status without_pointer_valid_;
};

/// The receive window of a row whose offset-0 timing is `base`, placed at
/// `schedule_offset` after the tile's `previous` stream.
[[nodiscard]] Result<ScheduledReceiverWindow> scheduled_receive_window(
    const ReceiveRowTiming& base, std::uint32_t schedule_offset, std::uint32_t received_words,
    const std::optional<ReceiveStream>& previous);

/// Payload window and horizon of a sender row at `schedule_offset`.
[[nodiscard]] Result<ScheduledSenderTiming> scheduled_sender_timing(const Row& row,
                                                                    std::uint32_t schedule_offset);

}  // namespace calden
