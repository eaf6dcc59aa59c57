/*
 * Reads a sender or receiver row once, at offset 0, and keeps the result so that later placements
 * only add an offset. A receiver row can also be re-prepared in place, reusing the event storage
 * it already owns.
 */
#include "schedule/prepared_row.hpp"

#include <cassert>
#include <utility>

#include "lib/checked.hpp"

namespace calden {

// The row is copied, so the prepared row stays valid after the caller's row goes away.
PreparedSenderRow::PreparedSenderRow(const Row& row) : row_(row), base_(sender_row_timing(row, 0)) {}

Result<SenderRowTiming> PreparedSenderRow::timing_at(std::uint32_t schedule_offset) const {
  // Only a row that reads has a base; any other fails as it would at the offset.
  if (!base_) return sender_row_timing(row_, schedule_offset);
  // The cycle counter only grows, so the row overflows exactly when its horizon does.
  const auto horizon = checked::add_or(base_->horizon_cycles, schedule_offset,
                                       ExchangeError::schedule("sender event horizon overflow"));
  if (!horizon) return fail(horizon.error());
  // For example, a base of start 4, end 10 and horizon 12 at offset 100 gives 104, 110 and 112.
  return SenderRowTiming{base_->start_cycles + schedule_offset,
                         base_->end_cycles + schedule_offset, *horizon};
}

namespace {

Result<ReceiveWindowShape> read_shape(const Row& row, std::uint32_t received_words) {
  auto base = receive_row_timing(row, 0);
  if (!base) return fail(base.error());
  // MAX_EVENTS bounds the events of a row that reads without error, as the header explains.
  assert(base->events.size() <= PreparedReceiverRow::MAX_EVENTS &&
         "a read row has one control per role");
  return ReceiveWindowShape(std::move(*base), received_words);
}

}  // namespace

PreparedReceiverRow::PreparedReceiverRow(const Row& row, std::uint32_t received_words)
    : shape_(read_shape(row, received_words)), received_words_(received_words) {}

void PreparedReceiverRow::assign(const Row& row, std::uint32_t received_words,
                                 ReceiveRowTiming& timing) {
  received_words_ = received_words;
  // On a read error, the old shape is replaced by the error. `received_words_` is still updated.
  if (Status read = read_receive_row_timing(row, 0, timing); !read) {
    shape_ = fail(read.error());
    return;
  }
  assert(timing.events.size() <= MAX_EVENTS && "a read row has one control per role");
  // When a shape already exists, it is re-assigned so that its event vector keeps its capacity.
  if (shape_) {
    shape_->assign(timing, received_words);
  } else {
    shape_ = ReceiveWindowShape(std::move(timing), received_words);
  }
}

}  // namespace calden
