// Tile program assembly: the event horizon of any instruction sequence, and
// one tile's complete program built from its scheduled outgoing messages and
// receive controls on one timeline.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "calden/lib/result.hpp"
#include "calden/lib/scheduled_sender_row.hpp"
#include "calden/lib/types.hpp"
#include "calden/program/receive_event.hpp"

namespace calden {

/// Summed advance of `row`; a SENDPICP counts once and its second word is
/// skipped.
[[nodiscard]] Result<std::uint32_t> plan_event_cycles(std::span<const Word> row);

/// The tile's program: receive controls and messages interleaved in cycle
/// order, padded to `horizon_cycles` and closed by the return word.
[[nodiscard]] Result<std::vector<Word>> build_scheduled_program(
    std::span<const ScheduledSenderRow> senders, std::span<const ReceiveEvent> receive_events,
    std::uint32_t horizon_cycles);

}  // namespace calden
