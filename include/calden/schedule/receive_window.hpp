// Where a plan row's activity lands when it is placed at a schedule offset:
// the receive window of a receiver row (after the tile's previous receive
// stream) and the payload window of a sender row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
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

/// The receive window of a row whose offset-0 timing is `base`, placed at
/// `schedule_offset` after the tile's `previous` stream.
[[nodiscard]] Result<ScheduledReceiverWindow> scheduled_receive_window(
    const ReceiveRowTiming& base, std::uint32_t schedule_offset, std::uint32_t received_words,
    const std::optional<ReceiveStream>& previous);

/// Payload window and horizon of a sender row at `schedule_offset`.
[[nodiscard]] Result<ScheduledSenderTiming> scheduled_sender_timing(const Row& row,
                                                                    std::uint32_t schedule_offset);

}  // namespace calden
