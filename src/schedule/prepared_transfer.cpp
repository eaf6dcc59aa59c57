/*
 * Holds one transfer's source, tiles, receivers, plan and word count, together with its plan rows
 * read into PreparedSenderRow and PreparedReceiverRow. `read_rows` prepares the receiver rows
 * after each construction or `assign`. Rows sit behind a pointer, so moves are cheap. Copies
 * duplicate them. `assign` reuses the existing rows and their event storage instead of allocating
 * again.
 */
#include "calden/schedule/prepared_transfer.hpp"

#include <cstddef>
#include <utility>

#include "schedule/prepared_row.hpp"

namespace calden {

// `read_timing` is scratch space for reading receiver rows. It is shared by every receiver in turn
// and swaps event storage with each one.
struct PreparedTransfer::Rows {
  explicit Rows(const Row& sender_row) : sender(sender_row) {}

  PreparedSenderRow sender;
  std::vector<PreparedReceiverRow> receivers;
  ReceiveRowTiming read_timing;
};

// The Rows are built from the stored `plan_`, and `read_rows` then prepares one receiver row per
// plan receiver.
PreparedTransfer::PreparedTransfer(std::uint16_t source,
                                   std::span<const std::uint16_t> reserved_tiles,
                                   std::span<const std::uint16_t> receivers, MulticastPlan plan,
                                   std::uint32_t words)
    : source_(source),
      reserved_tiles_(reserved_tiles.begin(), reserved_tiles.end()),
      receivers_(receivers.begin(), receivers.end()),
      plan_(std::move(plan)),
      words_(words),
      rows_(std::make_unique<Rows>(plan_.sender)) {
  read_rows();
}

// A deep copy of Rows, so the two transfers never share prepared rows or scratch storage.
PreparedTransfer::PreparedTransfer(const PreparedTransfer& other)
    : source_(other.source_),
      reserved_tiles_(other.reserved_tiles_),
      receivers_(other.receivers_),
      plan_(other.plan_),
      words_(other.words_),
      rows_(std::make_unique<Rows>(*other.rows_)) {}

PreparedTransfer::PreparedTransfer(PreparedTransfer&& other) noexcept = default;

PreparedTransfer& PreparedTransfer::operator=(const PreparedTransfer& other) {
  // Copies into a temporary, then move-assigns it. If the copy throws, `*this` is left unchanged.
  if (this != &other) *this = PreparedTransfer(other);
  return *this;
}

PreparedTransfer& PreparedTransfer::operator=(PreparedTransfer&& other) noexcept = default;

PreparedTransfer::~PreparedTransfer() = default;

const PreparedSenderRow& PreparedTransfer::sender_row() const { return rows_->sender; }

std::span<const PreparedReceiverRow> PreparedTransfer::receiver_rows() const {
  return rows_->receivers;
}

void PreparedTransfer::assign(std::uint16_t source, std::span<const std::uint16_t> reserved_tiles,
                              std::span<const std::uint16_t> receivers, const MulticastPlan& plan,
                              std::uint32_t words) {
  source_ = source;
  reserved_tiles_.assign(reserved_tiles.begin(), reserved_tiles.end());
  receivers_.assign(receivers.begin(), receivers.end());
  plan_ = plan;
  words_ = words;
  // A transfer moved from has no rows to reuse.
  if (!rows_) rows_ = std::make_unique<Rows>(plan_.sender);
  // The sender row is rebuilt outright, because PreparedSenderRow has no in-place assign.
  rows_->sender = PreparedSenderRow(plan_.sender);
  read_rows();
}

// With 3 prepared rows and a plan of 5 receivers, 3 are re-assigned and 2 are emplaced. With a
// plan of 2, the third row is erased and the other 2 are re-assigned.
void PreparedTransfer::read_rows() {
  // Rows prepared before are prepared again in place, keeping their storage.
  std::vector<PreparedReceiverRow>& receiver_rows = rows_->receivers;
  const std::size_t count = plan_.receivers.size();
  if (receiver_rows.size() > count) {
    receiver_rows.erase(receiver_rows.begin() + static_cast<std::ptrdiff_t>(count),
                        receiver_rows.end());
  }
  const std::size_t kept = receiver_rows.size();
  for (std::size_t i = 0; i < kept; ++i) {
    // Each kept row reads into the shared `read_timing`, so storage passes from row to row instead
    // of being freed.
    receiver_rows[i].assign(plan_.receivers[i], words_, rows_->read_timing);
  }
  receiver_rows.reserve(count);
  for (std::size_t i = kept; i < count; ++i) receiver_rows.emplace_back(plan_.receivers[i], words_);
}

}  // namespace calden
