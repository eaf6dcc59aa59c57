/*
 * Covers the host operation builders. host_mux_for_tile and host_hierarchy derive a tile's xreq
 * tile and mux value. The xreq assemblers turn target tiles into a send plus a two-word endpoint
 * bitmap. The wrappers surround a program ending in a return with mux setup, an entry word and the
 * local host completion. The error tests fix the order in which checks run, since a call with
 * several bad inputs reports only the first failure found.
 */
#include "calden/host/host_operation.hpp"

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <vector>

#include "calden/encoding/instruction_words.hpp"

namespace calden {
namespace {

using Words = std::vector<Word>;

// The error encode_send returns when an operand is out of range; the xreq and combined tests share
// it.
const ExchangeError SEND_OPERAND = ExchangeError::schedule("send instruction operand");

// The xreq tile keeps only bits 0 and 5 to 2 of the tile (mask 0x3d), so 0x74 gives 0x34, and the
// mux is 0x600 ORed with that. Tiles above 4095 fail with a host packet error in both functions.
TEST(HostMux, XreqTileAndMuxValueKeepBit0AndBits5To2) {
  struct Case {
    std::uint16_t tile;
    std::uint16_t xreq_tile;
    std::uint32_t mux;
  };
  const std::array cases{
      Case{0x74, 0x34, 0x634}, Case{0x246, 0x04, 0x604}, Case{0x495, 0x15, 0x615},
      Case{260, 4, 0x604},     Case{31, 29, 0x61d},      Case{4095, 0x3d, 0x63d},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tile);
    EXPECT_EQ(host_mux_for_tile(c.tile), c.mux);
    EXPECT_EQ(host_hierarchy(c.tile), (Result<HostHierarchy>(HostHierarchy{c.xreq_tile, c.tile})));
  }
  EXPECT_EQ(host_mux_for_tile(4096).error(), ExchangeError::host_packet());
  EXPECT_EQ(host_hierarchy(4096).error(), ExchangeError::host_packet());
}

// Each reachable tile sets exactly one bit across the two bitmap words, and the rows fix where.
// For example, tile 0 lands on bit 0 of the first word and tile 768 on bit 0 of the second. The
// send and return words do not depend on the tile.
TEST(HostXreqProgram, SingleTargetBitmapsSetTheEndpointBit) {
  struct Case {
    std::uint16_t tile;
    Word word0;
    Word word1;
  };
  const std::array cases{
      Case{260, 0x100, 0x0},    Case{31, 0x2, 0x0},          Case{81, 0x4, 0x0},
      Case{768, 0x0, 0x1},      Case{1471, 0x0, 0x200000},   Case{0, 0x1, 0x0},
      Case{767, 0x800000, 0x0}, Case{1791, 0x0, 0x80000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tile);
    EXPECT_EQ(assemble_host_xreq_program(c.tile, 0x50120),
              Result<TileToHostProgram>(
                  TileToHostProgram{{0x782a0243, RETURN_INSTRUCTION}, {c.word0, c.word1}}));
  }
}

// The bitmaps are ORed together. The repeated tile 31 changes nothing, and the result is the union
// of the single-tile rows above.
TEST(HostXreqProgram, SeveralTargetsOrTheirBitmaps) {
  const std::array<std::uint16_t, 5> targets{31, 81, 768, 1471, 31};
  EXPECT_EQ(assemble_host_xreq_program_for_targets(targets, 0x50120),
            Result<TileToHostProgram>(
                TileToHostProgram{{0x782a0243, RETURN_INSTRUCTION}, {0x00000006, 0x00200001}}));
}

// Checks run in a fixed order, each failing as a host packet error: an empty target list, an
// address not 8-byte aligned, a tile above 4095, then each tile in turn lacking an endpoint bit.
// Only after those comes the send operand range. So tile 4095 with address 0x100000 reports the
// tile, while tile 260 with it reports SEND_OPERAND and 0xffff8 is still accepted.
TEST(HostXreqProgram, ErrorsInStepOrder) {
  const std::array<std::uint16_t, 2> beyond_bitmap{31, 1792};
  const std::array<std::pair<const char*, Result<TileToHostProgram>>, 6> cases{{
      {"no targets", assemble_host_xreq_program_for_targets({}, 0x50120)},
      {"packet address off 8 bytes", assemble_host_xreq_program(260, 0x50124)},
      {"tile above 4095", assemble_host_xreq_program(4096, 0x50120)},
      {"first tile without an endpoint bit", assemble_host_xreq_program(1792, 0x50120)},
      {"a later tile without an endpoint bit",
       assemble_host_xreq_program_for_targets(beyond_bitmap, 0x50120)},
      {"bad tile before an unreachable address", assemble_host_xreq_program(4095, 0x100000)},
  }};
  for (const auto& [name, program] : cases) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(program.has_value());
    EXPECT_EQ(program.error(), ExchangeError::host_packet());
  }
  EXPECT_EQ(assemble_host_xreq_program(260, 0x100000).error(), SEND_OPERAND);
  EXPECT_TRUE(assemble_host_xreq_program(260, 0xffff8).has_value());
}

// The three wrappers share the mux setup and the closing completion. The xreq wrapper uses entry
// word 0x4180000f, the target wrapper 0x41800007, and wrap_host_operation takes the entry word as
// an argument. A bare-return body leaves the entry and completion words back to back.
TEST(HostOperationWrapper, XreqAndTargetWrappersDifferInTheirEntrySync) {
  const Words xreq{0x782a0243, RETURN_INSTRUCTION};
  EXPECT_EQ(wrap_host_xreq_operation(4, xreq),
            Result<Words>(Words{0x19800604, 0x438080a0, 0x4180000f, 0x782a0243, 0x41800007,
                                0x19800640, 0x438080a0, 0x43a00000}));
  EXPECT_EQ(wrap_host_target_operation(0x495, Words{RETURN_INSTRUCTION}),
            Result<Words>(Words{0x19800615, 0x438080a0, 0x41800007, 0x41800007, 0x19800640,
                                0x438080a0, 0x43a00000}));
  EXPECT_EQ(wrap_host_operation(9, xreq, 0x41800001),
            Result<Words>(Words{0x19800609, 0x438080a0, 0x41800001, 0x782a0243, 0x41800007,
                                0x19800640, 0x438080a0, 0x43a00000}));
}

// The body must be non-empty and end in the return. This is checked before the tile, so a tile
// above 4095 is reported only once the return is in place.
TEST(HostOperationWrapper, ReturnIsCheckedBeforeTheTile) {
  const std::array<std::pair<const char*, Result<Words>>, 5> cases{{
      {"no return", wrap_host_target_operation(260, Words{0x41800000})},
      {"empty", wrap_host_xreq_operation(260, Words{})},
      {"return not last", wrap_host_target_operation(260, Words{RETURN_INSTRUCTION, 0x41800000})},
      {"no return and a bad tile", wrap_host_target_operation(4096, Words{0x41800000})},
      {"tile above 4095", wrap_host_target_operation(4096, Words{RETURN_INSTRUCTION})},
  }};
  const std::array expected{
      ExchangeError::schedule("host target operation return"),
      ExchangeError::schedule("host target operation return"),
      ExchangeError::schedule("host target operation return"),
      ExchangeError::schedule("host target operation return"),
      ExchangeError::host_packet(),
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].first);
    ASSERT_FALSE(cases[i].second.has_value());
    EXPECT_EQ(cases[i].second.error(), expected[i]);
  }
}

// The xreq send goes in after the body's first two words, and the other body words keep their
// order. The return moves after the completion, so the result is seven words longer than the body,
// as the tile 9 check confirms.
TEST(CombinedHostOperation, XreqSendFollowsTheTwoWordPrefix) {
  const Words host_to_tile{0x19800010, 0x438080a6, 0x782a02d3, 0x41800000, 0x43a00000};
  const Result<Words> combined = wrap_combined_host_operation(0, host_to_tile, 0x50160);
  EXPECT_EQ(combined, Result<Words>(Words{0x19800600, 0x438080a0, 0x4180000f, 0x19800010,
                                          0x438080a6, 0x782a02c3, 0x782a02d3, 0x41800000,
                                          0x41800007, 0x19800640, 0x438080a0, 0x43a00000}));
  const Result<Words> on_tile_9 = wrap_combined_host_operation(9, host_to_tile, 0x50160);
  ASSERT_TRUE(on_tile_9.has_value());
  EXPECT_EQ(on_tile_9->front(), 0x19800609u);
  EXPECT_EQ(on_tile_9->size(), host_to_tile.size() + 7);
  // The shortest operation the combined wrapper takes: the prefix and the return.
  EXPECT_EQ(
      wrap_combined_host_operation(0, Words{0x19800001, 0x438080a6, RETURN_INSTRUCTION}, 0x50160),
      Result<Words>(Words{0x19800600, 0x438080a0, 0x4180000f, 0x19800001, 0x438080a6, 0x782a02c3,
                          0x41800007, 0x19800640, 0x438080a0, 0x43a00000}));
}

// Order: a missing return first, then the prefix check. The prefix check also fails when fewer
// than two words precede the return or when the xreq packet address is not 8-byte aligned. The
// tile comes next, and last the send operand range of the xreq address.
TEST(CombinedHostOperation, ErrorsInStepOrder) {
  const Words prefixed{0x19800010, 0x438080a6, RETURN_INSTRUCTION};
  const ExchangeError no_return = ExchangeError::schedule("local host operation return");
  const ExchangeError no_prefix = ExchangeError::schedule("local host operation prefix");
  struct Case {
    const char* name;
    Result<Words> wrapped;
    ExchangeError error;
  };
  const std::array cases{
      Case{"empty", wrap_combined_host_operation(0, Words{}, 0x50160), no_return},
      Case{"no return before a short prefix",
           wrap_combined_host_operation(0, Words{0x19800010}, 0x50164), no_return},
      Case{"one word before the return",
           wrap_combined_host_operation(0, Words{0x19800010, RETURN_INSTRUCTION}, 0x50160),
           no_prefix},
      Case{"xreq packet address off 8 bytes", wrap_combined_host_operation(0, prefixed, 0x50164),
           no_prefix},
      Case{"prefix before the tile", wrap_combined_host_operation(4096, prefixed, 0x50164),
           no_prefix},
      Case{"tile above 4095", wrap_combined_host_operation(4096, prefixed, 0x100000),
           ExchangeError::host_packet()},
      Case{"unreachable xreq packet", wrap_combined_host_operation(0, prefixed, 0x100000),
           SEND_OPERAND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.wrapped.has_value());
    EXPECT_EQ(c.wrapped.error(), c.error);
  }
}

// Each call appends the same three words with no check for an earlier completion, so calling twice
// leaves six.
TEST(LocalHostCompletion, AppendsClosingSyncAndRestoresTileExchange) {
  Words instructions;
  append_local_host_completion(instructions);
  EXPECT_EQ(instructions, (Words{0x41800007, 0x19800640, 0x438080a0}));
  append_local_host_completion(instructions);
  EXPECT_EQ(instructions.size(), 6u);
}

// Both records print their type name with each field named, vectors in brackets, and an empty
// vector as [].
TEST(HostOperationRecords, DebugText) {
  std::ostringstream out;
  out << HostHierarchy{4, 260} << ' ' << TileToHostProgram{{1, 2}, {}};
  EXPECT_EQ(out.str(),
            "HostHierarchy { xreq_physical_tile: 4, target_physical_tile: 260 } "
            "TileToHostProgram { instructions: [1, 2], packet_words: [] }");
}

}  // namespace
}  // namespace calden
