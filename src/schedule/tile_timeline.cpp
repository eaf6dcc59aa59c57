#include "schedule/tile_timeline.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <limits>

#include "calden/encoding/instruction_words.hpp"
#include "calden/program/row_timing.hpp"
#include "calden/schedule/program_assembly.hpp"
#include "lib/checked.hpp"
#include "lib/prefetch.hpp"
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
std::uint32_t word_bytes(ReceiveMode mode) {
  return mode == ReceiveMode::Paired64 ? layout::send::WIDE_ITEM_BYTES : layout::send::ITEM_BYTES;
}

/// Cycles by which a row's pointer event comes before its first word is
/// written. An ordinary word reaches memory 52 + 2 x row cycles - an even
/// number - after its source is selected; the 52-word row sets its pointer
/// one cycle early, so its pointer lies an odd number of cycles after it.
std::uint32_t pointer_lead(const ReceiveWindowShape& row) {
  if (row.mode() != ReceiveMode::Ordinary || !row.source_cycles() || !row.pointer_cycles() ||
      *row.pointer_cycles() < *row.source_cycles()) {
    return 0;
  }
  return (*row.pointer_cycles() - *row.source_cycles()) & 1u;
}

/// Whether the row continues writing where the tile's previous stream
/// stopped, without a pointer event of its own.
bool continues_stream(const ReceiveWindowShape& row, const ReceiveStream& previous) {
  return row.mode() == ReceiveMode::Ordinary && previous.mode == ReceiveMode::Ordinary &&
         previous.next_address == row.pointer_address();
}

/// The cycle the pointer bound applies to: the row's pointer event, or,
/// for a stream that keeps the previous pointer, its first write.
std::uint32_t pointer_bound_cycles(const ReceiveWindowShape& row, std::uint32_t pointer_cycles,
                                   const ReceiveStream& previous) {
  if (!continues_stream(row, previous)) return pointer_cycles;
  return checked::add(pointer_cycles, pointer_lead(row)).value_or(MAX_CYCLE);
}

/// First cycle of the row's source selection at offset 0, exactly as its
/// receive window computes it.
Result<std::uint32_t> base_source_start(const ReceiveWindowShape& row) {
  if (row.mode() == ReceiveMode::Paired64 && row.format_start_cycles()) {
    return row.source_cycles() ? std::min(*row.source_cycles(), *row.format_start_cycles())
                               : *row.format_start_cycles();
  }
  if (row.source_cycles()) return *row.source_cycles();
  if (row.format_start_cycles()) return *row.format_start_cycles();
  return fail(ExchangeError::schedule("receive source timing"));
}

// A tile that takes part in a phase usually does so many times, so its lists
// start with room for a few items rather than grow from one.
constexpr std::size_t FIRST_MESSAGES = 4;
constexpr std::size_t FIRST_EVENTS = 8;
constexpr std::size_t FIRST_CHECKPOINTS = 16;
constexpr std::size_t FIRST_WORDS = 16;

template <class T>
void make_room(std::vector<T>& list, std::size_t first_capacity) {
  if (list.capacity() == 0) list.reserve(first_capacity);
}

/// Puts `items` in place of the positions [first, last) of `list`, moving
/// what follows them once; where the items start.
template <class T>
typename std::vector<T>::iterator replace_items(std::vector<T>& list, std::size_t first,
                                                std::size_t last, std::span<const T> items) {
  const auto at = [&](std::size_t position) {
    return list.begin() + static_cast<std::ptrdiff_t>(position);
  };
  // The items that fit over the replaced positions are copied onto them;
  // the rest are inserted, or the positions left over erased.
  const std::size_t overwritten = std::min(last - first, items.size());
  std::copy(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(overwritten), at(first));
  if (items.size() > overwritten) {
    list.insert(at(last), items.begin() + static_cast<std::ptrdiff_t>(overwritten), items.end());
  } else {
    list.erase(at(first + overwritten), at(last));
  }
  return at(first);
}

/// Whether the events of one cycle can be encoded together.
bool group_is_valid(std::span<const ReceiveEvent> group) {
  if (group.size() <= 1) return true;
  return group.size() == 2 && receive_events_can_share_instruction(group[0], group[1]);
}

/// `group_is_valid` of a group gathered one event at a time, without
/// keeping more of it than the answer needs.
class GroupCheck {
 public:
  void add(const ReceiveEvent& event) {
    if (count_ < first_two_.size()) first_two_[count_] = event;
    ++count_;
  }
  [[nodiscard]] bool valid() const {
    if (count_ <= 1) return true;
    return count_ == 2 && receive_events_can_share_instruction(first_two_[0], first_two_[1]);
  }

 private:
  std::array<ReceiveEvent, 2> first_two_{};
  std::size_t count_ = 0;
};

/// Positions [first, last) of the events at `cycles` in a cycle-sorted list.
struct GroupBounds {
  std::size_t first;
  std::size_t last;
};

GroupBounds group_bounds(std::span<const ReceiveEvent> sorted, std::uint32_t cycles) {
  const auto first = partition_from_back(sorted.begin(), sorted.end(),
                                         [&](const ReceiveEvent& e) { return e.cycles < cycles; });
  const auto last = partition_from_back(first, sorted.end(),
                                        [&](const ReceiveEvent& e) { return e.cycles <= cycles; });
  return {static_cast<std::size_t>(first - sorted.begin()),
          static_cast<std::size_t>(last - sorted.begin())};
}

/// The events at `cycles` in a cycle-sorted list.
std::span<const ReceiveEvent> group_at(std::span<const ReceiveEvent> sorted, std::uint32_t cycles) {
  const GroupBounds bounds = group_bounds(sorted, cycles);
  return sorted.subspan(bounds.first, bounds.last - bounds.first);
}

std::size_t upper_cycle_bound(std::span<const ReceiveEvent> sorted, std::uint32_t cycles) {
  return static_cast<std::size_t>(
      partition_from_back(sorted.begin(), sorted.end(),
                           [&](const ReceiveEvent& e) { return e.cycles <= cycles; }) -
      sorted.begin());
}

}  // namespace

TileTimeline::TileTimeline(std::vector<ScheduledSenderRow> senders,
                                         std::vector<ReceiveEvent> receive_events,
                                         std::uint32_t event_cycles,
                                         std::optional<ReceiveStream> receive_stream)
    : senders_(std::move(senders)),
      receive_events_(std::move(receive_events)),
      event_cycles_(event_cycles),
      receive_stream_(std::move(receive_stream)) {
  rebuild_indexes();
}

void TileTimeline::clear() {
  senders_.clear();
  receive_events_.clear();
  event_cycles_ = 0;
  receive_stream_.reset();
  reservations_.clear();
  message_windows_.clear();
  senders_overlap_ = false;
  sorted_events_.clear();
  invalid_groups_ = 0;
  last_pair_cycles_.reset();
  checkpoints_.clear();
  program_.clear();
  assembled_ = false;
}

// ---------------------------------------------------------------------------
// Indexes

void TileTimeline::rebuild_indexes() {
  const std::vector<std::size_t> order = senders_by_start(senders_);
  senders_overlap_ = messages_overlap(senders_, order);
  message_windows_.clear();
  for (const std::size_t i : order) {
    message_windows_.push_back(
        {senders_[i].start_cycles, senders_[i].end_cycles, static_cast<std::uint32_t>(i)});
  }
  sorted_events_.clear();
  invalid_groups_ = 0;
  last_pair_cycles_.reset();
  for (std::size_t i = 0; i < receive_events_.size(); ++i) index_event(i);
  reassemble();
}

void TileTimeline::index_sender(std::size_t position) {
  const ScheduledSenderRow& sender = senders_[position];
  const auto at = std::upper_bound(message_windows_.begin(), message_windows_.end(),
                                   sender.start_cycles,
                                   [](std::uint32_t start, const MessageWindow& window) {
                                     return start < window.start;
                                   });
  // In a set of separate windows only a neighbour in start order can overlap.
  if (at != message_windows_.begin() && (at - 1)->end > sender.start_cycles) {
    senders_overlap_ = true;
  }
  if (at != message_windows_.end() && at->start < sender.end_cycles) senders_overlap_ = true;
  message_windows_.insert(
      at, {sender.start_cycles, sender.end_cycles, static_cast<std::uint32_t>(position)});
}

void TileTimeline::index_event(std::size_t position) {
  const ReceiveEvent event = receive_events_[position];
  const GroupBounds group = group_bounds(sorted_events_, event.cycles);
  const std::span<const ReceiveEvent> sorted = sorted_events_;
  const bool was_valid = group_is_valid(sorted.subspan(group.first, group.last - group.first));
  // The newest event of a cycle sorts after the others of that cycle.
  sorted_events_.insert(sorted_events_.begin() + static_cast<std::ptrdiff_t>(group.last), event);
  const bool is_valid = group_is_valid(
      std::span<const ReceiveEvent>(sorted_events_).subspan(group.first, group.last + 1 - group.first));
  invalid_groups_ = invalid_groups_ - (was_valid ? 0 : 1) + (is_valid ? 0 : 1);
  if (group.last > group.first) {
    last_pair_cycles_ = std::max(last_pair_cycles_.value_or(0), event.cycles);
  }
}

std::optional<std::size_t> TileTimeline::sorted_teardown(std::uint32_t cycles) const {
  const GroupBounds group = group_bounds(sorted_events_, cycles);
  for (std::size_t i = group.last; i-- > group.first;) {
    if (sorted_events_[i].kind == ReceiveEventKind::OrdinaryNeutral) return i;
  }
  return std::nullopt;
}

void TileTimeline::unindex_teardown(std::uint32_t cycles) {
  const GroupBounds group = group_bounds(sorted_events_, cycles);
  const std::span<const ReceiveEvent> sorted = sorted_events_;
  const bool was_valid = group_is_valid(sorted.subspan(group.first, group.last - group.first));
  const auto found = sorted_teardown(cycles);
  assert(found && "a replaced teardown is in the sorted events");
  sorted_events_.erase(sorted_events_.begin() + static_cast<std::ptrdiff_t>(*found));
  const bool is_valid = group_is_valid(
      std::span<const ReceiveEvent>(sorted_events_).subspan(group.first, group.last - 1 - group.first));
  invalid_groups_ = invalid_groups_ - (was_valid ? 0 : 1) + (is_valid ? 0 : 1);
}

// ---------------------------------------------------------------------------
// Queries over the timeline

const TileTimeline::Reservation* TileTimeline::overlapping_reservation(
    std::uint32_t offset, std::uint32_t horizon) const {
  // Reservations are disjoint and in time order: only the first one ending
  // after `offset` can overlap.
  const auto candidate = std::partition_point(
      reservations_.begin(), reservations_.end(),
      [&](const Reservation& reservation) { return reservation.end <= offset; });
  if (candidate == reservations_.end() || candidate->first >= horizon) return nullptr;
  return &*candidate;
}

const TileTimeline::MessageWindow* TileTimeline::overlapping_message(
    std::uint32_t start, std::uint32_t end) const {
  const auto overlaps = [&](const MessageWindow& window) {
    return windows_overlap(window.start, window.end, start, end);
  };
  if (senders_overlap_) {
    const auto found = std::find_if(message_windows_.begin(), message_windows_.end(), overlaps);
    return found == message_windows_.end() ? nullptr : &*found;
  }
  // Separate windows: ends ascend with starts, so the first window ending
  // after `start` is the only candidate.
  const auto candidate =
      partition_from_back(message_windows_.begin(), message_windows_.end(),
                          [&](const MessageWindow& window) { return window.end <= start; });
  if (candidate == message_windows_.end()) return nullptr;
  return overlaps(*candidate) ? &*candidate : nullptr;
}

bool TileTimeline::event_blocks_start(std::uint32_t start) const {
  const auto first = partition_from_back(sorted_events_.begin(), sorted_events_.end(),
                                          [&](const ReceiveEvent& e) { return e.cycles < start; });
  return first != sorted_events_.end() && on_blocked_start(first->cycles, start);
}

bool TileTimeline::lands_on_message_start(const ReceiveEvent& event) const {
  // A message starting at the event's cycle or the cycle before.
  const std::uint32_t earliest = event.cycles == 0 ? 0 : event.cycles - 1;
  const auto first =
      partition_from_back(message_windows_.begin(), message_windows_.end(),
                          [&](const MessageWindow& window) { return window.start < earliest; });
  return first != message_windows_.end() && on_blocked_start(event.cycles, first->start);
}

bool TileTimeline::collides(const ReceiveEvent& incoming, bool replaces_teardown) const {
  const auto group = group_at(sorted_events_, incoming.cycles);
  return std::any_of(group.begin(), group.end(), [&](const ReceiveEvent& x) {
    // A new source may take over the mux in the cycle the previous stream
    // would have returned it to neutral.
    const bool takeover = replaces_teardown && incoming.kind == ReceiveEventKind::OrdinarySource &&
                          x.kind == ReceiveEventKind::OrdinaryNeutral;
    return !takeover && !receive_events_can_share_instruction(incoming, x);
  });
}

bool TileTimeline::has_activity_between(std::uint32_t first, std::uint32_t last) const {
  if (event_cycles_ != 0 && event_cycles_ >= first && event_cycles_ <= last) return true;
  const auto event = partition_from_back(sorted_events_.begin(), sorted_events_.end(),
                                          [&](const ReceiveEvent& e) { return e.cycles < first; });
  if (event != sorted_events_.end() && event->cycles <= last) return true;
  const auto touches = [&](const MessageWindow& window) {
    return window.start <= last && first <= window.end;
  };
  if (senders_overlap_) {
    return std::any_of(message_windows_.begin(), message_windows_.end(), touches);
  }
  // Separate windows: ends ascend with starts, so the first window ending at
  // or after `first` is the only candidate.
  const auto candidate =
      partition_from_back(message_windows_.begin(), message_windows_.end(),
                          [&](const MessageWindow& window) { return window.end < first; });
  return candidate != message_windows_.end() && touches(*candidate);
}

std::optional<std::uint32_t> TileTimeline::next_activity_after(std::uint32_t cycle) const {
  std::optional<std::uint32_t> next;
  const auto keep = [&](std::uint32_t candidate) {
    if (candidate > cycle && (!next || candidate < *next)) next = candidate;
  };
  if (event_cycles_ != 0) keep(event_cycles_);
  const auto event = partition_from_back(sorted_events_.begin(), sorted_events_.end(),
                                          [&](const ReceiveEvent& e) { return e.cycles <= cycle; });
  if (event != sorted_events_.end()) keep(event->cycles);
  const auto sender =
      partition_from_back(message_windows_.begin(), message_windows_.end(),
                          [&](const MessageWindow& window) { return window.start <= cycle; });
  if (sender != message_windows_.end()) keep(sender->start);
  return next;
}

std::optional<std::size_t> TileTimeline::replaced_teardown(std::uint32_t cycles) const {
  // The last teardown of that cycle in insertion order. The sorted events
  // say whether there is one; it is then usually the latest stream's, among
  // the last events placed.
  if (!sorted_teardown(cycles)) return std::nullopt;
  for (std::size_t i = receive_events_.size(); i-- > 0;) {
    const ReceiveEvent& event = receive_events_[i];
    if (event.kind == ReceiveEventKind::OrdinaryNeutral && event.cycles == cycles) return i;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Offset searches

Result<std::uint32_t> TileTimeline::earliest_sender_offset(const Row& row,
                                                                  std::uint32_t requested) const {
  return earliest_sender_offset(PreparedSenderRow(row), requested);
}

Result<std::uint32_t> TileTimeline::earliest_sender_offset(const PreparedSenderRow& row,
                                                                  std::uint32_t requested) const {
  const auto& base = row.base();
  if (!base) return fail(base.error());
  const ExchangeError overflow = ExchangeError::schedule("send offset overflow");
  std::uint32_t offset = requested;
  while (true) {
    const auto start = checked::add_or(base->start_cycles, offset, overflow);
    if (!start) return fail(start.error());
    const auto end = checked::add_or(base->end_cycles, offset, overflow);
    if (!end) return fail(end.error());
    if (const MessageWindow* conflict = overlapping_message(*start, *end)) {
      // Start exactly where the conflicting message ends.
      const auto moved = checked::sub_or(conflict->end, base->start_cycles,
                                         ExchangeError::schedule("send offset order"));
      if (!moved) return fail(moved.error());
      offset = *moved;
      continue;
    }
    // Every reservation starts below the last cycle, so a horizon past it
    // meets the same ones as the last cycle does.
    const std::uint32_t horizon = checked::add(base->horizon_cycles, offset).value_or(MAX_CYCLE);
    if (const Reservation* reserved = overlapping_reservation(offset, horizon)) {
      offset = reserved->end;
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

Result<std::uint32_t> TileTimeline::earliest_receiver_offset(
    const Row& row, std::uint32_t received_words, std::uint32_t requested) const {
  return earliest_receiver_offset(PreparedReceiverRow(row, received_words), requested);
}

std::uint32_t TileTimeline::receiver_stream_bound(const PreparedReceiverRow& row,
                                                        std::uint32_t requested) const {
  const auto bound = stream_order_offset(row, requested);
  return bound ? *bound : requested;
}

Result<std::uint32_t> TileTimeline::stream_order_offset(const PreparedReceiverRow& row,
                                                              std::uint32_t requested) const {
  if (!row.shape()) return fail(row.shape().error());
  const ReceiveWindowShape& shape = *row.shape();
  std::uint32_t offset = requested;
  if (receive_stream_) {
    const ReceiveStream& stream = *receive_stream_;
    // The new source may not start before the previous one ended ...
    const auto source_start = base_source_start(shape);
    if (!source_start) return fail(source_start.error());
    offset = std::max(offset, checked::sub_floor_zero(stream.source_end_cycles, *source_start));
    // ... nor its payload before the previous payload ended, even when the
    // stream continues at the same address (its window is checked the same
    // way). A row without a pointer mark fails in its window below.
    if (shape.pointer_cycles()) {
      offset = std::max(offset, checked::sub_floor_zero(
                                    stream.pointer_end_cycles,
                                    pointer_bound_cycles(shape, *shape.pointer_cycles(), stream)));
    } else if (shape.pointer_address() != stream.next_address) {
      return fail(ExchangeError::schedule("receive pointer event"));
    }
  }
  return offset;
}

Result<std::uint32_t> TileTimeline::earliest_receiver_offset(
    const PreparedReceiverRow& row, std::uint32_t requested) const {
  const auto stream_offset = stream_order_offset(row, requested);
  if (!stream_offset) return fail(stream_offset.error());
  const ReceiveWindowShape& shape = *row.shape();
  std::uint32_t offset = *stream_offset;
  const bool carries_pointer = shape.carries_pointer(receive_stream_);
  const std::span<const ReceiveEvent> events = shape.events();
  while (true) {
    const auto window = shape.cycles_at(offset, carries_pointer);
    if (!window) return fail(window.error());
    if (const Reservation* reserved = overlapping_reservation(offset, window->horizon)) {
      offset = reserved->end;
      continue;
    }
    const bool replaces_teardown =
        receive_stream_ && window->source_start == receive_stream_->source_end_cycles;
    const bool blocked =
        std::any_of(events.begin(), events.end(), [&](ReceiveEvent event) {
          if (!ReceiveWindowShape::keeps(event, carries_pointer)) return false;
          // Accepted by `cycles_at`, so the moved cycle fits.
          event.cycles += offset;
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

Result<TileTimeline::SenderPlacement> TileTimeline::check_sender_at(
    const Row& row, std::uint32_t schedule_offset) const {
  return check_sender_at(PreparedSenderRow(row), schedule_offset);
}

Result<TileTimeline::SenderPlacement> TileTimeline::check_sender_at(
    const PreparedSenderRow& row, std::uint32_t schedule_offset) const {
  const auto timing = row.timing_at(schedule_offset);
  if (!timing) return fail(timing.error());
  if (overlapping_message(timing->start_cycles, timing->end_cycles) != nullptr) {
    return fail(ExchangeError::schedule("overlapping outgoing messages"));
  }
  if (event_blocks_start(timing->start_cycles)) {
    return fail(ExchangeError::schedule("unencodable initial send control"));
  }
  if (overlapping_reservation(schedule_offset, timing->horizon_cycles) != nullptr) {
    return fail(ExchangeError::schedule("reserved tile busy"));
  }
  return SenderPlacement{{row.row(), timing->start_cycles, timing->end_cycles},
                         timing->horizon_cycles};
}

Result<TileTimeline::ReceiverPlacement> TileTimeline::check_receiver_at(
    const Row& row, std::uint32_t schedule_offset, std::uint32_t received_words) const {
  return check_receiver_at(PreparedReceiverRow(row, received_words), schedule_offset);
}

Result<TileTimeline::ReceiverPlacement> TileTimeline::check_receiver_at(
    const PreparedReceiverRow& row, std::uint32_t schedule_offset) const {
  if (!row.shape()) return fail(row.shape().error());
  const ReceiveWindowShape& shape = *row.shape();
  const bool carries_pointer = shape.carries_pointer(receive_stream_);
  const auto cycles = shape.cycles_at(schedule_offset, carries_pointer);
  if (!cycles) return fail(cycles.error());
  if (overlapping_reservation(schedule_offset, cycles->horizon) != nullptr) {
    return fail(ExchangeError::schedule("reserved tile busy"));
  }

  std::optional<std::uint32_t> next_address;
  if (shape.pointer_address()) {
    const ExchangeError overflow = ExchangeError::schedule("receive address overflow");
    const auto bytes = checked::mul_or(row.received_words(), word_bytes(shape.mode()), overflow);
    if (!bytes) return fail(bytes.error());
    const auto address = checked::add_or(*shape.pointer_address(), *bytes, overflow);
    if (!address) return fail(address.error());
    next_address = *address;
  }

  ReceiverPlacement placement{*cycles, shape.pointer_address(), {}, 0, {}, std::nullopt};
  for (ReceiveEvent event : shape.events()) {
    if (!ReceiveWindowShape::keeps(event, carries_pointer)) continue;
    // Accepted by `cycles_at`, so the moved cycle fits.
    event.cycles += schedule_offset;
    placement.events[placement.event_count++] = event;
  }
  if (receive_stream_) {
    const ReceiveStream& previous = *receive_stream_;
    if (cycles->source_start < previous.source_end_cycles ||
        pointer_bound_cycles(shape, cycles->payload_start, previous) <
            previous.pointer_end_cycles) {
      return fail(ExchangeError::schedule("overlapping receive streams"));
    }
    // Source cutover: the new source takes over the mux in the cycle the
    // previous stream would have returned it to neutral.
    if (cycles->source_start == previous.source_end_cycles &&
        previous.mode == ReceiveMode::Ordinary && shape.mode() == ReceiveMode::Ordinary) {
      placement.replaced_teardown = replaced_teardown(previous.source_end_cycles);
    }
  }
  // The stream's writing ends with its last word, one cycle after its payload
  // window for a row whose pointer leads its first write.
  const auto writes_end =
      checked::add_or(cycles->payload_end, pointer_lead(shape),
                      ExchangeError::schedule("receive payload timing overflow"));
  if (!writes_end) return fail(writes_end.error());
  placement.stream = {shape.mode(), cycles->source_end, *writes_end, next_address};
  return placement;
}

void TileTimeline::apply(const SenderPlacement& placement) {
  AssemblyTrial trial;
  apply(placement, trial);
}

void TileTimeline::apply(const ReceiverPlacement& placement) {
  AssemblyTrial trial;
  apply(placement, trial);
}

void TileTimeline::apply(const SenderPlacement& placement, AssemblyTrial& trial) {
  const TimelineChange change{{},
                              std::nullopt,
                              &placement.sender,
                              std::max(event_cycles_, placement.horizon_cycles)};
  const auto restart = prepare_assembly(change, trial);
  event_cycles_ = change.horizon_cycles;
  make_room(senders_, FIRST_MESSAGES);
  make_room(message_windows_, FIRST_MESSAGES);
  senders_.push_back(placement.sender);
  index_sender(senders_.size() - 1);
  splice_assembly(restart, trial);
}

void TileTimeline::apply(const ReceiverPlacement& placement, AssemblyTrial& trial) {
  const TimelineChange change{placement.window_events(), placement.replaced_teardown, nullptr,
                              std::max(event_cycles_, placement.cycles.horizon)};
  const auto restart = prepare_assembly(change, trial);
  if (placement.replaced_teardown) {
    const std::size_t position = *placement.replaced_teardown;
    unindex_teardown(receive_events_[position].cycles);
    receive_events_.erase(receive_events_.begin() + static_cast<std::ptrdiff_t>(position));
  }
  for (auto* list : {&receive_events_, &sorted_events_}) make_room(*list, FIRST_EVENTS);
  for (const ReceiveEvent& event : placement.window_events()) {
    receive_events_.push_back(event);
    index_event(receive_events_.size() - 1);
  }
  event_cycles_ = change.horizon_cycles;
  receive_stream_ = placement.stream;
  splice_assembly(restart, trial);
}

Status TileTimeline::append_sender_at(const Row& row, std::uint32_t schedule_offset) {
  const auto placement = check_sender_at(row, schedule_offset);
  if (!placement) return fail(placement.error());
  apply(*placement);
  return {};
}

Result<ScheduledReceiverWindow> TileTimeline::append_receiver_at(
    const Row& row, std::uint32_t schedule_offset, std::uint32_t received_words) {
  const auto placement = check_receiver_at(row, schedule_offset, received_words);
  if (!placement) return fail(placement.error());
  apply(*placement);
  const auto events = placement->window_events();
  return ScheduledReceiverWindow{{events.begin(), events.end()},
                                 placement->cycles.source_start,
                                 placement->cycles.source_end,
                                 placement->cycles.payload_start,
                                 placement->cycles.payload_end,
                                 placement->cycles.horizon,
                                 placement->pointer_address};
}

// ---------------------------------------------------------------------------
// Prefetching

namespace {

constexpr std::size_t CACHE_LINE_BYTES = 64;

/// The last two cache lines of a list: a placement near the end of the
/// timeline reads and writes there.
template <class T>
void prefetch_tail(const std::vector<T>& list) {
  if (list.empty()) return;
  const auto* first = reinterpret_cast<const char*>(list.data());
  const auto* last = reinterpret_cast<const char*>(&list.back());
  prefetch(last);
  if (last - first >= static_cast<std::ptrdiff_t>(CACHE_LINE_BYTES)) {
    prefetch(last - CACHE_LINE_BYTES);
  }
}

}  // namespace

void TileTimeline::prefetch_timeline() const {
  const auto* bytes = reinterpret_cast<const char*>(this);
  for (std::size_t at = 0; at < sizeof(*this); at += CACHE_LINE_BYTES) {
    prefetch(bytes + at);
  }
}

void TileTimeline::prefetch_lists() const {
  prefetch_tail(senders_);
  prefetch_tail(message_windows_);
  prefetch_tail(receive_events_);
  prefetch_tail(sorted_events_);
  prefetch_tail(checkpoints_);
  prefetch_tail(program_);
}

void TileTimeline::reserve(std::uint32_t first_cycles, std::uint32_t horizon_cycles) {
  AssemblyTrial trial;
  reserve(first_cycles, horizon_cycles, trial);
}

void TileTimeline::reserve(std::uint32_t first_cycles, std::uint32_t horizon_cycles,
                                  AssemblyTrial& trial) {
  if (first_cycles < horizon_cycles) add_reservation({first_cycles, horizon_cycles});
  if (horizon_cycles <= event_cycles_) return;
  const TimelineChange change{{}, std::nullopt, nullptr, horizon_cycles};
  const auto restart = prepare_assembly(change, trial);
  event_cycles_ = horizon_cycles;
  splice_assembly(restart, trial);
}

void TileTimeline::add_reservation(Reservation added) {
  // Kept disjoint and in time order: the new interval absorbs every one it
  // overlaps or touches.
  const auto first = std::partition_point(
      reservations_.begin(), reservations_.end(),
      [&](const Reservation& reservation) { return reservation.end < added.first; });
  auto last = first;
  for (; last != reservations_.end() && last->first <= added.end; ++last) {
    added.first = std::min(added.first, last->first);
    added.end = std::max(added.end, last->end);
  }
  const auto at = reservations_.erase(first, last);
  reservations_.insert(at, added);
}

// ---------------------------------------------------------------------------
// Assembly

std::size_t TileTimeline::invalid_groups_after(const TimelineChange& change) const {
  // Only the cycles the change touches can change their validity.
  assert(change.added_events.size() <= PreparedReceiverRow::MAX_EVENTS);
  std::array<std::uint32_t, PreparedReceiverRow::MAX_EVENTS + 1> touched{};
  std::size_t touched_count = 0;
  const auto touch = [&](std::uint32_t cycles) {
    const auto end = touched.begin() + static_cast<std::ptrdiff_t>(touched_count);
    if (std::find(touched.begin(), end, cycles) == end) touched[touched_count++] = cycles;
  };
  for (const ReceiveEvent& event : change.added_events) touch(event.cycles);
  std::optional<std::size_t> removed;
  if (change.removed_event) {
    const std::uint32_t cycles = receive_events_[*change.removed_event].cycles;
    touch(cycles);
    removed = sorted_teardown(cycles);
  }

  std::size_t invalid = invalid_groups_;
  for (std::size_t t = 0; t < touched_count; ++t) {
    const std::uint32_t cycles = touched[t];
    const GroupBounds bounds = group_bounds(sorted_events_, cycles);
    const auto current = std::span<const ReceiveEvent>(sorted_events_).subspan(
        bounds.first, bounds.last - bounds.first);
    GroupCheck group;
    for (std::size_t i = 0; i < current.size(); ++i) {
      if (removed != bounds.first + i) {
        group.add(current[i]);
      }
    }
    for (const ReceiveEvent& event : change.added_events) {
      if (event.cycles == cycles) group.add(event);
    }
    invalid = invalid - (group_is_valid(current) ? 0 : 1) + (group.valid() ? 0 : 1);
  }
  return invalid;
}

std::optional<std::size_t> TileTimeline::restart_point(const TimelineChange& change) const {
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
  // A new horizon changes only how the last item pads up to it.
  if (change.horizon_cycles != event_cycles_ && !checkpoints_.empty()) {
    const std::uint32_t last = checkpoints_.back().key;
    first_changed = std::min(first_changed, last == MAX_CYCLE ? last : last + 1);
  }
  // Items whose key lies before the first change are encoded as before.
  const auto untouched = partition_from_back(
      checkpoints_.begin(), checkpoints_.end(),
      [&](const AssemblyCheckpoint& checkpoint) { return checkpoint.key < first_changed; });
  if (untouched == checkpoints_.begin()) return std::nullopt;
  return static_cast<std::size_t>(untouched - checkpoints_.begin()) - 1;
}

void TileTimeline::reassemble() {
  checkpoints_.clear();
  program_.clear();
  assembled_ = false;
  if (senders_overlap_) return;
  std::vector<const ScheduledSenderRow*> messages;
  messages.reserve(message_windows_.size());
  for (const MessageWindow& window : message_windows_) {
    messages.push_back(&senders_[window.position]);
  }
  assembled_ =
      assemble_timeline(messages, sorted_events_, event_cycles_, {}, program_, &checkpoints_)
          .has_value();
}

Status TileTimeline::assembly_with(const TimelineChange& change,
                                          AssemblyTrial& trial) const {
  trial.walked_ = false;
  if (senders_overlap_) return fail(ExchangeError::schedule("overlapping outgoing messages"));
  if (invalid_groups_after(change) != 0) {
    return fail(ExchangeError::schedule("incompatible simultaneous receive controls"));
  }
  walk_change(change, trial);
  return trial.status_;
}

void TileTimeline::walk_change(const TimelineChange& change, AssemblyTrial& trial) const {
  const auto restart = restart_point(change);
  const AssemblyCursor cursor = restart ? checkpoints_[*restart].cursor : AssemblyCursor{};

  // The timeline from the restart item on, with the change applied.
  std::vector<ReceiveEvent>& events = trial.events_;
  events.clear();
  events.assign(sorted_events_.begin() + cursor.event_index, sorted_events_.end());
  if (change.removed_event) {
    // It lies at or after the restart item, which is no later than its cycle.
    const auto removed = sorted_teardown(receive_events_[*change.removed_event].cycles);
    assert(removed && *removed >= cursor.event_index);
    events.erase(events.begin() + static_cast<std::ptrdiff_t>(*removed - cursor.event_index));
  }
  // Each added event goes after those of its cycle, as when it is applied.
  for (const ReceiveEvent& event : change.added_events) {
    events.insert(events.begin() + static_cast<std::ptrdiff_t>(upper_cycle_bound(events, event.cycles)),
                  event);
  }

  // The messages are listed where they lie, the added one in the trial.
  trial.added_sender_ =
      change.added_sender ? std::optional(*change.added_sender) : std::nullopt;
  std::vector<const ScheduledSenderRow*>& messages = trial.messages_;
  messages.clear();
  for (std::size_t i = cursor.sender_index; i < message_windows_.size(); ++i) {
    messages.push_back(&senders_[message_windows_[i].position]);
  }
  if (trial.added_sender_) {
    // Found among the packed windows, which start where their messages do.
    const auto tail = message_windows_.begin() + cursor.sender_index;
    const auto after = std::upper_bound(tail, message_windows_.end(),
                                        trial.added_sender_->start_cycles,
                                        [](std::uint32_t start, const MessageWindow& window) {
                                          return start < window.start;
                                        });
    messages.insert(messages.begin() + (after - tail), &*trial.added_sender_);
  }

  // Past the last cycle the change touches, every item is as it was; when
  // the horizon stays too, the walk can stop where the current program takes
  // over again in the same state.
  std::optional<AssemblyRejoin> rejoin;
  if (assembled_ && change.horizon_cycles == event_cycles_) {
    rejoin = AssemblyRejoin{checkpoints_, last_changed_cycles(change, restart), last_pair_cycles_,
                            std::nullopt, {}};
  }

  // Later words depend only on the parity of those before.
  trial.words_.assign(cursor.words % 2, 0);
  trial.checkpoints_.clear();
  const AssemblyCursor start{cursor.event_cycles, 0, 0, cursor.words % 2};
  trial.status_ = assemble_timeline(messages, events, change.horizon_cycles, start,
                                    trial.words_, &trial.checkpoints_,
                                    rejoin ? &*rejoin : nullptr);
  trial.rejoined_ = rejoin ? rejoin->rejoined : std::nullopt;
  trial.rejoin_cursor_ = rejoin ? rejoin->cursor : AssemblyCursor{};

  trial.walked_ = true;
  trial.restart_ = restart;
  trial.added_event_count_ = change.added_events.size();
  std::copy(change.added_events.begin(), change.added_events.end(), trial.added_events_.begin());
  trial.removed_event_ = change.removed_event;
  trial.horizon_cycles_ = change.horizon_cycles;
}

std::uint32_t TileTimeline::last_changed_cycles(const TimelineChange& change,
                                                       std::optional<std::size_t> restart) const {
  std::uint32_t last = restart ? checkpoints_[*restart].key : 0;
  for (const ReceiveEvent& event : change.added_events) last = std::max(last, event.cycles);
  if (change.removed_event) {
    last = std::max(last, receive_events_[*change.removed_event].cycles);
  }
  if (change.added_sender != nullptr) last = std::max(last, change.added_sender->end_cycles);
  return last;
}

bool TileTimeline::walked(const AssemblyTrial& trial, const TimelineChange& change) {
  const std::span<const ReceiveEvent> tried(trial.added_events_.data(), trial.added_event_count_);
  const bool same_sender = change.added_sender == nullptr
                               ? !trial.added_sender_
                               : trial.added_sender_ == *change.added_sender;
  return trial.walked_ && same_sender && trial.removed_event_ == change.removed_event &&
         trial.horizon_cycles_ == change.horizon_cycles &&
         std::ranges::equal(tried, change.added_events);
}

std::optional<std::size_t> TileTimeline::prepare_assembly(const TimelineChange& change,
                                                                 AssemblyTrial& trial) const {
  if (senders_overlap_) return std::nullopt;
  if (!walked(trial, change)) walk_change(change, trial);
  return trial.restart_;
}

void TileTimeline::splice_assembly(std::optional<std::size_t> restart,
                                          const AssemblyTrial& trial) {
  if (senders_overlap_) {
    checkpoints_.clear();
    program_.clear();
    assembled_ = false;
    return;
  }
  // The trial counted from the restart item, after a seed of the parity of
  // the words before it.
  const std::size_t first = restart ? *restart : 0;
  const AssemblyCursor origin = restart ? checkpoints_[*restart].cursor : AssemblyCursor{};
  const std::uint32_t seed = origin.words % 2;
  const auto placed = [&](const AssemblyCursor& cursor) {
    return AssemblyCursor{cursor.event_cycles, origin.event_index + cursor.event_index,
                          origin.sender_index + cursor.sender_index,
                          origin.words + cursor.words - seed};
  };

  // The stretch the trial replaces ends where it stopped; the items after it
  // keep their words and move with them.
  std::size_t replaced_checkpoints = checkpoints_.size();
  std::size_t replaced_words = program_.size();
  if (trial.rejoined_) {
    replaced_checkpoints = *trial.rejoined_;
    const AssemblyCursor was = checkpoints_[replaced_checkpoints].cursor;
    const AssemblyCursor now = placed(trial.rejoin_cursor_);
    replaced_words = was.words;
    for (std::size_t i = replaced_checkpoints; i < checkpoints_.size(); ++i) {
      AssemblyCursor& cursor = checkpoints_[i].cursor;
      cursor.event_index = cursor.event_index - was.event_index + now.event_index;
      cursor.sender_index = cursor.sender_index - was.sender_index + now.sender_index;
      cursor.words = cursor.words - was.words + now.words;
    }
  }

  make_room(program_, FIRST_WORDS);
  make_room(checkpoints_, FIRST_CHECKPOINTS);
  replace_items(program_, origin.words, replaced_words,
                std::span<const Word>(trial.words_).subspan(seed));
  const auto inserted =
      replace_items(checkpoints_, first, replaced_checkpoints,
                    std::span<const AssemblyCheckpoint>(trial.checkpoints_));
  std::for_each(inserted, inserted + static_cast<std::ptrdiff_t>(trial.checkpoints_.size()),
                [&](AssemblyCheckpoint& checkpoint) { checkpoint.cursor = placed(checkpoint.cursor); });

  assembled_ = trial.rejoined_ || trial.status_.has_value();
}

Status TileTimeline::check_assembly_with(const SenderPlacement& placement) const {
  AssemblyTrial trial;
  return check_assembly_with(placement, trial);
}

Status TileTimeline::check_assembly_with(const ReceiverPlacement& placement) const {
  AssemblyTrial trial;
  return check_assembly_with(placement, trial);
}

Status TileTimeline::check_assembly_with(const SenderPlacement& placement,
                                                AssemblyTrial& trial) const {
  return assembly_with({{},
                        std::nullopt,
                        &placement.sender,
                        std::max(event_cycles_, placement.horizon_cycles)},
                       trial);
}

Status TileTimeline::check_assembly_with(const ReceiverPlacement& placement,
                                                AssemblyTrial& trial) const {
  return assembly_with({placement.window_events(), placement.replaced_teardown, nullptr,
                        std::max(event_cycles_, placement.cycles.horizon)},
                       trial);
}

Result<std::vector<Word>> TileTimeline::finish() const {
  // The kept program is what assembling the whole timeline gives, when that
  // succeeds; any other timeline is assembled afresh for its error.
  if (keeps_program()) {
    std::vector<Word> program;
    program.reserve(program_.size() + 1);
    program.assign(program_.begin(), program_.end());
    program.push_back(RETURN_INSTRUCTION);
    return program;
  }
  return build_scheduled_program(senders_, receive_events_, event_cycles_);
}

Result<std::vector<Word>> TileTimeline::take_program() {
  if (!keeps_program()) return finish();
  std::vector<Word> program = std::move(program_);
  program.push_back(RETURN_INSTRUCTION);
  program_.clear();
  checkpoints_.clear();
  assembled_ = false;
  return program;
}

}  // namespace calden
