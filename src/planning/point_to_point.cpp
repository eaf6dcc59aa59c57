#include <cstdint>

#include "calden/encoding/exchange_encoders.hpp"
#include "calden/encoding/instruction_words.hpp"
#include "calden/topology/route.hpp"
#include "calden/topology/topology.hpp"
#include "planning/plan_events.hpp"
#include "planning/transfer_rows.hpp"

namespace calden {
namespace {

/// Advance field of the receiver's first XPIC delay: its mux selects the
/// sender at cycle 113, and the sender starts 112 - mux_time cycles in.
constexpr std::uint32_t SOURCE_SELECT_DELAY = 112;
/// Word 0 of a point-to-point receiver row: the source select is the first
/// instruction after the sync.
constexpr Word SOURCE_SELECT_PATCH_INDEX = 1;

/// 111 - mux_time, when it fits a delay word (-1: no delay word).
Result<std::int32_t> point_sender_delay(std::int32_t mux_time) {
  const std::int64_t sender_delay = std::int64_t{SOURCE_SELECT_DELAY} - 1 - std::int64_t{mux_time};
  if (sender_delay < -1 || sender_delay > layout::delay::ADVANCE.max()) {
    return fail(ExchangeError::schedule("sender delay"));
  }
  return static_cast<std::int32_t>(sender_delay);
}

Row point_receiver_row(std::uint32_t count, std::uint32_t receiver_physical) {
  const auto window = transfer_rows::receive_window_words(
      count, transfer_rows::receiver_phase(receiver_physical), 0);
  return {SOURCE_SELECT_PATCH_INDEX,
          SYNC_ROW_INSTRUCTION,
          delay_xpic(SOURCE_SELECT_DELAY, 0, 0),
          window[0],
          window[1],
          window[2],
          RETURN_INSTRUCTION,
          0,
          0};
}

}  // namespace

Result<MulticastPlan> Topology::point_to_point(std::uint16_t sender_logical,
                                               std::uint16_t receiver_logical,
                                               std::uint32_t count) const {
  if (const auto valid = validate_count(count); !valid) return fail(valid.error());
  if (sender_logical == receiver_logical) return fail(ExchangeError::duplicate_tile());
  const auto sender = physical(sender_logical);
  if (!sender) return fail(sender.error());
  const auto receiver = physical(receiver_logical);
  if (!receiver) return fail(receiver.error());

  const auto sender_delay = point_sender_delay(time_to_mux(*sender, *receiver));
  if (!sender_delay) return fail(sender_delay.error());
  const auto sender_row =
      transfer_rows::payload_sender_row(*sender_delay, count, direction(*sender, *receiver));
  if (!sender_row) return fail(sender_row.error());

  MulticastPlan plan{*sender_row, {point_receiver_row(count, *receiver)}};
  plan_events::assembled_point_to_point(sender_logical, receiver_logical, count);
  return plan;
}

}  // namespace calden
