#include "calden/schedule/phase_program_builder.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <ostream>

#include "calden/encoding/instruction_words.hpp"
#include "diagnostic/tile_program_validator.hpp"
#include "lib/checked.hpp"
#include "lib/debug_text.hpp"
#include "schedule/prepared_row.hpp"
#include "schedule/tile_timeline.hpp"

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

Status check_receiver_rows(const PreparedTransfer& transfer) {
  if (transfer.receivers().size() != transfer.plan().receivers.size()) {
    return fail(ExchangeError::schedule("receiver row count"));
  }
  return {};
}

/// Tiles already given a part in the transfer being placed, kept sorted in
/// a buffer the builder reuses.
class TouchedTiles {
 public:
  explicit TouchedTiles(std::vector<std::uint16_t>& tiles) : tiles_(tiles) { tiles_.clear(); }

  [[nodiscard]] bool contains(std::uint16_t tile) const {
    return std::binary_search(tiles_.begin(), tiles_.end(), tile);
  }
  void insert(std::uint16_t tile) {
    tiles_.insert(std::upper_bound(tiles_.begin(), tiles_.end(), tile), tile);
  }

 private:
  std::vector<std::uint16_t>& tiles_;
};

/// Starts `timing` afresh with the sender's window, keeping its lists' storage.
void start_timing(PhaseTransferTiming& timing, const SenderRowTiming& sender,
                  std::size_t receivers) {
  timing.payload_start = sender.start_cycles;
  timing.payload_end = sender.end_cycles;
  timing.sender_horizon = sender.horizon_cycles;
  timing.horizon = sender.horizon_cycles;
  for (auto* list : {&timing.receiver_payload_starts, &timing.receiver_payload_ends,
                     &timing.receiver_horizons}) {
    list->clear();
    list->reserve(receivers);
  }
}

/// The timing `fill` writes into a fresh one, or its error.
template <class Fill>
Result<PhaseTransferTiming> timing_from(Fill fill) {
  PhaseTransferTiming timing;
  if (Status filled = fill(timing); !filled) return fail(filled.error());
  return timing;
}

void add_receiver_timing(PhaseTransferTiming& timing, const ReceiveWindowCycles& window) {
  timing.receiver_payload_starts.push_back(window.payload_start);
  timing.receiver_payload_ends.push_back(window.payload_end);
  timing.receiver_horizons.push_back(window.horizon);
  timing.horizon = std::max(timing.horizon, window.horizon);
}

}  // namespace

/// The builder's inside: the tiles and the buffers its searches and appends
/// reuse.
class PhaseProgramBuilder::State {
 public:
  explicit State(std::uint16_t tile_count) : tile_states_(tile_count) {}

  [[nodiscard]] const std::vector<TileProgramSchedule>& tile_states() const { return tile_states_; }
  void clear();
  [[nodiscard]] Status clear_tiles(std::span<const std::uint16_t> tiles);
  [[nodiscard]] Result<std::uint32_t> earliest_transfer_offset(const PreparedTransfer& transfer,
                                                               std::uint32_t requested);
  [[nodiscard]] Status timing_into(const PreparedTransfer& transfer, std::uint32_t schedule_offset,
                                   PhaseTransferTiming& timing) const;
  [[nodiscard]] Status append_transfer_at(const PreparedTransfer& transfer,
                                          std::uint32_t schedule_offset,
                                          PhaseTransferTiming& timing);
  [[nodiscard]] Result<PhasePrograms> finish();

 private:
  [[nodiscard]] Result<std::uint32_t> earliest_transfer_offset_impl(
      const PreparedTransfer& transfer, std::uint32_t requested, bool validate_encoding);
  [[nodiscard]] Result<std::uint32_t> common_offset(const PreparedTransfer& transfer,
                                                    std::uint32_t requested);
  /// The least offset at or after `requested` that every receiver's stream
  /// bound allows: no common offset lies below it.
  [[nodiscard]] std::uint32_t stream_bound(const PreparedTransfer& transfer,
                                           std::uint32_t requested) const;
  [[nodiscard]] Status transfer_is_encodable_at(const PreparedTransfer& transfer,
                                                std::uint32_t schedule_offset);
  /// Whether the transfer placed at `offset` keeps clear of everything
  /// already on its tiles, and the first later offset at which it would
  /// come near something again.
  struct Clearance {
    bool clear = false;
    std::optional<std::uint32_t> next_contact;
  };
  [[nodiscard]] Clearance clearance_at(const PreparedTransfer& transfer,
                                       std::uint32_t offset) const;
  [[nodiscard]] Result<const TileTimeline*> schedule_of(std::uint16_t tile) const;
  /// Starts loading the schedules of the transfer's source and receivers.
  void prefetch_tiles(const PreparedTransfer& transfer) const;

  /// The trial of the transfer a search last accepted: what it was run
  /// for, and each touched tile's placement and trial assembly. Appending
  /// that transfer at that offset before anything else is appended reuses
  /// them instead of checking and encoding the tiles again.
  struct Trials {
    bool valid = false;
    std::uint64_t appends = 0;
    std::uint32_t offset = 0;
    std::uint16_t source = 0;
    std::vector<std::uint16_t> receivers;
    MulticastPlan plan;
    std::uint32_t words = 0;
    TileTimeline::SenderPlacement sender;
    std::vector<TileTimeline::ReceiverPlacement> receiver_placements;
    /// The source's, then each receiver's.
    std::vector<TileTimeline::AssemblyTrial> assemblies;
  };
  [[nodiscard]] bool holds_trials_of(const PreparedTransfer& transfer, std::uint32_t offset) const;
  /// `transfer_timing_at` of the transfer `trials_` holds, into `timing`.
  [[nodiscard]] Status tried_timing(const PreparedTransfer& transfer,
                                    PhaseTransferTiming& timing) const;

  std::vector<TileProgramSchedule> tile_states_;
  /// Successful appends so far: a trial holds only until the next one.
  std::uint64_t appends_ = 0;

  // Buffers reused across calls, so that placing a transfer allocates only
  // what it returns and records once they have grown.
  Trials trials_;
  /// The offset each receiver of the searched transfer last returned.
  std::vector<std::optional<std::uint32_t>> accepted_offsets_;
  /// The placements and assembly trial of a transfer appended untried.
  std::vector<TileTimeline::ReceiverPlacement> receiver_placements_;
  TileTimeline::AssemblyTrial append_trial_;
  std::vector<std::uint16_t> touched_tiles_;
};

PhaseProgramBuilder::PhaseProgramBuilder(std::uint16_t tile_count)
    : state_(std::make_unique<State>(tile_count)) {}
PhaseProgramBuilder::PhaseProgramBuilder(const PhaseProgramBuilder& other)
    : state_(std::make_unique<State>(*other.state_)) {}
PhaseProgramBuilder::PhaseProgramBuilder(PhaseProgramBuilder&& other) noexcept = default;
PhaseProgramBuilder& PhaseProgramBuilder::operator=(const PhaseProgramBuilder& other) {
  if (this != &other) state_ = std::make_unique<State>(*other.state_);
  return *this;
}
PhaseProgramBuilder& PhaseProgramBuilder::operator=(PhaseProgramBuilder&& other) noexcept = default;
PhaseProgramBuilder::~PhaseProgramBuilder() = default;

void PhaseProgramBuilder::clear() { state_->clear(); }

void PhaseProgramBuilder::State::clear() {
  for (TileProgramSchedule& schedule : tile_states_) timeline_of(schedule).clear();
  trials_.valid = false;
}

Status PhaseProgramBuilder::clear_tiles(std::span<const std::uint16_t> tiles) {
  return state_->clear_tiles(tiles);
}

Status PhaseProgramBuilder::State::clear_tiles(std::span<const std::uint16_t> tiles) {
  for (const std::uint16_t tile : tiles) {
    if (tile >= tile_states_.size()) return fail(ExchangeError::tile(tile));
  }
  for (const std::uint16_t tile : tiles) timeline_of(tile_states_[tile]).clear();
  trials_.valid = false;
  return {};
}

const std::vector<TileProgramSchedule>& PhaseProgramBuilder::tile_states() const {
  return state_->tile_states();
}

Result<const TileTimeline*> PhaseProgramBuilder::State::schedule_of(std::uint16_t tile) const {
  if (tile >= tile_states_.size()) return fail(ExchangeError::tile(tile));
  return &timeline_of(tile_states_[tile]);
}

Result<std::uint32_t> PhaseProgramBuilder::earliest_transfer_offset(
    std::uint16_t source, std::span<const std::uint16_t> reserved_tiles,
    std::span<const std::uint16_t> receivers, const MulticastPlan& plan, std::uint32_t words,
    std::uint32_t requested) {
  return earliest_transfer_offset(PreparedTransfer(source, reserved_tiles, receivers, plan, words),
                                  requested);
}

Result<std::uint32_t> PhaseProgramBuilder::earliest_transfer_offset(
    const PreparedTransfer& transfer, std::uint32_t requested) {
  return state_->earliest_transfer_offset(transfer, requested);
}

Result<std::uint32_t> PhaseProgramBuilder::State::earliest_transfer_offset(
    const PreparedTransfer& transfer, std::uint32_t requested) {
  prefetch_tiles(transfer);
  return earliest_transfer_offset_impl(transfer, requested, true);
}

void PhaseProgramBuilder::State::prefetch_tiles(const PreparedTransfer& transfer) const {
  const auto for_each_tile = [&](auto prefetch) {
    if (transfer.source() < tile_states_.size()) {
      prefetch(timeline_of(tile_states_[transfer.source()]));
    }
    for (const std::uint16_t tile : transfer.receivers()) {
      if (tile < tile_states_.size()) prefetch(timeline_of(tile_states_[tile]));
    }
  };
  for_each_tile([](const TileTimeline& tile) { tile.prefetch_timeline(); });
  for_each_tile([](const TileTimeline& tile) { tile.prefetch_lists(); });
}

Result<std::uint32_t> PhaseProgramBuilder::State::common_offset(const PreparedTransfer& transfer,
                                                         std::uint32_t requested) {
  const auto sender = schedule_of(transfer.source());
  if (!sender) return fail(sender.error());
  const auto receivers = transfer.receivers();
  const auto rows = transfer.receiver_rows();
  // The offset each receiver last returned: asked again at that offset, it
  // would return it again, so it is not asked.
  accepted_offsets_.assign(receivers.size(), std::nullopt);
  std::optional<std::uint32_t> sender_accepted;
  std::uint32_t offset = requested;
  // No offset below the receivers' stream bounds is common, so the sender's
  // first search starts there rather than step through its earlier messages;
  // where it finds nothing, the search runs from `requested` to fail as it
  // would without the bound.
  const auto sender_from_bound =
      (*sender)->earliest_sender_offset(transfer.sender_row(), stream_bound(transfer, requested));
  if (sender_from_bound) {
    offset = *sender_from_bound;
    sender_accepted = offset;
  }
  while (true) {
    const std::uint32_t previous = offset;
    if (sender_accepted != offset) {
      const auto sender_offset = (*sender)->earliest_sender_offset(transfer.sender_row(), offset);
      if (!sender_offset) return fail(sender_offset.error());
      offset = *sender_offset;
      sender_accepted = offset;
    }
    for (const std::uint16_t tile : transfer.reserved_tiles()) {
      const auto reserved = schedule_of(tile);
      if (!reserved) return fail(reserved.error());
      offset = std::max(offset, (*reserved)->event_cycles());
    }
    for (std::size_t i = 0; i < receivers.size(); ++i) {
      const auto receiver = schedule_of(receivers[i]);
      if (!receiver) return fail(receiver.error());
      if (accepted_offsets_[i] == offset) continue;
      const auto receiver_offset = (*receiver)->earliest_receiver_offset(rows[i], offset);
      if (!receiver_offset) return fail(receiver_offset.error());
      offset = *receiver_offset;
      accepted_offsets_[i] = offset;
    }
    if (offset == previous) return offset;
  }
}

std::uint32_t PhaseProgramBuilder::State::stream_bound(const PreparedTransfer& transfer,
                                                       std::uint32_t requested) const {
  const auto receivers = transfer.receivers();
  const auto rows = transfer.receiver_rows();
  std::uint32_t bound = requested;
  for (std::size_t i = 0; i < receivers.size() && i < rows.size(); ++i) {
    if (const auto receiver = schedule_of(receivers[i])) {
      bound = (*receiver)->receiver_stream_bound(rows[i], bound);
    }
  }
  return bound;
}

Result<std::uint32_t> PhaseProgramBuilder::State::earliest_transfer_offset_impl(
    const PreparedTransfer& transfer, std::uint32_t requested, bool validate_encoding) {
  if (auto rows = check_receiver_rows(transfer); !rows) return fail(rows.error());
  // The current run of consecutive alignment failures at which the transfer
  // stayed clear of its tiles' other activity, and its first offset.
  bool clear_run = false;
  std::uint32_t clear_since = 0;
  while (true) {
    const auto offset = common_offset(transfer, requested);
    if (!offset || !validate_encoding) return offset;
    const auto encodable = transfer_is_encodable_at(transfer, *offset);
    if (encodable) return offset;
    if (encodable.error() != ExchangeError::schedule(ALIGNMENT_RETRY)) {
      return fail(encodable.error());
    }
    const Clearance clearance = clearance_at(transfer, *offset);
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

PhaseProgramBuilder::State::Clearance PhaseProgramBuilder::State::clearance_at(
    const PreparedTransfer& transfer, std::uint32_t offset) const {
  Clearance result{true, std::nullopt};
  // The transfer occupies [offset, horizon] on a tile; it is clear when
  // nothing else lies within CLEARANCE cycles of that.
  const auto keep_clear = [&](const TileTimeline& tile, std::uint32_t horizon) {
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
  const auto sender = transfer.sender_row().timing_at(offset);
  if (!sender || transfer.source() >= tile_states_.size()) return {};
  keep_clear(timeline_of(tile_states_[transfer.source()]), sender->horizon_cycles);
  const auto receivers = transfer.receivers();
  const auto rows = transfer.receiver_rows();
  for (std::size_t i = 0; i < receivers.size() && i < rows.size(); ++i) {
    if (receivers[i] >= tile_states_.size()) return {};
    const TileTimeline& tile = timeline_of(tile_states_[receivers[i]]);
    const auto& shape = rows[i].shape();
    if (!shape) return {};
    const auto window = shape->cycles_at(offset, shape->carries_pointer(tile.receive_stream()));
    if (!window) return {};
    keep_clear(tile, window->horizon);
  }
  return result;
}

Status PhaseProgramBuilder::State::transfer_is_encodable_at(const PreparedTransfer& transfer,
                                                     std::uint32_t schedule_offset) {
  // Each tile is tried on its own: its current schedule with its part placed.
  trials_.valid = false;
  const auto receivers = transfer.receivers();
  const auto rows = transfer.receiver_rows();
  if (trials_.assemblies.size() < 1 + receivers.size()) {
    trials_.assemblies.resize(1 + receivers.size());
  }
  trials_.receiver_placements.clear();
  const auto sender = schedule_of(transfer.source());
  if (!sender) return fail(sender.error());
  const auto sender_placement = (*sender)->check_sender_at(transfer.sender_row(), schedule_offset);
  if (!sender_placement) return fail(sender_placement.error());
  if (auto assembles = (*sender)->check_assembly_with(*sender_placement, trials_.assemblies[0]);
      !assembles) {
    return assembles;
  }
  trials_.sender = *sender_placement;
  for (std::size_t i = 0; i < receivers.size(); ++i) {
    const auto receiver = schedule_of(receivers[i]);
    if (!receiver) return fail(receiver.error());
    const auto placement = (*receiver)->check_receiver_at(rows[i], schedule_offset);
    if (!placement) return fail(placement.error());
    if (auto assembles = (*receiver)->check_assembly_with(*placement, trials_.assemblies[1 + i]);
        !assembles) {
      return assembles;
    }
    trials_.receiver_placements.push_back(*placement);
  }
  trials_.valid = true;
  trials_.appends = appends_;
  trials_.offset = schedule_offset;
  trials_.source = transfer.source();
  trials_.receivers.assign(receivers.begin(), receivers.end());
  trials_.plan.sender = transfer.plan().sender;
  trials_.plan.receivers.assign(transfer.plan().receivers.begin(), transfer.plan().receivers.end());
  trials_.words = transfer.words();
  return {};
}

bool PhaseProgramBuilder::State::holds_trials_of(const PreparedTransfer& transfer,
                                          std::uint32_t offset) const {
  return trials_.valid && trials_.appends == appends_ && trials_.offset == offset &&
         trials_.source == transfer.source() && trials_.words == transfer.words() &&
         std::ranges::equal(trials_.receivers, transfer.receivers()) &&
         trials_.plan == transfer.plan();
}

Status PhaseProgramBuilder::State::tried_timing(const PreparedTransfer& transfer,
                                         PhaseTransferTiming& timing) const {
  // The trial read every row and placed every part, so of the errors of
  // `transfer_timing_at` only a receiver that is the source remains.
  const TileTimeline::SenderPlacement& sender = trials_.sender;
  const auto receivers = transfer.receivers();
  start_timing(timing,
               {sender.sender.start_cycles, sender.sender.end_cycles, sender.horizon_cycles},
               receivers.size());
  for (std::size_t i = 0; i < receivers.size(); ++i) {
    if (receivers[i] == transfer.source()) return fail(ExchangeError::duplicate_tile());
    add_receiver_timing(timing, trials_.receiver_placements[i].cycles);
  }
  return {};
}

Result<PhaseTransferTiming> PhaseProgramBuilder::transfer_timing_at(
    std::uint16_t source, std::span<const std::uint16_t> receivers, const MulticastPlan& plan,
    std::uint32_t schedule_offset, std::uint32_t words) const {
  return transfer_timing_at(PreparedTransfer(source, {}, receivers, plan, words), schedule_offset);
}

Result<PhaseTransferTiming> PhaseProgramBuilder::transfer_timing_at(
    const PreparedTransfer& transfer, std::uint32_t schedule_offset) const {
  return timing_from([&](PhaseTransferTiming& timing) {
    return state_->timing_into(transfer, schedule_offset, timing);
  });
}

Status PhaseProgramBuilder::State::timing_into(const PreparedTransfer& transfer,
                                        std::uint32_t schedule_offset,
                                        PhaseTransferTiming& timing) const {
  if (auto rows = check_receiver_rows(transfer); !rows) return fail(rows.error());
  if (auto sender = schedule_of(transfer.source()); !sender) return fail(sender.error());
  const auto sender = transfer.sender_row().timing_at(schedule_offset);
  if (!sender) return fail(sender.error());

  const auto receivers = transfer.receivers();
  const auto rows = transfer.receiver_rows();
  start_timing(timing, *sender, receivers.size());
  for (std::size_t i = 0; i < receivers.size(); ++i) {
    if (receivers[i] == transfer.source()) return fail(ExchangeError::duplicate_tile());
    const auto receiver = schedule_of(receivers[i]);
    if (!receiver) return fail(receiver.error());
    const auto& shape_read = rows[i].shape();
    if (!shape_read) return fail(shape_read.error());
    const ReceiveWindowShape& shape = *shape_read;
    const auto window =
        shape.cycles_at(schedule_offset, shape.carries_pointer((*receiver)->receive_stream()));
    if (!window) return fail(window.error());
    add_receiver_timing(timing, *window);
  }
  return {};
}

Result<PhaseTransferTiming> PhaseProgramBuilder::append_transfer_at(
    std::uint16_t source, std::span<const std::uint16_t> reserved_tiles,
    std::span<const std::uint16_t> receivers, const MulticastPlan& plan,
    std::uint32_t schedule_offset, std::uint32_t words) {
  return append_transfer_at(PreparedTransfer(source, reserved_tiles, receivers, plan, words),
                            schedule_offset);
}

Result<PhaseTransferTiming> PhaseProgramBuilder::append_transfer_at(
    const PreparedTransfer& transfer, std::uint32_t schedule_offset) {
  return timing_from([&](PhaseTransferTiming& timing) {
    return append_transfer_at(transfer, schedule_offset, timing);
  });
}

Status PhaseProgramBuilder::append_transfer_at(const PreparedTransfer& transfer,
                                               std::uint32_t schedule_offset,
                                               PhaseTransferTiming& timing) {
  return state_->append_transfer_at(transfer, schedule_offset, timing);
}

Status PhaseProgramBuilder::State::append_transfer_at(const PreparedTransfer& transfer,
                                                      std::uint32_t schedule_offset,
                                                      PhaseTransferTiming& timing) {
  // The trial of the search that returned this offset, when nothing was
  // appended since, already placed and encoded every part of the transfer.
  const bool tried = holds_trials_of(transfer, schedule_offset);
  if (auto found = tried ? tried_timing(transfer, timing)
                         : timing_into(transfer, schedule_offset, timing);
      !found) {
    return found;
  }

  // Every tile is checked before any is changed, so a failure changes nothing.
  const std::uint16_t source = transfer.source();
  const auto reserved_tiles = transfer.reserved_tiles();
  const auto receivers = transfer.receivers();
  const auto rows = transfer.receiver_rows();
  TouchedTiles touched(touched_tiles_);
  const auto sender = schedule_of(source);
  if (!sender) return fail(sender.error());
  const auto sender_placement =
      tried ? trials_.sender : (*sender)->check_sender_at(transfer.sender_row(), schedule_offset);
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

  if (!tried) receiver_placements_.clear();
  for (std::size_t i = 0; i < receivers.size(); ++i) {
    const std::uint16_t tile = receivers[i];
    if (tile == source || touched.contains(tile)) return fail(ExchangeError::duplicate_tile());
    const auto receiver = schedule_of(tile);
    if (!receiver) return fail(receiver.error());
    if (!tried) {
      const auto placement = (*receiver)->check_receiver_at(rows[i], schedule_offset);
      if (!placement) return fail(placement.error());
      receiver_placements_.push_back(*placement);
    }
    touched.insert(tile);
  }

  // Everything already on a reserved tile must end before the transfer takes it.
  for (const std::uint16_t tile : reserved_tiles) {
    if (schedule_offset < timeline_of(tile_states_[tile]).event_cycles()) {
      return fail(ExchangeError::schedule("reserved tile busy"));
    }
  }

  const auto& receiver_placements = tried ? trials_.receiver_placements : receiver_placements_;
  const auto trial_of = [&](std::size_t touched_index) -> TileTimeline::AssemblyTrial& {
    if (tried) return trials_.assemblies[touched_index];
    append_trial_.reset();
    return append_trial_;
  };
  timeline_of(tile_states_[source]).apply(*sender_placement, trial_of(0));
  for (const std::uint16_t tile : reserved_tiles) {
    append_trial_.reset();
    timeline_of(tile_states_[tile]).reserve(schedule_offset, timing.sender_horizon, append_trial_);
  }
  for (std::size_t i = 0; i < receivers.size(); ++i) {
    timeline_of(tile_states_[receivers[i]]).apply(receiver_placements[i], trial_of(1 + i));
  }
  ++appends_;
  trials_.valid = false;
  return {};
}

Result<PhasePrograms> PhaseProgramBuilder::finish() && { return state_->finish(); }

Result<PhasePrograms> PhaseProgramBuilder::State::finish() {
  PhasePrograms phase;
  phase.programs.reserve(tile_states_.size());
  phase.tile_event_cycles.reserve(tile_states_.size());
  for (const TileProgramSchedule& schedule : tile_states_) {
    phase.tile_event_cycles.push_back(schedule.event_cycles());
    phase.event_cycles = std::max(phase.event_cycles, schedule.event_cycles());
  }
  diagnostic::TileProgramValidator validator;
  for (std::size_t tile = 0; tile < tile_states_.size(); ++tile) {
    TileProgramSchedule& schedule = tile_states_[tile];
    if (schedule.event_cycles() == 0) {
      phase.programs.emplace_back();
      continue;
    }
    auto program = timeline_of(schedule).take_program();
    if (!program) return fail(program.error());
    if (auto valid = validator.validate(tile, schedule, *program); !valid) {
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
