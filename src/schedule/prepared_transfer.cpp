#include "calden/schedule/prepared_transfer.hpp"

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
  receiver_rows_.clear();
  receiver_rows_.reserve(plan_.receivers.size());
  for (const Row& row : plan_.receivers) receiver_rows_.emplace_back(row, words_);
}

}  // namespace calden
