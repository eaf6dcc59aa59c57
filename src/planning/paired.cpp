#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "calden/encoding/exchange_encoders.hpp"
#include "calden/encoding/instruction_words.hpp"
#include "calden/planning/sender_control.hpp"
#include "calden/program/control_encoding.hpp"
#include "calden/program/receive_event.hpp"
#include "calden/topology/route.hpp"
#include "calden/topology/topology.hpp"
#include "lib/checked.hpp"
#include "planning/transfer_rows.hpp"

namespace calden {
namespace {

/// Fewest words of a paired transfer.
constexpr std::uint32_t MIN_PAIRED_WORDS = 64;
/// Send control of a paired transfer to several pairs.
constexpr std::uint8_t SEVERAL_PAIRS_SEND_CONTROL = 7;
/// The `b` flag of a paired XPIC control, and the selector of a PIC format.
constexpr std::uint32_t PAIRED = 1;
constexpr std::uint32_t FORMAT_END = 0;
/// The format starts this many cycles, plus the receiver's row phase, after
/// the source select.
constexpr std::uint32_t FORMAT_START_DELAY = 51;
/// The receive pointer follows the format start by this many cycles.
constexpr std::uint32_t POINTER_AFTER_FORMAT = 2;
/// A paired receiver row ends this many cycles after its last control.
constexpr std::uint32_t ROW_TAIL_CYCLES = 7;
/// Most controls of one paired receiver row.
constexpr std::size_t MAX_PAIRED_EVENTS = 5;

/// Receivers valid for a paired plan: distinct, without the sender or its
/// partner, and each with its partner in the list.
Status check_paired_receivers(const Topology& topology, std::uint16_t sender,
                              std::span<const std::uint16_t> receivers) {
  std::vector<std::uint16_t> sorted(receivers.begin(), receivers.end());
  std::ranges::sort(sorted);
  const auto listed = [&](std::uint16_t tile) { return std::ranges::binary_search(sorted, tile); };
  if (std::ranges::adjacent_find(sorted) != sorted.end() || listed(sender)) {
    return fail(ExchangeError::receiver_set());
  }
  const auto sender_partner = topology.paired_logical(sender);
  if (!sender_partner) return fail(sender_partner.error());
  if (listed(*sender_partner)) return fail(ExchangeError::receiver_set());
  for (const std::uint16_t receiver : receivers) {
    const auto partner = topology.paired_logical(receiver);
    if (!partner || !listed(*partner)) return fail(ExchangeError::receiver_set());
  }
  return {};
}

/// The cycle at which the early tile of a pair selects the sender: its route
/// time moved by max(1 - minimum_double_mux, 0), so the earliest pair of the
/// plan selects at cycle 1. Either value beyond 32 signed bits has no timing.
Result<std::uint32_t> paired_source_event(std::int32_t route_time,
                                          std::int32_t minimum_double_mux) {
  constexpr std::int64_t largest = std::numeric_limits<std::int32_t>::max();
  const std::int64_t epoch_shift = std::max<std::int64_t>(1 - std::int64_t{minimum_double_mux}, 0);
  const std::int64_t source_event = route_time + epoch_shift;
  if (epoch_shift > largest || source_event < 0 || source_event > largest) {
    return fail(ExchangeError::schedule("paired source timing"));
  }
  return static_cast<std::uint32_t>(source_event);
}

/// `cycles` + `later`; the horizon lies beyond every control, so an
/// overflow here is an overflow of the horizon.
Result<std::uint32_t> control_cycle(std::uint32_t cycles, std::uint32_t later) {
  return checked::add_or(cycles, later, ExchangeError::schedule("paired receive horizon overflow"));
}

/// The controls of one paired receiver row, sorted by cycle.
class PairedEvents {
 public:
  void add(std::uint32_t cycles, Word instruction, ReceiveEventKind kind) {
    events_[size_++] = {cycles, instruction, kind};
  }
  [[nodiscard]] std::span<const ReceiveEvent> sorted() {
    std::ranges::stable_sort(list(), {}, &ReceiveEvent::cycles);
    return list();
  }

 private:
  [[nodiscard]] std::span<ReceiveEvent> list() { return std::span(events_).first(size_); }

  std::array<ReceiveEvent, MAX_PAIRED_EVENTS> events_{};
  std::size_t size_ = 0;
};

bool has_coincident_controls(std::span<const ReceiveEvent> sorted) {
  return std::ranges::adjacent_find(sorted, {}, &ReceiveEvent::cycles) != sorted.end();
}

}  // namespace

Result<std::uint16_t> Topology::paired_logical(std::uint16_t logical) const {
  const auto own = physical(logical);
  if (!own) return fail(own.error());
  const std::uint16_t partner_physical = *own ^ PAIR_LANE_BIT;
  // Only the first 2^16 entries have a 16-bit logical number.
  const auto numbered = logical_to_physical().first(std::min<std::size_t>(
      tile_count(), std::size_t{std::numeric_limits<std::uint16_t>::max()} + 1));
  const auto partner = std::ranges::find(numbered, partner_physical);
  if (partner == numbered.end()) return fail(ExchangeError::tile(logical));
  return static_cast<std::uint16_t>(partner - numbered.begin());
}

Result<bool> Topology::paired_receiver_is_early(std::uint16_t receiver_logical,
                                                std::uint16_t sender_logical) const {
  const auto receiver = physical(receiver_logical);
  if (!receiver) return fail(receiver.error());
  const auto sender = physical(sender_logical);
  if (!sender) return fail(sender.error());
  return time_to_mux(*sender, *receiver) < time_to_mux(*sender, *receiver ^ PAIR_LANE_BIT);
}

Result<MulticastPlan> Topology::paired_multicast(std::uint16_t sender_logical,
                                                 std::span<const std::uint16_t> receivers,
                                                 std::uint32_t count) const {
  if (const auto valid = validate_count(count); !valid) return fail(valid.error());
  if (count < MIN_PAIRED_WORDS) return fail(ExchangeError::count(count));
  if (receivers.empty()) return fail(ExchangeError::receiver_set());
  if (const auto valid = check_paired_receivers(*this, sender_logical, receivers); !valid) {
    return fail(valid.error());
  }
  auto plan = multicast(sender_logical, receivers, count, 0);
  if (!plan) return plan;

  const std::uint32_t sender = logical_to_physical_[sender_logical];
  const auto wide = static_cast<std::uint8_t>(layout::send::WIDE_ITEMS.place(1));
  const std::uint8_t send_control =
      receivers.size() == 2
          ? static_cast<std::uint8_t>(direction(sender, logical_to_physical_[receivers[0]]) | wide)
          : SEVERAL_PAIRS_SEND_CONTROL;
  if (const auto set = set_sender_control(plan->sender, send_control); !set) {
    return fail(set.error());
  }

  std::int32_t minimum_double_mux = std::numeric_limits<std::int32_t>::max();
  for (const std::uint16_t receiver : receivers) {
    minimum_double_mux =
        std::min(minimum_double_mux, paired_time_to_mux(sender, logical_to_physical_[receiver]));
  }
  for (std::size_t index = 0; index < receivers.size(); ++index) {
    const auto row =
        paired_receiver_row(sender_logical, receivers[index], count, minimum_double_mux);
    if (!row) return fail(row.error());
    plan->receivers[index] = *row;
  }
  return plan;
}

Result<Row> Topology::paired_receiver_row(std::uint16_t sender_logical,
                                          std::uint16_t receiver_logical, std::uint32_t count,
                                          std::int32_t minimum_double_mux) const {
  const auto sender_tile = physical(sender_logical);
  if (!sender_tile) return fail(sender_tile.error());
  const auto receiver_tile = physical(receiver_logical);
  if (!receiver_tile) return fail(receiver_tile.error());
  const std::uint32_t sender = *sender_tile;
  const std::uint32_t receiver = *receiver_tile;

  const auto source_event =
      paired_source_event(paired_time_to_mux(sender, receiver), minimum_double_mux);
  if (!source_event) return fail(source_event.error());
  const auto format_start =
      control_cycle(*source_event, FORMAT_START_DELAY + transfer_rows::receiver_phase(receiver));
  if (!format_start) return fail(format_start.error());
  const auto pointer = control_cycle(*format_start, POINTER_AFTER_FORMAT);
  if (!pointer) return fail(pointer.error());
  const auto format_end = control_cycle(*format_start, count);
  if (!format_end) return fail(format_end.error());
  const auto early = paired_receiver_is_early(receiver_logical, sender_logical);
  if (!early) return fail(early.error());

  PairedEvents events;
  if (*early) {
    const auto neutral = control_cycle(*source_event, count);
    if (!neutral) return fail(neutral.error());
    // The early tile selects for its pair: the sender as seen from its lane.
    events.add(*source_event, delay_xpic(0, PAIRED, sender ^ (receiver & PAIR_LANE_BIT)),
               ReceiveEventKind::PairedSource);
    events.add(*neutral, delay_xpic(0, PAIRED, TILE_MUX_EXCHANGE), ReceiveEventKind::PairedNeutral);
  }
  events.add(*format_start, delay_pic(0, PAIRED, direction(sender, receiver)),
             ReceiveEventKind::Format);
  events.add(*pointer, delay_pic(0, 0, 0), ReceiveEventKind::Pointer);
  events.add(*format_end, delay_pic(0, PAIRED, FORMAT_END), ReceiveEventKind::Format);

  const auto sorted = events.sorted();
  if (has_coincident_controls(sorted)) {
    return fail(ExchangeError::schedule("paired receive coincident controls"));
  }
  if (const auto valid = validate_receive_events(sorted); !valid) return fail(valid.error());
  const auto horizon = control_cycle(sorted.back().cycles, ROW_TAIL_CYCLES);
  if (!horizon) return fail(horizon.error());

  std::vector<Word> words{SYNC_ROW_INSTRUCTION};
  std::uint32_t event_cycles = 0;
  if (const auto appended = append_receive_events(words, event_cycles, sorted, *horizon, false);
      !appended) {
    return fail(appended.error());
  }
  words.push_back(RETURN_INSTRUCTION);
  if (words.size() > ROW_WORDS) return fail(ExchangeError::schedule("paired receive row capacity"));
  Row row{};
  std::ranges::copy(words, row.begin());
  return row;
}

}  // namespace calden
