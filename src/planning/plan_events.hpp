// The debug events of the transfer planners. Each is formatted and emitted
// only when debug events are enabled for the target `calden`.
#pragma once

#include <cstdint>
#include <span>

namespace calden::plan_events {

void assembled_point_to_point(std::uint16_t sender_logical, std::uint16_t receiver_logical,
                              std::uint32_t count);

void assembled_multicast(std::uint16_t sender_logical,
                         std::span<const std::uint16_t> receiver_logical, std::uint32_t count,
                         std::uint32_t schedule_offset);

}  // namespace calden::plan_events
