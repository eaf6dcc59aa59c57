// PreparedTransfer: one transfer of a phase with its rows read once, so the
// builder's offset search, trial assembly and append only shift what was
// read. Preparing never fails: an error of a row is reported where the
// builder would read that row.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "calden/planning/multicast_plan.hpp"

namespace calden {

// The library's own: a row read once.
class PreparedSenderRow;
class PreparedReceiverRow;

class PreparedTransfer {
 public:
  /// The transfer of `plan` (planned at offset 0, addresses patched) from
  /// `source` to `receivers`, each receiving `words` words, with
  /// `reserved_tiles` kept busy while it is sent.
  PreparedTransfer(std::uint16_t source, std::span<const std::uint16_t> reserved_tiles,
                   std::span<const std::uint16_t> receivers, MulticastPlan plan,
                   std::uint32_t words);
  /// A transfer of nothing from tile 0, to be given a transfer by `assign`.
  PreparedTransfer() : PreparedTransfer(0, {}, {}, {}, 0) {}
  PreparedTransfer(const PreparedTransfer& other);
  /// A transfer moved from may only be given another by `assign`, assigned
  /// to or destroyed.
  PreparedTransfer(PreparedTransfer&& other) noexcept;
  PreparedTransfer& operator=(const PreparedTransfer& other);
  PreparedTransfer& operator=(PreparedTransfer&& other) noexcept;
  ~PreparedTransfer();

  /// Prepares another transfer in place, as the constructor would, reusing
  /// this one's storage: a caller that prepares its transfers one at a time
  /// allocates only while the storage grows.
  void assign(std::uint16_t source, std::span<const std::uint16_t> reserved_tiles,
              std::span<const std::uint16_t> receivers, const MulticastPlan& plan,
              std::uint32_t words);

  [[nodiscard]] std::uint16_t source() const { return source_; }
  [[nodiscard]] std::span<const std::uint16_t> reserved_tiles() const { return reserved_tiles_; }
  [[nodiscard]] std::span<const std::uint16_t> receivers() const { return receivers_; }
  [[nodiscard]] const MulticastPlan& plan() const { return plan_; }
  [[nodiscard]] std::uint32_t words() const { return words_; }

  /// The rows as read, for the builder.
  [[nodiscard]] const PreparedSenderRow& sender_row() const;
  /// One per receiver row of the plan, in order.
  [[nodiscard]] std::span<const PreparedReceiverRow> receiver_rows() const;

 private:
  /// Reads the plan's rows.
  void read_rows();

  std::uint16_t source_;
  std::vector<std::uint16_t> reserved_tiles_;
  std::vector<std::uint16_t> receivers_;
  MulticastPlan plan_;
  std::uint32_t words_;
  /// The rows as read, and where each receiver row is read before its shape
  /// takes the events.
  struct Rows;
  std::unique_ptr<Rows> rows_;
};

}  // namespace calden
