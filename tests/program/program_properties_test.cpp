// Properties over generated rows, events and messages (fixed seeds).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>
#include <vector>

#include "calden/diagnostic/program_decoder.hpp"
#include "calden/encoding/classification.hpp"
#include "calden/encoding/exchange_encoders.hpp"
#include "calden/encoding/instruction_words.hpp"
#include "calden/program/control_encoding.hpp"
#include "calden/program/row_timing.hpp"
#include "calden/program/sender_message.hpp"
#include "calden/topology/topology.hpp"

namespace calden {
namespace {

using diagnostic::IncomingControlStream;

/// Summed advance of `words`; a SENDPICP's second word counts nothing.
std::uint64_t summed_advance(std::span<const Word> words) {
  // Sums in 64 bits so the total cannot wrap even if the words' advances add up past 32 bits.
  std::uint64_t cycles = 0;
  for (std::size_t index = 0; index < words.size(); ++index) {
    cycles += instruction_advance(words[index]);
    // Skips the SENDPICP's second word so its payload bits are never read as an instruction of
    // their own.
    if (is_send_control_pair(words[index])) ++index;
  }
  return cycles;
}

/// A control as it takes effect: (cycle, stream, control value).
using AppliedControl = std::tuple<std::uint32_t, IncomingControlStream, std::uint32_t>;

// The stream follows from the event kind, and the control value is read from the CONTROL field of
// the matching XPIC or PIC delay layout.
AppliedControl applied(const ReceiveEvent& event) {
  if (is_xpic(event.kind)) {
    return {event.cycles, IncomingControlStream::Xpic,
            layout::xpic_delay::CONTROL.get(event.instruction)};
  }
  return {event.cycles, IncomingControlStream::Pic,
          layout::pic_delay::CONTROL.get(event.instruction)};
}

// Sorting the triples makes the comparison ignore the order in which simultaneous controls were
// listed or encoded.
std::vector<AppliedControl> applied(std::span<const ReceiveEvent> events) {
  std::vector<AppliedControl> controls;
  for (const ReceiveEvent& event : events) controls.push_back(applied(event));
  std::ranges::sort(controls);
  return controls;
}

/// Every control the decoded program applies: timed control words when
/// they end, controls carried by sends one cycle after the send starts.
std::vector<AppliedControl> applied(const diagnostic::PlanProgramDiagnostic& program) {
  std::vector<AppliedControl> controls;
  for (const auto& instruction : program.instructions) {
    if (const auto* control = std::get_if<diagnostic::IncomingControl>(&instruction.operation)) {
      controls.emplace_back(instruction.end_cycle, control->stream, control->value);
    }
    if (const auto* send = std::get_if<diagnostic::operation::Send>(&instruction.operation)) {
      for (const auto& control : send->controls) {
        // A send's controls are dated start_cycle + 1, matching the cycle the events asked for
        // when the encoder starts the send one cycle earlier.
        controls.emplace_back(instruction.start_cycle + 1, control.stream, control.value);
      }
    }
  }
  std::ranges::sort(controls);
  return controls;
}

// Both bounds are inclusive, so uniform(random, 0, 1) yields 0 or 1.
std::uint32_t uniform(std::mt19937& random, std::uint32_t low, std::uint32_t high) {
  return std::uniform_int_distribution<std::uint32_t>(low, high)(random);
}

bool chance(std::mt19937& random, double probability) {
  return std::bernoulli_distribution(probability)(random);
}

// Half of the events are neutral with TILE_MUX_EXCHANGE, the rest pick a value from 0 to 1471;
// paired chooses both the flag passed to delay_xpic and the Paired or Ordinary kind, so the two
// never disagree.
ReceiveEvent random_xpic_event(std::mt19937& random, std::uint32_t cycles) {
  const std::uint32_t paired = uniform(random, 0, 1);
  const bool neutral = chance(random, 0.5);
  const std::uint32_t value = neutral ? TILE_MUX_EXCHANGE : uniform(random, 0, 1471);
  const auto kind =
      neutral ? (paired ? ReceiveEventKind::PairedNeutral : ReceiveEventKind::OrdinaryNeutral)
              : (paired ? ReceiveEventKind::PairedSource : ReceiveEventKind::OrdinarySource);
  return {cycles, delay_xpic(0, paired, value), kind};
}

// Half pointers with any value up to 0x3ffff, half formats with value 0, 1 or 2.
ReceiveEvent random_pic_event(std::mt19937& random, std::uint32_t cycles) {
  if (chance(random, 0.5)) {
    return {cycles, delay_pic(0, 0, uniform(random, 0, 0x3ffff)), ReceiveEventKind::Pointer};
  }
  return {cycles, delay_pic(0, 1, uniform(random, 0, 2)), ReceiveEventKind::Format};
}

/// Random groups at increasing cycles: single controls or PIC + XPIC pairs.
std::vector<ReceiveEvent> random_event_groups(std::mt19937& random, std::uint32_t first_cycle,
                                              std::uint32_t groups) {
  std::vector<ReceiveEvent> events;
  std::uint32_t cycles = first_cycle;
  for (std::uint32_t group = 0; group < groups; ++group) {
    // Every gap is at least one cycle, so groups have strictly increasing cycles; one in ten gaps
    // is 4000 to 9000 cycles, long enough to need several delay words.
    cycles += chance(random, 0.1) ? uniform(random, 4000, 9000) : uniform(random, 1, 200);
    if (chance(random, 0.3)) {
      events.push_back(random_xpic_event(random, cycles));
      events.push_back(random_pic_event(random, cycles));
      // Swaps the two events of a pair half the time, so the encoder sees both the XPIC-first and
      // the PIC-first order.
      if (chance(random, 0.5)) std::swap(events[events.size() - 1], events[events.size() - 2]);
    } else {
      events.push_back(chance(random, 0.5) ? random_xpic_event(random, cycles)
                                           : random_pic_event(random, cycles));
    }
  }
  return events;
}

/// The controls of one receive, as a planner would describe it: an ordinary
/// receive (source, neutral, pointer) or a paired one (optional paired mux,
/// format start, pointer, format end), with cycles that may coincide.
std::vector<ReceiveEvent> random_receive(std::mt19937& random) {
  std::vector<ReceiveEvent> events;
  // Three times in ten near returns the same cycle, so controls may coincide and become candidates
  // for a shared SENDPICP; otherwise it adds 1 to 300 cycles.
  const auto near = [&](std::uint32_t cycles) {
    return chance(random, 0.3) ? cycles : cycles + uniform(random, 1, 300);
  };
  // Ordinary receive: the neutral always comes at least one cycle after the source, and the
  // pointer is placed near either of them.
  if (chance(random, 0.5)) {
    const std::uint32_t source = uniform(random, 1, 4096);
    const std::uint32_t neutral = source + uniform(random, 1, 4148);
    events = {
        {source, delay_xpic(0, 0, uniform(random, 0, 1471)), ReceiveEventKind::OrdinarySource},
        {neutral, delay_xpic(0, 0, TILE_MUX_EXCHANGE), ReceiveEventKind::OrdinaryNeutral},
        {chance(random, 0.5) ? near(source) : near(neutral),
         delay_pic(0, 0, uniform(random, 0, 0x3ffff)), ReceiveEventKind::Pointer}};
  } else {
    // Paired receive: the format end is at least 64 cycles after the format start, and the
    // optional paired source lies at or before the start.
    const std::uint32_t start = uniform(random, 1, 300);
    const std::uint32_t end = start + uniform(random, 64, 4148);
    events = {
        {start, delay_pic(0, 1, uniform(random, 1, 2)), ReceiveEventKind::Format},
        {near(start), delay_pic(0, 0, uniform(random, 0, 0x3ffff)), ReceiveEventKind::Pointer},
        {end, delay_pic(0, 1, 0), ReceiveEventKind::Format}};
    if (chance(random, 0.5)) {
      const std::uint32_t source = uniform(random, 1, start);
      events.push_back(
          {source, delay_xpic(0, 1, uniform(random, 0, 1471)), ReceiveEventKind::PairedSource});
      events.push_back({chance(random, 0.3) ? start : source + uniform(random, 64, 4148),
                        delay_xpic(0, 1, TILE_MUX_EXCHANGE), ReceiveEventKind::PairedNeutral});
    }
  }
  // A stable sort orders the events by cycle while keeping the listed order among events of one
  // cycle; the sets may still break a rule, and callers skip those.
  std::ranges::stable_sort(events, {}, &ReceiveEvent::cycles);
  return events;
}

/// Re-encodes the events read from `row` and compares with the row's words
/// between its sync and its return.
void expect_row_reencodes(const Row& row, const ReceiveRowTiming& timing) {
  std::vector<Word> words;
  std::uint32_t event_cycles = 0;
  ASSERT_TRUE(
      append_receive_events(words, event_cycles, timing.events, timing.horizon_cycles, false));
  const auto end = std::ranges::find(row, RETURN_INSTRUCTION);
  EXPECT_EQ(words, std::vector<Word>(row.begin() + 1, end));
}

// Fixed seed 4111 keeps the 300 trials reproducible; one in five counts is drawn from the narrow
// band 50 to 55, the rest from 1 to 4148.
TEST(RowTimingProperties, MulticastReceiverRowsReencodeToTheirWords) {
  const Topology topology = Topology::t1472();
  std::mt19937 random(4111);
  for (int trial = 0; trial < 300; ++trial) {
    const auto sender = static_cast<std::uint16_t>(uniform(random, 0, 1471));
    std::vector<std::uint16_t> receivers;
    const std::uint32_t receiver_count = uniform(random, 1, 4);
    // Draws until there are receiver_count distinct tiles, none equal to the sender.
    while (receivers.size() < receiver_count) {
      const auto tile = static_cast<std::uint16_t>(uniform(random, 0, 1471));
      if (tile != sender && std::ranges::find(receivers, tile) == receivers.end()) {
        receivers.push_back(tile);
      }
    }
    const std::uint32_t count =
        chance(random, 0.2) ? uniform(random, 50, 55) : uniform(random, 1, 4148);
    const auto plan = topology.multicast(sender, receivers, count, 0);
    ASSERT_TRUE(plan.has_value()) << plan.error();
    for (const Row& row : plan->receivers) {
      SCOPED_TRACE(::testing::PrintToString(row));
      // Offset 0 makes the read cycles start where append_receive_events starts its clock.
      const auto timing = receive_row_timing(row, 0);
      ASSERT_TRUE(timing.has_value()) << timing.error();
      expect_row_reencodes(row, *timing);
    }
  }
}

// Receivers come as whole even and odd tile couples 2k and 2k+1, never the sender's own couple,
// because first / 2 != sender / 2.
TEST(RowTimingProperties, PairedReceiverRowsReencodeToTheirWords) {
  const Topology topology = Topology::t1472();
  std::mt19937 random(4112);
  int checked_rows = 0;
  for (int trial = 0; trial < 200; ++trial) {
    const auto sender = static_cast<std::uint16_t>(uniform(random, 0, 1471));
    std::vector<std::uint16_t> receivers;
    const std::uint32_t pair_count = uniform(random, 1, 4);
    while (receivers.size() < 2 * pair_count) {
      const auto first = static_cast<std::uint16_t>(2 * uniform(random, 0, 735));
      if (first / 2 != sender / 2 && std::ranges::find(receivers, first) == receivers.end()) {
        receivers.push_back(first);
        receivers.push_back(static_cast<std::uint16_t>(first + 1));
      }
    }
    const std::uint32_t count = uniform(random, 64, 4148);
    const auto plan = topology.paired_multicast(sender, receivers, count);
    // Only plans rejected for coincident controls are skipped; any other error fails the assertion
    // below.
    if (!plan && plan.error() == ExchangeError::schedule("paired receive coincident controls")) {
      continue;
    }
    ASSERT_TRUE(plan.has_value()) << plan.error();
    for (const Row& row : plan->receivers) {
      SCOPED_TRACE(::testing::PrintToString(row));
      const auto timing = receive_row_timing(row, 0);
      ASSERT_TRUE(timing.has_value()) << timing.error();
      EXPECT_EQ(timing->mode, ReceiveMode::Paired64);
      expect_row_reencodes(row, *timing);
      ++checked_rows;
    }
  }
  // Guards against the skip above silently discarding most trials.
  EXPECT_GT(checked_rows, 500);
}

// Round trip: random receive events are validated, encoded after a sync word, closed with a
// return, read back by receive_row_timing and encoded again; the applied controls, the horizon and
// the words must all match.
TEST(RowTimingProperties, EncodedReceiveRowsReadBackTheirEventsAndReencode) {
  std::mt19937 random(977);
  int rows = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    const std::vector<ReceiveEvent> events = random_receive(random);
    // Event sets that break the simultaneity rules are skipped rather than counted as failures.
    if (!validate_receive_events(events)) continue;
    std::vector<Word> words{SYNC_ROW_INSTRUCTION};
    std::uint32_t event_cycles = 0;
    const std::uint32_t horizon = events.back().cycles + uniform(random, 0, 100);
    if (!append_receive_events(words, event_cycles, events, horizon, false)) continue;
    // Uses >= because the return word still needs one free slot inside the row.
    if (words.size() >= ROW_WORDS) continue;
    words.push_back(RETURN_INSTRUCTION);
    Row row{};
    std::ranges::copy(words, row.begin());
    ++rows;

    SCOPED_TRACE(::testing::PrintToString(row));
    const auto timing = receive_row_timing(row, 0);
    ASSERT_TRUE(timing.has_value()) << timing.error();
    EXPECT_EQ(applied(timing->events), applied(events));
    EXPECT_EQ(timing->horizon_cycles, horizon);
    expect_row_reencodes(row, *timing);
  }
  // At least 1000 of the 3000 trials must get past all the skips for the property to be
  // meaningful.
  EXPECT_GT(rows, 1000);
}

// Random prefix of 0 or 1 words, a starting clock of 0 to 50, up to six groups, a horizon at or
// after the last event, and alignment half the time; failed appends are skipped.
TEST(ReceiveEventProperties, EncodedControlsTakeEffectAtTheirCycles) {
  std::mt19937 random(31337);
  int encoded = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    std::vector<Word> words(uniform(random, 0, 1), SYNC_ROW_INSTRUCTION);
    std::uint32_t event_cycles = uniform(random, 0, 50);
    const std::uint32_t before = event_cycles;
    const std::vector<ReceiveEvent> events =
        random_event_groups(random, event_cycles, uniform(random, 0, 6));
    const std::uint32_t horizon =
        (events.empty() ? event_cycles : events.back().cycles) + uniform(random, 0, 300);
    const bool align = chance(random, 0.5);
    if (!append_receive_events(words, event_cycles, events, horizon, align)) continue;
    ++encoded;

    SCOPED_TRACE(::testing::PrintToString(words));
    EXPECT_EQ(event_cycles, horizon);
    // The clock's total movement must equal the summed advance of every word written, counting
    // each SENDPICP once.
    EXPECT_EQ(before + summed_advance(words), horizon);
    const auto program = diagnostic::diagnose_plan_program(words, std::nullopt);
    ASSERT_TRUE(program.has_value());
    // The program is read from cycle 0; the events from `before`.
    std::vector<ReceiveEvent> shifted = events;
    // The decoder counts from cycle 0 while the events were timed from before, so each event is
    // moved back by before before comparing.
    for (ReceiveEvent& event : shifted) event.cycles -= before;
    EXPECT_EQ(applied(*program), applied(shifted));
    if (align) {
      for (const auto& instruction : program->instructions) {
        const auto* send = std::get_if<diagnostic::operation::Send>(&instruction.operation);
        if (send) {
          // With alignment requested, every send the decoder finds must start at an even word
          // offset.
          EXPECT_EQ(instruction.word_offset % 2, 0u);
        }
      }
    }
  }
  EXPECT_GT(encoded, 1000);
}

/// A sender row: an optional lead delay, a send word, up to two send-offs.
Row random_sender_row(std::mt19937& random) {
  std::vector<Word> words{SYNC_ROW_INSTRUCTION};
  if (chance(random, 0.5)) words.push_back(delay(uniform(random, 0, 200)));
  words.push_back(
      *encode_send(uniform(random, 0, 63), uniform(random, 0, 7), uniform(random, 0, 0x30000)));
  for (std::uint32_t extra = uniform(random, 0, 2); extra != 0; --extra) {
    // One send-off in ten uses count 4095, the rest 0 to 300.
    const std::uint32_t count = chance(random, 0.1) ? 4095 : uniform(random, 0, 300);
    words.push_back(send_off(count, uniform(random, 0, 7), 0));
  }
  words.push_back(RETURN_INSTRUCTION);
  Row row{};
  std::ranges::copy(words, row.begin());
  return row;
}

// Each trial builds a random sender row, schedules its payload between start and end with random
// controls during the send, and checks that the decoded sends are gapless, restate the right
// address and carry every control at its cycle.
TEST(SenderMessageProperties, SendsTileTheWindowAndCarryEveryControl) {
  std::mt19937 random(2718);
  int encoded = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    const Row row = random_sender_row(random);
    const auto [initial, payload] = *sender_payload(row);
    const std::uint32_t start = uniform(random, 0, 500);
    std::uint32_t end = start + payload;
    // Five times in a hundred the end is moved by -1, 0 or +1; for -1, uniform returns 0 and the
    // unsigned subtraction wraps to 0xffffffff, so adding it lowers end by one.
    if (chance(random, 0.05)) end += uniform(random, 0, 2) - 1;

    std::vector<Word> words(uniform(random, 0, 1), SYNC_ROW_INSTRUCTION);
    std::uint32_t event_cycles = 0;
    // A lead delay up to start puts the clock anywhere at or before the send window.
    ASSERT_TRUE(append_plain_delay(words, event_cycles, uniform(random, 0, start)));
    const std::size_t prefix_words = words.size();
    const std::uint32_t before = event_cycles;

    std::vector<ReceiveEvent> controls;
    std::uint32_t cycles = start;
    for (std::uint32_t group = uniform(random, 0, 4); group != 0; --group) {
      // Control groups begin at least one cycle after start and step by at least one cycle, capped
      // near a third of the payload, so most fall inside the window.
      cycles += uniform(random, 1, std::max(2u, payload / 3));
      if (chance(random, 0.35)) {
        controls.push_back(random_xpic_event(random, cycles));
        controls.push_back(random_pic_event(random, cycles));
      } else {
        controls.push_back(chance(random, 0.5) ? random_xpic_event(random, cycles)
                                               : random_pic_event(random, cycles));
      }
    }
    const ScheduledSenderRow sender{row, start, end};
    if (!append_sender_message(words, event_cycles, sender, controls)) continue;
    ++encoded;

    SCOPED_TRACE(::testing::PrintToString(words));
    const std::span<const Word> appended = std::span<const Word>(words).subspan(prefix_words);
    // The clock must move by exactly the advance of the appended words, with the prefix excluded.
    EXPECT_EQ(event_cycles, before + summed_advance(appended));
    EXPECT_EQ(event_cycles, end);

    const auto program = diagnostic::diagnose_plan_program(words, std::nullopt);
    ASSERT_TRUE(program.has_value());
    EXPECT_EQ(applied(*program), applied(controls));

    // The sends follow each other without gaps from start to end, and each
    // SENDPICP restates the address of its first word.
    const std::uint32_t source = layout::send::ADDRESS.get(initial);
    std::uint32_t sent = 0;
    std::uint32_t send_cycle = start;
    for (const auto& instruction : program->instructions) {
      const auto* send = std::get_if<diagnostic::operation::Send>(&instruction.operation);
      if (!send) continue;
      // Each send must start at the cycle the previous one ended, starting from start, so the
      // window has no gaps.
      EXPECT_EQ(instruction.start_cycle, send_cycle);
      if (sent == 0) {
        EXPECT_EQ(send->encoding, diagnostic::SendEncoding::Explicit);
      }
      if (send->encoding == diagnostic::SendEncoding::PicPair) {
        EXPECT_EQ(instruction.word_offset % 2, 0u);
        // A PIC-pair send at an even offset carries source + sent, e.g. after 12 words from
        // address 0x100 its operand must be 0x10c.
        EXPECT_EQ(send->raw_operand, source + sent);
      }
      sent += send->words;
      send_cycle = instruction.end_cycle;
    }
    // The sends together must deliver exactly the payload reported for the row.
    EXPECT_EQ(sent, payload);
  }
  EXPECT_GT(encoded, 1000);
}

}  // namespace
}  // namespace calden
