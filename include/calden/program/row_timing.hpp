// Row timing: when a plan row's payload starts and ends, when each receive
// control takes effect, and when the row is over, at a schedule offset.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <vector>

#include "calden/lib/result.hpp"
#include "calden/lib/types.hpp"
#include "calden/program/receive_event.hpp"

namespace calden {

struct SenderRowTiming {
  std::uint32_t start_cycles = 0;
  std::uint32_t end_cycles = 0;
  std::uint32_t horizon_cycles = 0;

  friend bool operator==(const SenderRowTiming&, const SenderRowTiming&) = default;
};

std::ostream& operator<<(std::ostream& out, const SenderRowTiming& timing);

struct ReceiveRowTiming {
  ReceiveMode mode = ReceiveMode::Ordinary;
  /// In row order, which is also non-decreasing cycle order.
  std::vector<ReceiveEvent> events;
  std::optional<std::uint32_t> neutral_cycles;
  std::optional<std::uint32_t> source_cycles;
  std::optional<std::uint32_t> format_start_cycles;
  std::optional<std::uint32_t> format_end_cycles;
  std::optional<std::uint32_t> pointer_cycles;
  std::uint32_t horizon_cycles = 0;
  /// Byte address of the row's receive pointer.
  std::optional<std::uint32_t> pointer_address;

  friend bool operator==(const ReceiveRowTiming&, const ReceiveRowTiming&) = default;
};

std::ostream& operator<<(std::ostream& out, const ReceiveRowTiming& timing);

[[nodiscard]] Result<SenderRowTiming> sender_row_timing(const Row& row,
                                                        std::uint32_t schedule_offset);
[[nodiscard]] Result<ReceiveRowTiming> receive_row_timing(const Row& row,
                                                          std::uint32_t schedule_offset);
/// `receive_row_timing` into `timing`, reusing the storage of its events; on
/// failure `timing` holds what was read before the error.
[[nodiscard]] Status read_receive_row_timing(const Row& row, std::uint32_t schedule_offset,
                                             ReceiveRowTiming& timing);
/// `base` with every cycle moved `offset` later, without reading the row again.
[[nodiscard]] Result<ReceiveRowTiming> receive_row_timing_from_base(const ReceiveRowTiming& base,
                                                                    std::uint32_t offset);

}  // namespace calden
