/*
 * Plans a multicast from one sender to a set of logical receivers. After checking the count, the
 * sender and the receiver set, it takes each receiver's time to mux from the sender. The sender
 * starts when the earliest receiver can select it, plus the caller's offset. It then builds one
 * sender row and one receiver row per receiver, in input order. Receive pointers hold a
 * placeholder address until the caller patches them, and a debug event is logged for each plan
 * that is fully built.
 */
#include <algorithm>
#include <cstdint>
#include <vector>

#include "calden/encoding/exchange_encoders.hpp"
#include "calden/encoding/instruction_words.hpp"
#include "calden/topology/route.hpp"
#include "calden/topology/topology.hpp"
#include "lib/checked.hpp"
#include "planning/plan_events.hpp"
#include "planning/transfer_rows.hpp"

namespace calden {
namespace {

/// Word address the receive pointers hold until the caller patches them
/// (byte address 0x50000).
constexpr std::uint32_t RECEIVE_POINTER_PLACEHOLDER = 0x14000;
/// Latest cycle at which the sender may start or a receiver select it.
constexpr std::int64_t LAST_MULTICAST_CYCLE = 4095;
/// Send control of a payload addressed to several receivers.
constexpr std::uint32_t MULTICAST_DIRECTION = 3;

/// Whether `receivers` are valid tiles, distinct and without the sender.
bool is_receiver_set(std::uint16_t sender, std::span<const std::uint16_t> receivers,
                     std::size_t tile_count) {
  if (receivers.empty()) return false;
  if (std::ranges::any_of(receivers, [&](std::uint16_t tile) { return tile >= tile_count; })) {
    return false;
  }
  // Appending the sender before sorting lets one adjacent_find catch both a repeated receiver and
  // the sender among its own receivers; sender 3 with receivers {5, 3} sorts to {3, 3, 5} and
  // fails.
  std::vector<std::uint16_t> tiles;
  tiles.reserve(receivers.size() + 1);
  tiles.assign(receivers.begin(), receivers.end());
  tiles.push_back(sender);
  std::ranges::sort(tiles);
  return std::ranges::adjacent_find(tiles) == tiles.end();
}

Row multicast_receiver_row(std::uint32_t source_physical, std::uint32_t receiver_physical,
                           std::uint32_t receive_cycle, std::uint32_t count) {
  // The three window words depend on the receiver's row phase and carry the placeholder pointer
  // that patch_receiver_address later replaces.
  const auto window = transfer_rows::receive_window_words(
      count, transfer_rows::receiver_phase(receiver_physical), RECEIVE_POINTER_PLACEHOLDER);
  // The row is a sync, a source select at receive_cycle naming the sender's physical tile, the
  // three window words, a return, and zero padding.
  return {SYNC_ROW_INSTRUCTION,
          delay_xpic(receive_cycle, 0, source_physical),
          window[0],
          window[1],
          window[2],
          RETURN_INSTRUCTION,
          0,
          0,
          0};
}

}  // namespace

Result<MulticastPlan> Topology::multicast(std::uint16_t sender_logical,
                                          std::span<const std::uint16_t> receiver_logical,
                                          std::uint32_t count,
                                          std::uint32_t schedule_offset) const {
  if (const auto valid = validate_count(count); !valid) return fail(valid.error());
  const auto sender = physical(sender_logical);
  if (!sender) return fail(sender.error());
  const std::uint32_t source_physical = *sender;
  if (!is_receiver_set(sender_logical, receiver_logical, tile_count())) {
    return fail(ExchangeError::receiver_set());
  }

  // Mux times may be negative. For example, times {-5, 2} give a natural start of 5 and receive
  // cycles 0 and 7, while times {3, 4} give a start of 0 and receive cycles 3 and 4.
  std::vector<std::int32_t> mux_times;
  mux_times.reserve(receiver_logical.size());
  for (const std::uint16_t receiver : receiver_logical) {
    mux_times.push_back(time_to_mux(source_physical, logical_to_physical_[receiver]));
  }
  const std::int64_t minimum_mux = std::ranges::min(mux_times);

  // The sender starts as soon as the earliest receiver can select it.
  const auto natural_start = static_cast<std::uint32_t>(std::max<std::int64_t>(-minimum_mux, 0));
  // The checked add fails on 32-bit overflow of start plus offset, and any start past cycle 4095
  // is rejected as well.
  const auto start = checked::add(natural_start, schedule_offset);
  if (!start || *start > LAST_MULTICAST_CYCLE) {
    return fail(ExchangeError::schedule("multicast start cycle"));
  }
  const std::int64_t start_cycle = *start;
  // One receiver gets the direction toward its tile; any larger set uses MULTICAST_DIRECTION.
  const std::uint32_t send_direction =
      receiver_logical.size() == 1
          ? direction(source_physical, logical_to_physical_[receiver_logical[0]])
          : MULTICAST_DIRECTION;
  // The sender row is timed one cycle before start_cycle, so a start of 0 passes -1.
  const auto sender_row = transfer_rows::payload_sender_row(
      static_cast<std::int32_t>(start_cycle - 1), count, send_direction);
  if (!sender_row) return fail(sender_row.error());

  MulticastPlan plan{*sender_row, {}};
  plan.receivers.reserve(receiver_logical.size());
  for (std::size_t index = 0; index < receiver_logical.size(); ++index) {
    // Because the start is at least -min(mux_times), receive_cycle is never negative here; the
    // upper limit fails when a receiver's mux time carries it past cycle 4095.
    const std::int64_t receive_cycle = start_cycle + mux_times[index];
    if (receive_cycle < 0 || receive_cycle > LAST_MULTICAST_CYCLE) {
      return fail(ExchangeError::schedule("multicast receive cycle"));
    }
    plan.receivers.push_back(
        multicast_receiver_row(source_physical, logical_to_physical_[receiver_logical[index]],
                               static_cast<std::uint32_t>(receive_cycle), count));
  }
  // Logged only after every receiver row is built, so a failed plan emits no event.
  plan_events::assembled_multicast(sender_logical, receiver_logical, count, schedule_offset);
  return plan;
}

}  // namespace calden
