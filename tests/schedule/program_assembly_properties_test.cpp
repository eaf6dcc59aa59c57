// Generated timelines: assembly either fails with one of its rules or
// yields a program that ends at the horizon with every control in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string_view>

#include "calden/diagnostic/tile_program_validation.hpp"
#include "calden/encoding/exchange_encoders.hpp"
#include "calden/encoding/instruction_words.hpp"
#include "calden/schedule/program_assembly.hpp"
#include "support/result_printing.hpp"

namespace calden {
namespace {

/// Every rule assembly can report on a timeline of well-formed rows.
const std::set<std::string_view> ASSEMBLY_RULES{
    "overlapping outgoing messages",   "incompatible simultaneous receive controls",
    "SENDPICP instruction alignment",  "plan delay order",
    "receive control at phase entry",  "receive control order",
    "empty SENDPICP interval",         "receive event order",
    "receive control issue interval",  "unencodable initial send control",
    "send control at phase entry",     "send control order",
    "send control beyond payload",     "empty receive-control continuation",
    "sender payload horizon",
};

std::uint32_t uniform(std::mt19937& random, std::uint32_t low, std::uint32_t high) {
  return std::uniform_int_distribution<std::uint32_t>(low, high)(random);
}

/// A sender row moving `words` words: a send word, then a send-off word.
Row sender_row(std::uint32_t words, std::uint32_t direction) {
  Row row{SYNC_ROW_INSTRUCTION};
  row[1] = *encode_send(std::min(words, 64u) - 1, direction, 0x100);
  std::size_t next = 2;
  if (words > 64) row[next++] = send_off(words - 65, direction, 0);
  row[next] = RETURN_INSTRUCTION;
  return row;
}

ReceiveEvent random_event(std::mt19937& random, std::uint32_t cycles) {
  switch (uniform(random, 0, 5)) {
    case 0: return {cycles, delay_xpic(0, 0, uniform(random, 0, 1471)), ReceiveEventKind::OrdinarySource};
    case 1: return {cycles, delay_xpic(0, 0, TILE_MUX_EXCHANGE), ReceiveEventKind::OrdinaryNeutral};
    case 2: return {cycles, delay_xpic(0, 1, uniform(random, 0, 1471)), ReceiveEventKind::PairedSource};
    case 3: return {cycles, delay_xpic(0, 1, TILE_MUX_EXCHANGE), ReceiveEventKind::PairedNeutral};
    case 4: return {cycles, delay_pic(0, 0, uniform(random, 0, 0x3ffff)), ReceiveEventKind::Pointer};
    default: return {cycles, delay_pic(0, 1, uniform(random, 0, 2)), ReceiveEventKind::Format};
  }
}

TEST(BuildScheduledProgramProperties, ProgramsEndAtTheHorizonWithEveryControlAtItsCycle) {
  std::mt19937 random(5150);
  int built = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    std::vector<ScheduledSenderRow> senders;
    std::uint32_t cursor = uniform(random, 0, 20);
    const std::uint32_t sender_count = uniform(random, 0, 4);
    for (std::uint32_t i = 0; i < sender_count; ++i) {
      const std::uint32_t words = uniform(random, 1, 300);
      cursor += uniform(random, 0, 40);
      senders.push_back({sender_row(words, uniform(random, 1, 3)), cursor, cursor + words});
      cursor += words;
    }
    std::shuffle(senders.begin(), senders.end(), random);

    std::vector<ReceiveEvent> events;
    const std::uint32_t event_count = uniform(random, 0, 10);
    for (std::uint32_t i = 0; i < event_count; ++i) {
      const std::uint32_t cycles = uniform(random, 0, cursor + 300);
      events.push_back(random_event(random, cycles));
      // Often a second control of the other stream at the same cycle.
      if (uniform(random, 0, 3) == 0) {
        ReceiveEvent partner = random_event(random, cycles);
        if (is_pic(partner.kind) != is_pic(events.back().kind)) events.push_back(partner);
      }
    }
    std::uint32_t horizon = cursor;
    for (const ReceiveEvent& event : events) horizon = std::max(horizon, event.cycles);
    horizon += uniform(random, 0, 5);

    const auto program = build_scheduled_program(senders, events, horizon);
    if (!program) {
      ASSERT_EQ(program.error().kind(), ExchangeError::Kind::Schedule) << program.error();
      EXPECT_TRUE(ASSEMBLY_RULES.contains(program.error().message())) << program.error();
      continue;
    }
    ++built;
    ASSERT_FALSE(program->empty());
    EXPECT_EQ(program->back(), RETURN_INSTRUCTION);
    EXPECT_EQ(plan_event_cycles(*program), horizon);
    // The validator re-decodes the program: every control exactly once at
    // its cycle, every message sent gap-free over its window, nothing else.
    const TileProgramSchedule schedule(senders, events, horizon, std::nullopt);
    const auto valid = diagnostic::validate_tile_program(0, schedule, *program);
    EXPECT_TRUE(valid) << valid.error() << " in trial " << trial;
  }
  EXPECT_GT(built, 1000);
}

}  // namespace
}  // namespace calden
