/*
 * Walks one tile's timeline in cycle order and appends words for each item: a group of same-cycle
 * receive events, or a message. Its fields hold the walk's position, which `cursor()` snapshots.
 * `run` alternates `place_controls`, bounded by the next message's start, with `place_message`,
 * then places the remaining events up to the horizon. Before each item, `rejoins` either records a
 * checkpoint or, when an earlier walk's checkpoint has the same key, cycle and (where it matters)
 * word parity, stores the current cursor and sets `stopped_`, which ends `run`.
 */
#include "schedule/assembly_engine.hpp"

#include <algorithm>

#include "calden/program/control_encoding.hpp"
#include "calden/program/sender_message.hpp"
#include "lib/checked.hpp"
#include "program/receive_groups.hpp"
#include "schedule/timeline_order.hpp"

namespace calden {
namespace {

class TimelineWalk {
 public:
  TimelineWalk(std::span<const ScheduledSenderRow* const> messages,
               std::span<const ReceiveEvent> events, AssemblyCursor cursor,
               std::vector<Word>& words, std::vector<AssemblyCheckpoint>* checkpoints,
               AssemblyRejoin* rejoin)
      : messages_(messages),
        events_(events),
        event_cycles_(cursor.event_cycles),
        event_index_(cursor.event_index),
        sender_index_(cursor.sender_index),
        words_(words),
        checkpoints_(checkpoints),
        rejoin_(rejoin) {
    if (rejoin_ != nullptr) {
      const auto candidates = rejoin_->checkpoints;
      // Skips checkpoints keyed at or before `after_cycles`, where the timelines may differ;
      // `partition_point` needs the checkpoints ordered by key.
      next_candidate_ = static_cast<std::size_t>(
          std::partition_point(candidates.begin(), candidates.end(),
                               [&](const AssemblyCheckpoint& checkpoint) {
                                 return checkpoint.key <= rejoin_->after_cycles;
                               }) -
          candidates.begin());
    }
  }

  /// Receive controls due before `end_cycles` (or all, when `bounded` is
  /// false), then plain delays up to `horizon`.
  Status place_controls(bool bounded, std::uint32_t end_cycles, std::uint32_t horizon) {
    while (event_index_ < events_.size() &&
           (!bounded || events_[event_index_].cycles < end_cycles)) {
      const auto group = leading_group(events_.subspan(event_index_));
      // A rejoin returns before the group is encoded, leaving `stopped_` for `run` to see.
      if (rejoins(group.front().cycles)) return {};
      const std::size_t next = event_index_ + group.size();
      const bool next_in_segment =
          next < events_.size() && (!bounded || events_[next].cycles < end_cycles);
      // The group's words run to the cycle before the next group, because that group's control
      // instruction starts one cycle early: a next group at cycle 10 gives 9. Without a next group
      // in the segment, they run to `horizon`.
      const std::uint32_t next_start =
          next_in_segment ? checked::sub_floor_zero(events_[next].cycles, 1u) : horizon;
      if (auto appended = append_receive_group(words_, event_cycles_, group, next_start, true);
          !appended) {
        return appended;
      }
      event_index_ = next;
    }
    // Pads with plain delays from where the last group ended up to `horizon`, which in `run` is
    // the next message's start.
    return append_plain_delay(words_, event_cycles_, horizon);
  }

  /// The next message, carrying the controls due through its end.
  Status place_message() {
    const ScheduledSenderRow& sender = *messages_[sender_index_];
    if (rejoins(sender.start_cycles)) return {};
    // Events due through the message's end are fused into its words, not placed as separate
    // groups.
    const auto carried = events_through(events_.subspan(event_index_), sender.end_cycles);
    if (auto appended = append_sender_message(words_, event_cycles_, sender, carried); !appended) {
      return appended;
    }
    event_index_ += carried.size();
    ++sender_index_;
    // What follows a message does not change how the message is encoded, so
    // a walk can also resume (or rejoin) right after it.
    static_cast<void>(rejoins(sender.end_cycles));
    return {};
  }

  Status run(std::uint32_t horizon_cycles) {
    while (sender_index_ < messages_.size()) {
      const std::uint32_t start = messages_[sender_index_]->start_cycles;
      // A stop after either step returns success with nothing further encoded.
      if (auto placed = place_controls(true, start, start); !placed || stopped_) return placed;
      if (auto placed = place_message(); !placed || stopped_) return placed;
    }
    // After the last message `end_cycles` is unused: every remaining event is placed, then padding
    // runs to the horizon.
    return place_controls(false, 0, horizon_cycles);
  }

 private:
  [[nodiscard]] AssemblyCursor cursor() const {
    // The casts rely on a tile's lists and program staying below 2^32 items.
    return {event_cycles_, static_cast<std::uint32_t>(event_index_),
            static_cast<std::uint32_t>(sender_index_), static_cast<std::uint32_t>(words_.size())};
  }

  /// Before the item keyed `key`: stops the walk where it rejoins the earlier
  /// one, else records a checkpoint.
  bool rejoins(std::uint32_t key) {
    // Only items keyed after `after_cycles` can rejoin, since only there do the two timelines
    // agree.
    if (rejoin_ != nullptr && key > rejoin_->after_cycles) {
      const auto candidates = rejoin_->checkpoints;
      // `next_candidate_` only moves forward, past checkpoints keyed before this item.
      while (next_candidate_ < candidates.size() && candidates[next_candidate_].key < key) {
        ++next_candidate_;
      }
      if (next_candidate_ < candidates.size() && candidates[next_candidate_].key == key) {
        const AssemblyCursor& earlier = candidates[next_candidate_].cursor;
        // Past `last_pair_cycles` no later word depends on parity, so a matching cycle suffices:
        // with the last pair at cycle 50, key 60 rejoins at either parity.
        const bool parity_free =
            !rejoin_->last_pair_cycles || key > *rejoin_->last_pair_cycles;
        if (earlier.event_cycles == event_cycles_ &&
            (parity_free || earlier.words % 2 == words_.size() % 2)) {
          rejoin_->rejoined = next_candidate_;
          rejoin_->cursor = cursor();
          stopped_ = true;
          return true;
        }
      }
    }
    // Reached only when no rejoin happened, so a rejoined item records no checkpoint.
    if (checkpoints_ != nullptr) checkpoints_->push_back({key, cursor()});
    return false;
  }

  std::span<const ScheduledSenderRow* const> messages_;
  std::span<const ReceiveEvent> events_;
  std::uint32_t event_cycles_;
  std::size_t event_index_;
  std::size_t sender_index_;
  std::vector<Word>& words_;
  std::vector<AssemblyCheckpoint>* checkpoints_;
  AssemblyRejoin* rejoin_;
  /// The first checkpoint of `rejoin_` the walk has not passed yet.
  std::size_t next_candidate_ = 0;
  // Set once the walk rejoins; `run` checks it after each step.
  bool stopped_ = false;
};

}  // namespace

Status assemble_timeline(std::span<const ScheduledSenderRow* const> messages,
                         std::span<const ReceiveEvent> events, std::uint32_t horizon_cycles,
                         AssemblyCursor cursor, std::vector<Word>& words,
                         std::vector<AssemblyCheckpoint>* checkpoints, AssemblyRejoin* rejoin) {
  return TimelineWalk(messages, events, cursor, words, checkpoints, rejoin)
      .run(horizon_cycles);
}

}  // namespace calden
