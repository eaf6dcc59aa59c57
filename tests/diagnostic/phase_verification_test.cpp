/*
 * Checks verify_phase against phases planned by plan_phase or placed by the fixture builder, on
 * the t1472 topology. Correct phases must report every receiver fully delivered. Altered phases
 * must report a PhaseFaultRun with the right kind, cycle, values and blamed instruction. Most
 * altered phases start from a copy of one statically planned base phase, after a request or
 * program word is changed. Expected runs are built afterwards from the altered programs:
 * instructions are decoded with diagnose_plan_program, and cycles come from arrival and
 * write_cycle.
 */
#include "calden/diagnostic/phase_verification.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <variant>
#include <vector>

#include "calden/diagnostic/program_decoder.hpp"
#include "calden/encoding/classification.hpp"
#include "calden/encoding/exchange_encoders.hpp"
#include "calden/encoding/instruction_words.hpp"
#include "calden/phase/phase_plan.hpp"
#include "calden/planning/plan_patching.hpp"
#include "calden/program/row_timing.hpp"
#include "calden/schedule/receive_window.hpp"
#include "calden/schedule/tile_program_schedule.hpp"
#include "calden/topology/route.hpp"
#include "schedule/phase_fixtures.hpp"
#include "schedule/phase_generator.hpp"
#include "support/result_printing.hpp"

namespace calden::diagnostic {
namespace {

using testing::t1472;
using Requests = std::vector<TransferRequest>;

/// Requests and the programs that carry them.
struct Phase {
  // The requests the verifier checks the programs against; cases edit these apart from the
  // programs to make the two disagree.
  Requests requests;
  // Per-tile program words indexed by logical tile. Helpers dereference an entry with no check, so
  // they require the tile to have a program.
  PhasePrograms programs;
};

// Plans the requests on t1472. A planning error is recorded as a nonfatal failure and yields empty
// programs, so the calling test still runs to its own checks.
Phase planned(const Requests& requests) {
  const auto plan = plan_phase(t1472(), requests);
  EXPECT_TRUE(plan) << plan.error();
  if (!plan) return {requests, {}};
  return {requests, plan->programs};
}

// Runs verify_phase on the phase's requests and programs. An error becomes a nonfatal failure plus
// a default PhaseVerification, so callers can still read its fields.
PhaseVerification verified(const Phase& phase) {
  const auto verification = verify_phase(t1472(), phase.requests, phase.programs);
  EXPECT_TRUE(verification) << verification.error();
  return verification.value_or(PhaseVerification{});
}

// Maps a logical tile to its physical number. value() is called unchecked, so the logical tile
// must be mapped.
std::uint16_t physical(std::uint16_t logical) { return t1472().physical(logical).value(); }

// Returns a mutable reference so injections rewrite or insert words in place in the copied phase.
std::vector<Word>& program(Phase& phase, std::uint16_t tile) {
  return *phase.programs.programs[tile];
}

// Decodes the tile's whole program afresh on every call. No second argument is given, and value()
// assumes the decode succeeds.
std::vector<DecodedPlanInstruction> listing(const Phase& phase, std::uint16_t tile) {
  return diagnose_plan_program(*phase.programs.programs[tile], std::nullopt).value().instructions;
}

/// The first instruction of `tile`'s program that `is` accepts.
DecodedPlanInstruction find(const Phase& phase, std::uint16_t tile,
                            const std::function<bool(const DecodedPlanInstruction&)>& is,
                            std::size_t skip = 0) {
  // skip-- runs only when is() accepts, because && short-circuits. The post-decrement compares the
  // old value: with skip 1, the first match sees 1 and leaves 0, and the second match sees 0 and
  // is returned.
  for (const DecodedPlanInstruction& instruction : listing(phase, tile)) {
    if (is(instruction) && skip-- == 0) return instruction;
  }
  // No match records a nonfatal failure and returns a default instruction, so building the
  // expected run can still finish.
  ADD_FAILURE() << "no such instruction on tile " << tile;
  return {};
}

// Accepts sends of any encoding, both plain sends and send-offs.
bool is_send(const DecodedPlanInstruction& i) {
  return std::holds_alternative<operation::Send>(i.operation);
}
// Accepts only sends whose encoding is Offset.
bool is_send_off(const DecodedPlanInstruction& i) {
  const auto* send = std::get_if<operation::Send>(&i.operation);
  return send != nullptr && send->encoding == SendEncoding::Offset;
}
// Matches incoming control words of one stream. With a selector, it also requires one bit of the
// value to equal it.
bool is_control(const DecodedPlanInstruction& i, IncomingControlStream stream,
                std::optional<bool> selector = std::nullopt) {
  const auto* control = std::get_if<IncomingControl>(&i.operation);
  if (control == nullptr || control->stream != stream) return false;
  if (!selector) return true;
  // The tested bit depends on the stream: bit 18 for Pic, bit 13 for any other stream.
  const std::uint32_t bit = stream == IncomingControlStream::Pic ? (1u << 18) : (1u << 13);
  return ((control->value & bit) != 0) == *selector;
}
// Any Xpic control word; no bit is tested.
bool is_xpic(const DecodedPlanInstruction& i) { return is_control(i, IncomingControlStream::Xpic); }
// Pic control words with bit 18 clear; is_format takes the ones with it set, so the two never
// match the same word.
bool is_pointer(const DecodedPlanInstruction& i) {
  return is_control(i, IncomingControlStream::Pic, false);
}
bool is_format(const DecodedPlanInstruction& i) {
  return is_control(i, IncomingControlStream::Pic, true);
}
bool is_delay(const DecodedPlanInstruction& i) {
  return std::holds_alternative<operation::Delay>(i.operation);
}

/// Cycle in which a word sent in `cycle` by `sender` reaches `receiver`'s mux.
std::uint32_t arrival(std::uint16_t sender, std::uint16_t receiver, std::uint32_t cycle) {
  // Sums in std::int64_t and narrows to 32 bits at the end. Example: cycle 100 with a time_to_mux
  // of 7 gives 100 + 7 + 1 = 108.
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(cycle) +
                                    time_to_mux(physical(sender), physical(receiver)) + 1);
}

// Adds 53 cycles for paired transfers and 52 otherwise, plus 2 per whole 64 of the receiver's
// physical number. Example: physical 200 gives 200 >> 6 = 3, so an unpaired word arriving at 1000
// is written at 1000 + 52 + 6 = 1058.
std::uint32_t write_cycle(std::uint16_t receiver, std::uint32_t arrived, bool paired) {
  return arrived + (paired ? 53u : 52u) + 2u * (physical(receiver) >> 6);
}

// The program word a run blames: the tile plus the decoded instruction's word offset.
ProgramWord at(std::uint16_t tile, const DecodedPlanInstruction& i) { return {tile, i.word_offset}; }

// One word as the verifier reports it: its sender, where it was read and where it went. The width
// defaults to Word32 and other FaultValue fields stay default.
FaultValue word_value(std::uint16_t sender, std::uint32_t source, std::uint32_t destination,
                      TransferWidth width = TransferWidth::Word32) {
  return {.sender = sender, .source_address = source, .destination_address = destination,
          .width = width};
}

// ---------------------------------------------------------------------------
// The phase the faults are injected into

constexpr std::size_t ORDINARY = 0;    // 40 words from 0 to 1286
// These indices follow the order of base_requests; the deliveries checks below rely on that order
// too.
constexpr std::size_t LONG = 1;        // 100 words from 7 to 5: a send and a send-off
constexpr std::size_t PAIRED = 2;      // 96 units from 10 to the pair 2 and 3
constexpr std::size_t ANOTHER = 3;     // 64 words from 1 to 100

// Fields are sender, receivers, words, source, one destination per receiver, and width. Four
// requests reach five receivers, since the paired one has two.
Requests base_requests() {
  return {{0, {1286}, 40, 0x1000, {0x40000}, TransferWidth::Word32},
          {7, {5}, 100, 0x8000, {0x9000}, TransferWidth::Word32},
          {10, {2, 3}, 96, 0x3000, {0x70000, 0x71000}, TransferWidth::Paired64},
          {1, {100}, 64, 0x2000, {0x50000}, TransferWidth::Word32}};
}

// Planned once, in a function-local static. Every case copies it (Phase phase = base_phase())
// before altering it, so the shared phase is never changed.
const Phase& base_phase() {
  static const Phase phase = planned(base_requests());
  return phase;
}

/// The pair's early tile (the one whose mux the paired transfer drives) and the other.
std::uint16_t early_tile() { return t1472().paired_receiver_is_early(2, 10).value() ? 2 : 3; }
// The other tile of the pair 2 and 3.
std::uint16_t late_tile() { return early_tile() == 2 ? 3 : 2; }

// One ReceiverDelivery per receiver is expected: 1 + 1 + 2 + 1 = 5 for the base requests. No fault
// kind may be counted at all.
TEST(VerifyPhase, ProvesTheBasePhaseAndEveryPlannedPhaseOfThisFile) {
  const PhaseVerification verification = verified(base_phase());
  EXPECT_TRUE(verification.delivered()) << verification;
  EXPECT_EQ(verification.counts, std::vector<FaultKindCount>{});
  for (const ReceiverDelivery& delivery : verification.deliveries) {
    EXPECT_EQ(delivery.delivered_words, delivery.expected_words) << delivery;
  }
  EXPECT_EQ(verification.deliveries.size(), 5u);
}

// One altered phase and the run it must produce. The test copies the base phase, applies inject,
// and then calls expected on the altered copy.
struct InjectedFault {
  std::string name;
  std::function<void(Phase&)> inject;
  // Takes the altered phase, so cycles and word offsets are read from the injected programs, not
  // the base ones.
  std::function<PhaseFaultRun(const Phase&)> expected;
  /// Whether the run is the first listed; otherwise it is the first of its kind.
  bool listed_first = true;
};

/// The ordinary request's first word: sent, taken in and written.
struct OrdinaryWord {
  // Tile 0's first send, which carries the ordinary request.
  DecodedPlanInstruction send;
  // Cycle the first word reaches tile 1286's mux.
  std::uint32_t arrived = 0;
  // Cycle the first word is written on tile 1286; an ordinary word's run starts here when the
  // fault is at the receiver's end.
  std::uint32_t written = 0;
};

// Derives both cycles from the send's start_cycle, using arrival and then write_cycle with paired
// false.
OrdinaryWord ordinary_word(const Phase& phase) {
  OrdinaryWord word{find(phase, 0, is_send)};
  word.arrived = arrival(0, 1286, word.send.start_cycle);
  word.written = write_cycle(1286, word.arrived, false);
  return word;
}

// A run covering the whole ordinary request on its receiver, words 0 to 39. Each case then sets
// the cycle, the values and the blamed instruction.
PhaseFaultRun ordinary_run(PhaseFaultKind kind) {
  return {.kind = kind, .tile = 1286, .request = ORDINARY, .receiver = 1286, .first_word = 0,
          .last_word = 39, .words = 40};
}

std::vector<InjectedFault> injected_faults() {
  std::vector<InjectedFault> cases;
  // Only the request changes. The programs still write to 0x40000, so all 40 words go to the wrong
  // address, and the run is blamed on the receiver's pointer word.
  cases.push_back({"a request's destination differs from what the programs write",
                   [](Phase& p) { p.requests[ORDINARY].destination_addresses[0] = 0x44000; },
                   [](const Phase& p) {
                     PhaseFaultRun run = ordinary_run(PhaseFaultKind::WrongAddress);
                     run.first_cycle = ordinary_word(p).written;
                     run.expected = word_value(0, 0x1000, 0x44000);
                     run.actual = word_value(0, 0x1000, 0x40000);
                     run.instruction = at(1286, find(p, 1286, is_pointer));
                     return run;
                   }});
  // The pointer field is given 0x44000 / 4 = 0x11000. The expected actual destination is 0x44000,
  // so the verifier reads this field as a word count.
  cases.push_back({"a wrong receive pointer",
                   [](Phase& p) {
                     Word& word = program(p, 1286)[find(p, 1286, is_pointer).word_offset];
                     word = layout::pic_delay::VALUE.replace(word, 0x44000 / 4);
                   },
                   [](const Phase& p) {
                     PhaseFaultRun run = ordinary_run(PhaseFaultKind::WrongAddress);
                     run.first_cycle = ordinary_word(p).written;
                     run.expected = word_value(0, 0x1000, 0x40000);
                     run.actual = word_value(0, 0x1000, 0x44000);
                     run.instruction = at(1286, find(p, 1286, is_pointer));
                     return run;
                   }});
  // With the request's source moved to 0x1100, the words read from 0x1000 match no request. The
  // run is a StrayWord on the receiver with no request, receiver or expected value, blamed on the
  // mux select.
  cases.push_back({"a request's source differs from what the sender reads",
                   [](Phase& p) { p.requests[ORDINARY].source_address = 0x1100; },
                   [](const Phase& p) {
                     return PhaseFaultRun{.kind = PhaseFaultKind::StrayWord,
                                          .tile = 1286,
                                          .words = 40,
                                          .first_cycle = ordinary_word(p).written,
                                          .actual = word_value(0, 0x1000, 0x40000),
                                          .instruction = at(1286, find(p, 1286, is_xpic))};
                   }});
  // Only the request's width changes. The expected run is on the sender tile 0, not the receiver,
  // and spans 20 items, 0 to 19, where the request names 40 words.
  cases.push_back({"a request's item width differs from the programs'",
                   [](Phase& p) { p.requests[ORDINARY].width = TransferWidth::Paired64; },
                   [](const Phase& p) {
                     const DecodedPlanInstruction send = find(p, 0, is_send);
                     return PhaseFaultRun{
                         .kind = PhaseFaultKind::SendWidth,
                         .tile = 0,
                         .request = ORDINARY,
                         .first_word = 0,
                         .last_word = 19,
                         .words = 20,
                         .first_cycle = send.start_cycle,
                         .expected = FaultValue{.width = TransferWidth::Paired64},
                         .actual = FaultValue{.sender = 0, .source_address = 0x1000,
                                              .width = TransferWidth::Word32},
                         .instruction = at(0, send)};
                   }});
  // Sets one field of tile 7's send-off word. The send-off carries the long request's words 64 to
  // 99, 36 in all, read from 0x8000 + 256 = 0x8100.
  cases.push_back({"the width bit of a send-off word",
                   [](Phase& p) {
                     Word& word = program(p, 7)[find(p, 7, is_send_off).word_offset];
                     word = layout::send::WIDE_ITEMS.replace(word, 1);
                   },
                   [](const Phase& p) {
                     const DecodedPlanInstruction send_off = find(p, 7, is_send_off);
                     return PhaseFaultRun{
                         .kind = PhaseFaultKind::SendWidth,
                         .tile = 7,
                         .request = LONG,
                         .first_word = 64,
                         .last_word = 99,
                         .words = 36,
                         .first_cycle = send_off.start_cycle,
                         .expected = FaultValue{.width = TransferWidth::Word32},
                         .actual = FaultValue{.sender = 7, .source_address = 0x8000 + 64 * 4,
                                              .width = TransferWidth::Paired64},
                         .instruction = at(7, send_off)};
                   }});
  // For a direction d, 3 - d can never equal d, so the rewritten send always points elsewhere. The
  // run starts at the arrival cycle, not the write cycle.
  cases.push_back({"a send's route direction that does not reach its receiver",
                   [](Phase& p) {
                     Word& word = program(p, 0)[find(p, 0, is_send).word_offset];
                     word = layout::send::CONTROL.replace(word, 3 - direction(0, physical(1286)));
                   },
                   [](const Phase& p) {
                     PhaseFaultRun run = ordinary_run(PhaseFaultKind::WrongDirection);
                     run.first_cycle = ordinary_word(p).arrived;
                     run.expected = FaultValue{.control = direction(0, physical(1286))};
                     run.actual = FaultValue{.control = 3 - direction(0, physical(1286))};
                     run.instruction = at(0, find(p, 0, is_send));
                     return run;
                   }});
  // The mux now selects physical(1), a tile that does send in this phase (request ANOTHER),
  // instead of tile 0.
  cases.push_back({"a mux that selects another sender",
                   [](Phase& p) {
                     Word& word = program(p, 1286)[find(p, 1286, is_xpic).word_offset];
                     word = layout::xpic_delay::VALUE.replace(word, physical(1));
                   },
                   [](const Phase& p) {
                     PhaseFaultRun run = ordinary_run(PhaseFaultKind::MuxChange);
                     run.first_cycle = ordinary_word(p).arrived;
                     run.expected = FaultValue{.sender = 0, .control = physical(0)};
                     run.actual = FaultValue{.sender = 1, .control = physical(1)};
                     run.instruction = at(1286, find(p, 1286, is_xpic));
                     return run;
                   }});
  // Moving one cycle from the following word's advance to the select word's shifts only the
  // select; the cycles of everything after it stay the same.
  cases.push_back({"a mux that selects its sender one cycle late",
                   [](Phase& p) {
                     const std::size_t select = find(p, 1286, is_xpic).word_offset;
                     Word& word = program(p, 1286)[select];
                     Word& next = program(p, 1286)[select + 1];
                     // A failed ASSERT here returns only from this lambda; the test loop checks
                     // HasFatalFailure before using the phase.
                     ASSERT_TRUE(set_instruction_advance(word, instruction_advance(word) + 1));
                     ASSERT_TRUE(set_instruction_advance(next, instruction_advance(next) - 1));
                   },
                   [](const Phase& p) {
                     // Only word 0 arrives before the late select, so the run is one word long.
                     // The mux is still neutral then, and no instruction is blamed.
                     PhaseFaultRun run = ordinary_run(PhaseFaultKind::MuxChange);
                     run.last_word = 0;
                     run.words = 1;
                     run.first_cycle = ordinary_word(p).arrived;
                     run.expected = FaultValue{.sender = 0, .control = physical(0)};
                     run.actual = FaultValue{.control = TILE_MUX_EXCHANGE};
                     return run;  // neutral since the phase began: no instruction
                   }});
  // Replaces the send with a delay of the send's span minus one, the same form as the other delay
  // rewrites here, so later instructions on tile 0 keep their cycles.
  cases.push_back({"a send dropped",
                   [](Phase& p) {
                     const DecodedPlanInstruction send = find(p, 0, is_send);
                     program(p, 0)[send.word_offset] = delay(send.end_cycle - send.start_cycle - 1);
                   },
                   [](const Phase&) {
                     PhaseFaultRun run = ordinary_run(PhaseFaultKind::MissingWord);
                     run.expected = word_value(0, 0x1000, 0x40000);
                     return run;  // never sent: no cycle, no instruction
                   }});
  // The long request's first 64 words go by a send, the last 36 by a
  // send-off that reads on from where the send stopped. With the send
  // reading from word 64, its receiver first sees word 64: the words that
  // never came are named from the first one, and since the pointer only
  // moves with words written, words 64 to 99 land where the first belong.
  const auto send_from_word_64 = [](Phase& p) {
    // Points the send at 0x8000 + 64 * 4 = 0x8100, the address where the send-off starts reading.
    Word& word = program(p, 7)[find(p, 7, is_send).word_offset];
    ASSERT_TRUE(patch_sender_instruction(word, 0x8000 + 64 * 4));
  };
  // This case and the next share one injection, so at most one of their runs can be listed first.
  // This one is matched as the first MissingWord run instead.
  cases.push_back({"a request's first words never sent",
                   send_from_word_64,
                   [](const Phase&) {
                     return PhaseFaultRun{
                         .kind = PhaseFaultKind::MissingWord,
                         .tile = 5,
                         .request = LONG,
                         .receiver = 5,
                         .first_word = 0,
                         .last_word = 63,
                         .words = 64,
                         .expected = word_value(7, 0x8000, 0x9000)};  // never sent: no cycle
                   },
                   false});
  // 36 words, 64 to 99, arrive first and are written from 0x9000, the first word's address. The
  // run starts at the write of the send's first word.
  cases.push_back({"a request's later words sent first take the first words' addresses",
                   send_from_word_64,
                   [](const Phase& p) {
                     const DecodedPlanInstruction send = find(p, 7, is_send);
                     return PhaseFaultRun{
                         .kind = PhaseFaultKind::WrongAddress,
                         .tile = 5,
                         .request = LONG,
                         .receiver = 5,
                         .first_word = 64,
                         .last_word = 99,
                         .words = 36,
                         .first_cycle = write_cycle(5, arrival(7, 5, send.start_cycle), false),
                         .expected = word_value(7, 0x8000 + 64 * 4, 0x9000 + 64 * 4),
                         .actual = word_value(7, 0x8000 + 64 * 4, 0x9000),
                         .instruction = at(5, find(p, 5, is_pointer))};
                   }});
  // Inserts a copy of the send just before it. Tile 0 then sends the request twice, and the
  // receiver takes only one of the two streams.
  cases.push_back({"a send doubled",
                   [](Phase& p) {
                     auto& words = program(p, 0);
                     const std::size_t send = find(p, 0, is_send).word_offset;
                     words.insert(words.begin() + static_cast<std::ptrdiff_t>(send), words[send]);
                   },
                   [](const Phase& p) {
                     // skip 1 picks the second send in program order; its words find no receive
                     // stream on 1286, so the run is on the sender.
                     const DecodedPlanInstruction second = find(p, 0, is_send, 1);
                     return PhaseFaultRun{.kind = PhaseFaultKind::UnreceivedWord,
                                          .tile = 0,
                                          .request = ORDINARY,
                                          .first_word = 0,
                                          .last_word = 39,
                                          .words = 40,
                                          .first_cycle = second.start_cycle,
                                          .actual = FaultValue{.sender = 0, .source_address = 0x1000},
                                          .instruction = at(0, second)};
                   }});
  // The programs carry the ordinary request twice while the requests list it once. The second
  // write of each word is a RepeatedWord, blamed on the receiver's second mux select.
  cases.push_back({"a request's words written twice",
                   [](Phase& p) {
                     // The programs of the same requests with the ordinary one
                     // asked for twice; the requests ask for it once.
                     Requests twice = base_requests();
                     twice.push_back(twice[ORDINARY]);
                     // Only the programs are replaced; p.requests keeps the base four requests.
                     p.programs = planned(twice).programs;
                   },
                   [](const Phase& p) {
                     const DecodedPlanInstruction second = find(p, 0, is_send, 1);
                     PhaseFaultRun run = ordinary_run(PhaseFaultKind::RepeatedWord);
                     run.first_cycle =
                         write_cycle(1286, arrival(0, 1286, second.start_cycle), false);
                     run.actual = FaultValue{.sender = 0, .source_address = 0x1000};
                     run.instruction = at(1286, find(p, 1286, is_xpic, 1));
                     return run;
                   },
                   false});
  // The late tile's format word gets 3 - d instead of d. The whole 96-unit run starts when the
  // pair's units reach the early tile's mux.
  cases.push_back({"a paired format of the other direction on the late tile",
                   [](Phase& p) {
                     Word& word = program(p, late_tile())[find(p, late_tile(), is_format).word_offset];
                     word = layout::pic_delay::VALUE.replace(
                         word, 3 - direction(physical(10), physical(late_tile())));
                   },
                   [](const Phase& p) {
                     const std::uint32_t d = direction(physical(10), physical(late_tile()));
                     const DecodedPlanInstruction send = find(p, 10, is_send);
                     return PhaseFaultRun{
                         .kind = PhaseFaultKind::FormatMismatch,
                         .tile = late_tile(),
                         .request = PAIRED,
                         .receiver = late_tile(),
                         .first_word = 0,
                         .last_word = 95,
                         .words = 96,
                         .first_cycle = arrival(10, early_tile(), send.start_cycle),
                         .expected = FaultValue{.sender = 10, .width = TransferWidth::Paired64,
                                                .control = d},
                         .actual = FaultValue{.sender = 10, .width = TransferWidth::Paired64,
                                              .control = 3 - d},
                         .instruction = at(late_tile(), find(p, late_tile(), is_format))};
                   }});
  // The value 3 falls outside 0..2, so the verifier reports it as undefined at the end of the
  // format instruction, not as a format mismatch.
  cases.push_back({"a paired format value outside 0..2",
                   [](Phase& p) {
                     Word& word = program(p, late_tile())[find(p, late_tile(), is_format).word_offset];
                     word = layout::pic_delay::VALUE.replace(word, 3);
                   },
                   [](const Phase& p) {
                     const DecodedPlanInstruction format = find(p, late_tile(), is_format);
                     return PhaseFaultRun{.kind = PhaseFaultKind::UndefinedValue,
                                          .tile = late_tile(),
                                          .words = 1,
                                          .first_cycle = format.end_cycle,
                                          .actual = FaultValue{.control = 3},
                                          .instruction = at(late_tile(), format)};
                   },
                   false});
  // Replaces the late tile's second-to-last instruction, a delay, with a delay that also selects
  // on the mux. The selected value is physical(10) XORed with the late tile's PAIR_LANE_BIT bit.
  cases.push_back({"the late tile of a pair drives the paired mux",
                   [](Phase& p) {
                     const DecodedPlanInstruction tail =
                         listing(p, late_tile())[listing(p, late_tile()).size() - 2];
                     ASSERT_TRUE(is_delay(tail));
                     // Requires the delay to span at most 4096 cycles before it is rebuilt with
                     // delay_xpic.
                     ASSERT_LE(tail.end_cycle - tail.start_cycle, 4096u);
                     program(p, late_tile())[tail.word_offset] =
                         delay_xpic(tail.end_cycle - tail.start_cycle - 1, 1,
                                    physical(10) ^ (physical(late_tile()) & PAIR_LANE_BIT));
                   },
                   [](const Phase& p) {
                     const auto words = listing(p, late_tile());
                     const DecodedPlanInstruction& select = words[words.size() - 2];
                     // The expected control value ORs 0x2000 onto physical(10) XORed with the late
                     // tile's bit 2. The verifier must report the same value the injection built
                     // with delay_xpic and PAIR_LANE_BIT.
                     const Word value = 0x2000 | (physical(10) ^ (physical(late_tile()) & 2));
                     return PhaseFaultRun{.kind = PhaseFaultKind::PairedMuxOnLateTile,
                                          .tile = late_tile(),
                                          .words = 1,
                                          .first_cycle = select.end_cycle,
                                          .actual = FaultValue{.sender = 10, .control = value},
                                          .instruction = at(late_tile(), select)};
                   }});
  // Tile 1286's second mux select is made to select tile 0 again. Its mux is then still open at
  // the end of the program, so the run's cycle is the decoded program's event_cycles.
  cases.push_back({"a mux left selecting its sender at the end",
                   [](Phase& p) {
                     Word& word = program(p, 1286)[find(p, 1286, is_xpic, 1).word_offset];
                     word = layout::xpic_delay::VALUE.replace(word, physical(0));
                   },
                   [](const Phase& p) {
                     return PhaseFaultRun{.kind = PhaseFaultKind::ControlOpenAtEnd,
                                          .tile = 1286,
                                          .words = 1,
                                          .first_cycle = diagnose_plan_program(
                                                             *p.programs.programs[1286],
                                                             std::nullopt)->event_cycles,
                                          .expected = FaultValue{.control = TILE_MUX_EXCHANGE},
                                          .actual = FaultValue{.control = physical(0)},
                                          .instruction = at(1286, find(p, 1286, is_xpic, 1))};
                   }});
  // The last of the 40 writes lands 39 cycles after the first. Example: first write 500, last 539,
  // program end 560: the tail delay loses 21 cycles, so the program ends at 539.
  cases.push_back({"a receiver's program that ends in the cycle of its last write",
                   [](Phase& p) {
                     const auto words = listing(p, 1286);
                     const DecodedPlanInstruction& tail = words[words.size() - 2];
                     ASSERT_TRUE(is_delay(tail));
                     const std::uint32_t last_write = ordinary_word(p).written + 39;
                     const std::uint32_t end = words.back().end_cycle;
                     // The tail must be longer than the cut, so the new delay length cannot
                     // underflow.
                     ASSERT_GT(tail.end_cycle - tail.start_cycle, end - last_write);
                     program(p, 1286)[tail.word_offset] =
                         delay(tail.end_cycle - tail.start_cycle - (end - last_write) - 1);
                   },
                   [](const Phase& p) {
                     return PhaseFaultRun{
                         .kind = PhaseFaultKind::ProgramEndsEarly,
                         .tile = 1286,
                         .words = 1,
                         .first_cycle = ordinary_word(p).written + 39,
                         .instruction = at(1286, listing(p, 1286).back())};
                   }});
  // Setting the last word to 0 makes it an instruction the verifier cannot recognise. The run sits
  // at that instruction's start cycle.
  cases.push_back({"an unrecognised word",
                   [](Phase& p) { program(p, 1286).back() = 0; },
                   [](const Phase& p) {
                     const DecodedPlanInstruction last = listing(p, 1286).back();
                     return PhaseFaultRun{.kind = PhaseFaultKind::UndefinedValue,
                                          .tile = 1286,
                                          .words = 1,
                                          .first_cycle = last.start_cycle,
                                          .actual = FaultValue{.control = 0},
                                          .instruction = at(1286, last)};
                   }});
  // Sets the send-off's address field to 1; the verifier reports the value 1 as undefined at the
  // send-off's start.
  cases.push_back({"a send-off with an address operand",
                   [](Phase& p) {
                     Word& word = program(p, 7)[find(p, 7, is_send_off).word_offset];
                     word = layout::send_off::ADDRESS.replace(word, 1);
                   },
                   [](const Phase& p) {
                     const DecodedPlanInstruction send_off = find(p, 7, is_send_off);
                     return PhaseFaultRun{.kind = PhaseFaultKind::UndefinedValue,
                                          .tile = 7,
                                          .words = 1,
                                          .first_cycle = send_off.start_cycle,
                                          .actual = FaultValue{.control = 1},
                                          .instruction = at(7, send_off)};
                   }});
  // 1500 is not a tile the verifier accepts and not its neutral value, so the select is undefined
  // at the end of the instruction.
  cases.push_back({"a mux value that is neither a tile nor neutral",
                   [](Phase& p) {
                     Word& word = program(p, 1286)[find(p, 1286, is_xpic).word_offset];
                     word = layout::xpic_delay::VALUE.replace(word, 1500);
                   },
                   [](const Phase& p) {
                     const DecodedPlanInstruction select = find(p, 1286, is_xpic);
                     return PhaseFaultRun{.kind = PhaseFaultKind::UndefinedValue,
                                          .tile = 1286,
                                          .words = 1,
                                          .first_cycle = select.end_cycle,
                                          .actual = FaultValue{.control = 1500},
                                          .instruction = at(1286, select)};
                   },
                   false});
  // Removes ANOTHER from the requests but keeps its programs. Its 64 words from tile 1 to tile 100
  // then match no request.
  cases.push_back({"words that no request sends to the tile",
                   [](Phase& p) { p.requests.pop_back(); },
                   [](const Phase& p) {
                     const std::uint32_t sent = find(p, 1, is_send).start_cycle;
                     return PhaseFaultRun{
                         .kind = PhaseFaultKind::StrayWord,
                         .tile = 100,
                         .words = 64,
                         .first_cycle = write_cycle(100, arrival(1, 100, sent), false),
                         .actual = word_value(1, 0x2000, 0x50000),
                         .instruction = at(100, find(p, 100, is_xpic))};
                   }});
  // The replacement program comes from a phase whose one request differs from ORDINARY only in
  // destination, 0x48000. The verifier sees a wrong address, not any timing fault.
  cases.push_back({"a program from another phase",
                   [](Phase& p) {
                     const Phase other = planned({{0, {1286}, 40, 0x1000, {0x48000}}});
                     p.programs.programs[1286] = other.programs.programs[1286];
                   },
                   [](const Phase& p) {
                     PhaseFaultRun run = ordinary_run(PhaseFaultKind::WrongAddress);
                     run.first_cycle = ordinary_word(p).written;
                     run.expected = word_value(0, 0x1000, 0x40000);
                     run.actual = word_value(0, 0x1000, 0x48000);
                     run.instruction = at(1286, find(p, 1286, is_pointer));
                     return run;
                   },
                   false});
  return cases;
}

// Each case starts from a fresh copy of the base phase. The expected run is built after inject, so
// it sees the altered programs.
TEST(VerifyPhase, NamesEachInjectedFaultWhereItStarts) {
  for (const InjectedFault& c : injected_faults()) {
    SCOPED_TRACE(c.name);
    Phase phase = base_phase();
    c.inject(phase);
    // Skips a case whose injection failed an ASSERT, since its phase may be half-altered.
    if (::testing::Test::HasFatalFailure()) continue;
    const PhaseVerification verification = verified(phase);
    const PhaseFaultRun expected = c.expected(phase);
    ASSERT_FALSE(verification.faults.empty());
    EXPECT_FALSE(verification.delivered());
    // Cases marked false can have other runs listed before theirs, so their run is found as the
    // first of its kind.
    if (c.listed_first) {
      EXPECT_EQ(verification.faults.front(), expected) << verification;
    } else {
      const auto found = std::find_if(
          verification.faults.begin(), verification.faults.end(),
          [&](const PhaseFaultRun& run) { return run.kind == expected.kind; });
      ASSERT_NE(found, verification.faults.end()) << verification;
      EXPECT_EQ(*found, expected) << verification;
    }
  }
}

// A wrong pointer misplaces all 40 ordinary words. They make one run, counted once, and leave the
// other requests' deliveries untouched.
TEST(VerifyPhase, AWrongPointerIsOneRunAndCountedOnce) {
  Phase phase = base_phase();
  Word& word = program(phase, 1286)[find(phase, 1286, is_pointer).word_offset];
  word = layout::pic_delay::VALUE.replace(word, 0x44000 / 4);
  const PhaseVerification verification = verified(phase);
  EXPECT_EQ(verification.faults.size(), 1u) << verification;
  EXPECT_EQ(verification.counts,
            (std::vector<FaultKindCount>{{PhaseFaultKind::WrongAddress, 1, 40}}));
  // deliveries[0] and [1] are the ordinary and long requests' single receivers, which come first
  // in request order.
  EXPECT_EQ(verification.deliveries[ORDINARY].delivered_words, 0u);
  EXPECT_EQ(verification.deliveries[LONG].delivered_words, 100u);
}

TEST(VerifyPhase, TheListStopsAtItsLimitAndCountsTheRest) {
  // 1,200 one-word requests from as many senders; every destination is
  // wrong by one word and each word is its own run.
  Requests requests;
  // Sender s goes to receiver 1471 - s, so senders 0..1199 reach receivers 1471..272. No tile
  // sends to itself, because s = 1471 - s has no whole-number solution.
  for (std::uint16_t sender = 0; requests.size() < 1200; sender += 1) {
    const auto receiver = static_cast<std::uint16_t>(1471 - sender);
    requests.push_back({sender, {receiver}, 1, 0x1000, {0x40000}});
  }
  Phase phase = planned(requests);
  // Moves every destination one word (4 bytes) on while the programs are unchanged, so each single
  // word is its own WrongAddress run.
  for (TransferRequest& request : phase.requests) request.destination_addresses[0] += 4;
  const PhaseVerification verification = verified(phase);
  EXPECT_EQ(verification.faults.size(), FAULT_RUN_LIMIT);
  // With 1200 runs and 200 unlisted, the listed ones number 1000, which must equal
  // FAULT_RUN_LIMIT. The counts still cover all 1200 runs and words.
  EXPECT_EQ(verification.unlisted_runs, 200u);
  EXPECT_EQ(verification.counts,
            (std::vector<FaultKindCount>{{PhaseFaultKind::WrongAddress, 1200, 1200}}));
  // Listed runs must be ordered by first_cycle.
  EXPECT_TRUE(std::is_sorted(verification.faults.begin(), verification.faults.end(),
                             [](const PhaseFaultRun& a, const PhaseFaultRun& b) {
                               return a.first_cycle < b.first_cycle;
                             }));
}

// ---------------------------------------------------------------------------
// Phases the program builder places from the schedule fixtures

using testing::Transfer;

/// The request a fixture transfer carries: its receiver rows' pointers are
/// the destinations, `source_address` is what its sender row reads.
TransferRequest request_of(const Transfer& transfer, std::uint32_t source_address) {
  // A transfer is paired exactly when its reserved list is non-empty. Destinations start empty and
  // are filled from the receiver rows below.
  TransferRequest request{transfer.source, transfer.receivers, transfer.words, source_address, {},
                          transfer.reserved.empty() ? TransferWidth::Word32
                                                    : TransferWidth::Paired64};
  // Reads each receiver row's pointer at offset 0. A row with no pointer fails the check and
  // pushes 0, which keeps one address per receiver.
  for (const Row& row : transfer.plan.receivers) {
    const auto timing = receive_row_timing(row, 0);
    EXPECT_TRUE(timing && timing->pointer_address);
    request.destination_addresses.push_back(
        timing && timing->pointer_address ? *timing->pointer_address : 0);
  }
  return request;
}

/// A transfer as the schedule fixtures build it (a multicast plan, also for
/// one receiver) and the request it carries.
struct FixtureTransfer {
  // The fixture transfer whose plan build_phase places.
  Transfer transfer;
  // The request derived from that transfer's rows, which the verifier checks the built programs
  // against.
  TransferRequest request;
};

// Builds a multicast transfer, even for a single receiver, and derives its request from the built
// receiver rows.
FixtureTransfer multicast(std::uint16_t sender, std::vector<std::uint16_t> receivers,
                          std::uint32_t words, std::uint32_t source, std::uint32_t destination) {
  Transfer transfer = testing::multicast_transfer(t1472(), sender, std::move(receivers), words,
                                                  source, destination);
  TransferRequest request = request_of(transfer, source);
  return {std::move(transfer), std::move(request)};
}

/// A paired transfer whose receivers take their units at `destinations`.
FixtureTransfer paired(std::uint16_t sender, std::vector<std::uint16_t> receivers,
                       std::uint32_t words, std::uint32_t source,
                       const std::vector<std::uint32_t>& destinations) {
  // Built with the first destination for every receiver. Each row is then patched to its own
  // address; the loop stops at the shorter list if the sizes differ.
  Transfer transfer = testing::paired_transfer(t1472(), sender, std::move(receivers), words, source,
                                               destinations.front());
  EXPECT_EQ(transfer.plan.receivers.size(), destinations.size());
  for (std::size_t i = 0; i < destinations.size() && i < transfer.plan.receivers.size(); ++i) {
    EXPECT_TRUE(patch_receiver_address(transfer.plan.receivers[i], destinations[i]));
  }
  // Derived after patching, so the request's destinations are the patched pointers.
  TransferRequest request = request_of(transfer, source);
  return {std::move(transfer), std::move(request)};
}

/// A phase whose transfers build_phase placed at their earliest offsets, in
/// order, and where it placed them.
struct BuiltPhase {
  // The phase whose requests and programs the verifier checks.
  Phase phase;
  // Where build_phase put each transfer, in the order of the list given to built.
  std::vector<PlacedTransfer> placed;
};

// Requests are pushed in the same order as the transfers, so requests[i] belongs to placed[i].
BuiltPhase built(const std::vector<FixtureTransfer>& list) {
  std::vector<Transfer> transfers;
  BuiltPhase result;
  for (const FixtureTransfer& t : list) {
    transfers.push_back(t.transfer);
    result.phase.requests.push_back(t.request);
  }
  // Every transfer must be placed, or placed and requests fall out of step.
  testing::FinishedPhase finished = testing::build_phase(transfers);
  EXPECT_EQ(finished.placed.size(), list.size());
  result.phase.programs = std::move(finished.programs);
  result.placed = std::move(finished.placed);
  return result;
}

// Passes only if each receiver of each request is listed once and takes every word it expects.
void expect_every_word_delivered(const Phase& phase) {
  const PhaseVerification verification = verified(phase);
  EXPECT_TRUE(verification.delivered()) << verification;
  // Counts the receivers across all requests; multicast and paired requests add one per receiver.
  EXPECT_EQ(verification.deliveries.size(), [&] {
    std::size_t receivers = 0;
    for (const TransferRequest& request : phase.requests) receivers += request.receivers.size();
    return receivers;
  }());
  for (const ReceiverDelivery& delivery : verification.deliveries) {
    EXPECT_EQ(delivery.delivered_words, delivery.expected_words) << delivery;
  }
}

// 0x40000 + 52 * 4 = 0x400d0, so the second fan-in stream follows the first with no gap. The
// paired transfer's 96 units of 8 bytes end at 0x70000 + 0x300, where sender 9's stream to tile 2
// begins.
TEST(VerifyPhase, HandBuiltPhasesOfEveryKindDeliverEveryWord) {
  // Fan-in with contiguous and separate destinations, fan-out, a relay, a
  // paired transfer next to ordinary streams into the same pair.
  expect_every_word_delivered(built({
      multicast(1, {0}, 52, 0x1000, 0x40000),
      multicast(2, {0}, 53, 0x1000, 0x40000 + 52 * 4),
      multicast(3, {0}, 51, 0x1000, 0x50000),
      multicast(4, {0, 100, 200, 300, 400, 500, 600, 700}, 300, 0x2000, 0x60000),
      multicast(0, {1286}, 65, 0x40000, 0x1000),
      paired(10, {2, 3, 46, 47}, 96, 0x3000, {0x70000, 0x70000, 0x70000, 0x70000}),
      multicast(9, {2}, 4148, 0x0, 0x70000 + 96 * 8),
  }).phase);
}

TEST(VerifyPhase, GeneratedPhasesDeliverEveryWord) {
  // Generator options plus how many transfers to draw for each seed.
  struct Case {
    testing::PhaseGenerator::Options options;
    int transfers;
  };
  // Dense fan-in and fan-out among 8 tiles, wide fan-outs among 24, and
  // sparser traffic among 200; single receivers by multicast and by
  // point-to-point rows.
  const std::vector<Case> cases{{{8, 4, true}, 60}, {{24, 8, true}, 150}, {{200, 8, true}, 250}};
  std::size_t phases = 0, transfers = 0, words = 0;
  for (const Case& c : cases) {
    // Three seeds for each of three pools gives 9 phases.
    for (const std::uint32_t seed : {11u, 12u, 13u}) {
      SCOPED_TRACE(::testing::Message() << "pool " << c.options.pool << " seed " << seed);
      testing::PhaseGenerator generator(seed, c.options);
      std::vector<FixtureTransfer> list;
      // next() can return nothing, so a phase may hold fewer transfers than asked; the recorded
      // totals count the ones drawn.
      for (int n = 0; n < c.transfers; ++n) {
        // The generator's senders all read from 0x40000.
        if (auto transfer = generator.next()) {
          TransferRequest request = request_of(*transfer, 0x40000);
          list.push_back({std::move(*transfer), std::move(request)});
        }
      }
      expect_every_word_delivered(built(list).phase);
      ++phases;
      transfers += list.size();
      for (const FixtureTransfer& t : list) {
        // Widened to std::size_t before multiplying. Each receiver counts separately: 10 words to
        // 3 receivers adds 30.
        words += std::size_t{t.request.words} * t.request.receivers.size();
      }
    }
  }
  // Records the totals as test properties, cast to int.
  RecordProperty("phases", static_cast<int>(phases));
  RecordProperty("transfers", static_cast<int>(transfers));
  RecordProperty("words", static_cast<int>(words));
}

// The 52-word stream whose last word met the next stream's pointer: a
// timing regression of the fabric model.

TEST(VerifyPhase, BackToBackFiftyTwoWordStreamsLandWhereTheyBelong) {
  // Runs both orders of senders 0 and 7 into tile 5, so each sender's stream is tried both first
  // and second.
  for (const std::uint16_t first_sender : {std::uint16_t{0}, std::uint16_t{7}}) {
    SCOPED_TRACE(first_sender);
    const auto second_sender = static_cast<std::uint16_t>(first_sender == 7 ? 0 : 7);
    expect_every_word_delivered(built({multicast(first_sender, {5}, 52, 0x0, 0x1000),
                                       multicast(second_sender, {5}, 52, 0x0, 0x8000)})
                                    .phase);
  }
}

// Placed one cycle earlier, as the offset search did before it waited for the
// 52-word stream's last write, that word lands at the second stream's address.
TEST(VerifyPhase, FiftyTwoWordStreamFollowedTooSoonLosesItsLastWord) {
  // Both streams are 52 words into tile 5 and are read from 0x0.
  const FixtureTransfer first = multicast(0, {5}, 52, 0x0, 0x1000);
  const FixtureTransfer second = multicast(7, {5}, 52, 0x0, 0x8000);
  const BuiltPhase correct = built({first, second});
  ASSERT_EQ(correct.placed.size(), 2u);
  expect_every_word_delivered(correct.phase);
  // One cycle before the offset build_phase chose for the second stream.
  const std::uint32_t too_soon = correct.placed[1].schedule_offset - 1;

  // Tile 5's schedule as the earlier search left it: the second stream's
  // pointer in the cycle of the first stream's last write.
  TileProgramSchedule first_only;
  // Tile 5's schedule holding only the first stream, at the offset build_phase gave it.
  ASSERT_TRUE(first_only.append_receiver_at(first.transfer.plan.receivers[0],
                                            correct.placed[0].schedule_offset, 52));
  // The second stream's receive window at the early offset, fitted after the first stream's
  // receive stream.
  const auto window = scheduled_receive_window(
      receive_row_timing(second.transfer.plan.receivers[0], 0).value(), too_soon, 52,
      first_only.receive_stream());
  ASSERT_TRUE(window);
  std::vector<ReceiveEvent> events = testing::listed(first_only.receive_events());
  // Drops the first-only schedule's ordinary-neutral event at the window's source_start, so the
  // window's own events govern from that cycle.
  std::erase_if(events, [&](const ReceiveEvent& e) {  // the source cutover
    return e.kind == ReceiveEventKind::OrdinaryNeutral && e.cycles == window->source_start;
  });
  events.insert(events.end(), window->events.begin(), window->events.end());
  // Tile 5's schedule from the merged events. Its horizon covers whichever of the two reaches
  // further.
  const TileProgramSchedule receiver({}, events,
                                     std::max(first_only.event_cycles(), window->horizon),
                                     std::nullopt);
  Phase phase = correct.phase;
  const auto receiver_program = receiver.finish();
  ASSERT_TRUE(receiver_program) << receiver_program.error();
  phase.programs.programs[5] = *receiver_program;
  // Tile 7's program is rebuilt with only the second transfer at the early offset, so sender and
  // receiver agree on the shifted timing.
  PhaseProgramBuilder sender_only(1472);
  ASSERT_TRUE(testing::append_at(sender_only, second.transfer, too_soon));
  phase.programs.programs[7] = std::move(sender_only).finish().value().programs[7];

  const DecodedPlanInstruction send = find(phase, 0, is_send);
  // One cycle per word, so send.start_cycle + 51 is the cycle of the last word.
  ASSERT_EQ(send.end_cycle - send.start_cycle, 52u);
  // Only word 51 is misplaced. Read from 51 * 4 = 204 and meant for 0x1000 + 204 = 0x10cc, it
  // lands at 0x8000, the second stream's start.
  const PhaseFaultRun expected{
      .kind = PhaseFaultKind::WrongAddress,
      .tile = 5,
      .request = 0,
      .receiver = 5,
      .first_word = 51,
      .last_word = 51,
      .words = 1,
      .first_cycle = write_cycle(5, arrival(0, 5, send.start_cycle + 51), false),
      .expected = word_value(0, 51 * 4, 0x1000 + 51 * 4),
      .actual = word_value(0, 51 * 4, 0x8000),
      .instruction = at(5, find(phase, 5, is_pointer, 1))};  // the second stream's pointer
  const PhaseVerification verification = verified(phase);
  ASSERT_FALSE(verification.faults.empty());
  EXPECT_EQ(verification.faults.front(), expected) << verification;
}

// Tile 3 is the late tile in this pair, index 1 of receivers {2, 3}. Its paired payload must start
// exactly one cycle after the ordinary stream's last write there.
TEST(VerifyPhase, PairedStreamAfterAFiftyTwoWordStreamOnTheLateTile) {
  // The paired stream's pointer on logical 3 comes one cycle after the
  // ordinary stream's last write, not in its cycle.
  const FixtureTransfer ordinary = multicast(100, {3}, 52, 0x0, 0x1000);
  const FixtureTransfer paired_stream = paired(0, {2, 3}, 64, 0x0, {0x8000, 0x2000});
  const BuiltPhase phase = built({ordinary, paired_stream});
  ASSERT_EQ(phase.placed.size(), 2u);
  expect_every_word_delivered(phase.phase);
  // The ordinary stream's only receiver is tile 3, so index 0 is its payload end there.
  const std::uint32_t last_write = phase.placed[0].timing.receiver_payload_ends[0];  // 52-word lead
  EXPECT_EQ(phase.placed[1].timing.receiver_payload_starts[1], last_write + 1);

  // A fresh builder for 1472 tiles: the ordinary transfer at its placed offset, then the paired
  // one a cycle early, which the builder must refuse.
  PhaseProgramBuilder builder(1472);
  ASSERT_TRUE(testing::append_at(builder, ordinary.transfer, phase.placed[0].schedule_offset));
  EXPECT_EQ(
      testing::append_at(builder, paired_stream.transfer, phase.placed[1].schedule_offset - 1)
          .error(),
      ExchangeError::schedule("overlapping receive streams"));
}

// ---------------------------------------------------------------------------
// A paired sender's partner

TEST(VerifyPhase, PairedSendersPartnerThatSendsOrReceivesWhileHeldIsNamed) {
  // Each transfer of the partner planned on its own, as if nothing held it
  // back, and spliced into the paired phase.
  const TransferRequest paired{287, {675, 674}, 127, 0x8a130, {0xb3898, 0x4c530},
                               TransferWidth::Paired64};
  // A partner request and the kind of run its spliced programs must cause.
  struct Case {
    std::string name;
    TransferRequest partner;
    PhaseFaultKind kind;
  };
  // Tile 286 is 287's partner here. In the first case 286 sends while held; in the second it
  // receives from 942.
  const std::vector<Case> cases{
      {"sends", {286, {942}, 504, 0x40f4, {0xe3828}}, PhaseFaultKind::OverlappingSends},
      {"receives", {942, {286}, 64, 0x1000, {0x20000}}, PhaseFaultKind::ReservedTileBusy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Plans the paired request alone, so its programs hold 286 idle. Then it splices in 286's and
    // 942's programs from the partner planned alone.
    Phase phase = planned({paired});
    const Phase alone = planned({c.partner});
    // Appended last, so the partner's single receiver is the last entry in deliveries.
    phase.requests.push_back(c.partner);
    for (const std::uint16_t tile : {std::uint16_t{286}, std::uint16_t{942}}) {
      phase.programs.programs[tile] = alone.programs.programs[tile];
    }
    // The paired sender holds its partner over its 64-bit sends, back to back.
    std::uint32_t held_start = UINT32_MAX;
    std::uint32_t held_end = 0;
    for (const DecodedPlanInstruction& i : listing(phase, 287)) {
      if (!is_send(i)) continue;
      held_start = std::min(held_start, i.start_cycle);
      held_end = std::max(held_end, i.end_cycle);
    }
    // Both cases blame tile 286, the partner being held.
    PhaseFaultRun expected{.kind = c.kind, .tile = 286};
    // The overlap of the held span and 286's send. Example: held 100..227 and send 150..654 give
    // first 150 and 77 words; the source is 0x40f4, since 4 * (first - start) adds one word per
    // cycle.
    if (c.kind == PhaseFaultKind::OverlappingSends) {
      const DecodedPlanInstruction send = find(phase, 286, is_send);
      const std::uint32_t first = std::max(held_start, send.start_cycle);
      expected.words = std::min(held_end, send.end_cycle) - first;
      expected.first_cycle = first;
      expected.actual =
          FaultValue{.sender = 286, .source_address = 0x40f4 + 4 * (first - send.start_cycle)};
      expected.instruction = at(286, send);
    } else {
      // The receive case overlaps the held span with the 64 cycles from the first word's arrival
      // at 286, and blames 286's mux select.
      const std::uint32_t arrived = arrival(942, 286, find(phase, 942, is_send).start_cycle);
      const std::uint32_t first = std::max(held_start, arrived);
      expected.words = std::min(held_end, arrived + 64) - first;
      expected.first_cycle = first;
      expected.actual =
          FaultValue{.sender = 942, .source_address = 0x1000 + 4 * (first - arrived)};
      expected.instruction = at(286, find(phase, 286, is_xpic));
    }
    // The spliced programs must overlap the held span, or the case has no run to look for.
    ASSERT_GT(expected.words, 0u);
    const PhaseVerification verification = verified(phase);
    const auto found =
        std::find_if(verification.faults.begin(), verification.faults.end(),
                     [&](const PhaseFaultRun& run) { return run.kind == c.kind; });
    ASSERT_NE(found, verification.faults.end()) << verification;
    EXPECT_EQ(*found, expected);
    // The partner's own words still arrive.
    EXPECT_EQ(verification.deliveries.back().delivered_words, c.partner.words);
  }
}

/// 127 units from 287 to the pair 675 and 674, and a long message of its
/// partner 286 to 942.
FixtureTransfer paired_from_287() {
  // The paired request from the earlier test, built by the fixtures so build_phase can place it.
  return paired(287, {675, 674}, 127, 0x8a130, {0xb3898, 0x4c530});
}
FixtureTransfer partner_message() { return multicast(286, {942}, 504, 0x40f4, 0xe3828); }

/// The cycles [start, end) of each send instruction of `tile`, in order.
std::vector<std::pair<std::uint32_t, std::uint32_t>> send_cycles(const Phase& phase,
                                                                 std::uint16_t tile) {
  // Collects every send of the tile, in program order; the tests below use the first start and the
  // last end.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> cycles;
  for (const DecodedPlanInstruction& i : listing(phase, tile)) {
    if (is_send(i)) cycles.emplace_back(i.start_cycle, i.end_cycle);
  }
  return cycles;
}

// Runs both orders, paired transfer first and partner first.
TEST(VerifyPhase, PairedSendersPartnerStaysIdleOverItsReservationInEitherOrder) {
  // The builder keeps the partner off the paired sender's reservation
  // whichever it places first; the verifier proves the phase, which holds
  // the partner while the pair's 64-bit sends are on the bus, and the
  // partner's sends in its program are indeed outside them.
  const FixtureTransfer wide = paired_from_287();
  const FixtureTransfer partner = partner_message();
  for (const bool paired_first : {true, false}) {
    SCOPED_TRACE(paired_first);
    const BuiltPhase phase = paired_first ? built({wide, partner}) : built({partner, wide});
    ASSERT_EQ(phase.placed.size(), 2u);
    expect_every_word_delivered(phase.phase);
    // The paired transfer holds the reservation, whichever position it was placed in.
    const PlacedTransfer& reserving = phase.placed[paired_first ? 0 : 1];
    const PlacedTransfer& other = phase.placed[paired_first ? 1 : 0];
    // The two schedule windows must not overlap: the partner starts at or after the reservation's
    // sender horizon, or ends at or before its start.
    EXPECT_TRUE(other.schedule_offset >= reserving.timing.sender_horizon ||
                other.timing.sender_horizon <= reserving.schedule_offset)
        << reserving << other;
    const auto held = send_cycles(phase.phase, 287);
    const auto sent = send_cycles(phase.phase, 286);
    ASSERT_FALSE(held.empty());
    ASSERT_FALSE(sent.empty());
    // All of 286's sends fall before 287's first send or after 287's last.
    EXPECT_TRUE(sent.back().second <= held.front().first ||
                sent.front().first >= held.back().second);
  }
}

TEST(VerifyPhase, PartnerSendingOneCycleIntoItsPairsWideSendsIsNamed) {
  // A tile's own messages cannot overlap in its program: what can overlap
  // on one bus is a paired sender's 64-bit sends, which drive both lanes of
  // the pair, and its partner's sends. The builder places the two apart;
  // the later one's program is then moved to start in the cycle after the
  // earlier one's last send - which is legal - or one cycle sooner, which
  // puts one word of the partner on the bus with the pair's, in either order.
  struct Case {
    std::string name;
    bool paired_first;
    std::uint32_t overlap;
  };
  const std::vector<Case> cases{
      {"the partner's first word right after the pair's last", true, 0},
      {"the partner's first word with the pair's last", true, 1},
      {"the pair's first word right after the partner's last", false, 0},
      {"the pair's first word with the partner's last", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Phase phase = c.paired_first ? built({paired_from_287(), partner_message()}).phase
                                 : built({partner_message(), paired_from_287()}).phase;
    // The tile placed first; its last send end is fixed, and the later tile's program is moved
    // toward it.
    const std::uint16_t earlier = c.paired_first ? 287 : 286;
    const std::uint16_t later = c.paired_first ? 286 : 287;
    const std::uint32_t earlier_end = send_cycles(phase, earlier).back().second;
    // The later tile's program must start with a delay, the only word changed to move it.
    const DecodedPlanInstruction lead = listing(phase, later).front();
    ASSERT_TRUE(is_delay(lead));
    // Example: the later tile's first send at 900 and earlier_end 800 give a move of 100, starting
    // it at 800. With overlap 1 the move is 101, starting it at 799, the earlier tile's last send
    // cycle.
    const std::uint32_t move =
        send_cycles(phase, later).front().first - (earlier_end - c.overlap);
    Word& lead_word = program(phase, later)[lead.word_offset];
    // Shortening the lead delay pulls the later tile's whole program earlier by move cycles.
    ASSERT_TRUE(set_instruction_advance(lead_word, instruction_advance(lead_word) - move));

    std::vector<PhaseFaultRun> expected;
    // With one cycle shared, a single OverlappingSends run is expected at that cycle, blamed on
    // 286's send covering it.
    if (c.overlap != 0) {
      const std::uint32_t cycle = earlier_end - 1;
      const DecodedPlanInstruction send = find(phase, 286, [&](const DecodedPlanInstruction& i) {
        return is_send(i) && i.start_cycle <= cycle && cycle < i.end_cycle;
      });
      // The start cycle of 286's first send, not a word index; the source offset counts one word
      // per cycle from there.
      const std::uint32_t first_word = send_cycles(phase, 286).front().first;
      expected.push_back(
          {.kind = PhaseFaultKind::OverlappingSends,
           .tile = 286,
           .words = 1,
           .first_cycle = cycle,
           .actual = FaultValue{.sender = 286, .source_address = 0x40f4 + 4 * (cycle - first_word)},
           .instruction = at(286, send)});
    }
    const PhaseVerification verification = verified(phase);
    // Only OverlappingSends runs are compared. With no overlap, the list must be empty.
    std::vector<PhaseFaultRun> overlapping;
    std::copy_if(verification.faults.begin(), verification.faults.end(),
                 std::back_inserter(overlapping), [](const PhaseFaultRun& run) {
                   return run.kind == PhaseFaultKind::OverlappingSends;
                 });
    EXPECT_EQ(overlapping, expected) << verification;
  }
}

// ---------------------------------------------------------------------------
// Programs calden did not write

TEST(VerifyPhase, ProvesHandWrittenProgramsThatMoveARequestInTwoPieces) {
  // The 40 words of the base phase's first request sent as two messages of
  // 20, each received by its own stream: the proof does not care how a
  // request is split, only that every word lands once.
  Phase phase = planned({{0, {1286}, 20, 0x1000, {0x40000}}, {0, {1286}, 20, 0x1050, {0x40050}}});
  // The verifier gets one 40-word request for programs planned as two 20-word messages.
  phase.requests = {{0, {1286}, 40, 0x1000, {0x40000}}};
  const PhaseVerification verification = verified(phase);
  EXPECT_TRUE(verification.delivered()) << verification;
  // A single delivery of all 40 words to 1286 is expected.
  EXPECT_EQ(verification.deliveries,
            (std::vector<ReceiverDelivery>{{0, 1286, 40, 40}}));
}

TEST(VerifyPhase, RequestsThatMoveTheSameWordsToTheSamePlaceAreEachDeliveredInEitherOrder) {
  // The first 95 words of the longer request are the shorter one's, to the
  // same place; each request takes one of the two writes of those words,
  // whichever of the two transfers is placed first.
  const Requests requests{{0, {46}, 2000, 0x1000, {0x40000}},
                          {736, {1287, 46}, 95, 0x4fe8, {0x40cf4, 0x48000}},
                          {736, {1287}, 1486, 0x4fe8, {0x40cf4}}};
  // Plans the same requests in both placement orders and checks each one.
  for (const PlacementOrder order : {PlacementOrder::AsGiven, PlacementOrder::EarliestStart}) {
    SCOPED_TRACE(order);
    const auto plan = plan_phase(t1472(), requests, {order});
    ASSERT_TRUE(plan) << plan.error();
    // Verified against requests in their given order.
    const PhaseVerification verification = verified({requests, plan->programs});
    EXPECT_TRUE(verification.delivered()) << verification;
  }
  // Four requests of one sender share words: the second holds the first's
  // (which the fourth repeats) and the third's. Sent in every order (each
  // placed in that order), the writes of the shared words reach the second
  // request before, between or after its own, around stretches it has yet
  // to take, and each write goes to a request still missing that word.
  const Requests shared{{736, {1287}, 100, 0x4000, {0x40000}},
                        {736, {1287}, 300, 0x4000, {0x40000}},
                        {736, {1287}, 100, 0x4320, {0x40320}},
                        {736, {1287}, 100, 0x4000, {0x40000}}};
  // Starts sorted, so next_permutation visits all 4! = 24 orders before returning false. The
  // shared requests overlap: 0x4320 is 0x4000 + 200 * 4, so the third is words 200..299 of the
  // 300-word second.
  std::array<std::size_t, 4> order{0, 1, 2, 3};
  do {
    SCOPED_TRACE(::testing::PrintToString(order));
    // Programs are planned from the permuted list, while the verifier gets shared in its original
    // order.
    const Requests sent{shared[order[0]], shared[order[1]], shared[order[2]], shared[order[3]]};
    const auto plan = plan_phase(t1472(), sent, {PlacementOrder::AsGiven});
    ASSERT_TRUE(plan) << plan.error();
    const PhaseVerification verification = verified({shared, plan->programs});
    EXPECT_TRUE(verification.delivered()) << verification;
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST(VerifyPhase, RefusesInputItCannotRun) {
  // Planned as a valid one-request phase; each check below breaks one input.
  Phase phase = planned({{0, {5}, 8, 0x0, {0x1000}}});
  Requests outside = phase.requests;
  // 1472 is past the last tile, since tile numbers run from 0 to 1471.
  outside[0].receivers[0] = 1472;
  EXPECT_EQ(verify_phase(t1472(), outside, phase.programs).error(), ExchangeError::tile(1472));
  Requests unmatched = phase.requests;
  // A second destination for a single receiver, so the addresses no longer match the receiver set.
  unmatched[0].destination_addresses.push_back(0x2000);
  EXPECT_EQ(verify_phase(t1472(), unmatched, phase.programs).error(),
            ExchangeError::receiver_set());
  Requests past_the_end = phase.requests;
  // 0xfffffff0 plus 8 words of 4 bytes runs past 0xffffffff.
  past_the_end[0].destination_addresses[0] = 0xfffffff0;
  EXPECT_EQ(verify_phase(t1472(), past_the_end, phase.programs).error(),
            ExchangeError::address(0xfffffff0));
  // Overwrites the last word of the receiver's program; the verifier refuses the phase with a
  // schedule error and returns no PhaseVerification.
  phase.programs.programs[5]->back() = 0xf0000000;  // a SENDPICP cut short
  EXPECT_EQ(verify_phase(t1472(), phase.requests, phase.programs).error(),
            ExchangeError::schedule("truncated SENDPICP payload"));
}

}  // namespace
}  // namespace calden::diagnostic
