/*
 * Tests diagnose_plan_program, which walks a row of encoded exchange words and returns one entry
 * per instruction. Each entry holds the word offset, an address of base plus four bytes per word
 * when a base is given, the start and end cycle and the decoded operation. The result also carries
 * the row's total event cycles and its word count. Fixed rows and one case per instruction family
 * pin exact decodings, and other tests cover the refusals for a truncated pair, for cycle overflow
 * and for address overflow, plus the debug text of each type. A randomized test checks accepted
 * lists against plan_event_cycles, instruction_advance and is_send_control_pair, so the decoder
 * and those helpers must agree.
 */
#include "calden/diagnostic/program_decoder.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <random>
#include <sstream>
#include <vector>

#include "calden/encoding/classification.hpp"
#include "calden/encoding/exchange_encoders.hpp"
#include "calden/encoding/instruction_words.hpp"
#include "calden/schedule/program_assembly.hpp"

namespace calden::diagnostic {
namespace {

using operation::Delay;
using operation::Return;
using operation::Send;
using operation::Sync;
using operation::Unknown;

// Renders a value through its stream operator so the debug text tests can compare whole strings.
template <class T>
std::string debug_string(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

IncomingControl xpic(std::uint32_t value) { return {IncomingControlStream::Xpic, value}; }
IncomingControl pic(std::uint32_t value) { return {IncomingControlStream::Pic, value}; }

// Builds a two-word pair send whose controls keep the order given, first then second, as the
// expected decodings list them.
Send pic_pair(std::uint32_t words, std::uint32_t raw_operand, std::uint8_t send_control,
              IncomingControl first, IncomingControl second) {
  return {SendEncoding::PicPair, words, raw_operand, send_control, {first, second}};
}

TEST(ProgramDecoder, DecodesReceiverRowOfControlPairs) {
  const std::vector<Word> row{0x64000082, 0x40A00032, 0xF6600000, 0x03014048,
                              0xF6600000, 0x03095000, 0xF6600000, 0x04016000,
                              0xF7200000, 0x19017000, 0x43A00000};
  // A pair spans two words, so offsets jump 2, 4, 6, 8 and addresses step by 8, while Return
  // advances no cycles; hence the total is 266 cycles while row_words counts all 11 words, not the
  // 7 instructions.
  const std::vector<DecodedPlanInstruction> expected{
      {0, 0x60000, 0, 1, xpic(130)},
      {1, 0x60004, 1, 52, Delay{}},
      {2, 0x60008, 52, 104, pic_pair(52, 0, 0, xpic(192), pic(0x14048))},
      {4, 0x60010, 104, 156, pic_pair(52, 0, 0, xpic(194), pic(0x15000))},
      {6, 0x60018, 156, 208, pic_pair(52, 0, 0, xpic(256), pic(0x16000))},
      {8, 0x60020, 208, 266, pic_pair(58, 0, 0, xpic(1600), pic(0x17000))},
      {10, 0x60028, 266, 266, Return{}},
  };
  EXPECT_EQ(diagnose_plan_program(row, 0x60000), (PlanProgramDiagnostic{expected, 266, 11}));
}

// Each case is a single instruction, one word or a two-word pair, decoded with no base, so its
// address is empty and the row's event cycles equal that instruction's advance; unrecognised
// words, the zero word included, decode to Unknown holding the word and advance nothing instead of
// failing.
TEST(ProgramDecoder, DecodesEachInstructionFamily) {
  struct Case {
    const char* name;
    std::vector<Word> words;
    PlanOperation operation;
    std::uint32_t cycles;
  };
  // clang-format off
  const std::vector<Case> cases{
      {"send-control pair", {0xF54A0109, 0x19015000},
       pic_pair(43, 81953, 1, xpic(1600), pic(0x15000)), 43},
      {"pair carries the PIC selector in bit 27", {0xF8000000, 0x00000001},
       pic_pair(1, 0, 0, xpic(0), pic(0x40001)), 1},
      {"pair with a paired XPIC control", {0xF0000000, 0x80000000},
       pic_pair(1, 0, 0, xpic(0x2000), pic(0)), 1},
      {"send control word, PIC selector", {0x701C0123},
       Send{SendEncoding::Pic, 1, 0x123, std::nullopt, {pic(0x40123)}}, 1},
      {"send control word, XPIC selector", {0x70100123},
       Send{SendEncoding::Pic, 1, 0x123, std::nullopt, {xpic(0x123)}}, 1},
      {"send control word, paired XPIC selector", {0x73b40007},
       Send{SendEncoding::Pic, 30, 0x7, std::nullopt, {xpic(0x2007)}}, 30},
      {"send word", {0x7FE50005}, Send{SendEncoding::Explicit, 64, 0xA000, 5, {}}, 64},
      {"send-off word", {0x766fc001}, Send{SendEncoding::Offset, 4084, 0, 1, {}}, 4084},
      {"send-off word with an address", {0x700007ff}, Send{SendEncoding::Offset, 1, 0xff, 7, {}},
       1},
      {"PIC delay", {0x63f80100}, pic(0x100), 128},
      {"PIC delay with selector", {0x60040002}, pic(0x40002), 1},
      {"XPIC delay", {0x67ffe640}, xpic(0x2640), 4096},
      {"delay", {0x40a7ffff}, Delay{}, 524288},
      {"sync", {0x4180000f}, Sync{15}, 0},
      {"return", {0x43a00000}, Return{}, 0},
      {"zero word", {0x00000000}, Unknown{0}, 0},
      {"scalar word", {0x19ffffff}, Unknown{0x19ffffff}, 0},
      {"not quite a delay", {0x40a80000}, Unknown{0x40a80000}, 0},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Names the case in any failure message, since all cases share these assertions.
    SCOPED_TRACE(c.name);
    const auto decoded = diagnose_plan_program(c.words, std::nullopt);
    // ASSERT ends the whole test at the first case that is refused or that splits into more than
    // one instruction.
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ(decoded->instructions.size(), 1u);
    EXPECT_EQ(decoded->instructions[0],
              (DecodedPlanInstruction{0, std::nullopt, 0, c.cycles, c.operation}));
    EXPECT_EQ(decoded->event_cycles, c.cycles);
    // For pairs this is 2, showing row_words counts words rather than decoded instructions.
    EXPECT_EQ(decoded->row_words, c.words.size());
  }
}

TEST(ProgramDecoder, DecodesSenderRow) {
  // Sync and Return take no cycles, so the delay starts at cycle 0 and the 64-cycle send runs from
  // 31 to 95, the row total.
  const std::vector<Word> row{0x41800003, 0x40A0001E, 0x7FE50005, 0x43A00000};
  const std::vector<DecodedPlanInstruction> expected{
      {0, std::nullopt, 0, 0, Sync{3}},
      {1, std::nullopt, 0, 31, Delay{}},
      {2, std::nullopt, 31, 95, Send{SendEncoding::Explicit, 64, 0xA000, 5, {}}},
      {3, std::nullopt, 95, 95, Return{}},
  };
  EXPECT_EQ(diagnose_plan_program(row, std::nullopt), (PlanProgramDiagnostic{expected, 95, 4}));
}

TEST(ProgramDecoder, EmptyListDecodesToNothing) {
  // An empty list is accepted even with a base: no instructions, zero cycles, zero words.
  EXPECT_EQ(diagnose_plan_program({}, 0x1000), (PlanProgramDiagnostic{{}, 0, 0}));
}

TEST(ProgramDecoder, RefusesTruncatedPairsAndOverflows) {
  // Turns a result into its error, or an empty optional when decoding succeeded, so a wrongly
  // accepted list fails the comparison instead of calling error() on a value.
  const auto failure = [](std::span<const Word> words, std::optional<std::uint32_t> base) {
    const auto decoded = diagnose_plan_program(words, base);
    return decoded ? std::nullopt : std::optional<ExchangeError>(decoded.error());
  };
  // The last word opens a send-control pair, the same first word as the pair case above, but the
  // list ends before its second word.
  const std::vector<Word> truncated{0x41800003, 0x40a00000, 0xF54A0109};
  EXPECT_EQ(failure(truncated, std::nullopt),
            ExchangeError::schedule("truncated SENDPICP payload"));

  // 8192 delays of 2^19 cycles each reach 2^32.
  std::vector<Word> delays(8191, 0x40a7ffff);
  // 8191 times 2^19 is 0xfff80000, still below 2^32, so this list is accepted; the next delay
  // reaches 2^32 exactly and must be refused.
  EXPECT_EQ(diagnose_plan_program(delays, std::nullopt)->event_cycles, 0xfff80000u);
  delays.push_back(0x40a7ffff);
  EXPECT_EQ(failure(delays, std::nullopt),
            ExchangeError::schedule("diagnostic event horizon overflow"));

  const std::vector<Word> two_words{0x41800003, 0x43a00000};
  // With base 0xfffffff8 the second word sits at 0xfffffffc, the last address that fits; starting
  // 4 bytes higher pushes it to 2^32, which is refused although the words themselves decode.
  EXPECT_EQ(diagnose_plan_program(two_words, 0xfffffff8)->instructions[1].address, 0xfffffffcu);
  EXPECT_EQ(failure(two_words, 0xfffffffc),
            ExchangeError::schedule("diagnostic row address overflow"));
}

// At four bytes per word, MAX_DIAGNOSTIC_WORDS words have byte offsets beyond 32 bits, and the
// refusal is the address overflow error both with no base and with base 0, so the length alone
// decides it.
TEST(ProgramDecoder, RefusesListsWhoseByteOffsetsExceedThirtyTwoBits) {
  // An untouched read-only mapping: the list is refused before any word is read.
  const std::size_t bytes = MAX_DIAGNOSTIC_WORDS * sizeof(Word);
  void* memory =
      mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  // Skips rather than fails where the host cannot reserve that much address space.
  if (memory == MAP_FAILED) GTEST_SKIP() << "cannot reserve " << bytes << " bytes";
  const std::span<const Word> words(static_cast<const Word*>(memory), MAX_DIAGNOSTIC_WORDS);
  for (const auto base : {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{0}}) {
    const auto decoded = diagnose_plan_program(words, base);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), ExchangeError::schedule("diagnostic row address overflow"));
  }
  munmap(memory, bytes);
}

// Unit variants print their name, single-value variants wrap the value in parentheses, optionals
// print Some or None, lists use brackets and numbers print in decimal, so 0x15000 appears as 86016
// and 0x60004 as 393220.
TEST(ProgramDecoder, DebugTextNamesEachVariantAndField) {
  EXPECT_EQ(debug_string(PlanOperation{Delay{}}), "Delay");
  EXPECT_EQ(debug_string(PlanOperation{xpic(130)}),
            "IncomingControl(IncomingControl { stream: Xpic, value: 130 })");
  EXPECT_EQ(debug_string(PlanOperation{pic_pair(43, 81953, 1, xpic(1600), pic(0x15000))}),
            "Send { encoding: PicPair, words: 43, raw_operand: 81953, send_control: Some(1), "
            "controls: [IncomingControl { stream: Xpic, value: 1600 }, IncomingControl { stream: "
            "Pic, value: 86016 }] }");
  EXPECT_EQ(debug_string(PlanOperation{Send{SendEncoding::Pic, 1, 0x123, std::nullopt, {}}}),
            "Send { encoding: Pic, words: 1, raw_operand: 291, send_control: None, controls: [] }");
  EXPECT_EQ(debug_string(PlanOperation{Sync{3}}), "Sync(3)");
  EXPECT_EQ(debug_string(PlanOperation{Return{}}), "Return");
  EXPECT_EQ(debug_string(PlanOperation{Unknown{0}}), "Unknown(0)");
  EXPECT_EQ(debug_string(SendEncoding::Offset), "Offset");
  EXPECT_EQ(debug_string(IncomingControlStream::Pic), "Pic");
  EXPECT_EQ(debug_string(PlanProgramDiagnostic{{{1, 0x60004, 1, 52, Delay{}}}, 52, 2}),
            "PlanProgramDiagnostic { instructions: [DecodedPlanInstruction { word_offset: 1, "
            "address: Some(393220), start_cycle: 1, end_cycle: 52, operation: Delay }], "
            "event_cycles: 52, row_words: 2 }");
}

/// A word drawn from every family the decoder tells apart, plus arbitrary words.
Word random_word(std::mt19937& random) {
  std::uniform_int_distribution<Word> any;
  const Word bits = any(random);
  // Cases 0 to 8 each produce a word of one family, keeping its identifying bits and filling the
  // rest from the same random draw; the default returns the raw draw, which may fall in any family
  // or none.
  switch (std::uniform_int_distribution<int>(0, 9)(random)) {
    case 0:
      return delay(bits);
    case 1:
      return delay_pic(bits >> 19, bits >> 18, bits);
    case 2:
      return delay_xpic(bits >> 14, bits >> 13, bits);
    case 3:
      return layout::sendpicp::OPCODE | (bits & ~layout::sendpicp::IDENTITY_MASK);
    case 4:
      return layout::sendpic::OPCODE | (bits & ~layout::sendpic::IDENTITY_MASK);
    case 5:
      return SEND_OPCODE | (bits & ~LONG_OPCODE_MASK);
    case 6:
      return send_off(bits >> 20, bits, bits >> 3);
    case 7:
      return layout::sync::OPCODE | (bits & 0xff);
    case 8:
      return RETURN_INSTRUCTION;
    default:
      return bits;
  }
}

TEST(ProgramDecoder, CyclesOfAcceptedListsAreTheirSummedAdvance) {
  // A fixed seed keeps every run on the same lists, so a failure reproduces.
  std::mt19937 random(20240607);
  int accepted = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    // Lists hold 0 to 24 words; even 24 of the longest delays, 24 times 2^19 cycles, stay far
    // below 2^32, so no horizon overflow can occur.
    std::vector<Word> words(std::uniform_int_distribution<std::size_t>(0, 24)(random));
    for (Word& word : words) word = random_word(random);
    // Odd trials use a base that is a multiple of 4 below 0x400000, so base plus 4 per word never
    // overflows and only truncation can cause a refusal.
    const std::optional<std::uint32_t> base =
        trial % 2 == 0 ? std::nullopt : std::optional<std::uint32_t>(4 * (random() % 0x100000));
    const auto decoded = diagnose_plan_program(words, base);
    // plan_event_cycles measures the same list on its own; it must accept every list the decoder
    // accepts and agree on the total.
    const auto measured = plan_event_cycles(words);
    if (!decoded) {
      // Only a pair without its second word is refused at this size.
      ASSERT_EQ(decoded.error(), ExchangeError::schedule("truncated SENDPICP payload"));
      continue;
    }
    ++accepted;
    ASSERT_TRUE(measured.has_value());
    EXPECT_EQ(decoded->event_cycles, *measured);
    EXPECT_EQ(decoded->row_words, words.size());

    std::uint32_t offset = 0;
    std::uint32_t cycle = 0;
    // Each instruction must start at the next unconsumed word and at the cycle where the previous
    // one ended, advance by instruction_advance of its first word, and carry base plus 4 bytes per
    // word offset.
    for (const DecodedPlanInstruction& instruction : decoded->instructions) {
      ASSERT_EQ(instruction.word_offset, offset);
      EXPECT_EQ(instruction.start_cycle, cycle);
      EXPECT_EQ(instruction.end_cycle - instruction.start_cycle,
                instruction_advance(words[offset]));
      EXPECT_EQ(instruction.address,
                base ? std::optional<std::uint32_t>(*base + 4 * offset) : std::nullopt);
      cycle = instruction.end_cycle;
      // A pair consumes two words and anything else one, mirroring how the decoder steps.
      offset += is_send_control_pair(words[offset]) ? 2u : 1u;
    }
    // Ending exactly at the list's size shows the instructions cover every word with no gap or
    // overlap.
    EXPECT_EQ(offset, words.size());
  }
  // Requires over a third of the 3000 random lists to be accepted, so the checks above are not
  // passed merely because lists were refused.
  EXPECT_GT(accepted, 1000);
}

}  // namespace
}  // namespace calden::diagnostic
