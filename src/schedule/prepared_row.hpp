// Plan rows read once, at offset 0. Placing a row at a schedule offset then
// shifts the numbers read instead of reading the row again: a sender row's
// payload window and horizon, a receiver row's receive window shape.
#pragma once

#include <cstddef>
#include <cstdint>

#include "calden/lib/result.hpp"
#include "calden/lib/types.hpp"
#include "calden/program/row_timing.hpp"
#include "schedule/receive_window_shape.hpp"

namespace calden {

/// A sender row and its timing at offset 0.
class PreparedSenderRow {
 public:
  explicit PreparedSenderRow(const Row& row);

  [[nodiscard]] const Row& row() const { return row_; }
  /// `sender_row_timing(row, 0)`.
  [[nodiscard]] const Result<SenderRowTiming>& base() const { return base_; }
  /// `sender_row_timing(row, schedule_offset)`, shifted from the base.
  [[nodiscard]] Result<SenderRowTiming> timing_at(std::uint32_t schedule_offset) const;

 private:
  Row row_;
  Result<SenderRowTiming> base_;
};

/// A receiver row carrying a number of words, read at offset 0 into the
/// shape of its receive window.
class PreparedReceiverRow {
 public:
  /// At most one control of each role - source, teardown, pointer, format
  /// start and format end - is in a row that reads without error.
  static constexpr std::size_t MAX_EVENTS = 5;

  PreparedReceiverRow(const Row& row, std::uint32_t received_words);
  /// Prepares another row in place, as the constructor would, reading it
  /// into `timing` and trading event storage with it (`ReceiveWindowShape::assign`).
  void assign(const Row& row, std::uint32_t received_words, ReceiveRowTiming& timing);

  /// The window's shape, or the error of `receive_row_timing(row, 0)`.
  [[nodiscard]] const Result<ReceiveWindowShape>& shape() const { return shape_; }
  [[nodiscard]] std::uint32_t received_words() const { return received_words_; }

 private:
  Result<ReceiveWindowShape> shape_;
  std::uint32_t received_words_;
};

}  // namespace calden
