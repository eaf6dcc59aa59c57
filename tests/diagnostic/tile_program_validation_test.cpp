/*
 * Tests validate_tile_program and the reusable TileProgramValidator, which check one tile's
 * encoded program against its TileProgramSchedule. The program's summed cycles must equal the
 * schedule horizon, every word must decode, and the incoming controls it carries must match the
 * receive events at their cycles. Its sends must also cover each sender window exactly and fall
 * nowhere else. Several tests start from a valid program made by build_scheduled_program and break
 * one word, so each expected error isolates a single check. A control mismatch also logs a debug
 * event whose fields locate the first difference, and a reused validator must behave like a fresh
 * validation.
 */
#include "calden/diagnostic/tile_program_validation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calden/encoding/exchange_encoders.hpp"
#include "calden/encoding/instruction_words.hpp"
#include "calden/schedule/program_assembly.hpp"
#include "diagnostic/control_key.hpp"
#include "diagnostic/tile_program_validator.hpp"
#include "support/log_capture.hpp"
#include "support/result_printing.hpp"

namespace calden::diagnostic {
namespace {

// Passes the word count minus one to encode_send; as the window tests show, a send of n words
// advances n cycles.
Word send_of(std::uint32_t words) { return *encode_send(words - 1, 1, 0); }

TileProgramSchedule schedule_with(std::vector<ScheduledSenderRow> senders,
                                  std::vector<ReceiveEvent> events, std::uint32_t horizon) {
  return TileProgramSchedule(std::move(senders), std::move(events), horizon, std::nullopt);
}

/// A message window [start, end) with a matching sender row.
ScheduledSenderRow message(std::uint32_t start, std::uint32_t end) {
  // The row is a sync, one send as long as the window and a return, with the window bounds stored
  // beside it.
  return {{SYNC_ROW_INSTRUCTION, send_of(end - start), RETURN_INSTRUCTION}, start, end};
}

// Three receive events at cycles 5, 20 and 30; build_scheduled_program turns them into a valid
// program for horizon 40, which later tests then damage.
const std::vector<ReceiveEvent> STREAM_EVENTS{
    {5, delay_xpic(0, 0, 37), ReceiveEventKind::OrdinarySource},
    {20, delay_pic(0, 0, 0x14000), ReceiveEventKind::Pointer},
    {30, delay_xpic(0, 0, TILE_MUX_EXCHANGE), ReceiveEventKind::OrdinaryNeutral},
};

TEST(ValidateTileProgram, HorizonMustMatchTheSchedule) {
  const std::vector<Word> program{delay(0x7ffff), delay(99), RETURN_INSTRUCTION};
  // delay(n) advances n plus one cycles, so 0x80000 plus 100 is the sum of the two delays, and
  // Return adds none; a horizon one cycle longer must be refused.
  const std::uint32_t horizon = 0x80000 + 100;
  const auto valid = validate_tile_program(0, schedule_with({}, {}, horizon), program);
  ASSERT_TRUE(valid);
  EXPECT_EQ(valid->event_cycles, horizon);
  EXPECT_EQ(validate_tile_program(0, schedule_with({}, {}, horizon + 1), program).error(),
            ExchangeError::schedule("encoded tile horizon mismatch"));
}

TEST(ValidateTileProgram, ControlPairOfASendWithoutPayloadPasses) {
  // The two words after the delays form one send-control pair that carries both controls scheduled
  // at cycle 10; its send control is 0, so it sends no payload and needs no sender window, which
  // is why the schedule lists none.
  const std::vector<Word> program{0x40a00007, 0x40a00000, 0xf1400000, 0x00954000, 0x43a00000};
  const auto schedule = schedule_with(
      {}, {{10, 0x64000025, ReceiveEventKind::OrdinarySource}, {10, 0x60014000, ReceiveEventKind::Pointer}},
      20);
  EXPECT_TRUE(validate_tile_program(0, schedule, program));
}

TEST(ValidateTileProgram, UnknownWordAnywhereIsRejected) {
  const auto schedule = schedule_with({}, STREAM_EVENTS, 40);
  const auto program = build_scheduled_program({}, STREAM_EVENTS, 40);
  ASSERT_TRUE(program);
  ASSERT_TRUE(validate_tile_program(0, schedule, *program));
  // Tries every position, including after Return; since the unchanged program passed just above,
  // each refusal comes from the inserted zero word.
  for (std::size_t at = 0; at <= program->size(); ++at) {
    std::vector<Word> broken = *program;
    broken.insert(broken.begin() + static_cast<std::ptrdiff_t>(at), 0);
    EXPECT_EQ(validate_tile_program(0, schedule, broken).error(),
              ExchangeError::schedule("unknown encoded exchange instruction"))
        << at;
  }
}

TEST(ValidateTileProgram, MissingControlIsReportedWithTheFirstMismatch) {
  const auto schedule = schedule_with({}, STREAM_EVENTS, 40);
  auto program = *build_scheduled_program({}, STREAM_EVENTS, 40);
  // Index 1 holds the pointer control due at cycle 20; delay(14) advances the same 15 cycles with
  // no control, so the timing still matches and only the control check can fail.
  ASSERT_EQ(program[1], delay_pic(14, 0, 0x14000));
  program[1] = delay(14);  // the pointer control becomes a plain delay of 15 cycles

  // Records events logged under calden::diagnostic with debug enabled, so the mismatch details can
  // be inspected.
  testing::LogCapture capture(log::Level::Debug, "calden::diagnostic");
  EXPECT_EQ(validate_tile_program(7, schedule, program).error(),
            ExchangeError::schedule("encoded incoming-control mismatch"));
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "encoded incoming controls differ from the phase schedule");
  EXPECT_EQ(events[0].level, log::Level::Debug);
  // The logged lists hold (cycle, control) pairs in cycle order: they agree at index 0, and at
  // index 1 the program's next control is the one at cycle 30 while the schedule expects the
  // pointer at cycle 20, shown as 81920, the decimal of 0x14000; the tile number 7 is logged as
  // passed.
  const std::vector<log::Field> expected_fields{
      {"tile", "7"},
      {"first_mismatch", "1"},
      {"actual_len", "2"},
      {"expected_len", "3"},
      {"actual", "Some((30, IncomingControl { stream: Xpic, value: 1600 }))"},
      {"expected", "Some((20, IncomingControl { stream: Pic, value: 81920 }))"},
      {"actual_window",
       "[(5, IncomingControl { stream: Xpic, value: 37 }), "
       "(30, IncomingControl { stream: Xpic, value: 1600 })]"},
      {"expected_window",
       "[(5, IncomingControl { stream: Xpic, value: 37 }), "
       "(20, IncomingControl { stream: Pic, value: 81920 }), "
       "(30, IncomingControl { stream: Xpic, value: 1600 })]"},
  };
  EXPECT_EQ(events[0].fields, expected_fields);
}

TEST(ValidateTileProgram, MismatchLogsNothingWhenDebugIsOff) {
  const auto schedule = schedule_with({}, STREAM_EVENTS, 40);
  auto program = *build_scheduled_program({}, STREAM_EVENTS, 40);
  program[1] = delay(14);
  // At Info the same failure is still returned, but no debug event is recorded.
  testing::LogCapture capture(log::Level::Info, "calden::diagnostic");
  EXPECT_FALSE(validate_tile_program(0, schedule, program));
  EXPECT_TRUE(capture.events().empty());
}

TEST(ValidateTileProgram, CarriedAndStandAloneControlsAreCreditedAtTheSameCycle) {
  // An XPIC control at cycle 11: carried by a send starting at 10, or by a
  // timed control word ending at 11.
  const auto schedule = schedule_with(
      {message(10, 20)}, {{11, delay_xpic(0, 0, 9), ReceiveEventKind::OrdinarySource}}, 20);
  // delay(9) advances 10 cycles, so this 10-word send starts at 10 and fills the window [10, 20)
  // up to the horizon, and its carried control counts at cycle 11.
  const Word carried = 0x70000000 | (1u << 20) | (9u << 21) | 9u;  // SENDPIC, 10 words, mux 9
  const std::vector<Word> with_send_control{delay(9), carried, RETURN_INSTRUCTION};
  EXPECT_TRUE(validate_tile_program(0, schedule, with_send_control));

  const auto alone = schedule_with({}, {{11, delay_xpic(0, 0, 9), ReceiveEventKind::OrdinarySource}},
                                   20);
  // Here the control word itself takes 11 cycles, crediting its control where it ends at 11, and
  // delay(8) adds the 9 cycles that reach the horizon of 20.
  const std::vector<Word> timed{delay_xpic(10, 0, 9), delay(8), RETURN_INSTRUCTION};
  EXPECT_TRUE(validate_tile_program(0, alone, timed));
}

TEST(ValidateTileProgram, SendsMustTileEachMessageWindowExactly) {
  struct Case {
    const char* name;
    std::vector<Word> program;
    std::uint32_t horizon;
    std::optional<ExchangeError> error;
  };
  // Each program opens with delay(99), so sends begin at cycle 100, the window's start: two
  // 32-word sends end at 164 exactly; 31 words plus a 1-cycle delay also end at 164 but leave
  // cycle 131 unsent; after 164, 36 delay cycles and a 1-word send give an interval from 200 to
  // 201 that no window holds.
  const std::vector<Case> cases{
      {"two pieces meeting", {delay(99), send_of(32), send_of(32), RETURN_INSTRUCTION}, 164, {}},
      {"a gap of one cycle",
       {delay(99), send_of(31), delay(0), send_of(32), RETURN_INSTRUCTION},
       164,
       ExchangeError::schedule("encoded sender interval mismatch")},
      {"a send outside every window",
       {delay(99), send_of(32), send_of(32), delay(35), send_of(1), RETURN_INSTRUCTION},
       201,
       ExchangeError::schedule("unexpected encoded outgoing interval")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = validate_tile_program(0, schedule_with({message(100, 164)}, {}, c.horizon),
                                              c.program);
    if (c.error) {
      EXPECT_EQ(result.error(), *c.error);
    } else {
      // Streams the error into the failure message if the valid case is refused.
      EXPECT_TRUE(result) << result.error();
    }
  }
}

TEST(ValidateTileProgram, SendWithoutSendControlCarriesControlsButNoPayload) {
  // A SENDPICP whose send control is 0 outside any message window.
  const auto schedule = schedule_with(
      {}, {{10, 0x64000025, ReceiveEventKind::OrdinarySource}, {10, 0x60014000, ReceiveEventKind::Pointer}},
      20);
  // Same program and schedule as the passing pair test above.
  const std::vector<Word> program{0x40a00007, 0x40a00000, 0xf1400000, 0x00954000,
                                  RETURN_INSTRUCTION};
  EXPECT_TRUE(validate_tile_program(0, schedule, program));
  // The same pair with send control 1 is an outgoing interval no window holds.
  std::vector<Word> sending = program;
  // Sets the lowest bit of the pair's first word, which per the note above makes its send control
  // 1; the schedule has no sender windows, so that interval fits nowhere.
  sending[2] |= 1;
  EXPECT_EQ(validate_tile_program(0, schedule, sending).error(),
            ExchangeError::schedule("unexpected encoded outgoing interval"));
}

TEST(TileProgramValidator, ReusedAcrossProgramsChecksEachLikeAFreshValidation) {
  // Long and short programs, passes and each kind of failure, in an order
  // where every check follows one that left more behind in the validator.
  const auto stream = schedule_with({}, STREAM_EVENTS, 40);
  const auto stream_program = *build_scheduled_program({}, STREAM_EVENTS, 40);
  std::vector<Word> missing_control = stream_program;
  missing_control[1] = delay(14);
  std::vector<Word> unknown_word = stream_program;
  unknown_word.insert(unknown_word.begin() + 1, 0);
  const auto window = schedule_with({message(100, 164)}, {}, 164);
  // Lists the window at 100 before the one at 10, so the sender rows are not in cycle order.
  const auto unsorted_windows = schedule_with({message(100, 164), message(10, 20)}, {}, 164);
  // delay(9) reaches 10, a 10-word send runs to 20, delay(79) reaches 100 and a 64-word send runs
  // to 164, matching both windows of unsorted_windows; against window alone the first send falls
  // outside every window.
  const std::vector<Word> two_windows{delay(9), send_of(10), delay(79), send_of(64),
                                      RETURN_INSTRUCTION};
  struct Case {
    const char* name;
    const TileProgramSchedule* schedule;
    std::vector<Word> program;
  };
  const std::vector<Case> cases{
      {"stream", &stream, stream_program},
      {"one message", &window, {delay(99), send_of(32), send_of(32), RETURN_INSTRUCTION}},
      {"missing control", &stream, missing_control},
      {"stream again", &stream, stream_program},
      {"unknown word", &stream, unknown_word},
      {"gap", &window, {delay(99), send_of(31), delay(0), send_of(32), RETURN_INSTRUCTION}},
      {"windows out of order", &unsorted_windows, two_windows},
      {"a send in a window of the last schedule only", &window, two_windows},
      {"stray send", &window, {delay(99), send_of(64), delay(35), send_of(1), RETURN_INSTRUCTION}},
      {"horizon", &window, {delay(9), RETURN_INSTRUCTION}},
      {"one message again", &window, {delay(99), send_of(64), RETURN_INSTRUCTION}},
  };
  // One validator serves every case in turn, and the fresh call is the reference: a reused failure
  // must carry the same error, and a reused success must leave the same diagnostic in the
  // validator.
  TileProgramValidator validator;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto fresh = validate_tile_program(0, *c.schedule, c.program);
    const auto reused = validator.validate(0, *c.schedule, c.program);
    if (!fresh) {
      EXPECT_EQ(reused.error(), fresh.error());
      continue;
    }
    ASSERT_TRUE(reused) << reused.error();
    // The diagnostic is read back from the validator after validate succeeds, not taken from its
    // return value.
    EXPECT_EQ(validator.diagnostic(), *fresh);
  }
}

TEST(ControlKey, OrdersPicBeforeXpic) {
  // control_key puts 0 for Pic and 1 for Xpic ahead of the value, so ordering by key places Pic
  // controls before Xpic ones and then sorts by value.
  EXPECT_EQ(control_key({IncomingControlStream::Pic, 5}), std::pair(0u, 5u));
  EXPECT_EQ(control_key({IncomingControlStream::Xpic, 3}), std::pair(1u, 3u));
}

}  // namespace
}  // namespace calden::diagnostic
