/*
 * Measures and builds a tile's instruction program. Senders are sorted by start and checked to be
 * separate. Receive events are sorted by cycle and validated. Both go to `assemble_timeline`, and
 * a return instruction ends the program. The program's total cycle count is then measured against
 * the horizon it was built for.
 */
#include "calden/schedule/program_assembly.hpp"

#include <algorithm>
#include <cassert>

#include "calden/encoding/classification.hpp"
#include "calden/encoding/instruction_words.hpp"
#include "lib/checked.hpp"
#include "schedule/assembly_engine.hpp"
#include "schedule/timeline_order.hpp"

namespace calden {

// Sums `instruction_advance` over the row. The second word of a send control pair is skipped, so a
// pair counts once. For example, a plain word, a pair and a plain word add three advances. On
// 32-bit overflow it fails.
Result<std::uint32_t> plan_event_cycles(std::span<const Word> row) {
  std::uint32_t cycles = 0;
  for (std::size_t cursor = 0; cursor < row.size();) {
    const Word instruction = row[cursor];
    const auto sum = checked::add_or(cycles, instruction_advance(instruction),
                                     ExchangeError::schedule("plan event horizon overflow"));
    if (!sum) return fail(sum.error());
    cycles = *sum;
    cursor += is_send_control_pair(instruction) ? 2u : 1u;
  }
  return cycles;
}

// Any failing check returns its error before assembly starts.
Result<std::vector<Word>> build_scheduled_program(std::span<const ScheduledSenderRow> senders,
                                                  std::span<const ReceiveEvent> receive_events,
                                                  std::uint32_t horizon_cycles) {
  const std::vector<std::size_t> order = senders_by_start(senders);
  if (auto separate = check_messages_separate(senders, order); !separate) {
    return fail(separate.error());
  }
  const std::vector<ReceiveEvent> events = events_by_cycle(receive_events);
  if (auto valid = validate_receive_events(events); !valid) return fail(valid.error());

  std::vector<const ScheduledSenderRow*> messages;
  messages.reserve(order.size());
  // Messages point into `senders`, so `senders` must outlive the call to `assemble_timeline`.
  for (const std::size_t i : order) messages.push_back(&senders[i]);
  std::vector<Word> words;
  if (auto assembled = assemble_timeline(messages, events, horizon_cycles, {}, words, nullptr);
      !assembled) {
    return fail(assembled.error());
  }
  // The return is appended before measuring, so its own advance counts toward the horizon.
  words.push_back(RETURN_INSTRUCTION);

  const auto measured = plan_event_cycles(words);
  if (!measured) return fail(measured.error());
  // Only checked in debug builds. A release build returns the words even on a mismatch.
  assert(*measured == horizon_cycles && "assembled program must end at the tile horizon");
  return words;
}

}  // namespace calden
