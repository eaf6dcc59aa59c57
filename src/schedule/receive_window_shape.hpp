// The shape of a receiver row's receive window, worked out once from the
// row's timing at offset 0: placing the row at any offset then only shifts
// its numbers instead of reading the row again.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <vector>

#include "calden/lib/result.hpp"
#include "calden/program/receive_event.hpp"
#include "calden/program/row_timing.hpp"
#include "calden/schedule/receive_window.hpp"

namespace calden {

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

}  // namespace calden
