#include "calden/diagnostic/phase_verification.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "calden/diagnostic/program_decoder.hpp"
#include "calden/encoding/classification.hpp"
#include "calden/encoding/exchange_encoders.hpp"
#include "calden/encoding/instruction_words.hpp"
#include "calden/phase/phase_plan.hpp"
#include "calden/topology/route.hpp"
#include "schedule/phase_fixtures.hpp"
#include "support/result_printing.hpp"

namespace calden::diagnostic {
namespace {

using testing::t1472;
using Requests = std::vector<TransferRequest>;

/// Requests and the programs that carry them.
struct Phase {
  Requests requests;
  PhasePrograms programs;
};

Phase planned(const Requests& requests) {
  const auto plan = plan_phase(t1472(), requests);
  EXPECT_TRUE(plan) << plan.error();
  if (!plan) return {requests, {}};
  return {requests, plan->programs};
}

PhaseVerification verified(const Phase& phase) {
  const auto verification = verify_phase(t1472(), phase.requests, phase.programs);
  EXPECT_TRUE(verification) << verification.error();
  return verification.value_or(PhaseVerification{});
}

std::uint16_t physical(std::uint16_t logical) { return t1472().physical(logical).value(); }

std::vector<Word>& program(Phase& phase, std::uint16_t tile) {
  return *phase.programs.programs[tile];
}

std::vector<DecodedPlanInstruction> listing(const Phase& phase, std::uint16_t tile) {
  return diagnose_plan_program(*phase.programs.programs[tile], std::nullopt).value().instructions;
}

/// The first instruction of `tile`'s program that `is` accepts.
DecodedPlanInstruction find(const Phase& phase, std::uint16_t tile,
                            const std::function<bool(const DecodedPlanInstruction&)>& is,
                            std::size_t skip = 0) {
  for (const DecodedPlanInstruction& instruction : listing(phase, tile)) {
    if (is(instruction) && skip-- == 0) return instruction;
  }
  ADD_FAILURE() << "no such instruction on tile " << tile;
  return {};
}

bool is_send(const DecodedPlanInstruction& i) {
  return std::holds_alternative<operation::Send>(i.operation);
}
bool is_send_off(const DecodedPlanInstruction& i) {
  const auto* send = std::get_if<operation::Send>(&i.operation);
  return send != nullptr && send->encoding == SendEncoding::Offset;
}
bool is_control(const DecodedPlanInstruction& i, IncomingControlStream stream,
                std::optional<bool> selector = std::nullopt) {
  const auto* control = std::get_if<IncomingControl>(&i.operation);
  if (control == nullptr || control->stream != stream) return false;
  if (!selector) return true;
  const std::uint32_t bit = stream == IncomingControlStream::Pic ? (1u << 18) : (1u << 13);
  return ((control->value & bit) != 0) == *selector;
}
bool is_xpic(const DecodedPlanInstruction& i) { return is_control(i, IncomingControlStream::Xpic); }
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
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(cycle) +
                                    time_to_mux(physical(sender), physical(receiver)) + 1);
}

std::uint32_t write_cycle(std::uint16_t receiver, std::uint32_t arrived, bool paired) {
  return arrived + (paired ? 53u : 52u) + 2u * (physical(receiver) >> 6);
}

ProgramWord at(std::uint16_t tile, const DecodedPlanInstruction& i) { return {tile, i.word_offset}; }

FaultValue word_value(std::uint16_t sender, std::uint32_t source, std::uint32_t destination,
                      TransferWidth width = TransferWidth::Word32) {
  return {.sender = sender, .source_address = source, .destination_address = destination,
          .width = width};
}

// ---------------------------------------------------------------------------
// The phase the faults are injected into

constexpr std::size_t ORDINARY = 0;    // 40 words from 0 to 1286
constexpr std::size_t LONG = 1;        // 100 words from 7 to 5: a send and a send-off
constexpr std::size_t PAIRED = 2;      // 96 units from 10 to the pair 2 and 3
constexpr std::size_t ANOTHER = 3;     // 64 words from 1 to 100

Requests base_requests() {
  return {{0, {1286}, 40, 0x1000, {0x40000}, TransferWidth::Word32},
          {7, {5}, 100, 0x8000, {0x9000}, TransferWidth::Word32},
          {10, {2, 3}, 96, 0x3000, {0x70000, 0x71000}, TransferWidth::Paired64},
          {1, {100}, 64, 0x2000, {0x50000}, TransferWidth::Word32}};
}

const Phase& base_phase() {
  static const Phase phase = planned(base_requests());
  return phase;
}

/// The pair's early tile (the one whose mux the paired transfer drives) and the other.
std::uint16_t early_tile() { return t1472().paired_receiver_is_early(2, 10).value() ? 2 : 3; }
std::uint16_t late_tile() { return early_tile() == 2 ? 3 : 2; }

TEST(VerifyPhase, ProvesTheBasePhaseAndEveryPlannedPhaseOfThisFile) {
  const PhaseVerification verification = verified(base_phase());
  EXPECT_TRUE(verification.delivered()) << verification;
  EXPECT_EQ(verification.counts, std::vector<FaultKindCount>{});
  for (const ReceiverDelivery& delivery : verification.deliveries) {
    EXPECT_EQ(delivery.delivered_words, delivery.expected_words) << delivery;
  }
  EXPECT_EQ(verification.deliveries.size(), 5u);
}

struct InjectedFault {
  std::string name;
  std::function<void(Phase&)> inject;
  std::function<PhaseFaultRun(const Phase&)> expected;
  /// Whether the run is the first listed; otherwise it is the first of its kind.
  bool listed_first = true;
};

/// The ordinary request's first word: sent, taken in and written.
struct OrdinaryWord {
  DecodedPlanInstruction send;
  std::uint32_t arrived = 0;
  std::uint32_t written = 0;
};

OrdinaryWord ordinary_word(const Phase& phase) {
  OrdinaryWord word{find(phase, 0, is_send)};
  word.arrived = arrival(0, 1286, word.send.start_cycle);
  word.written = write_cycle(1286, word.arrived, false);
  return word;
}

PhaseFaultRun ordinary_run(PhaseFaultKind kind) {
  return {.kind = kind, .tile = 1286, .request = ORDINARY, .receiver = 1286, .first_word = 0,
          .last_word = 39, .words = 40};
}

std::vector<InjectedFault> injected_faults() {
  std::vector<InjectedFault> cases;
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
  cases.push_back({"a mux that selects its sender one cycle late",
                   [](Phase& p) {
                     const std::size_t select = find(p, 1286, is_xpic).word_offset;
                     Word& word = program(p, 1286)[select];
                     Word& next = program(p, 1286)[select + 1];
                     ASSERT_TRUE(set_instruction_advance(word, instruction_advance(word) + 1));
                     ASSERT_TRUE(set_instruction_advance(next, instruction_advance(next) - 1));
                   },
                   [](const Phase& p) {
                     PhaseFaultRun run = ordinary_run(PhaseFaultKind::MuxChange);
                     run.last_word = 0;
                     run.words = 1;
                     run.first_cycle = ordinary_word(p).arrived;
                     run.expected = FaultValue{.sender = 0, .control = physical(0)};
                     run.actual = FaultValue{.control = TILE_MUX_EXCHANGE};
                     return run;  // neutral since the phase began: no instruction
                   }});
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
  cases.push_back({"a send doubled",
                   [](Phase& p) {
                     auto& words = program(p, 0);
                     const std::size_t send = find(p, 0, is_send).word_offset;
                     words.insert(words.begin() + static_cast<std::ptrdiff_t>(send), words[send]);
                   },
                   [](const Phase& p) {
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
  cases.push_back({"the late tile of a pair drives the paired mux",
                   [](Phase& p) {
                     const DecodedPlanInstruction tail =
                         listing(p, late_tile())[listing(p, late_tile()).size() - 2];
                     ASSERT_TRUE(is_delay(tail));
                     ASSERT_LE(tail.end_cycle - tail.start_cycle, 4096u);
                     program(p, late_tile())[tail.word_offset] =
                         delay_xpic(tail.end_cycle - tail.start_cycle - 1, 1,
                                    physical(10) ^ (physical(late_tile()) & PAIR_LANE_BIT));
                   },
                   [](const Phase& p) {
                     const auto words = listing(p, late_tile());
                     const DecodedPlanInstruction& select = words[words.size() - 2];
                     const Word value = 0x2000 | (physical(10) ^ (physical(late_tile()) & 2));
                     return PhaseFaultRun{.kind = PhaseFaultKind::PairedMuxOnLateTile,
                                          .tile = late_tile(),
                                          .words = 1,
                                          .first_cycle = select.end_cycle,
                                          .actual = FaultValue{.sender = 10, .control = value},
                                          .instruction = at(late_tile(), select)};
                   }});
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
  cases.push_back({"a receiver's program that ends in the cycle of its last write",
                   [](Phase& p) {
                     const auto words = listing(p, 1286);
                     const DecodedPlanInstruction& tail = words[words.size() - 2];
                     ASSERT_TRUE(is_delay(tail));
                     const std::uint32_t last_write = ordinary_word(p).written + 39;
                     const std::uint32_t end = words.back().end_cycle;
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

TEST(VerifyPhase, NamesEachInjectedFaultWhereItStarts) {
  for (const InjectedFault& c : injected_faults()) {
    SCOPED_TRACE(c.name);
    Phase phase = base_phase();
    c.inject(phase);
    if (::testing::Test::HasFatalFailure()) continue;
    const PhaseVerification verification = verified(phase);
    const PhaseFaultRun expected = c.expected(phase);
    ASSERT_FALSE(verification.faults.empty());
    EXPECT_FALSE(verification.delivered());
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

TEST(VerifyPhase, AWrongPointerIsOneRunAndCountedOnce) {
  Phase phase = base_phase();
  Word& word = program(phase, 1286)[find(phase, 1286, is_pointer).word_offset];
  word = layout::pic_delay::VALUE.replace(word, 0x44000 / 4);
  const PhaseVerification verification = verified(phase);
  EXPECT_EQ(verification.faults.size(), 1u) << verification;
  EXPECT_EQ(verification.counts,
            (std::vector<FaultKindCount>{{PhaseFaultKind::WrongAddress, 1, 40}}));
  EXPECT_EQ(verification.deliveries[ORDINARY].delivered_words, 0u);
  EXPECT_EQ(verification.deliveries[LONG].delivered_words, 100u);
}

TEST(VerifyPhase, TheListStopsAtItsLimitAndCountsTheRest) {
  // 1,200 one-word requests from as many senders; every destination is
  // wrong by one word and each word is its own run.
  Requests requests;
  for (std::uint16_t sender = 0; requests.size() < 1200; sender += 1) {
    const auto receiver = static_cast<std::uint16_t>(1471 - sender);
    requests.push_back({sender, {receiver}, 1, 0x1000, {0x40000}});
  }
  Phase phase = planned(requests);
  for (TransferRequest& request : phase.requests) request.destination_addresses[0] += 4;
  const PhaseVerification verification = verified(phase);
  EXPECT_EQ(verification.faults.size(), FAULT_RUN_LIMIT);
  EXPECT_EQ(verification.unlisted_runs, 200u);
  EXPECT_EQ(verification.counts,
            (std::vector<FaultKindCount>{{PhaseFaultKind::WrongAddress, 1200, 1200}}));
  EXPECT_TRUE(std::is_sorted(verification.faults.begin(), verification.faults.end(),
                             [](const PhaseFaultRun& a, const PhaseFaultRun& b) {
                               return a.first_cycle < b.first_cycle;
                             }));
}

// ---------------------------------------------------------------------------
// A paired sender's partner

TEST(VerifyPhase, PairedSendersPartnerThatSendsOrReceivesWhileHeldIsNamed) {
  // Each transfer of the partner planned on its own, as if nothing held it
  // back, and spliced into the paired phase.
  const TransferRequest paired{287, {675, 674}, 127, 0x8a130, {0xb3898, 0x4c530},
                               TransferWidth::Paired64};
  struct Case {
    std::string name;
    TransferRequest partner;
    PhaseFaultKind kind;
  };
  const std::vector<Case> cases{
      {"sends", {286, {942}, 504, 0x40f4, {0xe3828}}, PhaseFaultKind::OverlappingSends},
      {"receives", {942, {286}, 64, 0x1000, {0x20000}}, PhaseFaultKind::ReservedTileBusy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Phase phase = planned({paired});
    const Phase alone = planned({c.partner});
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
    PhaseFaultRun expected{.kind = c.kind, .tile = 286};
    if (c.kind == PhaseFaultKind::OverlappingSends) {
      const DecodedPlanInstruction send = find(phase, 286, is_send);
      const std::uint32_t first = std::max(held_start, send.start_cycle);
      expected.words = std::min(held_end, send.end_cycle) - first;
      expected.first_cycle = first;
      expected.actual =
          FaultValue{.sender = 286, .source_address = 0x40f4 + 4 * (first - send.start_cycle)};
      expected.instruction = at(286, send);
    } else {
      const std::uint32_t arrived = arrival(942, 286, find(phase, 942, is_send).start_cycle);
      const std::uint32_t first = std::max(held_start, arrived);
      expected.words = std::min(held_end, arrived + 64) - first;
      expected.first_cycle = first;
      expected.actual =
          FaultValue{.sender = 942, .source_address = 0x1000 + 4 * (first - arrived)};
      expected.instruction = at(286, find(phase, 286, is_xpic));
    }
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

// ---------------------------------------------------------------------------
// Programs calden did not write

TEST(VerifyPhase, ProvesHandWrittenProgramsThatMoveARequestInTwoPieces) {
  // The 40 words of the base phase's first request sent as two messages of
  // 20, each received by its own stream: the proof does not care how a
  // request is split, only that every word lands once.
  Phase phase = planned({{0, {1286}, 20, 0x1000, {0x40000}}, {0, {1286}, 20, 0x1050, {0x40050}}});
  phase.requests = {{0, {1286}, 40, 0x1000, {0x40000}}};
  const PhaseVerification verification = verified(phase);
  EXPECT_TRUE(verification.delivered()) << verification;
  EXPECT_EQ(verification.deliveries,
            (std::vector<ReceiverDelivery>{{0, 1286, 40, 40}}));
}

TEST(VerifyPhase, RefusesInputItCannotRun) {
  Phase phase = planned({{0, {5}, 8, 0x0, {0x1000}}});
  Requests outside = phase.requests;
  outside[0].receivers[0] = 1472;
  EXPECT_EQ(verify_phase(t1472(), outside, phase.programs).error(), ExchangeError::tile(1472));
  Requests unmatched = phase.requests;
  unmatched[0].destination_addresses.push_back(0x2000);
  EXPECT_EQ(verify_phase(t1472(), unmatched, phase.programs).error(),
            ExchangeError::receiver_set());
  Requests past_the_end = phase.requests;
  past_the_end[0].destination_addresses[0] = 0xfffffff0;
  EXPECT_EQ(verify_phase(t1472(), past_the_end, phase.programs).error(),
            ExchangeError::address(0xfffffff0));
  phase.programs.programs[5]->back() = 0xf0000000;  // a SENDPICP cut short
  EXPECT_EQ(verify_phase(t1472(), phase.requests, phase.programs).error(),
            ExchangeError::schedule("truncated SENDPICP payload"));
}

}  // namespace
}  // namespace calden::diagnostic
