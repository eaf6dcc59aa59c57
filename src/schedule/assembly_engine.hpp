// The walk that turns one tile's timeline into its program: the receive
// controls before each message, the message with the controls of its window
// fused in, and the controls after the last message up to the horizon. It
// can resume from a checkpoint, so a tile whose timeline changes only from
// some cycle on is re-encoded only from there, and it can stop where it
// rejoins an earlier walk, so only the stretch around the change is encoded.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "calden/lib/result.hpp"
#include "calden/lib/scheduled_sender_row.hpp"
#include "calden/lib/types.hpp"
#include "calden/program/receive_event.hpp"
#include "schedule/assembly_checkpoint.hpp"

namespace calden {

/// The checkpoints of an earlier walk over a timeline that agrees with the
/// one walked now on every item keyed after `after_cycles`, with the same
/// horizon. Reaching such an item in the state the earlier walk had there
/// (same cycle and word parity), the walk would repeat the rest of the
/// earlier one, so it stops: `rejoined` names that checkpoint and `cursor`
/// is the walk's own state there. Only a two-word control pair's alignment
/// depends on the parity, so past `last_pair_cycles` - the latest cycle of
/// the timeline with two or more events, or a later one - the walk rejoins
/// at the same cycle whatever its parity: the rest is the same words.
struct AssemblyRejoin {
  std::span<const AssemblyCheckpoint> checkpoints;
  std::uint32_t after_cycles = 0;
  std::optional<std::uint32_t> last_pair_cycles;
  std::optional<std::size_t> rejoined;
  AssemblyCursor cursor;
};

/// Appends the words of every item from `cursor` on to `words` (whose length
/// parity must match `cursor.words`), ending at `horizon_cycles` without the
/// return word, or stopping where it rejoins `rejoin` when that is given.
/// Records a checkpoint before each item it encodes into `checkpoints` when
/// it is given. `messages` are sorted by start and read only as the walk
/// reaches them, so a caller lists where its messages lie rather than copy
/// them; `events` are sorted by cycle; the indexes of `cursor` refer to
/// `messages` and `events`.
[[nodiscard]] Status assemble_timeline(std::span<const ScheduledSenderRow* const> messages,
                                       std::span<const ReceiveEvent> events,
                                       std::uint32_t horizon_cycles, AssemblyCursor cursor,
                                       std::vector<Word>& words,
                                       std::vector<AssemblyCheckpoint>* checkpoints,
                                       AssemblyRejoin* rejoin = nullptr);

}  // namespace calden
