#include "calden/schedule/phase_program_builder.hpp"

#include <algorithm>
#include <limits>
#include <ostream>

#include "calden/diagnostic/tile_program_validation.hpp"
#include "calden/encoding/instruction_words.hpp"
#include "calden/program/row_timing.hpp"
#include "lib/checked.hpp"
#include "lib/debug_text.hpp"

namespace calden {
namespace {

constexpr std::uint32_t MAX_CYCLE = std::numeric_limits<std::uint32_t>::max();

constexpr std::string_view ALIGNMENT_RETRY = "SENDPICP instruction alignment";

// Once a transfer is more than CLEARANCE cycles away from everything else on
// its tiles, moving it later changes its tiles' programs only through the
// number of plain delay words in the gaps around it, and the parity of those
// counts repeats every DELAY_PARITY_PERIOD cycles. So when the alignment
// retry has failed at DELAY_PARITY_PERIOD consecutive offsets in such a
// stretch, it fails at every offset until the transfer nears something again.
constexpr std::uint32_t CLEARANCE = 2 * layout::xpic_delay::MAX_ADVANCE;
constexpr std::uint32_t DELAY_PARITY_PERIOD = 2 * layout::delay::MAX_ADVANCE;

Status check_receiver_rows(std::span<const std::uint16_t> receivers, const MulticastPlan& plan) {
  if (receivers.size() != plan.receivers.size()) {
    return fail(ExchangeError::schedule("receiver row count"));
  }
  return {};
}

/// Tiles already given a part in the transfer being placed.
class TouchedTiles {
 public:
  [[nodiscard]] bool contains(std::uint16_t tile) const {
    return std::binary_search(tiles_.begin(), tiles_.end(), tile);
  }
  void insert(std::uint16_t tile) {
    tiles_.insert(std::upper_bound(tiles_.begin(), tiles_.end(), tile), tile);
  }

 private:
  std::vector<std::uint16_t> tiles_;
};

}  // namespace

PhaseProgramBuilder::PhaseProgramBuilder(std::uint16_t tile_count) : tile_states_(tile_count) {}

Result<const TileProgramSchedule*> PhaseProgramBuilder::schedule_of(std::uint16_t tile) const {
  if (tile >= tile_states_.size()) return fail(ExchangeError::tile(tile));
  return &tile_states_[tile];
}

Result<std::uint32_t> PhaseProgramBuilder::earliest_transfer_offset(
    std::uint16_t source, std::span<const std::uint16_t> reserved_tiles,
    std::span<const std::uint16_t> receivers, const MulticastPlan& plan, std::uint32_t words,
    std::uint32_t requested) const {
  return earliest_transfer_offset_impl(source, reserved_tiles, receivers, plan, words, requested,
                                       true);
}

Result<std::uint32_t> PhaseProgramBuilder::common_offset(
    std::uint16_t source, std::span<const std::uint16_t> reserved_tiles,
    std::span<const std::uint16_t> receivers, const MulticastPlan& plan, std::uint32_t words,
    std::uint32_t requested) const {
  const auto sender = schedule_of(source);
  if (!sender) return fail(sender.error());
  std::uint32_t offset = requested;
  while (true) {
    const std::uint32_t previous = offset;
    const auto sender_offset = (*sender)->earliest_sender_offset(plan.sender, offset);
    if (!sender_offset) return fail(sender_offset.error());
    offset = *sender_offset;
    for (const std::uint16_t tile : reserved_tiles) {
      const auto reserved = schedule_of(tile);
      if (!reserved) return fail(reserved.error());
      offset = std::max(offset, (*reserved)->event_cycles());
    }
    for (std::size_t i = 0; i < receivers.size(); ++i) {
      const auto receiver = schedule_of(receivers[i]);
      if (!receiver) return fail(receiver.error());
      const auto receiver_offset =
          (*receiver)->earliest_receiver_offset(plan.receivers[i], words, offset);
      if (!receiver_offset) return fail(receiver_offset.error());
      offset = *receiver_offset;
    }
    if (offset == previous) return offset;
  }
}

Result<std::uint32_t> PhaseProgramBuilder::earliest_transfer_offset_impl(
    std::uint16_t source, std::span<const std::uint16_t> reserved_tiles,
    std::span<const std::uint16_t> receivers, const MulticastPlan& plan, std::uint32_t words,
    std::uint32_t requested, bool validate_encoding) const {
  if (auto rows = check_receiver_rows(receivers, plan); !rows) return fail(rows.error());
  // The current run of consecutive alignment failures at which the transfer
  // stayed clear of its tiles' other activity, and its first offset.
  bool clear_run = false;
  std::uint32_t clear_since = 0;
  while (true) {
    const auto offset = common_offset(source, reserved_tiles, receivers, plan, words, requested);
    if (!offset || !validate_encoding) return offset;
    const auto encodable = transfer_is_encodable_at(source, receivers, plan, *offset, words);
    if (encodable) return offset;
    if (encodable.error() != ExchangeError::schedule(ALIGNMENT_RETRY)) {
      return fail(encodable.error());
    }
    const Clearance clearance = clearance_at(source, receivers, plan, *offset, words);
    if (!clearance.clear || *offset != requested) clear_run = false;
    if (clearance.clear && !clear_run) {
      clear_run = true;
      clear_since = *offset;
    }
    if (clear_run && *offset - clear_since >= DELAY_PARITY_PERIOD) {
      // Every offset until the transfer nears something again fails alike.
      if (!clearance.next_contact) return fail(encodable.error());
      requested = *clearance.next_contact;
      clear_run = false;
      continue;
    }
    // The two-word control pairs cannot be aligned here: try the next cycle.
    const auto next =
        checked::add_or(*offset, 1u, ExchangeError::schedule("receive offset overflow"));
    if (!next) return fail(next.error());
    requested = *next;
  }
}

PhaseProgramBuilder::Clearance PhaseProgramBuilder::clearance_at(
    std::uint16_t source, std::span<const std::uint16_t> receivers, const MulticastPlan& plan,
    std::uint32_t offset, std::uint32_t words) const {
  Clearance result{true, std::nullopt};
  // The transfer occupies [offset, horizon] on a tile; it is clear when
  // nothing else lies within CLEARANCE cycles of that.
  const auto keep_clear = [&](const TileProgramSchedule& tile, std::uint32_t horizon) {
    const std::uint32_t first = checked::sub_floor_zero(offset, CLEARANCE);
    const std::uint32_t last = checked::add(horizon, CLEARANCE).value_or(MAX_CYCLE);
    if (tile.has_activity_between(first, last)) {
      result.clear = false;
      return;
    }
    const auto next = tile.next_activity_after(last);
    if (!next) return;
    // The offset at which the transfer's far end comes within CLEARANCE.
    const std::uint32_t contact = *next - CLEARANCE - (horizon - offset);
    if (!result.next_contact || contact < *result.next_contact) result.next_contact = contact;
  };
  const auto sender = scheduled_sender_timing(plan.sender, offset);
  if (!sender || source >= tile_states_.size()) return {};
  keep_clear(tile_states_[source], sender->horizon);
  for (std::size_t i = 0; i < receivers.size() && i < plan.receivers.size(); ++i) {
    if (receivers[i] >= tile_states_.size()) return {};
    const TileProgramSchedule& tile = tile_states_[receivers[i]];
    const auto base = receive_row_timing(plan.receivers[i], 0);
    if (!base) return {};
    const auto window = scheduled_receive_window(*base, offset, words, tile.receive_stream());
    if (!window) return {};
    keep_clear(tile, window->horizon);
  }
  return result;
}

Status PhaseProgramBuilder::transfer_is_encodable_at(std::uint16_t source,
                                                     std::span<const std::uint16_t> receivers,
                                                     const MulticastPlan& plan,
                                                     std::uint32_t schedule_offset,
                                                     std::uint32_t words) const {
  // Each tile is tried on its own: its current schedule with its part placed.
  const auto sender = schedule_of(source);
  if (!sender) return fail(sender.error());
  const auto sender_placement = (*sender)->check_sender_at(plan.sender, schedule_offset);
  if (!sender_placement) return fail(sender_placement.error());
  if (auto assembles = (*sender)->check_assembly_with(*sender_placement); !assembles) {
    return assembles;
  }
  for (std::size_t i = 0; i < receivers.size(); ++i) {
    const auto receiver = schedule_of(receivers[i]);
    if (!receiver) return fail(receiver.error());
    const auto placement =
        (*receiver)->check_receiver_at(plan.receivers[i], schedule_offset, words);
    if (!placement) return fail(placement.error());
    if (auto assembles = (*receiver)->check_assembly_with(*placement); !assembles) {
      return assembles;
    }
  }
  return {};
}

Result<PhaseTransferTiming> PhaseProgramBuilder::transfer_timing_at(
    std::uint16_t source, std::span<const std::uint16_t> receivers, const MulticastPlan& plan,
    std::uint32_t schedule_offset, std::uint32_t words) const {
  if (auto rows = check_receiver_rows(receivers, plan); !rows) return fail(rows.error());
  if (auto sender = schedule_of(source); !sender) return fail(sender.error());
  const auto sender = scheduled_sender_timing(plan.sender, schedule_offset);
  if (!sender) return fail(sender.error());

  PhaseTransferTiming timing;
  timing.payload_start = sender->payload_start;
  timing.payload_end = sender->payload_end;
  timing.sender_horizon = sender->horizon;
  timing.horizon = sender->horizon;
  timing.receiver_payload_starts.reserve(receivers.size());
  timing.receiver_payload_ends.reserve(receivers.size());
  timing.receiver_horizons.reserve(receivers.size());
  for (std::size_t i = 0; i < receivers.size(); ++i) {
    if (receivers[i] == source) return fail(ExchangeError::duplicate_tile());
    const auto receiver = schedule_of(receivers[i]);
    if (!receiver) return fail(receiver.error());
    const auto base = receive_row_timing(plan.receivers[i], 0);
    if (!base) return fail(base.error());
    const auto window =
        scheduled_receive_window(*base, schedule_offset, words, (*receiver)->receive_stream());
    if (!window) return fail(window.error());
    timing.receiver_payload_starts.push_back(window->payload_start);
    timing.receiver_payload_ends.push_back(window->payload_end);
    timing.receiver_horizons.push_back(window->horizon);
    timing.horizon = std::max(timing.horizon, window->horizon);
  }
  return timing;
}

Result<PhaseTransferTiming> PhaseProgramBuilder::append_transfer_at(
    std::uint16_t source, std::span<const std::uint16_t> reserved_tiles,
    std::span<const std::uint16_t> receivers, const MulticastPlan& plan,
    std::uint32_t schedule_offset, std::uint32_t words) {
  auto timing = transfer_timing_at(source, receivers, plan, schedule_offset, words);
  if (!timing) return fail(timing.error());
  if (auto rows = check_receiver_rows(receivers, plan); !rows) return fail(rows.error());

  // Every tile is checked before any is changed, so a failure changes nothing.
  TouchedTiles touched;
  const auto sender = schedule_of(source);
  if (!sender) return fail(sender.error());
  const auto sender_placement = (*sender)->check_sender_at(plan.sender, schedule_offset);
  if (!sender_placement) return fail(sender_placement.error());
  touched.insert(source);

  for (const std::uint16_t tile : reserved_tiles) {
    if (tile == source || touched.contains(tile) ||
        std::find(receivers.begin(), receivers.end(), tile) != receivers.end()) {
      return fail(ExchangeError::duplicate_tile());
    }
    if (auto reserved = schedule_of(tile); !reserved) return fail(reserved.error());
    touched.insert(tile);
  }

  std::vector<TileProgramSchedule::ReceiverPlacement> receiver_placements;
  receiver_placements.reserve(receivers.size());
  for (std::size_t i = 0; i < receivers.size(); ++i) {
    const std::uint16_t tile = receivers[i];
    if (tile == source || touched.contains(tile)) return fail(ExchangeError::duplicate_tile());
    const auto receiver = schedule_of(tile);
    if (!receiver) return fail(receiver.error());
    auto placement = (*receiver)->check_receiver_at(plan.receivers[i], schedule_offset, words);
    if (!placement) return fail(placement.error());
    receiver_placements.push_back(std::move(*placement));
    touched.insert(tile);
  }

  tile_states_[source].apply(*sender_placement);
  for (const std::uint16_t tile : reserved_tiles) {
    tile_states_[tile].reserve_until(timing->sender_horizon);
  }
  for (std::size_t i = 0; i < receivers.size(); ++i) {
    tile_states_[receivers[i]].apply(receiver_placements[i]);
  }
  placed_.push_back({source,
                     {reserved_tiles.begin(), reserved_tiles.end()},
                     {receivers.begin(), receivers.end()},
                     plan,
                     schedule_offset,
                     words,
                     *timing});
  return timing;
}

Result<PhasePrograms> PhaseProgramBuilder::finish() && {
  PhasePrograms phase;
  phase.programs.reserve(tile_states_.size());
  phase.tile_event_cycles.reserve(tile_states_.size());
  for (const TileProgramSchedule& schedule : tile_states_) {
    phase.tile_event_cycles.push_back(schedule.event_cycles());
    phase.event_cycles = std::max(phase.event_cycles, schedule.event_cycles());
  }
  for (std::size_t tile = 0; tile < tile_states_.size(); ++tile) {
    const TileProgramSchedule& schedule = tile_states_[tile];
    if (schedule.event_cycles() == 0) {
      phase.programs.emplace_back();
      continue;
    }
    auto program = schedule.finish();
    if (!program) return fail(program.error());
    if (auto valid = diagnostic::validate_tile_program(tile, schedule, *program); !valid) {
      return fail(valid.error());
    }
    phase.programs.emplace_back(std::move(*program));
  }
  tile_states_.clear();
  return phase;
}

std::ostream& operator<<(std::ostream& out, const PhaseTransferTiming& timing) {
  debug_text::Record(out, "PhaseTransferTiming")
      .field("payload_start", timing.payload_start)
      .field("payload_end", timing.payload_end)
      .field("sender_horizon", timing.sender_horizon)
      .list<std::uint32_t>("receiver_payload_starts", timing.receiver_payload_starts)
      .list<std::uint32_t>("receiver_payload_ends", timing.receiver_payload_ends)
      .list<std::uint32_t>("receiver_horizons", timing.receiver_horizons)
      .field("horizon", timing.horizon);
  return out;
}

std::ostream& operator<<(std::ostream& out, const PlacedTransfer& transfer) {
  debug_text::Record(out, "PlacedTransfer")
      .field("source", transfer.source)
      .list<std::uint16_t>("reserved_tiles", transfer.reserved_tiles)
      .list<std::uint16_t>("receivers", transfer.receivers)
      .field("plan", transfer.plan)
      .field("schedule_offset", transfer.schedule_offset)
      .field("words", transfer.words)
      .field("timing", transfer.timing);
  return out;
}

std::ostream& operator<<(std::ostream& out, const PhasePrograms& programs) {
  out << "PhasePrograms { programs: [";
  for (std::size_t i = 0; i < programs.programs.size(); ++i) {
    if (i != 0) out << ", ";
    if (programs.programs[i]) {
      out << "Some(";
      debug_text::write_list<Word>(out, *programs.programs[i]);
      out << ')';
    } else {
      out << "None";
    }
  }
  out << "], tile_event_cycles: ";
  debug_text::write_list<std::uint32_t>(out, programs.tile_event_cycles);
  return out << ", event_cycles: " << programs.event_cycles << " }";
}

}  // namespace calden
