// The walk that turns one tile's timeline into its program: the receive
// controls before each message, the message with the controls of its window
// fused in, and the controls after the last message up to the horizon. It
// can resume from a checkpoint, so a tile whose timeline changes only from
// some cycle on is re-encoded only from there.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "calden/lib/result.hpp"
#include "calden/lib/scheduled_sender_row.hpp"
#include "calden/lib/types.hpp"
#include "calden/program/receive_event.hpp"
#include "calden/schedule/assembly_checkpoint.hpp"

namespace calden {

/// Appends the words of every item from `cursor` on to `words` (whose length
/// parity must match `cursor.odd_length`), ending at `horizon_cycles`
/// without the return word. Records a checkpoint before each item into
/// `checkpoints` when it is given. Messages are taken as `senders[order[i]]`
/// (`order` sorted by start); `events` are sorted by cycle; the indexes of
/// `cursor` refer to `order` and `events`.
[[nodiscard]] Status assemble_timeline(std::span<const ScheduledSenderRow> senders,
                                       std::span<const std::size_t> order,
                                       std::span<const ReceiveEvent> events,
                                       std::uint32_t horizon_cycles, AssemblyCursor cursor,
                                       std::vector<Word>& words,
                                       std::vector<AssemblyCheckpoint>* checkpoints);

}  // namespace calden
