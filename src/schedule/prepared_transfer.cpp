#include "calden/schedule/prepared_transfer.hpp"

#include <cstddef>
#include <utility>

namespace calden {

PreparedTransfer::PreparedTransfer(std::uint16_t source,
                                   std::span<const std::uint16_t> reserved_tiles,
                                   std::span<const std::uint16_t> receivers, MulticastPlan plan,
                                   std::uint32_t words)
    : source_(source),
      reserved_tiles_(reserved_tiles.begin(), reserved_tiles.end()),
      receivers_(receivers.begin(), receivers.end()),
      plan_(std::move(plan)),
      words_(words),
      sender_row_(plan_.sender) {
  read_rows();
}

void PreparedTransfer::assign(std::uint16_t source, std::span<const std::uint16_t> reserved_tiles,
                              std::span<const std::uint16_t> receivers, const MulticastPlan& plan,
                              std::uint32_t words) {
  source_ = source;
  reserved_tiles_.assign(reserved_tiles.begin(), reserved_tiles.end());
  receivers_.assign(receivers.begin(), receivers.end());
  plan_ = plan;
  words_ = words;
  sender_row_ = PreparedSenderRow(plan_.sender);
  read_rows();
}

void PreparedTransfer::read_rows() {
  // Rows prepared before are prepared again in place, keeping their storage.
  const std::size_t count = plan_.receivers.size();
  if (receiver_rows_.size() > count) {
    receiver_rows_.erase(receiver_rows_.begin() + static_cast<std::ptrdiff_t>(count),
                         receiver_rows_.end());
  }
  const std::size_t kept = receiver_rows_.size();
  for (std::size_t i = 0; i < kept; ++i) {
    receiver_rows_[i].assign(plan_.receivers[i], words_, read_timing_);
  }
  receiver_rows_.reserve(count);
  for (std::size_t i = kept; i < count; ++i) receiver_rows_.emplace_back(plan_.receivers[i], words_);
}

}  // namespace calden
