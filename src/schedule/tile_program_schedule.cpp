/*
 * Wraps a TileTimeline that lives inside the byte buffer `timeline_` rather than as a typed
 * member, and forwards every query, offset search, placement and `finish` to it through
 * `timeline_of`. Each constructor builds the timeline in the buffer with placement new, the
 * assignments work on the already-built timeline, and the destructor ends its lifetime by hand.
 * The buffer is therefore always holding a live TileTimeline between construction and destruction.
 */
#include "calden/schedule/tile_program_schedule.hpp"

#include <new>
#include <type_traits>
#include <utility>

#include "schedule/tile_timeline.hpp"

namespace calden {

// `std::launder` is needed because the TileTimeline was created by placement new inside the byte
// array, so a plain `reinterpret_cast` of the buffer does not by itself give a usable pointer to
// that object.
const TileTimeline& timeline_of(const TileProgramSchedule& schedule) {
  return *std::launder(reinterpret_cast<const TileTimeline*>(schedule.timeline_));
}

TileTimeline& timeline_of(TileProgramSchedule& schedule) {
  return *std::launder(reinterpret_cast<TileTimeline*>(schedule.timeline_));
}

TileProgramSchedule::TileProgramSchedule() {
  // Checks that TileTimeline fits in TIMELINE_BYTES and needs no stronger alignment than
  // std::max_align_t. The nothrow check keeps the `noexcept` move constructor and move assignment
  // below from hiding a throwing move.
  static_assert(sizeof(TileTimeline) <= TIMELINE_BYTES &&
                alignof(TileTimeline) <= alignof(std::max_align_t));
  static_assert(std::is_nothrow_move_constructible_v<TileTimeline> &&
                std::is_nothrow_move_assignable_v<TileTimeline>);
  new (timeline_) TileTimeline();
}

TileProgramSchedule::TileProgramSchedule(std::vector<ScheduledSenderRow> senders,
                                         std::vector<ReceiveEvent> receive_events,
                                         std::uint32_t event_cycles,
                                         std::optional<ReceiveStream> receive_stream) {
  new (timeline_) TileTimeline(std::move(senders), std::move(receive_events), event_cycles,
                               std::move(receive_stream));
}

TileProgramSchedule::TileProgramSchedule(const TileProgramSchedule& other) {
  new (timeline_) TileTimeline(timeline_of(other));
}

TileProgramSchedule::TileProgramSchedule(TileProgramSchedule&& other) noexcept {
  new (timeline_) TileTimeline(std::move(timeline_of(other)));
}

// Both sides already hold a live timeline, so assignment goes straight to TileTimeline's own
// operator with no destroy-and-rebuild step.
TileProgramSchedule& TileProgramSchedule::operator=(const TileProgramSchedule& other) {
  timeline_of(*this) = timeline_of(other);
  return *this;
}

TileProgramSchedule& TileProgramSchedule::operator=(TileProgramSchedule&& other) noexcept {
  timeline_of(*this) = std::move(timeline_of(other));
  return *this;
}

// The byte buffer does not destroy what was placed in it, so the timeline's destructor is called
// explicitly here.
TileProgramSchedule::~TileProgramSchedule() { timeline_of(*this).~TileTimeline(); }

std::span<const ScheduledSenderRow> TileProgramSchedule::senders() const {
  return timeline_of(*this).senders();
}

std::span<const ReceiveEvent> TileProgramSchedule::receive_events() const {
  return timeline_of(*this).receive_events();
}

std::uint32_t TileProgramSchedule::event_cycles() const { return timeline_of(*this).event_cycles(); }

const std::optional<ReceiveStream>& TileProgramSchedule::receive_stream() const {
  return timeline_of(*this).receive_stream();
}

Result<std::uint32_t> TileProgramSchedule::earliest_sender_offset(const Row& row,
                                                                  std::uint32_t requested) const {
  return timeline_of(*this).earliest_sender_offset(row, requested);
}

Result<std::uint32_t> TileProgramSchedule::earliest_receiver_offset(
    const Row& row, std::uint32_t received_words, std::uint32_t requested) const {
  return timeline_of(*this).earliest_receiver_offset(row, received_words, requested);
}

Status TileProgramSchedule::append_sender_at(const Row& row, std::uint32_t schedule_offset) {
  return timeline_of(*this).append_sender_at(row, schedule_offset);
}

Result<ScheduledReceiverWindow> TileProgramSchedule::append_receiver_at(
    const Row& row, std::uint32_t schedule_offset, std::uint32_t received_words) {
  return timeline_of(*this).append_receiver_at(row, schedule_offset, received_words);
}

Result<std::vector<Word>> TileProgramSchedule::finish() const { return timeline_of(*this).finish(); }

}  // namespace calden
