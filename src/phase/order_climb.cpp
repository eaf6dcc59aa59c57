/*
 * Builds a compact model of a phase's transfer windows from each transfer's timing placed alone on
 * an empty builder, then searches placement orders in that model by random moves. The constructor
 * records each transfer's payload window on its sender and the selection window on each receiver.
 * `length` replays an order by shifting each transfer to the first offset that clears its tiles'
 * last send and receive ends. `climb_order` moves one item at a time, keeps moves that do not
 * lengthen the order, and undoes the rest. It does nothing unless the model `holds`.
 */
#include "phase/order_climb.hpp"

#include <algorithm>
#include <random>

#include "calden/schedule/phase_program_builder.hpp"
#include "phase/placement_record.hpp"
#include "schedule/prepared_row.hpp"

namespace calden::phase {

WindowModel::WindowModel(std::span<const PreparedTransfer> transfers, std::uint16_t tile_count)
    : tile_count_(tile_count) {
  const PhaseProgramBuilder empty(tile_count);
  entries_.reserve(transfers.size());
  for (const PreparedTransfer& transfer : transfers) {
    // A paired transfer or an out-of-range source ends construction early with `holds_` still
    // false, leaving `entries_` partial.
    if (!transfer.reserved_tiles().empty() || transfer.source() >= tile_count) return;
    const auto timing = empty.transfer_timing_at(transfer, 0);
    if (!timing) return;
    entries_.push_back({transfer.source(), timing->payload_start, timing->payload_end,
                        timing->horizon, windows_.size(), 0});
    const std::span<const std::uint16_t> receivers = transfer.receivers();
    const std::span<const PreparedReceiverRow> rows = transfer.receiver_rows();
    for (std::size_t r = 0; r < receivers.size() && r < rows.size(); ++r) {
      const CycleSpan selection = selection_cycles(rows[r]);
      // Receivers and rows are matched by index up to the shorter span; an unknown selection also
      // leaves the model not holding.
      if (receivers[r] >= tile_count || !selection.known) return;
      windows_.push_back({receivers[r], selection.start, selection.end});
      ++entries_.back().window_count;
    }
  }
  holds_ = true;
}

std::int64_t WindowModel::length(std::span<const std::size_t> order, std::int64_t limit) {
  sending_.assign(tile_count_, 0);
  receiving_.assign(tile_count_, 0);
  std::int64_t end = 0;
  for (const std::size_t t : order) {
    const Entry& entry = entries_[t];
    const auto windows = std::span(windows_).subspan(entry.first_window, entry.window_count);
    // The smallest shift at which the payload starts after the sender's last send end: last send
    // end 30 and send_start 10 give offset 20, and it never goes below 0.
    std::int64_t offset = std::max<std::int64_t>(0, sending_[entry.source] - entry.send_start);
    for (const Window& window : windows) {
      offset = std::max(offset, receiving_[window.tile] - window.start);
    }
    sending_[entry.source] = offset + entry.send_end;
    for (const Window& window : windows) receiving_[window.tile] = offset + window.end;
    end = std::max(end, offset + entry.horizon);
    // Once past `limit` the caller only needs to know the order is worse, so the rest of the order
    // is skipped.
    if (end > limit) return end;
  }
  return end;
}

namespace {

/// Moves the item at `from` to `to`, shifting those between by one.
void move_item(std::vector<std::size_t>& order, std::size_t from, std::size_t to) {
  const auto at = [&](std::size_t i) { return order.begin() + static_cast<std::ptrdiff_t>(i); };
  // Both rotations keep the other items' relative order, so moving back from `to` to `from`
  // restores the exact previous order.
  if (from < to) {
    std::rotate(at(from), at(from + 1), at(to + 1));
  } else {
    std::rotate(at(to), at(from), at(from + 1));
  }
}

}  // namespace

void climb_order(WindowModel& model, std::vector<std::size_t>& order, std::size_t moves,
                 std::uint64_t seed) {
  if (order.size() < 2 || !model.holds()) return;
  std::mt19937_64 draw(seed);
  // The first length is computed in full; later calls pass it as the limit so a worse order stops
  // early.
  std::int64_t length = model.length(order);
  for (std::size_t m = 0; m < moves; ++m) {
    const auto from = static_cast<std::size_t>(draw() % order.size());
    const auto to = static_cast<std::size_t>(draw() % order.size());
    if (from == to) continue;
    move_item(order, from, to);
    const std::int64_t moved = model.length(order, length);
    // Equal lengths are accepted, letting the order drift across plateaus.
    if (moved <= length) {
      length = moved;
    } else {
      move_item(order, to, from);
    }
  }
}

}  // namespace calden::phase
