// Improving a placement order in a model of the windows that bound a phase:
// each transfer takes its sender's payload window and each receiver's source
// window as placed alone, at the first offset after its tiles' last windows.
// An order's length there costs a few operations per transfer, so many
// orders can be tried before one is placed on a builder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "calden/schedule/prepared_transfer.hpp"

namespace calden::phase {

/// The windows of a set of transfers on `tile_count` tiles.
class WindowModel {
 public:
  /// The model of `transfers`, whose tiles are numbered below `tile_count`.
  /// It holds none where a transfer holds a partner tile or cannot be timed
  /// alone (see `holds`).
  WindowModel(std::span<const PreparedTransfer> transfers, std::uint16_t tile_count);

  /// Whether every transfer is in the model.
  [[nodiscard]] bool holds() const { return holds_; }

  /// Where `order` (indices into the transfers) ends, or a value above
  /// `limit` as soon as it passes it.
  [[nodiscard]] std::int64_t length(std::span<const std::size_t> order,
                                    std::int64_t limit = std::numeric_limits<std::int64_t>::max());

 private:
  struct Entry {
    std::uint16_t source = 0;
    std::int64_t send_start = 0;
    std::int64_t send_end = 0;
    std::int64_t horizon = 0;
    std::size_t first_window = 0;
    std::size_t window_count = 0;
  };
  struct Window {
    std::uint16_t tile = 0;
    std::int64_t start = 0;
    std::int64_t end = 0;
  };

  std::uint16_t tile_count_ = 0;
  bool holds_ = false;
  std::vector<Entry> entries_;
  std::vector<Window> windows_;
  /// Each tile's last send end and last receive end while an order is read.
  std::vector<std::int64_t> sending_;
  std::vector<std::int64_t> receiving_;
};

/// `order` improved in the model: `moves` times one transfer moves to
/// another place, both drawn from `seed` (the same on every platform), and
/// the move stays where the order's length does not grow.
void climb_order(WindowModel& model, std::vector<std::size_t>& order, std::size_t moves,
                 std::uint64_t seed);

}  // namespace calden::phase
