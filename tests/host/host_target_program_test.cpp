/*
 * Checks the instruction words and packet words of the target programs for tile-to-host transfers,
 * host-to-tile transfers and the host command read. Each program pairs its instructions with the
 * packet headers they send. Worked programs are compared word for word. A grid of tile-to-host
 * transfers is rebuilt from plan_tile_to_host and walked chunk by chunk with walks_chunk_by_chunk,
 * which checks send addresses, send lengths and filler delays. Separate tests check which error
 * wins when several inputs are wrong at once: the host-packet error or the send-operand error.
 */
#include "calden/host/host_target_program.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "calden/encoding/classification.hpp"
#include "calden/encoding/instruction_words.hpp"

namespace calden {
namespace {

using Words = std::vector<Word>;

// This error is expected whenever a send would need an address or length its operand cannot hold.
const ExchangeError SEND_OPERAND = ExchangeError::schedule("send instruction operand");

/// Byte address a send word sends from.
std::uint32_t send_address(Word send) { return layout::send::ADDRESS.get(send) * 4; }

/// Walks a tile-to-host program against the chunks it was built from: the
/// register load, per chunk a header send, a payload send and a filler delay
/// below 18 words, then exactly the close send, the operand-0 sync and the return.
::testing::AssertionResult walks_chunk_by_chunk(const Words& program,
                                                const std::vector<HostTransferChunk>& chunks,
                                                std::uint32_t packet_address,
                                                std::uint32_t close_address) {
  // Five words is the least a program can hold: the two-word load plus the three closing words.
  if (program.size() < 5 || program[0] != 0x19800001 || program[1] != 0x438080a6) {
    return ::testing::AssertionFailure() << "program does not start by loading 1 into 166";
  }
  std::size_t at = 2;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    // The lambda captures i and at by reference, so each failure reports the position the walk had
    // reached.
    auto failure = [&] { return ::testing::AssertionFailure() << "chunk " << i << " at " << at; };
    if (at + 2 > program.size()) return failure() << ": program ends early";
    const Word header = program[at];
    const Word payload = program[at + 1];
    if (!is_send(header) || instruction_advance(header) != 2 ||
        send_address(header) != packet_address + 8 * i) {
      return failure() << ": not the header send";
    }
    const std::uint32_t words = chunks[i].bytes / 4;
    if (!is_send(payload) || instruction_advance(payload) != words ||
        send_address(payload) != chunks[i].tile_address) {
      return failure() << ": not the payload send";
    }
    at += 2;
    // A chunk below 18 words must be padded by its delay to exactly 18 cycles. A 32-byte chunk is
    // 8 words, so its filler must advance 10. A chunk of 18 words or more must take the next slot
    // straight away.
    std::uint32_t cycles = words;
    if (words < 18) {
      if (at >= program.size() || !is_delay(program[at])) return failure() << ": no filler";
      cycles += instruction_advance(program[at]);
      ++at;
    }
    if (cycles != std::max(words, 18u)) return failure() << ": spans " << cycles << " cycles";
  }
  // Exactly three words may remain, so no extra chunk or filler can hide before the close.
  if (program.size() - at != 3 || !is_send(program[at]) ||
      send_address(program[at]) != close_address || program[at + 1] != 0x41800000 ||
      program[at + 2] != RETURN_INSTRUCTION) {
    return ::testing::AssertionFailure() << "the program does not end with close, sync, return";
  }
  return ::testing::AssertionSuccess();
}

TEST(TileToHostTargetProgram, WorkedProgramsWordForWord) {
  struct Case {
    const char* name;
    Result<TileToHostProgram> program;
    TileToHostProgram expected;
  };
  // In the Short case, 100 bytes from host offset 4 give word1 values 0x18, 0x98 and 0x119. These
  // match the three chunks of 32, 32 and 36 bytes that host_transfer_test expects for the same
  // offset. The final packet pair is the close header.
  const std::array cases{
      Case{"one Long packet",
           assemble_tile_to_host_target_program(2, 0x50120, 64, 64, 0x50160, 0x501a0),
           {{0x19800001, 0x438080a6, 0x782a02c3, 0x79ea0243, 0x40a00001, 0x782a02d3, 0x41800000,
             0x43a00000},
            {0xa0010000, 0x00000011, 0xcc01020d, 0x00000000}}},
      Case{"three Short packets",
           assemble_tile_to_host_target_program(2, 0x52000, 4, 100, 0x50160, 0x501a0),
           {{0x19800001, 0x438080a6, 0x782a02c3, 0x78ea4003, 0x40a00009, 0x782a02d3, 0x78ea4043,
             0x40a00009, 0x782a02e3, 0x790a4083, 0x40a00008, 0x782a02f3, 0x41800000, 0x43a00000},
            {0x80010000, 0x00000018, 0x80010000, 0x00000098, 0x80010000, 0x00000119, 0xcc01020d,
             0x00000000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.program.has_value()) << c.program.error();
    EXPECT_EQ(*c.program, c.expected);
  }
}

TEST(TileToHostTargetProgram, FullPacketsNeedNoFiller) {
  const Result<TileToHostProgram> program =
      assemble_tile_to_host_target_program(2, 0x52000, 64, 2048, 0x50160, 0x501a0);
  ASSERT_TRUE(program.has_value()) << program.error();
  EXPECT_EQ(program->packet_words.size(), 18u);
  ASSERT_EQ(program->instructions.size(), 21u);
  EXPECT_EQ(program->instructions.front(), 0x19800001u);
  EXPECT_EQ(std::ranges::count_if(program->instructions, is_send), 17);
  EXPECT_EQ(std::ranges::count_if(program->instructions, is_delay), 0);
  for (std::uint32_t packet = 0; packet < 8; ++packet) {
    SCOPED_TRACE(packet);
    // Chunk k's header send is at index 2 + 2k and its payload send is just after it.
    const Word header = program->instructions[2 + 2 * packet];
    const Word payload = program->instructions[3 + 2 * packet];
    EXPECT_EQ(send_address(header), 0x50160 + 8 * packet);
    EXPECT_EQ(instruction_advance(payload), 64u);
    // Payloads advance 256 bytes apiece through tile memory.
    EXPECT_EQ(send_address(payload), 0x52000 + 256 * packet);
  }
  // The close send follows the 16 chunk sends, at index 18, and sends from the separate close
  // address.
  EXPECT_EQ(send_address(program->instructions[18]), 0x501a0u);
}

// Every word-aligned host offset of the first KiB against payloads of every
// word count up to a full packet and a spread of longer transfers.
TEST(TileToHostTargetProgram, EveryProgramOfTheGridWalksChunkByChunk) {
  // There are 64 counts from 4 to 256, then 260 to 4040 in steps of 252, then 4096. Against 256
  // host offsets, that is 20736 programs.
  std::vector<std::uint32_t> byte_counts;
  for (std::uint32_t bytes = 4; bytes <= 256; bytes += 4) byte_counts.push_back(bytes);
  for (std::uint32_t bytes = 260; bytes <= 4096; bytes += 252) byte_counts.push_back(bytes);
  byte_counts.push_back(4096);
  for (std::uint32_t host_offset = 0; host_offset < 1024; host_offset += 4) {
    for (const std::uint32_t bytes : byte_counts) {
      const auto chunks = plan_tile_to_host(2, 0x52000, host_offset, bytes);
      const auto program =
          assemble_tile_to_host_target_program(2, 0x52000, host_offset, bytes, 0x50160, 0x501a0);
      ASSERT_TRUE(chunks.has_value() && program.has_value()) << host_offset << " + " << bytes;
      // There is one header pair per chunk plus the close packet's pair.
      ASSERT_EQ(program->packet_words.size(), 2 * chunks->size() + 2);
      // The close header is expected right after the last chunk header, at packet_address + 8 *
      // chunk count.
      ASSERT_TRUE(walks_chunk_by_chunk(program->instructions, *chunks, 0x50160,
                                       0x50160 + 8 * static_cast<std::uint32_t>(chunks->size())))
          << host_offset << " + " << bytes;
    }
  }
}

TEST(TileToHostTargetInstructions, RejectsChunksItCannotSend) {
  // Each chunk is written as its tile address, host offset, byte count and a default header.
  const HostTransferChunk full{0x52000, 0, 256, {}};
  const HostTransferChunk too_long{0x52000, 0, 260, {}};
  const HostTransferChunk empty{0x52000, 0, 0, {}};
  const HostTransferChunk out_of_reach{0x100000, 0, 4, {}};
  struct Case {
    const char* name;
    Result<Words> program;
    ExchangeError error;
  };
  // An empty list and a packet address that is not 8-aligned fail as host-packet errors. A payload
  // of 0 or 260 bytes, and tile or close addresses at 0x100000, do not fit a send operand.
  const std::array cases{
      Case{"no chunks", tile_to_host_target_instructions({}, 0x50160, 0x50168),
           ExchangeError::host_packet()},
      Case{"packet address off 8 bytes",
           tile_to_host_target_instructions(std::span(&full, 1), 0x50164, 0x50168),
           ExchangeError::host_packet()},
      Case{"more than 256 bytes",
           tile_to_host_target_instructions(std::span(&too_long, 1), 0x50160, 0x50168),
           SEND_OPERAND},
      Case{"no bytes", tile_to_host_target_instructions(std::span(&empty, 1), 0x50160, 0x50168),
           SEND_OPERAND},
      Case{"payload beyond send reach",
           tile_to_host_target_instructions(std::span(&out_of_reach, 1), 0x50160, 0x50168),
           SEND_OPERAND},
      Case{"close beyond send reach",
           tile_to_host_target_instructions(std::span(&full, 1), 0x50160, 0x100000), SEND_OPERAND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.program.has_value());
    EXPECT_EQ(c.program.error(), c.error);
  }
}

TEST(HostToTileTargetProgram, WorkedProgramsWordForWord) {
  struct Case {
    const char* name;
    Result<TileToHostProgram> program;
    TileToHostProgram expected;
  };
  // The instruction count is the packet count plus four: 1 + 4 = 5, 5 + 4 = 9 and 3 + 4 = 7. In
  // each case the first word's low bits equal the transfer's word count: 0x10, 0x400 and 0x19. The
  // five packets follow the 1024, 1024, 1024, 960 and 64 byte plan that stops at the 4096-byte
  // page end.
  const std::array cases{
      Case{
          "one packet",
          assemble_host_to_tile_target_program(2, 0x50120, 64, 64, 0x50160),
          {{0x19800010, 0x438080a6, 0x782a02c3, 0x41800000, 0x43a00000}, {0xec010209, 0x00000011}}},
      Case{"five packets up to a page end",
           assemble_host_to_tile_target_program(63, 0x50000, 64, 4096, 0x54000),
           {{0x19800400, 0x438080a6, 0x782a8003, 0x70200003, 0x70200003, 0x70200003, 0x70200003,
             0x41800000, 0x43a00000},
            {0xe01f8200, 0x80000010, 0xe01f8220, 0x80000110, 0xe01f8240, 0x80000210, 0xe01f8260,
             0x8000031f, 0xec1f827e, 0x80000401}}},
      Case{"three Short packets",
           assemble_host_to_tile_target_program(1409, 0x50000, 4, 100, 0x50200),
           {{0x19800019, 0x438080a6, 0x782a0403, 0x70200003, 0x70200003, 0x41800000, 0x43a00000},
            {0xc2c08200, 0x80000018, 0xc2c08201, 0x80000098, 0xcec08202, 0x80000119}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.program.has_value()) << c.program.error();
    EXPECT_EQ(*c.program, c.expected);
  }
}

TEST(HostToTileTargetProgram, TheWindowBoundsTheTransfer) {
  // The full window is 16384 bytes, which is 16 Long packets. That gives 32 packet words and 16 +
  // 4 = 20 instructions. One more word runs past the window and fails.
  const Result<TileToHostProgram> whole_window =
      assemble_host_to_tile_target_program(0, 0x50000, 0, 16384, 0x54000);
  ASSERT_TRUE(whole_window.has_value()) << whole_window.error();
  EXPECT_EQ(whole_window->instructions.size(), 20u);
  EXPECT_EQ(whole_window->instructions.front(), 0x19801000u);
  EXPECT_EQ(whole_window->packet_words.size(), 32u);
  EXPECT_EQ(assemble_host_to_tile_target_program(0, 0x50000, 0, 16388, 0x54000).error(),
            ExchangeError::host_packet());
}

TEST(HostToTileTargetProgram, EveryStreamedHeaderMustBeInSendReach) {
  // 2048 bytes are two packets: headers at packet_address and packet_address + 8.
  EXPECT_TRUE(assemble_host_to_tile_target_program(0, 0x50000, 0, 2048, 0xffff0).has_value());
  // 1024 bytes is one packet, so only 0xffff8 must be reachable. With two packets the second
  // header would sit at 0x100000.
  EXPECT_TRUE(assemble_host_to_tile_target_program(0, 0x50000, 0, 1024, 0xffff8).has_value());
  EXPECT_EQ(assemble_host_to_tile_target_program(0, 0x50000, 0, 2048, 0xffff8).error(),
            SEND_OPERAND);
  // Sixteen packets put the last header at packet_address + 0x78. 0xfff88 + 0x78 is 0x100000,
  // which is out of reach. 0xfff80 + 0x78 is 0xffff8, which is still inside.
  EXPECT_EQ(assemble_host_to_tile_target_program(0, 0x50000, 0, 16384, 0xfff88).error(),
            SEND_OPERAND);
  EXPECT_TRUE(assemble_host_to_tile_target_program(0, 0x50000, 0, 16384, 0xfff80).has_value());
}

TEST(HostCommandReadProgram, WorkedProgramWordForWord) {
  const Result<TileToHostProgram> program =
      assemble_host_command_read_program(0x50160, 0x50180, 0x1000);
  ASSERT_TRUE(program.has_value()) << program.error();
  EXPECT_EQ(program->instructions,
            (Words{0x19800600, 0x438080a0, 0x4180000f, 0x19800001, 0x438080a6, 0x782a02c3,
                   0x782a02d3, 0x41800000, 0x41800007, 0x19800640, 0x438080a0, 0x41800003,
                   0x40a00048, 0x780a0303, 0x43a00000}));
  // The second packet pair equals host_to_tile_packet(0, 0x50180, 0x1000, 4) from the packet
  // tests. That is a one-word Short packet to the destination slot.
  EXPECT_EQ(program->packet_words, (Words{0x00000001, 0x00000000, 0xcc00020c, 0x00004001}));
  // Sends 5 and 6 take the two request headers from the packet address and 8 bytes after it. Send
  // 13 reads from the destination.
  EXPECT_EQ(send_address(program->instructions[5]), 0x50160u);
  EXPECT_EQ(send_address(program->instructions[6]), 0x50168u);
  EXPECT_EQ(send_address(program->instructions[13]), 0x50180u);
}

TEST(HostTargetPrograms, ErrorsInStepOrder) {
  struct Case {
    const char* name;
    Result<TileToHostProgram> program;
    ExchangeError error;
  };
  const ExchangeError host_packet = ExchangeError::host_packet();
  // Where an input breaks both rules, the host-packet checks fire before reach. 0x100000 paired
  // with a 6-byte transfer, or with the off-slot 0x50184, still gives the host-packet error.
  // 0xffff8 with one chunk, or with the two-header request, puts the following header at 0x100000.
  const std::array cases{
      Case{"tile-to-host packet address off 8 bytes",
           assemble_tile_to_host_target_program(2, 0x50120, 64, 64, 0x50164, 0x501a0), host_packet},
      Case{"host-to-tile packet address off 8 bytes",
           assemble_host_to_tile_target_program(2, 0x50120, 64, 64, 0x50164), host_packet},
      Case{"command read packet address off 8 bytes",
           assemble_host_command_read_program(0x50164, 0x50180, 0x1000), host_packet},
      Case{"command address off a slot",
           assemble_tile_to_host_target_program(2, 0x50120, 64, 64, 0x50160, 0x501a4), host_packet},
      Case{"destination address off a slot",
           assemble_host_command_read_program(0x50160, 0x50184, 0x1000), host_packet},
      Case{"command read host offset not in words",
           assemble_host_command_read_program(0x50160, 0x50180, 0x1002), host_packet},
      Case{"planner before the send reach",
           assemble_tile_to_host_target_program(2, 0x50120, 64, 6, 0x100000, 0x501a0), host_packet},
      Case{"request before the send reach",
           assemble_host_command_read_program(0x100000, 0x50184, 0x1000), host_packet},
      Case{"close address beyond send reach",
           assemble_tile_to_host_target_program(2, 0x50120, 64, 64, 0xffff8, 0x501a0),
           SEND_OPERAND},
      Case{"tile-to-host packet address beyond send reach",
           assemble_tile_to_host_target_program(2, 0x50120, 64, 64, 0x100000, 0x501a0),
           SEND_OPERAND},
      Case{"host-to-tile packet address beyond send reach",
           assemble_host_to_tile_target_program(2, 0x50120, 64, 64, 0x100000), SEND_OPERAND},
      Case{"command read packet address beyond send reach",
           assemble_host_command_read_program(0x100000, 0x50180, 0x1000), SEND_OPERAND},
      Case{"request header beyond send reach",
           assemble_host_command_read_program(0xffff8, 0x50180, 0x1000), SEND_OPERAND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.program.has_value());
    EXPECT_EQ(c.program.error(), c.error);
  }
}

}  // namespace
}  // namespace calden
