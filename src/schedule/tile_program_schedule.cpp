#include "calden/schedule/tile_program_schedule.hpp"

#include <algorithm>
#include <limits>

#include "calden/program/row_timing.hpp"
#include "calden/schedule/program_assembly.hpp"
#include "lib/checked.hpp"
#include "schedule/assembly_engine.hpp"
#include "schedule/timeline_order.hpp"

namespace calden {
namespace {

constexpr std::uint32_t MAX_CYCLE = std::numeric_limits<std::uint32_t>::max();

/// A control carried by a send takes effect one cycle after the send starts,
/// so a message's first two cycles cannot carry one.
bool on_blocked_start(std::uint32_t cycle, std::uint32_t start) {
  const std::uint32_t second = start == MAX_CYCLE ? MAX_CYCLE : start + 1;
  return cycle == start || cycle == second;
}

bool windows_overlap(std::uint32_t a_start, std::uint32_t a_end, std::uint32_t b_start,
                     std::uint32_t b_end) {
  return a_start < b_end && b_start < a_end;
}

/// Bytes one received word occupies in tile memory.
std::uint32_t word_bytes(ReceiveMode mode) { return mode == ReceiveMode::Paired64 ? 8 : 4; }

/// Cycles by which a row's pointer event comes before its first word is
/// written. An ordinary word reaches memory 52 + 2 x row cycles - an even
/// number - after its source is selected; the 52-word row sets its pointer
/// one cycle early, so its pointer lies an odd number of cycles after it.
std::uint32_t pointer_lead(const ReceiveRowTiming& base) {
  if (base.mode != ReceiveMode::Ordinary || !base.source_cycles || !base.pointer_cycles ||
      *base.pointer_cycles < *base.source_cycles) {
    return 0;
  }
  return (*base.pointer_cycles - *base.source_cycles) & 1u;
}

/// Whether the row continues writing where the tile's previous stream
/// stopped, without a pointer event of its own.
bool continues_stream(const ReceiveRowTiming& base, const ReceiveStream& previous) {
  return base.mode == ReceiveMode::Ordinary && previous.mode == ReceiveMode::Ordinary &&
         previous.next_address == base.pointer_address;
}

/// The cycle the pointer bound applies to: the row's pointer event, or,
/// for a stream that keeps the previous pointer, its first write.
std::uint32_t pointer_bound_cycles(const ReceiveRowTiming& base, std::uint32_t pointer_cycles,
                                   const ReceiveStream& previous) {
  if (!continues_stream(base, previous)) return pointer_cycles;
  return checked::add(pointer_cycles, pointer_lead(base)).value_or(MAX_CYCLE);
}

/// First cycle of the row's source selection at offset 0, exactly as its
/// receive window computes it.
Result<std::uint32_t> base_source_start(const ReceiveRowTiming& base) {
  if (base.mode == ReceiveMode::Paired64 && base.format_start_cycles) {
    return base.source_cycles ? std::min(*base.source_cycles, *base.format_start_cycles)
                              : *base.format_start_cycles;
  }
  if (base.source_cycles) return *base.source_cycles;
  if (base.format_start_cycles) return *base.format_start_cycles;
  return fail(ExchangeError::schedule("receive source timing"));
}

/// Whether the events of one cycle can be encoded together.
bool group_is_valid(std::span<const ReceiveEvent> group) {
  if (group.size() <= 1) return true;
  return group.size() == 2 && receive_events_can_share_instruction(group[0], group[1]);
}

/// The events at `cycles` in a cycle-sorted list.
std::span<const ReceiveEvent> group_at(std::span<const ReceiveEvent> sorted, std::uint32_t cycles) {
  const auto [first, last] = std::equal_range(
      sorted.begin(), sorted.end(), ReceiveEvent{cycles, 0, {}},
      [](const ReceiveEvent& a, const ReceiveEvent& b) { return a.cycles < b.cycles; });
  return sorted.subspan(static_cast<std::size_t>(first - sorted.begin()),
                        static_cast<std::size_t>(last - first));
}

std::size_t upper_cycle_bound(std::span<const ReceiveEvent> sorted, std::uint32_t cycles) {
  return static_cast<std::size_t>(
      std::partition_point(sorted.begin(), sorted.end(),
                           [&](const ReceiveEvent& e) { return e.cycles <= cycles; }) -
      sorted.begin());
}

}  // namespace

TileProgramSchedule::TileProgramSchedule(std::vector<ScheduledSenderRow> senders,
                                         std::vector<ReceiveEvent> receive_events,
                                         std::uint32_t event_cycles,
                                         std::optional<ReceiveStream> receive_stream)
    : senders_(std::move(senders)),
      receive_events_(std::move(receive_events)),
      event_cycles_(event_cycles),
      receive_stream_(std::move(receive_stream)) {
  rebuild_indexes();
}

// ---------------------------------------------------------------------------
// Indexes

void TileProgramSchedule::rebuild_indexes() {
  sender_order_ = senders_by_start(senders_);
  senders_overlap_ = messages_overlap(senders_, sender_order_);
  event_sequences_.resize(receive_events_.size());
  for (std::size_t i = 0; i < event_sequences_.size(); ++i) event_sequences_[i] = i;
  next_sequence_ = receive_events_.size();
  sorted_events_.clear();
  sorted_sequences_.clear();
  invalid_groups_ = 0;
  for (std::size_t i = 0; i < receive_events_.size(); ++i) index_event(i);
  checkpoints_.clear();
  reassemble();
}

void TileProgramSchedule::index_sender(std::size_t position) {
  const ScheduledSenderRow& sender = senders_[position];
  const auto at = std::upper_bound(sender_order_.begin(), sender_order_.end(),
                                   sender.start_cycles, [&](std::uint32_t start, std::size_t i) {
                                     return start < senders_[i].start_cycles;
                                   });
  // In a set of separate windows only a neighbour in start order can overlap.
  if (at != sender_order_.begin() && senders_[*(at - 1)].end_cycles > sender.start_cycles) {
    senders_overlap_ = true;
  }
  if (at != sender_order_.end() && senders_[*at].start_cycles < sender.end_cycles) {
    senders_overlap_ = true;
  }
  sender_order_.insert(at, position);
}

void TileProgramSchedule::index_event(std::size_t position) {
  const ReceiveEvent& event = receive_events_[position];
  const bool was_valid = group_is_valid(group_at(sorted_events_, event.cycles));
  // The newest event of a cycle sorts after the others of that cycle.
  const std::size_t at = upper_cycle_bound(sorted_events_, event.cycles);
  sorted_events_.insert(sorted_events_.begin() + static_cast<std::ptrdiff_t>(at), event);
  sorted_sequences_.insert(sorted_sequences_.begin() + static_cast<std::ptrdiff_t>(at),
                           event_sequences_[position]);
  const bool is_valid = group_is_valid(group_at(sorted_events_, event.cycles));
  invalid_groups_ = invalid_groups_ - (was_valid ? 0 : 1) + (is_valid ? 0 : 1);
}

void TileProgramSchedule::unindex_event(std::size_t position) {
  const std::uint32_t cycles = receive_events_[position].cycles;
  const bool was_valid = group_is_valid(group_at(sorted_events_, cycles));
  const std::size_t group_end = upper_cycle_bound(sorted_events_, cycles);
  const auto first = sorted_sequences_.begin() +
                     static_cast<std::ptrdiff_t>(group_end - group_at(sorted_events_, cycles).size());
  const auto last = sorted_sequences_.begin() + static_cast<std::ptrdiff_t>(group_end);
  const auto found = std::find(first, last, event_sequences_[position]);
  const auto offset = found - sorted_sequences_.begin();
  sorted_events_.erase(sorted_events_.begin() + offset);
  sorted_sequences_.erase(found);
  const bool is_valid = group_is_valid(group_at(sorted_events_, cycles));
  invalid_groups_ = invalid_groups_ - (was_valid ? 0 : 1) + (is_valid ? 0 : 1);
}

// ---------------------------------------------------------------------------
// Queries over the timeline

const ScheduledSenderRow* TileProgramSchedule::overlapping_message(std::uint32_t start,
                                                                   std::uint32_t end) const {
  if (senders_overlap_) {
    for (const ScheduledSenderRow& sender : senders_) {
      if (windows_overlap(sender.start_cycles, sender.end_cycles, start, end)) return &sender;
    }
    return nullptr;
  }
  // Separate windows: ends ascend with starts, so the first window ending
  // after `start` is the only candidate.
  const auto candidate = std::partition_point(
      sender_order_.begin(), sender_order_.end(),
      [&](std::size_t i) { return senders_[i].end_cycles <= start; });
  if (candidate == sender_order_.end()) return nullptr;
  const ScheduledSenderRow& sender = senders_[*candidate];
  return windows_overlap(sender.start_cycles, sender.end_cycles, start, end) ? &sender : nullptr;
}

bool TileProgramSchedule::event_blocks_start(std::uint32_t start) const {
  const auto first = std::partition_point(sorted_events_.begin(), sorted_events_.end(),
                                          [&](const ReceiveEvent& e) { return e.cycles < start; });
  return first != sorted_events_.end() && on_blocked_start(first->cycles, start);
}

bool TileProgramSchedule::lands_on_message_start(const ReceiveEvent& event) const {
  // A message starting at the event's cycle or the cycle before.
  const std::uint32_t earliest = event.cycles == 0 ? 0 : event.cycles - 1;
  const auto first = std::partition_point(
      sender_order_.begin(), sender_order_.end(),
      [&](std::size_t i) { return senders_[i].start_cycles < earliest; });
  return first != sender_order_.end() &&
         on_blocked_start(event.cycles, senders_[*first].start_cycles);
}

bool TileProgramSchedule::collides(const ReceiveEvent& incoming, bool replaces_teardown) const {
  const auto group = group_at(sorted_events_, incoming.cycles);
  return std::any_of(group.begin(), group.end(), [&](const ReceiveEvent& x) {
    // A new source may take over the mux in the cycle the previous stream
    // would have returned it to neutral.
    const bool takeover = replaces_teardown && incoming.kind == ReceiveEventKind::OrdinarySource &&
                          x.kind == ReceiveEventKind::OrdinaryNeutral;
    return !takeover && !receive_events_can_share_instruction(incoming, x);
  });
}

bool TileProgramSchedule::has_activity_between(std::uint32_t first, std::uint32_t last) const {
  if (event_cycles_ != 0 && event_cycles_ >= first && event_cycles_ <= last) return true;
  const auto event = std::partition_point(sorted_events_.begin(), sorted_events_.end(),
                                          [&](const ReceiveEvent& e) { return e.cycles < first; });
  if (event != sorted_events_.end() && event->cycles <= last) return true;
  const auto touches = [&](const ScheduledSenderRow& sender) {
    return sender.start_cycles <= last && first <= sender.end_cycles;
  };
  if (senders_overlap_) return std::any_of(senders_.begin(), senders_.end(), touches);
  // Separate windows: ends ascend with starts, so the first window ending at
  // or after `first` is the only candidate.
  const auto candidate = std::partition_point(
      sender_order_.begin(), sender_order_.end(),
      [&](std::size_t i) { return senders_[i].end_cycles < first; });
  return candidate != sender_order_.end() && touches(senders_[*candidate]);
}

std::optional<std::uint32_t> TileProgramSchedule::next_activity_after(std::uint32_t cycle) const {
  std::optional<std::uint32_t> next;
  const auto keep = [&](std::uint32_t candidate) {
    if (candidate > cycle && (!next || candidate < *next)) next = candidate;
  };
  if (event_cycles_ != 0) keep(event_cycles_);
  const auto event = std::partition_point(sorted_events_.begin(), sorted_events_.end(),
                                          [&](const ReceiveEvent& e) { return e.cycles <= cycle; });
  if (event != sorted_events_.end()) keep(event->cycles);
  const auto sender = std::partition_point(
      sender_order_.begin(), sender_order_.end(),
      [&](std::size_t i) { return senders_[i].start_cycles <= cycle; });
  if (sender != sender_order_.end()) keep(senders_[*sender].start_cycles);
  return next;
}

std::optional<std::size_t> TileProgramSchedule::replaced_teardown(std::uint32_t cycles) const {
  // The last teardown of that cycle in insertion order: the highest sequence.
  const auto group = group_at(sorted_events_, cycles);
  const std::size_t group_end = upper_cycle_bound(sorted_events_, cycles);
  for (std::size_t i = group.size(); i-- > 0;) {
    if (group[i].kind != ReceiveEventKind::OrdinaryNeutral) continue;
    const std::uint64_t sequence = sorted_sequences_[group_end - group.size() + i];
    const auto position =
        std::lower_bound(event_sequences_.begin(), event_sequences_.end(), sequence);
    return static_cast<std::size_t>(position - event_sequences_.begin());
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Offset searches

Result<std::uint32_t> TileProgramSchedule::earliest_sender_offset(const Row& row,
                                                                  std::uint32_t requested) const {
  const auto base = sender_row_timing(row, 0);
  if (!base) return fail(base.error());
  const ExchangeError overflow = ExchangeError::schedule("send offset overflow");
  std::uint32_t offset = requested;
  while (true) {
    const auto start = checked::add_or(base->start_cycles, offset, overflow);
    if (!start) return fail(start.error());
    const auto end = checked::add_or(base->end_cycles, offset, overflow);
    if (!end) return fail(end.error());
    if (const ScheduledSenderRow* conflict = overlapping_message(*start, *end)) {
      // Start exactly where the conflicting message ends.
      const auto moved = checked::sub_or(conflict->end_cycles, base->start_cycles,
                                         ExchangeError::schedule("send offset order"));
      if (!moved) return fail(moved.error());
      offset = *moved;
      continue;
    }
    if (event_blocks_start(*start)) {
      const auto next = checked::add_or(offset, 1u, overflow);
      if (!next) return fail(next.error());
      offset = *next;
      continue;
    }
    return offset;
  }
}

Result<std::uint32_t> TileProgramSchedule::earliest_receiver_offset(
    const Row& row, std::uint32_t received_words, std::uint32_t requested) const {
  const auto base = receive_row_timing(row, 0);
  if (!base) return fail(base.error());
  std::uint32_t offset = requested;
  if (receive_stream_) {
    const ReceiveStream& stream = *receive_stream_;
    // The new source may not start before the previous one ended ...
    const auto source_start = base_source_start(*base);
    if (!source_start) return fail(source_start.error());
    offset = std::max(offset, checked::sub_floor_zero(stream.source_end_cycles, *source_start));
    // ... nor its payload before the previous payload ended, even when the
    // stream continues at the same address (its window is checked the same
    // way). A row without a pointer mark fails in its window below.
    if (base->pointer_cycles) {
      offset = std::max(offset, checked::sub_floor_zero(
                                    stream.pointer_end_cycles,
                                    pointer_bound_cycles(*base, *base->pointer_cycles, stream)));
    } else if (base->pointer_address != stream.next_address) {
      return fail(ExchangeError::schedule("receive pointer event"));
    }
  }
  while (true) {
    const auto window = scheduled_receive_window(*base, offset, received_words, receive_stream_);
    if (!window) return fail(window.error());
    const bool replaces_teardown =
        receive_stream_ && window->source_start == receive_stream_->source_end_cycles;
    const bool blocked = std::any_of(
        window->events.begin(), window->events.end(), [&](const ReceiveEvent& event) {
          return collides(event, replaces_teardown) || lands_on_message_start(event);
        });
    if (!blocked) return offset;
    const auto next = checked::add_or(offset, 1u, ExchangeError::schedule("receive offset overflow"));
    if (!next) return fail(next.error());
    offset = *next;
  }
}

// ---------------------------------------------------------------------------
// Placements

Result<TileProgramSchedule::SenderPlacement> TileProgramSchedule::check_sender_at(
    const Row& row, std::uint32_t schedule_offset) const {
  const auto timing = sender_row_timing(row, schedule_offset);
  if (!timing) return fail(timing.error());
  if (overlapping_message(timing->start_cycles, timing->end_cycles) != nullptr) {
    return fail(ExchangeError::schedule("overlapping outgoing messages"));
  }
  if (event_blocks_start(timing->start_cycles)) {
    return fail(ExchangeError::schedule("unencodable initial send control"));
  }
  return SenderPlacement{{row, timing->start_cycles, timing->end_cycles}, timing->horizon_cycles};
}

Result<TileProgramSchedule::ReceiverPlacement> TileProgramSchedule::check_receiver_at(
    const Row& row, std::uint32_t schedule_offset, std::uint32_t received_words) const {
  const auto base = receive_row_timing(row, 0);
  if (!base) return fail(base.error());
  auto window = scheduled_receive_window(*base, schedule_offset, received_words, receive_stream_);
  if (!window) return fail(window.error());

  std::optional<std::uint32_t> next_address;
  if (window->pointer_address) {
    const ExchangeError overflow = ExchangeError::schedule("receive address overflow");
    const auto bytes = checked::mul_or(received_words, word_bytes(base->mode), overflow);
    if (!bytes) return fail(bytes.error());
    const auto address = checked::add_or(*window->pointer_address, *bytes, overflow);
    if (!address) return fail(address.error());
    next_address = *address;
  }

  ReceiverPlacement placement{std::move(*window), {}, std::nullopt};
  if (receive_stream_) {
    const ReceiveStream& previous = *receive_stream_;
    if (placement.window.source_start < previous.source_end_cycles ||
        pointer_bound_cycles(*base, placement.window.payload_start, previous) <
            previous.pointer_end_cycles) {
      return fail(ExchangeError::schedule("overlapping receive streams"));
    }
    // Source cutover: the new source takes over the mux in the cycle the
    // previous stream would have returned it to neutral.
    if (placement.window.source_start == previous.source_end_cycles &&
        previous.mode == ReceiveMode::Ordinary && base->mode == ReceiveMode::Ordinary) {
      placement.replaced_teardown = replaced_teardown(previous.source_end_cycles);
    }
  }
  // The stream's writing ends with its last word, one cycle after its payload
  // window for a row whose pointer leads its first write.
  const auto writes_end =
      checked::add_or(placement.window.payload_end, pointer_lead(*base),
                      ExchangeError::schedule("receive payload timing overflow"));
  if (!writes_end) return fail(writes_end.error());
  placement.stream = {base->mode, placement.window.source_end, *writes_end, next_address};
  return placement;
}

void TileProgramSchedule::apply(const SenderPlacement& placement) {
  const TimelineChange change{{},
                              std::nullopt,
                              &placement.sender,
                              std::max(event_cycles_, placement.horizon_cycles)};
  const auto restart = restart_point(change);
  event_cycles_ = change.horizon_cycles;
  senders_.push_back(placement.sender);
  index_sender(senders_.size() - 1);
  keep_checkpoints_through(restart);
  reassemble();
}

void TileProgramSchedule::apply(const ReceiverPlacement& placement) {
  const TimelineChange change{placement.window.events, placement.replaced_teardown, nullptr,
                              std::max(event_cycles_, placement.window.horizon)};
  const auto restart = restart_point(change);
  if (placement.replaced_teardown) {
    const std::size_t position = *placement.replaced_teardown;
    unindex_event(position);
    receive_events_.erase(receive_events_.begin() + static_cast<std::ptrdiff_t>(position));
    event_sequences_.erase(event_sequences_.begin() + static_cast<std::ptrdiff_t>(position));
  }
  for (const ReceiveEvent& event : placement.window.events) {
    receive_events_.push_back(event);
    event_sequences_.push_back(next_sequence_++);
    index_event(receive_events_.size() - 1);
  }
  event_cycles_ = change.horizon_cycles;
  receive_stream_ = placement.stream;
  keep_checkpoints_through(restart);
  reassemble();
}

Status TileProgramSchedule::append_sender_at(const Row& row, std::uint32_t schedule_offset) {
  const auto placement = check_sender_at(row, schedule_offset);
  if (!placement) return fail(placement.error());
  apply(*placement);
  return {};
}

Result<ScheduledReceiverWindow> TileProgramSchedule::append_receiver_at(
    const Row& row, std::uint32_t schedule_offset, std::uint32_t received_words) {
  auto placement = check_receiver_at(row, schedule_offset, received_words);
  if (!placement) return fail(placement.error());
  apply(*placement);
  return std::move(placement->window);
}

void TileProgramSchedule::reserve_until(std::uint32_t horizon_cycles) {
  if (horizon_cycles <= event_cycles_) return;
  const TimelineChange change{{}, std::nullopt, nullptr, horizon_cycles};
  const auto restart = restart_point(change);
  event_cycles_ = horizon_cycles;
  keep_checkpoints_through(restart);
  reassemble();
}

// ---------------------------------------------------------------------------
// Assembly

std::size_t TileProgramSchedule::invalid_groups_after(const TimelineChange& change) const {
  // Only the cycles the change touches can change their validity.
  std::vector<std::uint32_t> touched;
  for (const ReceiveEvent& event : change.added_events) touched.push_back(event.cycles);
  std::optional<std::uint64_t> removed_sequence;
  if (change.removed_event) {
    touched.push_back(receive_events_[*change.removed_event].cycles);
    removed_sequence = event_sequences_[*change.removed_event];
  }
  std::sort(touched.begin(), touched.end());
  touched.erase(std::unique(touched.begin(), touched.end()), touched.end());

  std::size_t invalid = invalid_groups_;
  std::vector<ReceiveEvent> group;
  for (const std::uint32_t cycles : touched) {
    const auto current = group_at(sorted_events_, cycles);
    const std::size_t first = upper_cycle_bound(sorted_events_, cycles) - current.size();
    group.clear();
    for (std::size_t i = 0; i < current.size(); ++i) {
      if (sorted_sequences_[first + i] != removed_sequence) group.push_back(current[i]);
    }
    for (const ReceiveEvent& event : change.added_events) {
      if (event.cycles == cycles) group.push_back(event);
    }
    invalid = invalid - (group_is_valid(current) ? 0 : 1) + (group_is_valid(group) ? 0 : 1);
  }
  return invalid;
}

std::optional<std::size_t> TileProgramSchedule::restart_point(const TimelineChange& change) const {
  if (senders_overlap_) return std::nullopt;
  // The first cycle whose encoding the change can affect.
  std::uint32_t first_changed = MAX_CYCLE;
  for (const ReceiveEvent& event : change.added_events) {
    first_changed = std::min(first_changed, event.cycles);
  }
  if (change.removed_event) {
    first_changed = std::min(first_changed, receive_events_[*change.removed_event].cycles);
  }
  if (change.added_sender != nullptr) {
    first_changed = std::min(first_changed, change.added_sender->start_cycles);
  }
  // A new horizon changes the last item's encoding.
  if (change.horizon_cycles != event_cycles_ && !checkpoints_.empty()) {
    first_changed = std::min(first_changed, checkpoints_.back().key);
  }
  // Items whose key lies before the first change are encoded as before.
  const auto untouched = std::partition_point(
      checkpoints_.begin(), checkpoints_.end(),
      [&](const AssemblyCheckpoint& checkpoint) { return checkpoint.key < first_changed; });
  if (untouched == checkpoints_.begin()) return std::nullopt;
  return static_cast<std::size_t>(untouched - checkpoints_.begin()) - 1;
}

void TileProgramSchedule::keep_checkpoints_through(std::optional<std::size_t> restart) {
  checkpoints_.resize(restart ? *restart + 1 : 0);
}

void TileProgramSchedule::reassemble() {
  if (senders_overlap_) {
    checkpoints_.clear();
    return;
  }
  // `checkpoints_` ends with the restart item, which is encoded again.
  AssemblyCursor cursor;
  if (!checkpoints_.empty()) {
    cursor = checkpoints_.back().cursor;
    checkpoints_.pop_back();
  }
  std::vector<Word> words(cursor.odd_length ? 1 : 0);
  static_cast<void>(assemble_timeline(senders_, sender_order_, sorted_events_, event_cycles_,
                                      cursor, words, &checkpoints_));
}

Status TileProgramSchedule::assembly_with(const TimelineChange& change) const {
  if (senders_overlap_) return fail(ExchangeError::schedule("overlapping outgoing messages"));
  if (invalid_groups_after(change) != 0) {
    return fail(ExchangeError::schedule("incompatible simultaneous receive controls"));
  }
  const auto restart = restart_point(change);
  const AssemblyCursor cursor = restart ? checkpoints_[*restart].cursor : AssemblyCursor{};

  // The timeline from the restart item on, with the change applied.
  std::vector<ReceiveEvent> events;
  events.reserve(sorted_events_.size() - cursor.event_index + change.added_events.size());
  const std::optional<std::uint64_t> removed =
      change.removed_event ? std::optional(event_sequences_[*change.removed_event]) : std::nullopt;
  for (std::size_t i = cursor.event_index; i < sorted_events_.size(); ++i) {
    if (sorted_sequences_[i] != removed) events.push_back(sorted_events_[i]);
  }
  const auto existing = static_cast<std::ptrdiff_t>(events.size());
  events.insert(events.end(), change.added_events.begin(), change.added_events.end());
  std::inplace_merge(events.begin(), events.begin() + existing, events.end(),
                     [](const ReceiveEvent& a, const ReceiveEvent& b) { return a.cycles < b.cycles; });

  std::vector<ScheduledSenderRow> senders;
  senders.reserve(sender_order_.size() - cursor.sender_index + 1);
  for (std::size_t i = cursor.sender_index; i < sender_order_.size(); ++i) {
    senders.push_back(senders_[sender_order_[i]]);
  }
  if (change.added_sender != nullptr) {
    const auto at = std::upper_bound(senders.begin(), senders.end(),
                                     change.added_sender->start_cycles,
                                     [](std::uint32_t start, const ScheduledSenderRow& sender) {
                                       return start < sender.start_cycles;
                                     });
    senders.insert(at, *change.added_sender);
  }
  std::vector<std::size_t> order(senders.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;

  std::vector<Word> words(cursor.odd_length ? 1 : 0);
  return assemble_timeline(senders, order, events, change.horizon_cycles,
                           {cursor.event_cycles, 0, 0, cursor.odd_length}, words, nullptr);
}

Status TileProgramSchedule::check_assembly_with(const SenderPlacement& placement) const {
  return assembly_with({{},
                        std::nullopt,
                        &placement.sender,
                        std::max(event_cycles_, placement.horizon_cycles)});
}

Status TileProgramSchedule::check_assembly_with(const ReceiverPlacement& placement) const {
  return assembly_with({placement.window.events, placement.replaced_teardown, nullptr,
                        std::max(event_cycles_, placement.window.horizon)});
}

Result<std::vector<Word>> TileProgramSchedule::finish() const {
  return build_scheduled_program(senders_, receive_events_, event_cycles_);
}

}  // namespace calden
