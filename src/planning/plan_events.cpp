/*
 * Emits debug log events for assembled point-to-point and multicast plans under the target
 * "calden". Each function returns before building any strings when debug logging is off for that
 * target, so the formatting cost is paid only when the event is actually emitted.
 */
#include "planning/plan_events.hpp"

#include <sstream>
#include <string>
#include <string_view>

#include "calden/lib/log.hpp"
#include "lib/debug_text.hpp"

namespace calden::plan_events {
namespace {

constexpr std::string_view TARGET = "calden";

bool debug_enabled() { return log::enabled(log::Level::Debug, TARGET); }

}  // namespace

void assembled_point_to_point(std::uint16_t sender_logical, std::uint16_t receiver_logical,
                              std::uint32_t count) {
  if (!debug_enabled()) return;
  log::emit({log::Level::Debug,
             TARGET,
             "assembled point-to-point exchange",
             {{"sender_logical", std::to_string(sender_logical)},
              {"receiver_logical", std::to_string(receiver_logical)},
              {"count", std::to_string(count)}}});
}

void assembled_multicast(std::uint16_t sender_logical,
                         std::span<const std::uint16_t> receiver_logical, std::uint32_t count,
                         std::uint32_t schedule_offset) {
  if (!debug_enabled()) return;
  // The receiver list is written into one string because every log field value here is a string,
  // as the std::to_string calls for the numeric fields show.
  std::ostringstream receivers;
  debug_text::write_list(receivers, receiver_logical);
  log::emit({log::Level::Debug,
             TARGET,
             "assembled multicast exchange",
             {{"sender_logical", std::to_string(sender_logical)},
              {"receiver_logical", receivers.str()},
              {"count", std::to_string(count)},
              {"schedule_offset", std::to_string(schedule_offset)}}});
}

}  // namespace calden::plan_events
