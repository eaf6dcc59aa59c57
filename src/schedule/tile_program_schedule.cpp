#include "calden/schedule/tile_program_schedule.hpp"

#include <utility>

#include "schedule/tile_timeline.hpp"

namespace calden {

namespace {

/// What every schedule with nothing placed on it reads; constant-initialised,
/// so that it is there before any other static object asks for it.
constinit const TileTimeline EMPTY_TIMELINE;

}  // namespace

const TileTimeline& timeline_of(const TileProgramSchedule& schedule) {
  return schedule.timeline_ ? *schedule.timeline_ : EMPTY_TIMELINE;
}

TileTimeline& timeline_of(TileProgramSchedule& schedule) {
  if (!schedule.timeline_) schedule.timeline_ = std::make_unique<TileTimeline>();
  return *schedule.timeline_;
}

TileProgramSchedule::TileProgramSchedule() = default;

TileProgramSchedule::TileProgramSchedule(std::vector<ScheduledSenderRow> senders,
                                         std::vector<ReceiveEvent> receive_events,
                                         std::uint32_t event_cycles,
                                         std::optional<ReceiveStream> receive_stream)
    : timeline_(std::make_unique<TileTimeline>(std::move(senders), std::move(receive_events),
                                               event_cycles, std::move(receive_stream))) {}

TileProgramSchedule::TileProgramSchedule(const TileProgramSchedule& other)
    : timeline_(other.timeline_ ? std::make_unique<TileTimeline>(*other.timeline_) : nullptr) {}

TileProgramSchedule::TileProgramSchedule(TileProgramSchedule&& other) noexcept = default;

TileProgramSchedule& TileProgramSchedule::operator=(const TileProgramSchedule& other) {
  if (this != &other) TileProgramSchedule(other).timeline_.swap(timeline_);
  return *this;
}

TileProgramSchedule& TileProgramSchedule::operator=(TileProgramSchedule&& other) noexcept =
    default;

TileProgramSchedule::~TileProgramSchedule() = default;

std::span<const ScheduledSenderRow> TileProgramSchedule::senders() const {
  return timeline_of(*this).senders();
}

std::span<const ReceiveEvent> TileProgramSchedule::receive_events() const {
  return timeline_of(*this).receive_events();
}

std::uint32_t TileProgramSchedule::event_cycles() const {
  return timeline_ ? timeline_->event_cycles() : 0;
}

const std::optional<ReceiveStream>& TileProgramSchedule::receive_stream() const {
  return timeline_of(*this).receive_stream();
}

Result<std::uint32_t> TileProgramSchedule::earliest_sender_offset(const Row& row,
                                                                  std::uint32_t requested) const {
  return timeline_of(*this).earliest_sender_offset(row, requested);
}

Result<std::uint32_t> TileProgramSchedule::earliest_sender_offset(const PreparedSenderRow& row,
                                                                  std::uint32_t requested) const {
  return timeline_of(*this).earliest_sender_offset(row, requested);
}

Result<std::uint32_t> TileProgramSchedule::earliest_receiver_offset(
    const Row& row, std::uint32_t received_words, std::uint32_t requested) const {
  return timeline_of(*this).earliest_receiver_offset(row, received_words, requested);
}

std::uint32_t TileProgramSchedule::receiver_stream_bound(const PreparedReceiverRow& row,
                                                        std::uint32_t requested) const {
  return timeline_of(*this).receiver_stream_bound(row, requested);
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
