#include "calden/diagnostic/phase_verification.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "calden/encoding/classification.hpp"
#include "calden/encoding/exchange_encoders.hpp"
#include "calden/encoding/instruction_words.hpp"
#include "calden/planning/plan_patching.hpp"
#include "calden/topology/route.hpp"
#include "schedule/phase_fixtures.hpp"
#include "schedule/phase_generator.hpp"
#include "support/result_printing.hpp"

namespace calden::diagnostic {
namespace {

using testing::multicast_transfer;
using testing::paired_transfer;
using testing::PhaseGenerator;
using testing::t1472;
using testing::Transfer;
using testing::build_phase;
using Phase = testing::FinishedPhase;

PhaseVerification verified(const Phase& phase) {
  const auto verification = verify_phase(t1472(), phase.placed, phase.programs);
  EXPECT_TRUE(verification) << verification.error();
  return verification.value_or(PhaseVerification{});
}

void expect_every_word_delivered(const Phase& phase) {
  const PhaseVerification verification = verified(phase);
  EXPECT_EQ(verification.first_fault, std::nullopt);
  EXPECT_EQ(verification.fault_count, 0u);
  for (const ReceiverDelivery& delivery : verification.deliveries) {
    EXPECT_EQ(delivery.delivered_words, delivery.expected_words) << delivery;
  }
}

std::uint16_t physical(std::uint16_t logical) { return t1472().physical(logical).value(); }

/// The cycle at which word `word` of a placed transfer reaches `receiver`'s mux.
std::uint32_t arrival(const PlacedTransfer& transfer, std::uint16_t receiver, std::uint32_t word) {
  return static_cast<std::uint32_t>(
      static_cast<std::int64_t>(transfer.timing.payload_start + word) +
      time_to_mux(physical(transfer.source), physical(receiver)) + 1);
}

// ---------------------------------------------------------------------------
// The 52-word stream whose last word met the next stream's pointer

TEST(VerifyPhase, BackToBackFiftyTwoWordStreamsLandWhereTheyBelong) {
  for (const std::uint16_t first_sender : {std::uint16_t{0}, std::uint16_t{7}}) {
    SCOPED_TRACE(first_sender);
    const Phase phase = build_phase(
        {multicast_transfer(t1472(), first_sender, {5}, 52, 0x0, 0x1000),
         multicast_transfer(t1472(), first_sender == 7 ? 0 : 7, {5}, 52, 0x0, 0x8000)});
    expect_every_word_delivered(phase);
  }
}

// Placed one cycle earlier, as the offset search did before it waited for the
// 52-word stream's last write, that word lands at the second stream's address.
TEST(VerifyPhase, FiftyTwoWordStreamFollowedTooSoonLosesItsLastWord) {
  const Transfer first = multicast_transfer(t1472(), 0, {5}, 52, 0x0, 0x1000);
  const Transfer second = multicast_transfer(t1472(), 7, {5}, 52, 0x0, 0x8000);
  const Phase correct = build_phase({first, second});
  ASSERT_EQ(correct.placed.size(), 2u);
  const std::uint32_t too_soon = correct.placed[1].schedule_offset - 1;

  // Tile 5's schedule as the earlier search left it: the second stream's
  // pointer in the cycle of the first stream's last write.
  TileProgramSchedule first_only;
  ASSERT_TRUE(first_only.append_receiver_at(first.plan.receivers[0],
                                            correct.placed[0].schedule_offset, 52));
  const auto window = scheduled_receive_window(
      receive_row_timing(second.plan.receivers[0], 0).value(), too_soon, 52,
      first_only.receive_stream());
  ASSERT_TRUE(window);
  std::vector<ReceiveEvent> events = testing::listed(first_only.receive_events());
  std::erase_if(events, [&](const ReceiveEvent& e) {  // the source cutover
    return e.kind == ReceiveEventKind::OrdinaryNeutral && e.cycles == window->source_start;
  });
  events.insert(events.end(), window->events.begin(), window->events.end());
  const TileProgramSchedule receiver({}, events,
                                     std::max(first_only.event_cycles(), window->horizon),
                                     std::nullopt);
  Phase phase = correct;
  const auto receiver_program = receiver.finish();
  ASSERT_TRUE(receiver_program) << receiver_program.error();
  phase.programs.programs[5] = *receiver_program;
  PhaseProgramBuilder sender_only(1472);
  ASSERT_TRUE(testing::append_at(sender_only, second, too_soon));
  phase.placed[1] = sender_only.placed_transfers()[0];
  phase.programs.programs[7] = std::move(sender_only).finish().value().programs[7];

  const PhaseVerification verification = verified(phase);
  ASSERT_TRUE(verification.first_fault);
  EXPECT_EQ(verification.first_fault->kind, PhaseFaultKind::WrongAddress);
  EXPECT_EQ(verification.first_fault->tile, 5);
  EXPECT_EQ(verification.first_fault->transfer, 0u);
  EXPECT_EQ(verification.first_fault->word, 51u);
  EXPECT_EQ(verification.first_fault->expected, (FabricWord{0, 0x1000 + 51 * 4}));
  EXPECT_EQ(verification.first_fault->actual, (FabricWord{0, 0x8000}));
}

// ---------------------------------------------------------------------------
// Correct phases

TEST(VerifyPhase, HandBuiltPhasesOfEveryKindDeliverEveryWord) {
  // Fan-in with contiguous and separate destinations, fan-out, a relay, a
  // paired transfer next to ordinary streams into the same pair.
  expect_every_word_delivered(build_phase({
      multicast_transfer(t1472(), 1, {0}, 52, 0x1000, 0x40000),
      multicast_transfer(t1472(), 2, {0}, 53, 0x1000, 0x40000 + 52 * 4),
      multicast_transfer(t1472(), 3, {0}, 51, 0x1000, 0x50000),
      multicast_transfer(t1472(), 4, {0, 100, 200, 300, 400, 500, 600, 700}, 300, 0x2000, 0x60000),
      multicast_transfer(t1472(), 0, {1286}, 65, 0x40000, 0x1000),
      paired_transfer(t1472(), 10, {2, 3, 46, 47}, 96, 0x3000, 0x70000),
      multicast_transfer(t1472(), 9, {2}, 4148, 0x0, 0x70000 + 96 * 8),
  }));
}

TEST(VerifyPhase, GeneratedPhasesDeliverEveryWord) {
  struct Case {
    PhaseGenerator::Options options;
    int transfers;
  };
  // Dense fan-in and fan-out among 8 tiles, wide fan-outs among 24, and
  // sparser traffic among 200.
  const std::vector<Case> cases{{{8, 4, true}, 60}, {{24, 8, true}, 150}, {{200, 8, true}, 250}};
  std::size_t phases = 0, transfers = 0, words = 0;
  for (const Case& c : cases) {
    for (const std::uint32_t seed : {11u, 12u, 13u}) {
      SCOPED_TRACE(::testing::Message() << "pool " << c.options.pool << " seed " << seed);
      PhaseGenerator generator(seed, c.options);
      std::vector<Transfer> list;
      for (int n = 0; n < c.transfers; ++n) {
        if (auto transfer = generator.next()) list.push_back(std::move(*transfer));
      }
      const Phase phase = build_phase(list);
      ASSERT_EQ(phase.placed.size(), list.size());
      expect_every_word_delivered(phase);
      ++phases;
      transfers += list.size();
      for (const Transfer& t : list) words += std::size_t{t.words} * t.receivers.size();
    }
  }
  RecordProperty("phases", static_cast<int>(phases));
  RecordProperty("transfers", static_cast<int>(transfers));
  RecordProperty("words", static_cast<int>(words));
}

// ---------------------------------------------------------------------------
// Faults injected into a correct phase

/// A 40-word transfer from 0 to 1286 beside a 64-word one from 1 to 100.
class InjectedFault : public ::testing::Test {
 protected:
  void SetUp() override {
    phase_ = build_phase({multicast_transfer(t1472(), 0, {1286}, 40, 0x1000, 0x40000),
                          multicast_transfer(t1472(), 1, {100}, 64, 0x2000, 0x50000)});
    ASSERT_EQ(phase_.placed.size(), 2u);
    expect_every_word_delivered(phase_);
  }

  std::vector<Word>& program(std::uint16_t tile) { return *phase_.programs.programs[tile]; }

  /// Position of the first word of `tile`'s program that `is` accepts.
  template <class Predicate>
  std::size_t find_word(std::uint16_t tile, Predicate is) {
    const auto& words = program(tile);
    const auto found = std::find_if(words.begin(), words.end(), is);
    EXPECT_NE(found, words.end());
    return static_cast<std::size_t>(found - words.begin());
  }

  PhaseFault first_fault() {
    const PhaseVerification verification = verified(phase_);
    EXPECT_TRUE(verification.first_fault) << verification;
    return verification.first_fault.value_or(PhaseFault{});
  }

  Phase phase_;
};

bool is_xpic(Word word) { return (word & OPCODE_MASK) == DELAY_XPIC_OPCODE; }
bool is_pic(Word word) { return (word & OPCODE_MASK) == layout::pic_delay::OPCODE; }

TEST_F(InjectedFault, SourceSelectOneCycleLateMissesTheFirstWord) {
  // The receiver's first word selects the sender; the timed word after it
  // gives up the cycle.
  const std::size_t select = find_word(1286, is_xpic);
  Word& word = program(1286)[select];
  Word& next = program(1286)[select + 1];
  ASSERT_TRUE(set_instruction_advance(word, instruction_advance(word) + 1));
  ASSERT_TRUE(set_instruction_advance(next, instruction_advance(next) - 1));
  const PhaseFault fault = first_fault();
  EXPECT_EQ(fault.kind, PhaseFaultKind::MuxChange);
  EXPECT_EQ(fault.tile, 1286);
  EXPECT_EQ(fault.cycle, arrival(phase_.placed[0], 1286, 0));
  EXPECT_EQ(fault.transfer, 0u);
  EXPECT_EQ(fault.word, 0u);
  EXPECT_EQ(fault.actual, std::nullopt);  // still neutral
}

TEST_F(InjectedFault, WrongMuxSelectionNamesTheTileSelected) {
  Word& word = program(1286)[find_word(1286, is_xpic)];
  word = layout::xpic_delay::VALUE.replace(word, physical(1));
  const PhaseFault fault = first_fault();
  EXPECT_EQ(fault.kind, PhaseFaultKind::MuxChange);
  EXPECT_EQ(fault.tile, 1286);
  EXPECT_EQ(fault.cycle, arrival(phase_.placed[0], 1286, 0));
  EXPECT_EQ(fault.expected, (FabricWord{0, 0}));
  EXPECT_EQ(fault.actual, (FabricWord{1, 0}));
}

TEST_F(InjectedFault, WrongPointerPutsTheFirstWordElsewhere) {
  Word& word = program(1286)[find_word(1286, is_pic)];
  word = layout::pic_delay::VALUE.replace(word, 0x44000 / 4);
  const PhaseFault fault = first_fault();
  EXPECT_EQ(fault.kind, PhaseFaultKind::WrongAddress);
  EXPECT_EQ(fault.tile, 1286);
  EXPECT_EQ(fault.transfer, 0u);
  EXPECT_EQ(fault.word, 0u);
  EXPECT_EQ(fault.cycle,
            arrival(phase_.placed[0], 1286, 0) + 52 + 2 * (physical(1286) >> 6));
  EXPECT_EQ(fault.expected, (FabricWord{0, 0x40000}));
  EXPECT_EQ(fault.actual, (FabricWord{0, 0x44000}));
}

TEST_F(InjectedFault, MissingSendWordLosesEveryWordItCarried) {
  // Tile 0 sends its 40 words with one send word: make it a delay of the
  // same length.
  const std::size_t send =
      find_word(0, [](Word w) { return (w & LONG_OPCODE_MASK) == SEND_OPCODE; });
  program(0)[send] = delay(40 - 1);
  const PhaseFault fault = first_fault();
  EXPECT_EQ(fault.kind, PhaseFaultKind::MissingWord);
  EXPECT_EQ(fault.tile, 1286);
  EXPECT_EQ(fault.transfer, 0u);
  EXPECT_EQ(fault.word, 0u);
  EXPECT_EQ(fault.cycle, arrival(phase_.placed[0], 1286, 0));
  EXPECT_EQ(fault.expected, (FabricWord{0, 0x40000}));
  EXPECT_EQ(verified(phase_).deliveries[0].delivered_words, 0u);
}

TEST(VerifyPhase, WordsThatNeverCameAreNamedFromTheFirstOne) {
  // 100 words: a send of 64 and a send-off of 36. Without the send word the
  // receiver first sees word 64; words 0 to 63 are missing.
  Phase phase = build_phase({multicast_transfer(t1472(), 0, {1286}, 100, 0x1000, 0x40000)});
  auto& sender = *phase.programs.programs[0];
  const auto send = std::find_if(sender.begin(), sender.end(),
                                 [](Word w) { return (w & LONG_OPCODE_MASK) == SEND_OPCODE; });
  ASSERT_NE(send, sender.end());
  *send = delay(64 - 1);
  const PhaseVerification verification = verified(phase);
  ASSERT_TRUE(verification.first_fault);
  EXPECT_EQ(verification.first_fault->kind, PhaseFaultKind::MissingWord);
  EXPECT_EQ(verification.first_fault->word, 0u);
  EXPECT_EQ(verification.first_fault->cycle, arrival(phase.placed[0], 1286, 0));
  EXPECT_EQ(verification.first_fault->expected, (FabricWord{0, 0x40000}));
  // The pointer only moves with words written, so the last 36 land where
  // the first ones belonged.
  EXPECT_EQ(verification.deliveries[0].delivered_words, 0u);
}

TEST(VerifyPhase, OverlappingMessagesOfOneSenderAreNamed) {
  // Two messages of tile 780 back to back, to receivers far enough away that
  // every receiving fault comes later than the overlap claimed below.
  const auto far = [](std::uint16_t r) { return time_to_mux(physical(780), physical(r)); };
  std::uint16_t second_receiver = 1;
  for (std::uint16_t r = 1; r < 1472; ++r) {
    if (r != 780 && far(r) > far(second_receiver)) second_receiver = r;
  }
  Phase phase = build_phase({multicast_transfer(t1472(), 780, {0}, 40, 0x1000, 0x40000),
                             multicast_transfer(t1472(), 780, {second_receiver}, 64, 0x2000,
                                                0x40000)});
  ASSERT_EQ(phase.placed.size(), 2u);
  ASSERT_EQ(phase.placed[1].timing.payload_start, phase.placed[0].timing.payload_end);
  expect_every_word_delivered(phase);

  --phase.placed[1].schedule_offset;  // claim it started one cycle earlier
  const PhaseVerification verification = verified(phase);
  ASSERT_TRUE(verification.first_fault);
  EXPECT_EQ(verification.first_fault->kind, PhaseFaultKind::OverlappingSends);
  EXPECT_EQ(verification.first_fault->tile, 780);
  EXPECT_EQ(verification.first_fault->cycle, phase.placed[0].timing.payload_end - 1);
  EXPECT_EQ(verification.first_fault->transfer, 1u);
}

TEST_F(InjectedFault, WordsNoTransferSendsThereAreStray) {
  // Tile 100 takes in tile 1's words, which no placed transfer sends.
  phase_.placed.pop_back();
  const PhaseFault fault = first_fault();
  EXPECT_EQ(fault.kind, PhaseFaultKind::StrayWord);
  EXPECT_EQ(fault.tile, 100);
  EXPECT_EQ(fault.transfer, std::nullopt);
  EXPECT_EQ(fault.actual, (FabricWord{1, 0x50000}));
}

// ---------------------------------------------------------------------------
// Paired transfers and the tiles around them

/// 127 units from 287 to the pair 675 and 674, with 286 reserved.
Transfer paired_from_287() {
  Transfer paired = paired_transfer(t1472(), 287, {675, 674}, 127, 0x8a130, 0xb3898);
  EXPECT_TRUE(patch_receiver_address(paired.plan.receivers[1], 0x4c530));
  return paired;
}

TEST(VerifyPhase, PairedSendersPartnerStaysIdleOverItsReservationInEitherOrder) {
  const Transfer paired = paired_from_287();
  const Transfer partner = multicast_transfer(t1472(), 286, {942}, 504, 0x40f4, 0xe3828);
  for (const bool paired_first : {true, false}) {
    SCOPED_TRACE(paired_first);
    const Phase phase =
        paired_first ? build_phase({paired, partner}) : build_phase({partner, paired});
    ASSERT_EQ(phase.placed.size(), 2u);
    expect_every_word_delivered(phase);
    const PlacedTransfer& reserving = phase.placed[paired_first ? 0 : 1];
    const PlacedTransfer& other = phase.placed[paired_first ? 1 : 0];
    EXPECT_TRUE(other.schedule_offset >= reserving.timing.sender_horizon ||
                other.timing.sender_horizon <= reserving.schedule_offset)
        << reserving << other;
  }
}

TEST(VerifyPhase, ReservedPartnerThatSendsOrReceivesDuringThePairedSendIsNamed) {
  // Each transfer of the partner placed at offset 0 on its own, as if the
  // reservation did not hold it back, and spliced into the paired phase.
  const Phase paired = build_phase({paired_from_287()});
  ASSERT_EQ(paired.placed.size(), 1u);
  const std::uint32_t reserved_until = paired.placed[0].timing.sender_horizon;
  struct Case {
    const char* name;
    Transfer transfer;
    /// The partner's first word on the bus or taken in.
    FabricWord busy;
  };
  const std::array cases{
      Case{"sends", multicast_transfer(t1472(), 286, {942}, 504, 0x40f4, 0xe3828), {286, 0x40f4}},
      Case{"receives", multicast_transfer(t1472(), 942, {286}, 64, 0x1000, 0x20000),
           {942, 0x20000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Phase alone = build_phase({c.transfer});
    ASSERT_EQ(alone.placed.size(), 1u);
    Phase phase = paired;
    phase.placed.push_back(alone.placed[0]);
    for (const std::uint16_t tile : {std::uint16_t{286}, std::uint16_t{942}}) {
      phase.programs.programs[tile] = alone.programs.programs[tile];
    }
    const std::uint32_t first_busy = c.transfer.source == 286
                                         ? alone.placed[0].timing.payload_start
                                         : arrival(alone.placed[0], 286, 0);
    ASSERT_LT(first_busy, reserved_until);
    const PhaseVerification verification = verified(phase);
    ASSERT_TRUE(verification.first_fault);
    EXPECT_EQ(verification.first_fault->kind, PhaseFaultKind::ReservedTileBusy);
    EXPECT_EQ(verification.first_fault->tile, 286);
    EXPECT_EQ(verification.first_fault->cycle, first_busy);
    EXPECT_EQ(verification.first_fault->transfer, 0u);
    EXPECT_EQ(verification.first_fault->actual, c.busy);
    // The partner's own words still arrive.
    EXPECT_EQ(verification.deliveries.back().delivered_words, c.transfer.words);
  }
}

TEST(VerifyPhase, PairedStreamAfterAFiftyTwoWordStreamOnTheLateTile) {
  // The paired stream's pointer on logical 3 comes one cycle after the
  // ordinary stream's last write, not in its cycle.
  const Transfer ordinary = multicast_transfer(t1472(), 100, {3}, 52, 0x0, 0x1000);
  Transfer paired = paired_transfer(t1472(), 0, {2, 3}, 64, 0x0, 0x8000);
  ASSERT_TRUE(patch_receiver_address(paired.plan.receivers[1], 0x2000));
  const Phase phase = build_phase({ordinary, paired});
  ASSERT_EQ(phase.placed.size(), 2u);
  expect_every_word_delivered(phase);
  const std::uint32_t last_write = phase.placed[0].timing.receiver_payload_ends[0];  // 52-word lead
  EXPECT_EQ(phase.placed[1].timing.receiver_payload_starts[1], last_write + 1);

  PhaseProgramBuilder builder(1472);
  ASSERT_TRUE(testing::append_at(builder, ordinary, phase.placed[0].schedule_offset));
  EXPECT_EQ(testing::append_at(builder, paired, phase.placed[1].schedule_offset - 1).error(),
            ExchangeError::schedule("overlapping receive streams"));
}

TEST(VerifyPhase, RefusesInputItCannotSimulate) {
  Phase phase = build_phase({multicast_transfer(t1472(), 0, {5}, 8, 0x0, 0x1000)});
  PlacedTransfer outside = phase.placed[0];
  outside.receivers[0] = 1472;
  EXPECT_EQ(verify_phase(t1472(), std::vector{outside}, phase.programs).error(),
            ExchangeError::tile(1472));
  phase.programs.programs[5]->back() = 0xf0000000;  // a SENDPICP cut short
  EXPECT_EQ(verify_phase(t1472(), phase.placed, phase.programs).error(),
            ExchangeError::schedule("truncated SENDPICP payload"));
}

}  // namespace
}  // namespace calden::diagnostic
