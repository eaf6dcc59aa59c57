/*
 * Checks the plan-patching operations against worked instruction words: writing a sender or
 * receiver byte address into a row, finalizing a point receiver with its sender, inserting offset
 * delays, and clearing address fields for comparison. Most tests are case tables run through
 * expect_row_operation, which also confirms that a failed call leaves the row as it was. Expected
 * rows are built from the fixed rows below with with_word, so each case names only the word it
 * should change. The last test ties patching and normalising together on generated plans of every
 * kind.
 */
#include "calden/planning/plan_patching.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "calden/encoding/instruction_words.hpp"
#include "calden/topology/topology.hpp"
#include "support/result_printing.hpp"
#include "planning/generated_plans.hpp"

namespace calden {
namespace {

// The point-to-point rows of logical 0 -> 1286 with 3 words.
constexpr Row SENDER{0x41800003, 0x40a00086, 0x78400001, 0x43a00000};
// Its word 0 is the patch index that finalize_point_receiver removes; until then offset_plan
// refuses the row, as the offset cases show.
constexpr Row POINT_RECEIVER{0x00000001, 0x41800003, 0x641c0000, 0x64008640, 0x61800000,
                             0x40a00007, 0x43a00000};

/// Runs a row operation and checks its outcome; a failure must leave the
/// row unchanged.
template <class Operation>
void expect_row_operation(Row row, Operation operation, const Result<Row>& expected) {
  const Row original = row;
  // The operation gets the by-value copy, so neither the caller's row nor the case table is
  // touched; success is judged only by the returned Status.
  const Status status = operation(row);
  if (expected) {
    EXPECT_TRUE(status.has_value()) << status.error();
    EXPECT_EQ(row, *expected);
  } else {
    EXPECT_EQ(status, fail(expected.error()));
    EXPECT_EQ(row, original);
  }
}

// Copies the row with one word replaced, so an expectation states just the word a patch should
// change.
Row with_word(Row row, std::size_t index, Word word) {
  row[index] = word;
  return row;
}

TEST(PatchSenderAddress, WritesTheFirstSendWordOnly) {
  struct Case {
    const char* name;
    Row row;
    std::uint32_t byte_address;
    Result<Row> expected;
  };
  // Holds a send word and a send-off word; only the first, at index 2, may take the address.
  const Row long_sender{0x41800003, 0x40a00086, 0x7fe00001, 0x70000001, 0x43a00000};
  // Errors carry the rejected byte address unchanged, so 0x52042 appears as 335938. 0xffffc is the
  // highest 4-aligned address below the 0x100000 limit, and a row with no send word fails the same
  // way as a bad address.
  const std::array cases{
      Case{"worked address", SENDER, 0x52040, with_word(SENDER, 2, 0x784a4081)},
      Case{"largest word address", SENDER, 0xffffc, with_word(SENDER, 2, 0x785ffff9)},
      Case{"send-off untouched", long_sender, 0x100, with_word(long_sender, 2, 0x7fe00201)},
      Case{"misaligned", SENDER, 0x52042, fail(ExchangeError::address(335938))},
      Case{"too large", SENDER, 0x100000, fail(ExchangeError::address(0x100000))},
      Case{"no send word", POINT_RECEIVER, 0x52040, fail(ExchangeError::address(0x52040))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_row_operation(
        c.row, [&](Row& row) { return patch_sender_address(row, c.byte_address); }, c.expected);
  }
}

TEST(PatchSenderInstruction, CountsEightByteUnitsWhenSendControlBitTwoIsSet) {
  struct Case {
    Word instruction;
    std::uint32_t byte_address;
    Result<Word> expected;
  };
  // Instructions with send control bit two set (low digits 5 and 4 here) take 8-aligned addresses
  // below 0x200000, so 0x52044 fails while 0x1ffff8 passes. 0x78400001 takes the 4-byte form and
  // gives the same word as the SENDER worked-address case. Words with no send control, and
  // send-offs, are rejected.
  const std::array cases{
      Case{0x78400005, 0x52040, 0x78452045},
      Case{0x78400005, 0x52044, fail(ExchangeError::address(0x52044))},
      Case{0x78000004, 0x1ffff8, 0x781ffffc},
      Case{0x78000004, 0x200000, fail(ExchangeError::address(0x200000))},
      Case{0x78400001, 0x52040, 0x784a4081},
      Case{0xf0e00003, 0x68120, 0xf0ed0243},  // SENDPICP that sends
      Case{0xf0000000, 0x52040, fail(ExchangeError::address(0x52040))},  // no send control
      Case{0x40a00000, 0x52040, fail(ExchangeError::address(0x52040))},
      Case{0x70000001, 0x52040, fail(ExchangeError::address(0x52040))},  // send-off
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.instruction << " " << c.byte_address);
    // Patches a copy so the failure branch can confirm the instruction came back unchanged.
    Word word = c.instruction;
    const Status status = patch_sender_instruction(word, c.byte_address);
    if (c.expected) {
      EXPECT_TRUE(status.has_value()) << status.error();
      EXPECT_EQ(word, *c.expected);
    } else {
      EXPECT_EQ(status, fail(c.expected.error()));
      EXPECT_EQ(word, c.instruction);
    }
  }
}

TEST(PatchReceiverAddress, WritesTheFirstReceivePointer) {
  struct Case {
    const char* name;
    Row row;
    std::uint32_t byte_address;
    Result<Row> expected;
  };
  // The SENDPICP at index 2 is followed by its pointer payload at index 3, which is the word the
  // patch must change.
  const Row pair_row{0x41800003, 0x40a00008, 0xf2600000, 0x00954000, 0x64000640, 0x40a00009,
                     0x43a00000};
  // A SENDPICP carrying a format: its payload looks like a pointer delay but
  // belongs to the pair and is skipped.
  const Row format_pair_row{0x41800003, 0xf8000000, 0x60000001, 0x61800000, 0x43a00000};
  // The SENDPICP sits at index 8 with no word after it, so patching reports a truncated payload
  // rather than a missing pointer.
  const Row truncated_pair{0x41800003, 0x43a00000, 0, 0, 0, 0, 0, 0, 0xf0000000};
  const Row format_only{0x41800003, 0x60040001, 0x43a00000};
  // The replace case patches an already patched word and expects the new address to take the place
  // of the earlier one rather than mix with it.
  const std::array cases{
      Case{"worked address", POINT_RECEIVER, 0x53080, with_word(POINT_RECEIVER, 4, 0x61814c20)},
      Case{"replaces an earlier patch", with_word(POINT_RECEIVER, 4, 0x61814c20), 0x8f000,
           with_word(POINT_RECEIVER, 4, 0x61823c00)},
      Case{"too large", POINT_RECEIVER, 0x100000, fail(ExchangeError::address(1048576))},
      Case{"misaligned", POINT_RECEIVER, 0x53082, fail(ExchangeError::address(340098))},
      Case{"SENDPICP pointer", pair_row, 0x50004, with_word(pair_row, 3, 0x00954001)},
      Case{"SENDPICP format skipped", format_pair_row, 4,
           with_word(format_pair_row, 3, 0x61800001)},
      Case{"truncated SENDPICP", truncated_pair, 4,
           fail(ExchangeError::schedule("truncated SENDPICP payload"))},
      Case{"format is not a pointer", format_only, 4, fail(ExchangeError::address(4))},
      Case{"no pointer", SENDER, 4, fail(ExchangeError::address(4))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_row_operation(
        c.row, [&](Row& row) { return patch_receiver_address(row, c.byte_address); },
        c.expected);
  }
}

TEST(FinalizePointReceiver, DropsThePatchIndexAndSelectsTheSender) {
  // The sender goes into the low 13 bits of the word now at index 1, so 9 and 0x1fff both fit. The
  // leading patch index word is dropped, and every later word moves up one slot.
  EXPECT_EQ(finalize_point_receiver(POINT_RECEIVER, 9),
            (Row{0x41800003, 0x641c0009, 0x64008640, 0x61800000, 0x40a00007, 0x43a00000}));
  EXPECT_EQ(finalize_point_receiver(POINT_RECEIVER, 0x1fff),
            (Row{0x41800003, 0x641c1fff, 0x64008640, 0x61800000, 0x40a00007, 0x43a00000}));
  // Patch index 7 names the last instruction word.
  EXPECT_EQ(finalize_point_receiver(with_word(with_word(POINT_RECEIVER, 0, 7), 8, 0x64000000), 5),
            (Row{0x41800003, 0x641c0000, 0x64008640, 0x61800000, 0x40a00007, 0x43a00000, 0,
                 0x64000005, 0}));

  // 0x2000 no longer fits 13 bits, and indices 8 and 0xffffffff name no word, so all three fail
  // with the same schedule error.
  const auto rejected = fail(ExchangeError::schedule("point receiver patch index"));
  EXPECT_EQ(finalize_point_receiver(POINT_RECEIVER, 0x2000), rejected);
  EXPECT_EQ(finalize_point_receiver(with_word(POINT_RECEIVER, 0, 8), 9), rejected);
  EXPECT_EQ(finalize_point_receiver(with_word(POINT_RECEIVER, 0, 0xffffffff), 9), rejected);
}

TEST(FinalizePointReceiver, KeepsTheShapeOfALongerPlan) {
  // A 64-word plan from another sender checks the layout of a realistic row: sync first, the
  // sender field at index 1, return at 5 and an empty last slot.
  const auto plan = Topology::t1472().point_to_point(274, 1286, 64);
  ASSERT_TRUE(plan.has_value()) << plan.error();
  const auto row = finalize_point_receiver(plan->receivers[0], 9);
  ASSERT_TRUE(row.has_value()) << row.error();
  EXPECT_EQ((*row)[0], SYNC_ROW_INSTRUCTION);
  EXPECT_EQ((*row)[1] & 0x1fffu, 9u);
  EXPECT_EQ((*row)[5], RETURN_INSTRUCTION);
  EXPECT_EQ((*row)[8], 0u);
}

TEST(OffsetPlan, InsertsDelayWordsBehindTheSync) {
  struct Case {
    const char* name;
    Row row;
    std::uint32_t cycles;
    Result<Row> expected;
  };
  // Return at index 8 leaves no slot for a delay word, so even one cycle exceeds the available 0.
  const Row full_row{0x41800003, 0x40a00000, 0x40a00000, 0x40a00000, 0x40a00000,
                     0x40a00000, 0x40a00000, 0x78400001, 0x43a00000};
  // The expected words show each delay word holding its cycle count less one. 10 cycles gives
  // 0x40a00009, and 0x80046 splits into 0x80000 cycles (0x7ffff) plus 70 (0x45). SENDER has five
  // slots behind its return, so its limit is 5 * 524288 = 2621440, which the range error reports
  // next to the request. Zero cycles succeeds even on a row led by a patch index, which fails the
  // entry check for any other count.
  const std::array cases{
      Case{"ten cycles", SENDER, 10,
           Row{0x41800003, 0x40a00009, 0x40a00086, 0x78400001, 0x43a00000}},
      Case{"one full delay word and a rest", SENDER, 0x80046,
           Row{0x41800003, 0x40a7ffff, 0x40a00045, 0x40a00086, 0x78400001, 0x43a00000}},
      Case{"every free word", SENDER, 5 * 524288,
           Row{0x41800003, 0x40a7ffff, 0x40a7ffff, 0x40a7ffff, 0x40a7ffff, 0x40a7ffff,
               0x40a00086, 0x78400001, 0x43a00000}},
      Case{"one cycle too many", SENDER, 5 * 524288 + 1,
           fail(ExchangeError::plan_offset_range(2621441, 2621440))},
      Case{"no free word", full_row, 1, fail(ExchangeError::plan_offset_range(1, 0))},
      Case{"zero changes nothing", POINT_RECEIVER, 0, POINT_RECEIVER},
      Case{"patch index in front", POINT_RECEIVER, 1,
           fail(ExchangeError::schedule("plan offset entry"))},
      Case{"no return", Row{0x41800003, 0x40a00000}, 1,
           fail(ExchangeError::schedule("plan offset return"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_row_operation(c.row, [&](Row& row) { return offset_plan(row, c.cycles); }, c.expected);
  }
}

TEST(NormalizedExchangeAddressWords, ClearsEveryAddressField) {
  struct Case {
    const char* name;
    std::vector<Word> words;
    std::vector<Word> expected;
  };
  // In the pair payload case, position decides meaning: the same word has its low bits cleared
  // when it is a SENDPICP payload, but keeps its send control when it is read as an ordinary send.
  const std::array cases{
      Case{"send, addressed SENDPICP and its pointer",
           {0x41800003, 0x782d0243, 0xf0ed0253, 0x19015000, 0x43a00000},
           {0x41800003, 0x78200003, 0xf0e00003, 0x19000000, 0x43a00000}},
      Case{"pointer delays cleared, formats kept",
           {0x61814c20, 0x61a40001, 0x64002000},
           {0x61800000, 0x61a40001, 0x64002000}},
      Case{"SENDPIC pointer cleared, other selectors kept",
           {0x70181234, 0x701c1234, 0x70101234},
           {0x70180000, 0x701c1234, 0x70101234}},
      Case{"send-off kept", {0x70000ff9}, {0x70000ff9}},
      Case{"format pair kept", {0xf8000000, 0x00954000}, {0xf8000000, 0x00954000}},
      Case{"pair payload skipped as an instruction",
           {0xf0000000, 0x78400ff9, 0x78400ff9},
           {0xf0000000, 0x78400000, 0x78400001}},
      Case{"pair without payload", {0x41800003, 0xf0e00003}, {0x41800003, 0xf0e00003}},
      Case{"empty", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(normalized_exchange_address_words(c.words), c.expected);
  }
}

// Addresses are all that patching changes: normalising a patched row gives
// the normalised unpatched row, for every kind of plan.
TEST(PlanPatchingRoundTrip, PatchedRowsNormaliseLikeUnpatchedRows) {
  std::mt19937 random(4148);
  std::uniform_int_distribution<std::uint32_t> word_address(0, 0x3ffff);
  const Topology topology = Topology::t1472();
  const auto normalized = [](const Row& row) { return normalized_exchange_address_words(row); };
  for (const auto& [kind, sender_physical, plan] :
       generated::generated_plans(topology, random, 150)) {
    SCOPED_TRACE(::testing::PrintToString(plan));
    Row sender = plan.sender;
    // Paired sends count 8-byte units, which halves the reachable range.
    const std::uint32_t sender_address = kind == generated::PlanKind::Paired
                                             ? (word_address(random) >> 1) * 8
                                             : word_address(random) * 4;
    // Addresses stay below 0x100000. Word indices up to 0x3ffff times 4 reach 0xffffc, and paired
    // indices halved then times 8 reach 0xffff8, both inside the patch bounds.
    ASSERT_TRUE(patch_sender_address(sender, sender_address).has_value());
    EXPECT_EQ(normalized(sender), normalized(plan.sender));
    for (const Row& receiver : plan.receivers) {
      Row patched = receiver;
      // Each receiver gets its own random address and is patched on a copy, leaving the plan's row
      // intact for the comparison.
      ASSERT_TRUE(patch_receiver_address(patched, word_address(random) * 4).has_value());
      EXPECT_EQ(normalized(patched), normalized(receiver));
    }
  }
}

}  // namespace
}  // namespace calden
